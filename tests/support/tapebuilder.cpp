/*
 * Turns a dump's bit stream into tape bytes in separate steps. tape_blocks cuts the dump into
 * blocks and puts the label and end-of-reel blocks around them, and tape_image frames each block
 * with header, padding and trailer. For a container, container_records images one block at a time
 * and container_bytes writes the records with their lengths. reel_set repeats the first step for
 * each piece of a cut dump. Damage marked in a block or record takes effect only when it is
 * written out, so a test can alter these values between the steps.
 */
#include "tapebuilder.h"

#include <algorithm>

namespace fixture {

namespace {

constexpr uint64_t HEADER_MAGIC = 0670314355245ULL;
constexpr uint64_t TRAILER_MAGIC = 0107463422532ULL;
constexpr int FRAMING_WORDS = 8;
constexpr unsigned LABEL_FLAGS = 0600000;
constexpr unsigned END_OF_REEL_FLAGS = 0500000;
constexpr unsigned BLOCK_NUMBERS = 128;
constexpr size_t LABEL_DATA_WORDS = 16;   // 8 words, then the 32-character volume identifier
constexpr uint64_t WRONG_BIT = 1;         // flipped in a damaged framing word
// A bootable label's transfer vector: its first word, then seven more.
constexpr uint64_t TRANSFER_VECTOR_WORD = 0000004235000ULL;
constexpr int TRANSFER_VECTOR_WORDS = 8;

// put_header and tape_image both ask here, so the length in the header agrees with the padding
// written. With no length set, 40 bits of data give 2 words, 72 bits.
long data_area_bits(const TapeBlock& block) {
    if (block.data_bit_len >= 0) return block.data_bit_len;
    return static_cast<long>(block.data.word_length() * 36);
}

// Must write exactly FRAMING_WORDS words, each half_words call making one. A half holds 18 bits,
// so a length above 262143 bits loses its upper bits to the mask.
void put_header(BitWriter& out, const TapeBlock& block) {
    out.word(block.bad_header ? HEADER_MAGIC ^ WRONG_BIT : HEADER_MAGIC);
    out.zero_words(2);
    out.half_words(block.rec_within_file & 0777777u, 0);
    out.half_words(static_cast<uint32_t>(block.data.bit_length()) & 0777777u,
                   static_cast<uint32_t>(data_area_bits(block)) & 0777777u);
    out.half_words(block.flags & 0777777u, 0);
    out.zero_words(2);
}

void put_trailer(BitWriter& out, const TapeBlock& block) {
    out.word(block.bad_trailer ? TRAILER_MAGIC ^ WRONG_BIT : TRAILER_MAGIC);
    out.zero_words(FRAMING_WORDS - 1);
}

// A slice of the dump's bits as a block's data.
BitWriter slice(const BitWriter& dump, size_t from_bit, size_t n_bits) {
    BitWriter out;
    const auto& bytes = dump.data();
    size_t i = from_bit;
    const size_t end = from_bit + n_bits;
    // Whole bytes can be copied only from a byte boundary, which even block sizes give (2 words
    // are 9 bytes). The loop below takes the rest bit by bit, high bit first: bit 36 is in byte 4,
    // shifted down by 3.
    if (i % 8 == 0)
        for (; i + 8 <= end; i += 8) out.bits(bytes[i / 8], 8);
    for (; i < end; ++i) out.bits((bytes[i / 8] >> (7 - i % 8)) & 1u, 1);
    return out;
}

}  // namespace

TapeBlock label_block(const std::string& volume_id) {
    TapeBlock block;
    block.data.zero_words(LABEL_DATA_WORDS - 8);
    block.data.chars(volume_id, 32);
    block.rec_within_file = 0;
    block.flags = LABEL_FLAGS;
    return block;
}

TapeBlock end_of_reel_block(unsigned number) {
    TapeBlock block;
    block.rec_within_file = number % BLOCK_NUMBERS;
    block.flags = END_OF_REEL_FLAGS;
    block.data_bit_len = 0;
    return block;
}

std::vector<TapeBlock> tape_blocks(const BitWriter& dump, const TapeOptions& options) {
    std::vector<TapeBlock> blocks;
    // At least one word, since a step of 0 would keep the loop below from ending.
    const size_t block_bits = std::max<size_t>(options.block_data_words, 1) * 36;
    if (options.volume_id) {
        blocks.push_back(label_block(*options.volume_id));
        // The label is padded to the size of a data block, but blocks under 16 words still leave
        // it room for its own data.
        blocks.back().data_bit_len =
            static_cast<long>(std::max(options.block_data_words, LABEL_DATA_WORDS) * 36);
        blocks.back().boot_program = options.bootable;
    }
    unsigned number = options.first_block_number % BLOCK_NUMBERS;
    // With 1024-word blocks, 40000 bits give blocks of 36864 and 3136 bits, the second padded by
    // 33728. An empty dump gives no data block.
    for (size_t pos = 0; pos < dump.bit_length(); pos += block_bits) {
        TapeBlock block;
        block.data = slice(dump, pos, std::min(block_bits, dump.bit_length() - pos));
        block.data_bit_len = static_cast<long>(block_bits);  // fixed-size blocks, the last one padded
        block.rec_within_file = number;
        blocks.push_back(std::move(block));
        number = (number + 1) % BLOCK_NUMBERS;
    }
    // Carries on the numbering: after three data blocks numbered 126, 127 and 0 this one is 1.
    if (options.end_of_reel) blocks.push_back(end_of_reel_block(number));
    return blocks;
}

BitWriter tape_image(const std::vector<TapeBlock>& blocks) {
    BitWriter out;
    for (const TapeBlock& block : blocks) {
        if (block.boot_program) {
            out.word(TRANSFER_VECTOR_WORD);
            for (int i = 1; i < TRANSFER_VECTOR_WORDS; ++i) out.word(0710000000000ULL + static_cast<uint64_t>(i));
        }
        put_header(out, block);
        out.append(block.data);
        // A gap of 100 bits is filled as 32, 32, 32 and 4. Data longer than its area gets no
        // padding and is not cut.
        long padding = data_area_bits(block) - static_cast<long>(block.data.bit_length());
        for (; padding > 0; padding -= 32) out.bits(0, static_cast<int>(std::min(padding, 32L)));
        put_trailer(out, block);
    }
    return out;
}

std::vector<uint8_t> tape_image_bytes(const BitWriter& dump, const TapeOptions& options) {
    return tape_image(tape_blocks(dump, options)).bytes();
}

namespace {

constexpr uint32_t CONTAINER_TAPE_MARK = 0;
constexpr uint32_t CONTAINER_END_OF_MEDIUM = 0xFFFFFFFFu;

ContainerRecord marker(ContainerRecord::Kind kind) {
    ContainerRecord r;
    r.kind = kind;
    return r;
}

void put_length(std::vector<uint8_t>& out, uint32_t length) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

}  // namespace

std::vector<ContainerRecord> container_records(const std::vector<TapeBlock>& blocks, const ContainerOptions& options) {
    std::vector<ContainerRecord> records;
    for (size_t i = 0; i < blocks.size(); ++i) {
        ContainerRecord r;
        // Imaged alone, each block starts on the first bit of its record, whereas in a joint image
        // it can start in the middle of a byte.
        r.data = tape_image({blocks[i]}).bytes();
        records.push_back(std::move(r));
        // The index counts blocks, not records, so marks already added do not shift it. An index
        // listed twice still gives one mark.
        if (std::find(options.tape_marks_after.begin(), options.tape_marks_after.end(), i) !=
            options.tape_marks_after.end())
            records.push_back(marker(ContainerRecord::Kind::tape_mark));
    }
    for (size_t i = 0; i < options.tape_marks_at_end; ++i) records.push_back(marker(ContainerRecord::Kind::tape_mark));
    if (options.end_of_medium) records.push_back(marker(ContainerRecord::Kind::end_of_medium));
    return records;
}

std::vector<uint8_t> container_bytes(const std::vector<ContainerRecord>& records) {
    std::vector<uint8_t> out;
    for (const ContainerRecord& r : records) {
        switch (r.kind) {
        case ContainerRecord::Kind::tape_mark:
            put_length(out, CONTAINER_TAPE_MARK);
            break;
        case ContainerRecord::Kind::end_of_medium:
            put_length(out, CONTAINER_END_OF_MEDIUM);
            break;
        case ContainerRecord::Kind::data: {
            // The true size decides on the padding byte even when a false length is written, so
            // container_offset holds for damaged records too.
            const auto length = static_cast<uint32_t>(r.data.size());
            put_length(out, r.leading.value_or(length));
            out.insert(out.end(), r.data.begin(), r.data.end());
            if (length % 2 != 0) out.push_back(r.pad);
            put_length(out, r.trailing.value_or(length));
            break;
        }
        }
    }
    return out;
}

size_t container_offset(const std::vector<ContainerRecord>& records, size_t i) {
    size_t offset = 0;
    // A data record of 5 bytes takes 8 + 6 = 14 bytes, a marker 4.
    for (size_t k = 0; k < i && k < records.size(); ++k)
        offset += records[k].kind == ContainerRecord::Kind::data ? 8 + (records[k].data.size() + 1) / 2 * 2 : 4;
    return offset;
}

std::vector<uint8_t> container_image_bytes(const BitWriter& dump, const TapeOptions& options,
                                           const ContainerOptions& container) {
    return container_bytes(container_records(tape_blocks(dump, options), container));
}

std::vector<std::vector<TapeBlock>> reel_set(const BitWriter& dump, const std::vector<size_t>& cut_bytes,
                                             const TapeOptions& options) {
    std::vector<std::vector<TapeBlock>> reels;
    const std::vector<uint8_t>& bytes = dump.data();
    std::vector<size_t> bounds = {0};
    // One cut gives two reels. A cut at or past the end leaves the reel after it without data
    // blocks.
    for (size_t cut : cut_bytes) bounds.push_back(std::min(cut, bytes.size()));
    bounds.push_back(bytes.size());
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        BitWriter piece;
        const size_t end = bounds[k + 1];
        for (size_t i = bounds[k]; i < end; ++i) {
            // The last piece ends where the dump's bits end.
            const bool last_byte = i + 1 == bytes.size();
            // In a dump of 36 bits the fifth byte holds 4, at its high end, so it is shifted down
            // by 4.
            const int n = last_byte && dump.bit_length() % 8 != 0 ? static_cast<int>(dump.bit_length() % 8) : 8;
            piece.bits(bytes[i] >> (8 - n), n);
        }
        // The other options are copied, so the numbering starts again at first_block_number on
        // each reel.
        TapeOptions reel_options = options;
        reel_options.volume_id = "REEL" + std::to_string(k + 1);
        reels.push_back(tape_blocks(piece, reel_options));
    }
    return reels;
}

std::vector<uint8_t> reel_bytes(const std::vector<TapeBlock>& blocks, bool container) {
    return container ? container_bytes(container_records(blocks)) : tape_image(blocks).bytes();
}

// The names here must match the volume identifiers set in reel_set.
std::string reel_messages(size_t n_reels) {
    std::string out;
    for (size_t i = 1; i <= n_reels; ++i)
        out += "Reading Multics Tape REEL" + std::to_string(i) + "\nEnd of reel encountered\n";
    return out;
}

}  // namespace fixture
