// Builds Multics tape images from a dump's bit stream: blocks with 8-word
// headers and trailers, an optional label block, any block numbering,
// padding, doubly-written blocks and damage; tape containers (".tap" files)
// that hold such blocks as records; and dump sets cut over several reels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitwriter.h"

namespace fixture {

struct TapeBlock {
    BitWriter data;                 // the block's dump data (data_bits_used bits)
    long data_bit_len = -1;         // length of the data area; -1: data bits rounded up to words
    unsigned rec_within_file = 0;   // block number
    unsigned flags = 0;             // 0600000 label, 0500000 end of reel
    bool bad_header = false;        // wrong first header word
    bool bad_trailer = false;       // wrong first trailer word
    bool boot_program = false;      // an 8-word transfer vector before the header, as a bootable label has
};

struct TapeOptions {
    std::optional<std::string> volume_id = "TAPE01";  // label block; none: unlabelled
    size_t block_data_words = 1024;  // dump words per data block; keep it even (blocks are counted in bytes)
    bool end_of_reel = true;         // end with an end-of-reel block
    unsigned first_block_number = 0;
    bool bootable = false;           // the label carries a boot program
};

// Cuts the dump stream into blocks numbered from first_block_number (wrapping
// after 127), with a label block numbered 0 before them when volume_id is set.
std::vector<TapeBlock> tape_blocks(const BitWriter& dump, const TapeOptions& options = {});
TapeBlock label_block(const std::string& volume_id);
TapeBlock end_of_reel_block(unsigned number);
// The image: blocks packed back to back in one bit stream.
BitWriter tape_image(const std::vector<TapeBlock>& blocks);
std::vector<uint8_t> tape_image_bytes(const BitWriter& dump, const TapeOptions& options = {});

// Tape containers: every record between two copies of its length, a 32-bit
// little-endian number; a record of odd length is followed by one padding
// byte. A length of 0 alone is a tape mark, 0xFFFFFFFF the end of medium.
struct ContainerRecord {
    enum class Kind { data, tape_mark, end_of_medium };
    Kind kind = Kind::data;
    std::vector<uint8_t> data;
    std::optional<uint32_t> leading;   // damage: a leading length other than data.size()
    std::optional<uint32_t> trailing;  // damage: a trailing length other than data.size()
    uint8_t pad = 0;                   // the padding byte of an odd record
};

struct ContainerOptions {
    std::vector<size_t> tape_marks_after;  // one tape mark after each of these blocks (indices)
    size_t tape_marks_at_end = 2;          // after the last block
    bool end_of_medium = true;             // then the end-of-medium marker
};

// Each block its own record (its bytes as tape_image gives them).
std::vector<ContainerRecord> container_records(const std::vector<TapeBlock>& blocks,
                                               const ContainerOptions& options = {});
std::vector<uint8_t> container_bytes(const std::vector<ContainerRecord>& records);
// Byte offset of records[i] in container_bytes(records); i == size() gives the end.
size_t container_offset(const std::vector<ContainerRecord>& records, size_t i);
std::vector<uint8_t> container_image_bytes(const BitWriter& dump, const TapeOptions& options = {},
                                           const ContainerOptions& container = {});

// A dump set over several reels: the dump cut at the given byte offsets
// (ascending), each piece a labelled tape of its own with volume identifier
// "REEL1", "REEL2", ..., block numbers from 0 and an end-of-reel block.
// options.volume_id is not used.
std::vector<std::vector<TapeBlock>> reel_set(const BitWriter& dump, const std::vector<size_t>& cut_bytes,
                                             const TapeOptions& options = {});
// One reel's bytes: its blocks in a container, or the raw image.
std::vector<uint8_t> reel_bytes(const std::vector<TapeBlock>& blocks, bool container);
// What the loader prints on reading the first n reels of a reel_set.
std::string reel_messages(size_t n_reels);

}  // namespace fixture
