// Compressed forms of test inputs, made with the libraries this build reads
// them with (an empty optional when the build lacks the format).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fixture {

enum class Packing { gzip, xz, bzip2, zstd };

inline constexpr Packing all_packings[] = {Packing::gzip, Packing::xz, Packing::bzip2, Packing::zstd};

// "gzip", "xz", "bzip2", "zstd".
const char* packing_name(Packing packing);
// zstd frames carry their checksum, as the zstd command writes them.
std::optional<std::string> compressed(const std::string& data, Packing packing);
// n zero bytes compressed, made in pieces so that a gigabyte of them takes
// little memory and time: members of at most 64 MiB, one after another (read
// as one input). A zstd frame claims a window of 2^window_log bytes (its
// blocks use less, so that it decodes under any larger window). Empty when
// the build lacks the format.
std::optional<std::string> compressed_zeros(uint64_t n, Packing packing, int window_log = 20);
// bzip2 with the block size of level (1 to 9: 100 to 900 kB).
std::optional<std::string> bzip2_compressed(const std::string& data, int level);

}  // namespace fixture
