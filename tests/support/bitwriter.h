// Builds Multics bit streams for test fixtures: 36-bit words, 9-bit
// characters and clock pairs, packed into host bytes big-endian as the
// programs read them (two words in nine bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

class BitWriter {
public:
    // Appends the low n bits of value (n <= 64), most significant first.
    void bits(uint64_t value, int n);
    void word(uint64_t w) { bits(w, 36); }
    void half_words(uint32_t upper, uint32_t lower) { bits(upper, 18); bits(lower, 18); }
    // n_chars 9-bit characters from text (each byte a character with a zero
    // ninth bit), padded with pad characters when text is shorter.
    void chars(std::string_view text, size_t n_chars, char pad = ' ');
    void chars(std::string_view text) { chars(text, text.size()); }
    // One 9-bit character of any value 0-511.
    void char9(unsigned value) { bits(value, 9); }
    // A clock pair: the 52-bit microsecond clock in bits 20-71 of two words.
    void clock(uint64_t multics_microseconds);
    // Zero bits up to the next multiple of n_words words.
    void pad_to_words(size_t n_words);
    void zero_words(size_t n) { for (size_t i = 0; i < n; ++i) word(0); }
    void append(const BitWriter& other);

    // Overwrites n bits at bit position pos (which must already exist).
    void put_at(size_t pos, uint64_t value, int n);
    void put_word_at(size_t word_index, uint64_t w) { put_at(word_index * 36, w, 36); }

    size_t bit_length() const { return n_bits_; }
    size_t word_length() const { return (n_bits_ + 35) / 36; }
    // The packed bytes; a last partial byte has zero low bits.
    std::vector<uint8_t> bytes() const { return bytes_; }
    const std::vector<uint8_t>& data() const { return bytes_; }
    std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }

private:
    std::vector<uint8_t> bytes_;
    size_t n_bits_ = 0;
};

// Multics clock (microseconds since 1901-01-01 00:00 GMT) for a host time.
uint64_t multics_clock(int64_t unix_seconds);
// The host time the programs derive from that clock (cvtqtime keeps only
// units of 2^20 microseconds, so the result may be a second early).
uint32_t host_time_of_clock(uint64_t multics_microseconds);

// Text as a 9-bit stream (one character per byte, ninth bit zero).
BitWriter text9(std::string_view text);

// n characters of lower-case text in lines of 70, different for every seed.
std::string text_of(size_t n, unsigned seed);
// n 9-bit characters, each above 0377 (so never text), different for every seed.
BitWriter binary_of(size_t n_chars, unsigned seed);

// Words of any 36-bit value, the same for the same seed.
BitWriter random_words(size_t n_words, unsigned seed);
// Bytes of any value, the same for the same seed.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed);

// Bytes of the first n words of a bit stream.
inline size_t bytes_of_words(size_t n_words) { return n_words * 36 / 8; }
// The first n bytes.
std::vector<uint8_t> first_bytes(std::vector<uint8_t> bytes, size_t n);
std::string as_string(const std::vector<uint8_t>& bytes);
// n bits of bytes from bit position from, left-justified in whole bytes (the
// rest of the last one zero), as get_tqbits delivers them.
std::vector<uint8_t> bits_from(const std::vector<uint8_t>& bytes, size_t from, size_t n);

}  // namespace fixture
