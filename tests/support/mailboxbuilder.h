// Builds Multics message segments and mailboxes: the segment header, every
// message as a chain of fixed-size blocks, and the message descriptor at the
// end of each message's first block. Block splitting is under the test's
// control (a mail header can be split over two blocks), and the returned
// layout tells where every block and descriptor lies so that a test can
// damage chains afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitwriter.h"

namespace fixture {

constexpr unsigned MAIL_HEADER_BITS = 468;   // 13 words before the mail text

struct MsegMessage {
    std::string sender = "Person.Proj.a";
    int64_t time = 489326400;                 // host seconds (1985-07-04 12:00 UTC)
    unsigned ring = 4;                        // 3 bits in version 5, 18 in versions 2-4
    // The 72-bit message identifier as four 18-bit parts; by default the
    // clock pair of time, as Multics makes it. Version 2 holds only the low
    // 54 bits, which are the message's clock.
    std::optional<std::array<uint32_t, 4>> id_parts;
    int64_t ms_length = -1;                   // 24 bits (18 in versions 2 and 3); -1: the bit count
    std::array<uint32_t, 4> authorization{};  // not held by version 2
    std::array<uint32_t, 4> access_class{};
    BitWriter mail_header;                    // mailboxes: MAIL_HEADER_BITS bits
    BitWriter text;
    // Message bits placed in the first, second, ... block; the bits left after
    // these fill further blocks to capacity. Empty: every block filled.
    std::vector<size_t> block_bits;

    std::array<uint32_t, 4> message_id() const;
    size_t bit_length() const { return mail_header.bit_length() + text.bit_length(); }
};

struct MsegOptions {
    unsigned block_size = 32;                 // words; at least desc_size + 2
    // The descriptor's layout: 2 (13 words), 3 and 4 (18), 5 (22); any
    // other version gets the version 5 places in 18 words.
    unsigned version = 5;
    bool mailbox_sentinel = true;             // "UUUU" in the low 32 bits of word 1
    bool reverse_blocks = false;              // lay message blocks out last first
};

// A mail header of 13 words with mail_text_len at bits 372-395; the other
// words carry a non-zero pattern that must never reach a message file.
BitWriter mail_header(uint32_t mail_text_len);
// A mailbox message: mail header with the text's length, text as 9-bit characters.
MsegMessage mail_message(const std::string& text, const std::string& sender = "Person.Proj.a",
                         int64_t time = 489326400);
// A plain message segment message: text only.
MsegMessage ms_message(const std::string& text, const std::string& sender = "Person.Proj.a",
                       int64_t time = 489326400);

struct MsegImage {
    BitWriter bits;                           // the whole segment, whole blocks
    unsigned block_size = 0;
    unsigned desc_size = 0;
    std::vector<std::vector<uint32_t>> blocks;   // word offsets of every message's blocks

    uint32_t descriptor_word(size_t message) const;
    // Damage knobs (word offsets as the segment stores them).
    void set_first_block(uint32_t word_offset);
    void set_block_size(uint32_t words);
    void set_version(uint32_t version);
    void set_next_block(size_t message, size_t block, uint32_t word_offset);
    void set_block_bit_length(size_t message, size_t block, uint32_t n_bits);
    void set_next_message(size_t message, uint32_t word_offset);
    std::string str() const { return bits.str(); }
};

// The host time of a message's clock, as the tools print it.
uint32_t message_time(const MsegMessage& m);
// The 8-bit text of the message file of m, written independently of the
// tools: the MS- header lines, blank-padded so that the separator ("\f\n\n",
// when asked) and lines fill whole groups of 8 characters, then text (for
// a message whose authorization and access class are zero).
std::string expected_message_file(const MsegMessage& m, const std::string& text, bool separator);

MsegImage build_message_segment(const std::vector<MsegMessage>& messages, const MsegOptions& options = {});
BitWriter message_segment(const std::vector<MsegMessage>& messages, const MsegOptions& options = {});

}  // namespace fixture
