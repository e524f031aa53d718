/*
 * Keeps one process-wide switch, utf8_on, and the text functions built around it. host_spelling
 * re-encodes Latin-1 text while the switch is on; character_cut and host_text_width then count
 * bytes or step through sequences with utf8_sequence_at, so all three must run under the same
 * setting to agree.
 */
#include "utf8names.h"

namespace {

bool utf8_on = false;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void set_utf8_names(bool on) { utf8_on = on; }

bool utf8_names() { return utf8_on; }

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Codes up to 0xFF need no more than two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80
            // | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string host_spelling(std::string text) { return utf8_on ? latin1_to_utf8(text) : text; }

size_t utf8_sequence_at(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    // 0xC0 and 0xC1 are left out because they could begin only overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end of a truncated
    // sequence.
    if (text.size() - pos < length) return 0;
    const unsigned char second = static_cast<unsigned char>(text[pos + 1]);
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; i++)
        if (!is_continuation(static_cast<unsigned char>(text[pos + i]))) return 0;
    return length;
}

size_t character_cut(std::string_view text, size_t max_bytes) {
    if (max_bytes >= text.size()) return text.size();
    if (!utf8_on) return max_bytes;
    size_t pos = 0;
    while (pos < max_bytes) {
        const size_t length = utf8_sequence_at(text, pos);
        const size_t next = pos + (length != 0 ? length : 1);
        // Cutting "a", 0xC3, 0xA9 to 2 bytes stops at pos 1, since the next step would reach 3. A
        // byte that starts no sequence counts as one, so the loop always advances.
        if (next > max_bytes) break;
        pos = next;
    }
    return pos;
}

size_t host_text_width(std::string_view text) {
    if (!utf8_on) return text.size();
    size_t width = 0;
    for (size_t pos = 0; pos < text.size(); width++) {
        const size_t length = utf8_sequence_at(text, pos);
        pos += length != 0 ? length : 1;
    }
    return width;
}
