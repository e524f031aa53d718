// Builds Multics tape images from a dump's bit stream: blocks with 8-word
// headers and trailers, an optional label block, any block numbering,
// padding, doubly-written blocks and damage.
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
};

struct TapeOptions {
    std::optional<std::string> volume_id = "TAPE01";  // label block; none: unlabelled
    size_t block_data_words = 1024;  // dump words per data block; keep it even (blocks are counted in bytes)
    bool end_of_reel = true;         // end with an end-of-reel block
    unsigned first_block_number = 0;
};

// Cuts the dump stream into blocks numbered from first_block_number (wrapping
// after 127), with a label block numbered 0 before them when volume_id is set.
std::vector<TapeBlock> tape_blocks(const BitWriter& dump, const TapeOptions& options = {});
TapeBlock label_block(const std::string& volume_id);
TapeBlock end_of_reel_block(unsigned number);
// The image: blocks packed back to back in one bit stream.
BitWriter tape_image(const std::vector<TapeBlock>& blocks);
std::vector<uint8_t> tape_image_bytes(const BitWriter& dump, const TapeOptions& options = {});

}  // namespace fixture
