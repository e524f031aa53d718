// Builds Multics archives: 100-character component headers, contents and
// fill to word boundaries, in the 9-bit form and in the 8-bit form that an
// 8-bit conversion of the whole archive gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitwriter.h"

namespace fixture {

struct ArchiveComponent {
    std::string name;                 // padded with blanks to 32 characters
    BitWriter contents;               // written whole, whatever the bit count says
    long bitcnt = -1;                 // -1: contents.bit_length()
    // "MM/DD/YY  HHMM.T", 16 characters each.
    std::string time_used = "07/04/85  1200.0";
    std::string time_modified = "07/04/85  1200.0";
    std::string mode = "r w ";        // the 4 characters after the first time field
    // Damage: replacements for the markers and the bit-count field (empty: the
    // well-formed value; the markers and field are cut or padded to 8 characters).
    std::string begin_marker;
    std::string end_marker;
    std::string bitcnt_field;
};

// A component whose contents are text as 9-bit characters.
ArchiveComponent text_component(const std::string& name, const std::string& text);
// A component with any contents, its bit count their length.
ArchiveComponent component_of(const std::string& name, const BitWriter& contents);

extern const std::string archive_begin_marker;   // 014 012 012 012 017 012 011 011
extern const std::string archive_end_marker;     // 017 017 017 017 012 012 012 012

// The 100 header characters of a component.
std::string archive_header(const ArchiveComponent& component);

// Every header and contents, each contents filled with zero bits to the next
// word boundary (after the last one only when fill_after_last is set).
BitWriter archive_9bit(const std::vector<ArchiveComponent>& components, bool fill_after_last = true);

// One byte for every 9-bit character of the 9-bit form (its low 8 bits);
// a bit count that is not a multiple of 9 loses its last bits, as the
// 8-bit conversion does.
std::string archive_8bit(const std::vector<ArchiveComponent>& components, bool fill_after_last = true);

// The 8-bit form of any 9-bit stream: bit_length() / 9 characters.
std::string eight_bit_form(const BitWriter& nine_bit);

// A header time field "MM/DD/YY  HHMM.T" as a host time: US Eastern, with
// the offset in force on the first of its month (daylight time taken as May
// to October, which holds for the years the tests use).
uint32_t arc_time(const std::string& field);

}  // namespace fixture
