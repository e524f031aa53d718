// The sizes of Multics data packed in host bytes (a big-endian bit stream,
// two words in nine bytes), and the reading of bits at a position of it.
#pragma once

#include <cstdint>

constexpr long BITS_PER_WORD = 36;         // a Multics word
constexpr long HALF_WORD_BITS = 18;
constexpr long BITS_PER_CHAR = 9;          // a 9-bit character
constexpr long CHARS_PER_WORD = 4;
constexpr long NINE_BIT_GROUP_BITS = 72;   // a group: eight characters, two words, in nine bytes
constexpr long NINE_BIT_GROUP_BYTES = 9;
constexpr long NINE_BIT_GROUP_CHARS = 8;

// The n bits (0 to 64) at bit pos of bytes, most significant first, as a
// number. Reads the bytes that hold them and no byte after.
inline uint64_t bits_at_position(const unsigned char* bytes, long pos, long n) {
    if (n <= 0) return 0;
    const long first_byte = pos / 8;
    const long skipped = pos % 8;
    const long n_bytes = (skipped + n + 7) / 8;  // at most 9
    unsigned __int128 v = 0;
    for (long i = 0; i < n_bytes; ++i) v = (v << 8) | bytes[first_byte + i];
    v >>= n_bytes * 8 - skipped - n;
    return n >= 64 ? static_cast<uint64_t>(v) : static_cast<uint64_t>(v) & ((uint64_t{1} << n) - 1);
}
