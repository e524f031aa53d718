/*
 * Packs values of up to 64 bits into host bytes, most significant bit first, and makes the text,
 * binary and random data that tests build on. Appending goes through bits(), apart from the byte
 * copy in append(), and the byte array grows with the bit count: it holds just enough bytes for
 * the bits written, with the unused low bits of the last one zero. put_at() changes bits that are
 * already there and never lengthens the stream.
 */
#include "bitwriter.h"

#include <random>
#include <stdexcept>

namespace fixture {

void BitWriter::bits(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (n_bits_ % 8 == 0) bytes_.push_back(0);
        // A new byte starts at zero, so only one bits need setting: bits(5, 3) on an empty writer
        // leaves one byte, 0xA0.
        if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (n_bits_ % 8));
        ++n_bits_;
    }
}

void BitWriter::chars(std::string_view text, size_t n_chars, char pad) {
    for (size_t i = 0; i < n_chars; ++i) {
        unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : static_cast<unsigned char>(pad);
        bits(c, 9);
    }
}

void BitWriter::clock(uint64_t multics_microseconds) {
    bits(0, 20);
    bits(multics_microseconds >> 32, 20);
    bits(multics_microseconds & 0xFFFFFFFFu, 32);
}

void BitWriter::pad_to_words(size_t n_words) {
    size_t unit = n_words * 36;
    while (n_bits_ % unit != 0) bits(0, 1);
}

void BitWriter::append(const BitWriter& other) {
    // On a byte boundary the bytes can be copied whole, since the spare low bits of the other's
    // last byte are zero and later writes fill them.
    if (n_bits_ % 8 == 0) {
        bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
        n_bits_ += other.n_bits_;
        return;
    }
    for (size_t i = 0; i < other.n_bits_; ++i)
        bits((other.bytes_[i / 8] >> (7 - i % 8)) & 1u, 1);
}

void BitWriter::put_at(size_t pos, uint64_t value, int n) {
    if (pos + static_cast<size_t>(n) > n_bits_) throw std::out_of_range("BitWriter::put_at");
    for (int i = 0; i < n; ++i) {
        size_t p = pos + static_cast<size_t>(i);
        uint8_t mask = static_cast<uint8_t>(0x80u >> (p % 8));
        if ((value >> (n - 1 - i)) & 1u)
            bytes_[p / 8] |= mask;
        else
            bytes_[p / 8] &= static_cast<uint8_t>(~mask);
    }
}

// Microseconds from 1901-01-01 00:00 GMT to 1970-01-01 00:00 GMT.
static constexpr uint64_t EPOCH_OFFSET_US = 2177452800ULL * 1000000ULL;

uint64_t multics_clock(int64_t unix_seconds) {
    return EPOCH_OFFSET_US + static_cast<uint64_t>(unix_seconds) * 1000000ULL;
}

uint32_t host_time_of_clock(uint64_t us) {
    uint32_t secs = static_cast<uint32_t>(us >> 20);
    // The constant is the 1970 epoch in units of 2^20 microseconds, rounded down; stopping here
    // keeps the unsigned subtraction below from wrapping. The clock of host time 100 lies 95 units
    // past it and comes back as 99.
    if (secs <= 2076580810u) return 0;
    return static_cast<uint32_t>((secs - 2076580810u) * 1.048576);
}

BitWriter text9(std::string_view text) {
    BitWriter w;
    w.chars(text);
    return w;
}

std::string text_of(size_t n, unsigned seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i % 71 == 70 ? '\n' : static_cast<char>('a' + (i * 7 + seed) % 26);
    return s;
}

BitWriter binary_of(size_t n_chars, unsigned seed) {
    BitWriter w;
    for (size_t i = 0; i < n_chars; ++i) w.char9(static_cast<unsigned>((i * 37 + seed) % 512) | 0400);
    return w;
}

BitWriter random_words(size_t n_words, unsigned seed) {
    std::mt19937_64 gen(seed);
    BitWriter w;
    for (size_t i = 0; i < n_words; ++i) w.word(gen() & 0777777777777ULL);
    return w;
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

std::vector<uint8_t> first_bytes(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

std::string as_string(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> bits_from(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    std::vector<uint8_t> out((n + 7) / 8, 0);
    for (size_t i = 0; i < n; ++i)
        if ((bytes[(from + i) / 8] >> (7 - (from + i) % 8)) & 1) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

}  // namespace fixture
