// The map lines that the programs print, as the end-to-end tests expect them.
#pragma once

#include <cstdint>
#include <string>

namespace fixture {

// The 19 blanks before every conversion line (inline, so that constants of
// the tests built from it are made after it).
inline const std::string B19(19, ' ');
// The 37 blanks before every attribute line of a long map.
inline const std::string B37(37, ' ');
// The 54 blanks before every ACL entry of a long map after the first.
inline const std::string B54(54, ' ');

// Records (pages of 1024 words) of a segment of n_words words, as the map counts them.
long map_records(long n_words);

// A host time as the map shows it with TZ=UTC (" 4 Jul 85 16:00"), 0 as "ZERO".
std::string utc_minutes(uint32_t host_time);

// The entry line: name, records, SEG, date modified and date used (each a
// 15-character time string or "ZERO").
std::string entry_line(const std::string& name, long records, const std::string& dtm, const std::string& dtu);

// The conversion lines; a null type or conversion leaves its line out.
std::string conversion_lines(const char* type, const char* conversion, const std::string& path);
// Those of a text file: ascii, 8bit.
std::string text_loading(const std::string& path);

}  // namespace fixture
