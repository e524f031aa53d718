// Compressed forms of test inputs, made with the libraries this build reads
// them with (an empty optional when the build lacks the format).
#pragma once

#include <optional>
#include <string>

namespace fixture {

enum class Packing { gzip, xz, bzip2, zstd };

inline constexpr Packing all_packings[] = {Packing::gzip, Packing::xz, Packing::bzip2, Packing::zstd};

// "gzip", "xz", "bzip2", "zstd".
const char* packing_name(Packing packing);
std::optional<std::string> compressed(const std::string& data, Packing packing);

}  // namespace fixture
