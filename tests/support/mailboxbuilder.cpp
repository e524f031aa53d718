/*
 * Builds message segments bit by bit and predicts the text file that a message should give.
 * build_message_segment cuts each message into pieces, gives each piece a block, and only then
 * writes the header, the block chains, the contents and the descriptors, because a link can point
 * to a block that is filled later. Positions are counted in bits, 36 to a word, while links hold
 * word offsets from the start of the segment. The MsegImage setters write the links and lengths
 * during the build and can overwrite them in a finished image.
 */
#include "mailboxbuilder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "maplines.h"

namespace fixture {

namespace {

constexpr unsigned HEADER_WORDS = 16;             // words 0-15 hold every field read
constexpr size_t SENTINEL_WORD = 1;
constexpr uint64_t MAILBOX_SENTINEL = 0x55555555u;  // "UUUU"
constexpr size_t FIRST_BLOCK_POS = 8 * 36;        // upper half of word 8
constexpr size_t BLOCK_SIZE_POS = 13 * 36 + 18;   // lower half of word 13
constexpr size_t VERSION_POS = 15 * 36 + 18;      // lower half of word 15
constexpr unsigned OLDEST_VERSION = 2;
// The 17 bits run to the end of the word, 19 + 17 = 36. The upper 18 bits of the same word hold
// the offset of the next block.
constexpr size_t BIT_LENGTH_POS = 19;             // in a block's word 0, 17 bits
// 372 is 10 * 36 + 12, so the field fills the last 24 bits of word 10.
constexpr size_t MAIL_TEXT_LEN_POS = 372;         // in the mail header, 24 bits
constexpr uint64_t HALF_MASK = 0x3FFFF;

// Where a version puts each descriptor field: words from the descriptor's
// start (the access class words hold the authorization, then the access class).
struct Layout {
    unsigned words;
    size_t ring_word;
    int ring_bits;
    size_t length_word;
    int length_bits;
    size_t sender_word;
    bool access_class;
};

// The sender takes 32 characters of 9 bits, 8 words. In version 2 it fills words 5 to 12 and ends
// the 13-word descriptor; in the others it fills words 6 to 13, and the access class words follow
// from 14 to 17.
Layout layout_of(unsigned version) {
    switch (version) {
    case 2: return {13, 4, 18, 2, 18, 5, false};
    case 3: return {18, 5, 18, 2, 18, 6, true};
    case 4: return {18, 2, 18, 5, 24, 6, true};
    case 5: return {22, 2, 3, 5, 24, 6, true};
    // Reached by each version number other than 2 to 5, lower ones included.
    default: return {18, 2, 3, 5, 24, 6, true};
    }
}

// Bit 0 is the highest bit of the first byte.
bool bit_at(const BitWriter& w, size_t i) { return (w.data()[i / 8] >> (7 - i % 8)) & 1u; }

void copy_bits_at(BitWriter& to, size_t pos, const BitWriter& from, size_t from_pos, size_t n) {
    for (size_t i = 0; i < n; ++i) to.put_at(pos + i, bit_at(from, from_pos + i), 1);
}

// The message bits placed in each of its blocks.
std::vector<size_t> split_into_blocks(const MsegMessage& m, size_t first_capacity, size_t other_capacity) {
    std::vector<size_t> pieces;
    size_t remaining = m.bit_length();
    auto capacity = [&](size_t block) { return block == 0 ? first_capacity : other_capacity; };
    // The requested sizes come first, each cut to what is left of the message, so later ones can
    // become 0. Whatever remains then goes into blocks filled to capacity.
    for (size_t wanted : m.block_bits) {
        if (wanted > capacity(pieces.size())) throw std::invalid_argument("block_bits exceeds a block");
        size_t n = std::min(wanted, remaining);
        pieces.push_back(n);
        remaining -= n;
    }
    // An empty message still gets one block, of 0 bits, because its descriptor lives in its first
    // block.
    while (remaining > 0 || pieces.empty()) {
        size_t n = std::min(capacity(pieces.size()), remaining);
        pieces.push_back(n);
        remaining -= n;
    }
    return pieces;
}

BitWriter message_bits(const MsegMessage& m) {
    BitWriter w;
    w.append(m.mail_header);
    w.append(m.text);
    return w;
}

}  // namespace

std::array<uint32_t, 4> MsegMessage::message_id() const {
    if (id_parts) return *id_parts;
    // Splits the 72 bits into four 18-bit parts, highest first. A 52-bit clock leaves the first
    // part 0 and puts its top 16 bits in the second.
    uint64_t clock = multics_clock(time);   // 52 bits, right-aligned in 72
    return {0, static_cast<uint32_t>((clock >> 36) & HALF_MASK), static_cast<uint32_t>((clock >> 18) & HALF_MASK),
            static_cast<uint32_t>(clock & HALF_MASK)};
}

BitWriter mail_header(uint32_t mail_text_len) {
    BitWriter w;
    // The 13 words are filled with alternating bits, so the fields around the text length are not
    // zero.
    for (int i = 0; i < 13; ++i) w.word(0252525252525ULL);
    w.put_at(MAIL_TEXT_LEN_POS, mail_text_len, 24);
    return w;
}

MsegMessage mail_message(const std::string& text, const std::string& sender, int64_t time) {
    MsegMessage m;
    m.sender = sender;
    m.time = time;
    m.mail_header = mail_header(static_cast<uint32_t>(text.size()));
    m.text = text9(text);
    return m;
}

MsegMessage ms_message(const std::string& text, const std::string& sender, int64_t time) {
    MsegMessage m;
    m.sender = sender;
    m.time = time;
    m.text = text9(text);
    return m;
}

uint32_t MsegImage::descriptor_word(size_t message) const {
    // The descriptor occupies the end of the message's first block: a block at word 32, with
    // 32-word blocks and an 18-word descriptor, has it at 32 + 32 - 18 = 46.
    return blocks.at(message).at(0) + block_size - desc_size;
}

void MsegImage::set_first_block(uint32_t word_offset) { bits.put_at(FIRST_BLOCK_POS, word_offset, 18); }
void MsegImage::set_block_size(uint32_t words) { bits.put_at(BLOCK_SIZE_POS, words, 18); }
void MsegImage::set_version(uint32_t version) { bits.put_at(VERSION_POS, version, 18); }

void MsegImage::set_next_block(size_t message, size_t block, uint32_t word_offset) {
    bits.put_at(size_t{blocks.at(message).at(block)} * 36, word_offset, 18);
}

void MsegImage::set_block_bit_length(size_t message, size_t block, uint32_t n_bits) {
    bits.put_at(size_t{blocks.at(message).at(block)} * 36 + BIT_LENGTH_POS, n_bits, 17);
}

void MsegImage::set_next_message(size_t message, uint32_t word_offset) {
    bits.put_at((size_t{descriptor_word(message)} + 1) * 36, word_offset, 18);
}

MsegImage build_message_segment(const std::vector<MsegMessage>& messages, const MsegOptions& options) {
    MsegImage image;
    image.block_size = options.block_size;
    const Layout layout = layout_of(options.version);
    image.desc_size = layout.words;
    const size_t bs = image.block_size, ds = image.desc_size;
    // A first block needs its link word, the descriptor and at least one word of contents, so
    // version 4 needs 20 words.
    if (bs < ds + 2) throw std::invalid_argument("block_size too small for a descriptor");

    std::vector<std::vector<size_t>> pieces;
    size_t n_message_blocks = 0;
    for (const MsegMessage& m : messages) {
        // Each block gives up one word to its link and length, and the first also gives up the
        // descriptor. With 32-word blocks and version 4 that leaves 13 words, 468 bits, in the
        // first and 31 words, 1116 bits, in the others.
        pieces.push_back(split_into_blocks(m, (bs - 1 - ds) * 36, (bs - 1) * 36));
        n_message_blocks += pieces.back().size();
    }
    // Rounds up to whole blocks: 32-word blocks need one for the header, 15-word blocks need two.
    const size_t header_blocks = (HEADER_WORDS + bs - 1) / bs;
    size_t allocated = 0;
    for (const auto& p : pieces) {
        image.blocks.emplace_back();
        for (size_t k = 0; k < p.size(); ++k, ++allocated) {
            // allocated runs on across messages. In reverse order, three pieces behind one header
            // block get blocks 3, 2 and 1, so the chains lead backwards through the segment.
            size_t index = options.reverse_blocks ? header_blocks + n_message_blocks - 1 - allocated
                                                  : header_blocks + allocated;
            image.blocks.back().push_back(static_cast<uint32_t>(index * bs));
        }
    }
    // Links are 18-bit word offsets, so the segment may not outgrow them.
    if ((header_blocks + n_message_blocks) * bs > HALF_MASK) throw std::invalid_argument("segment too large");

    BitWriter& w = image.bits;
    w.zero_words((header_blocks + n_message_blocks) * bs);
    // Skips the first 4 bits of the word; the 32-bit value fills the rest.
    if (options.mailbox_sentinel) w.put_at(SENTINEL_WORD * 36 + 4, MAILBOX_SENTINEL, 32);
    image.set_first_block(messages.empty() ? 0 : image.blocks[0][0]);
    image.set_block_size(options.block_size);
    image.set_version(options.version);

    for (size_t i = 0; i < messages.size(); ++i) {
        const MsegMessage& m = messages[i];
        const BitWriter all = message_bits(m);
        size_t taken = 0;
        for (size_t k = 0; k < pieces[i].size(); ++k) {
            size_t block = image.blocks[i][k];
            // A link of 0 ends the chain; word 0 belongs to the header, so no block can start
            // there.
            image.set_next_block(i, k, k + 1 < pieces[i].size() ? image.blocks[i][k + 1] : 0);
            image.set_block_bit_length(i, k, static_cast<uint32_t>(pieces[i][k]));
            copy_bits_at(w, (block + 1) * 36, all, taken, pieces[i][k]);
            taken += pieces[i][k];
        }
        const size_t d = image.descriptor_word(i) * size_t{36};
        image.set_next_message(i, i + 1 < messages.size() ? image.blocks[i + 1][0] : 0);
        w.put_at(d + layout.ring_word * 36, m.ring & ((1u << layout.ring_bits) - 1), layout.ring_bits);
        // The identifier from word 3; version 2 keeps its low 54 bits, the
        // clock, from the lower half of word 2 on.
        std::array<uint32_t, 4> id = m.message_id();
        const size_t id_pos = options.version == OLDEST_VERSION ? d + 2 * 36 : d + 3 * 36;
        for (size_t p = options.version == OLDEST_VERSION ? 1 : 0; p < 4; ++p)
            w.put_at(id_pos + p * 18, id[p] & HALF_MASK, 18);
        uint64_t length = m.ms_length >= 0 ? static_cast<uint64_t>(m.ms_length) : m.bit_length();
        // A length too large for its field loses its high bits: in 18 bits, 300000 is stored as
        // 37856.
        w.put_at(d + layout.length_word * 36, length & ((1u << layout.length_bits) - 1), layout.length_bits);
        BitWriter sender;
        sender.chars(m.sender, 32);
        copy_bits_at(w, d + layout.sender_word * 36, sender, 0, sender.bit_length());
        if (layout.access_class) {
            for (size_t p = 0; p < 4; ++p) w.put_at(d + 14 * 36 + p * 18, m.authorization[p] & HALF_MASK, 18);
            for (size_t p = 0; p < 4; ++p) w.put_at(d + 16 * 36 + p * 18, m.access_class[p] & HALF_MASK, 18);
        }
    }
    return image;
}

BitWriter message_segment(const std::vector<MsegMessage>& messages, const MsegOptions& options) {
    return build_message_segment(messages, options).bits;
}

// Converts to the clock and back, so that any rounding on the way is part of the expected time.
uint32_t message_time(const MsegMessage& m) { return host_time_of_clock(multics_clock(m.time)); }

// The authorization and access lines are constant, so this fits messages that leave both at zero.
std::string expected_message_file(const MsegMessage& m, const std::string& text, bool separator) {
    std::array<uint32_t, 4> id = m.message_id();
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "MS-Ring-Level: %u\nMS-Message-ID: %.6o%.6o%.6o\nMS-Time: %s\nMS-Length: %ld\n"
                  "MS-Sender: %s\nMS-Authorization: 0:000000\nMS-Access: 0:000000",
                  m.ring, id[1], id[2], id[3], utc_minutes(message_time(m)).c_str(),
                  m.ms_length >= 0 ? static_cast<long>(m.ms_length) : static_cast<long>(m.bit_length()),
                  m.sender.c_str());
    // Blanks bring the header, with its newline and any separator, to a multiple of 8 characters:
    // 133 characters get two blanks, and the newline makes 136.
    std::string header = (separator ? "\f\n\n" : "") + std::string(buf);
    while ((header.size() + 1) % 8 != 0) header += ' ';
    return header + "\n" + text;
}

}  // namespace fixture
