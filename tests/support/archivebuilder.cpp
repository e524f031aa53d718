/*
 * Builds archives in memory as tests need them, damaged ones included. archive_9bit joins each
 * component's header, contents and fill into one bit stream, and archive_8bit is derived from that
 * stream through eight_bit_form, so the two forms cannot drift apart. arc_time stands apart and
 * turns a header's time field into a host time.
 */
#include "archivebuilder.h"

#include <cstdio>
#include <ctime>

#include <stdexcept>

namespace fixture {

const std::string archive_begin_marker = "\014\012\012\012\017\012\011\011";
const std::string archive_end_marker = "\017\017\017\017\012\012\012\012";

static std::string fit(const std::string& text, size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

static long component_bitcnt(const ArchiveComponent& c) {
    return c.bitcnt >= 0 ? c.bitcnt : static_cast<long>(c.contents.bit_length());
}

ArchiveComponent text_component(const std::string& name, const std::string& text) {
    return component_of(name, text9(text));
}

ArchiveComponent component_of(const std::string& name, const BitWriter& contents) {
    ArchiveComponent c;
    c.name = name;
    c.contents = contents;
    return c;
}

// The widths add up to 8+4+32+16+4+16+4+8+8 = 100; a field of another width would shift all that
// follow it.
std::string archive_header(const ArchiveComponent& c) {
    std::string h;
    h += c.begin_marker.empty() ? archive_begin_marker : fit(c.begin_marker, 8);
    h += "    ";
    h += fit(c.name, 32);
    h += fit(c.time_used, 16);
    h += fit(c.mode, 4);
    h += fit(c.time_modified, 16);
    h += "    ";
    if (c.bitcnt_field.empty()) {
        std::string digits = std::to_string(component_bitcnt(c));
        // A count is right-justified, 324 becoming five blanks and "324". One that is too wide
        // throws, because cutting it would give a different number.
        if (digits.size() > 8) throw std::invalid_argument("archive bit count wider than 8 digits");
        h += std::string(8 - digits.size(), ' ') + digits;
    } else {
        h += fit(c.bitcnt_field, 8);
    }
    h += c.end_marker.empty() ? archive_end_marker : fit(c.end_marker, 8);
    return h;
}

BitWriter archive_9bit(const std::vector<ArchiveComponent>& components, bool fill_after_last) {
    BitWriter w;
    for (size_t i = 0; i < components.size(); ++i) {
        w.chars(archive_header(components[i]));
        w.append(components[i].contents);
        // A header is 900 bits, exactly 25 words, so only the contents can call for fill: 90 bits
        // of them grow to 108.
        if (fill_after_last || i + 1 < components.size()) w.pad_to_words(1);
    }
    return w;
}

std::string eight_bit_form(const BitWriter& nine_bit) {
    const std::vector<uint8_t>& b = nine_bit.data();
    std::string out;
    size_t n_chars = nine_bit.bit_length() / 9;
    out.reserve(n_chars);
    for (size_t i = 0; i < n_chars; ++i) {
        unsigned value = 0;
        for (size_t k = 0; k < 9; ++k) {
            size_t p = i * 9 + k;
            // Bits are taken most significant first and characters straddle bytes: character 1
            // starts at p = 9, which is byte 1 shifted by 6.
            value = (value << 1) | ((b[p / 8] >> (7 - p % 8)) & 1u);
        }
        out += static_cast<char>(value & 0xFFu);
    }
    return out;
}

std::string archive_8bit(const std::vector<ArchiveComponent>& components, bool fill_after_last) {
    return eight_bit_form(archive_9bit(components, fill_after_last));
}

uint32_t arc_time(const std::string& field) {
    std::tm tm{};
    tm.tm_mon = std::stoi(field.substr(0, 2)) - 1;
    tm.tm_mday = std::stoi(field.substr(3, 2));
    tm.tm_year = std::stoi(field.substr(6, 2));
    tm.tm_hour = std::stoi(field.substr(10, 2));
    tm.tm_min = std::stoi(field.substr(12, 2));
    // The last digit is tenths of a minute, so 5 means 30 seconds. The field must have its full 16
    // characters for this index.
    tm.tm_sec = 6 * (field[15] - '0');
    bool daylight = tm.tm_mon >= 4 && tm.tm_mon <= 9;
    // timegm takes the fields as UTC, so the offset is added: 1200.0 in July becomes 16:00 UTC.
    return static_cast<uint32_t>(timegm(&tm) + (daylight ? 4 : 5) * 3600);
}

}  // namespace fixture
