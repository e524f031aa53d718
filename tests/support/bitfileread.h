// Reading a dump in-process through the bit file, as the loader reads it,
// with what the tape framing printed and a fatal exit caught.
#pragma once

#include <string>
#include <vector>

#include "bitwriter.h"

namespace fixture {

struct BitFileRead {
    std::string out;       // standard output
    std::string err;       // standard error
    BitWriter data;        // every bit delivered
    int exit_status = -1;  // the status of a fatal exit, -1 when none

    // The whole bytes of data.
    std::string whole_bytes() const { return data.str().substr(0, data.bit_length() / 8); }
};

// Opens path as the dump and reads it to its end in chunks of the given
// numbers of bits, taken in turn (mixed, so that reads start aligned and
// unaligned and cross blocks and records).
BitFileRead read_bit_file(const std::string& path, const std::vector<long>& chunks = {36, 7, 1000, 72, 5, 4096, 9});

}  // namespace fixture
