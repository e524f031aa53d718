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
// as one input), but for zstd one frame, which claims a window of
// 2^window_log bytes (its blocks reach back less, so that it decodes under
// any larger window). Empty when the build lacks the format.
std::optional<std::string> compressed_zeros(uint64_t n, Packing packing, int window_log = 20);
// A zstd frame of data claiming a window of 2^window_log bytes (its blocks
// reach back less).
std::optional<std::string> zstd_claiming_window(const std::string& data, int window_log);
// An xz stream of data whose block claims a dictionary of dictionary_bytes
// (2^n or 3 * 2^n, at most 3 GiB); its data needs far less.
std::optional<std::string> xz_claiming_dictionary(const std::string& data, uint64_t dictionary_bytes);
// An xz stream of data in blocks of block_bytes, each header telling its
// sizes, as xz -T0 writes them (made on two threads).
std::optional<std::string> xz_in_blocks(const std::string& data, uint64_t block_bytes);
// bzip2 with the block size of level (1 to 9: 100 to 900 kB).
std::optional<std::string> bzip2_compressed(const std::string& data, int level);

}  // namespace fixture
