// The 9-bit to 8-bit text conversion: every way the processor may take gives
// the text bit by bit as defined (the low 8 bits of each 9-bit character),
// and the type test built on it judges every length alike.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitwriter.h"
#include "gettype.h"
#include "ninebit.h"

namespace {

using fixture::BitWriter;

// Bit i of bytes, the first bit the top bit of byte 0.
unsigned bit_at(const std::vector<uint8_t>& bytes, size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

// The 9-bit characters of bytes, read one bit at a time.
std::vector<unsigned> characters(const std::vector<uint8_t>& bytes, size_t n_chars) {
    std::vector<unsigned> chars(n_chars);
    for (size_t c = 0; c < n_chars; c++)
        for (size_t b = 0; b < 9; b++) chars[c] = chars[c] << 1 | bit_at(bytes, 9 * c + b);
    return chars;
}

// Characters of the kinds the conversion must tell apart: 7-bit text, 8-bit
// text, and anything with a ninth bit.
enum class mix { text7, text8, any };
unsigned random_char(std::mt19937& rng, mix m) {
    switch (m) {
    case mix::text7: return rng() % 128;
    case mix::text8: return rng() % 256;
    case mix::any: break;
    }
    return rng() % 512;
}

struct Groups {
    std::vector<uint8_t> bytes;   // exactly the groups: a read beyond them is caught by the sanitizers
    std::vector<unsigned> chars;
};

Groups random_groups(std::mt19937& rng, long n_groups, mix m, long ninth_at = -1) {
    BitWriter bw;
    for (long i = 0; i < n_groups * 8; i++) bw.char9(i == ninth_at ? 0x100 | random_char(rng, mix::text7) : random_char(rng, m));
    Groups g{bw.bytes(), {}};
    g.chars = characters(g.bytes, static_cast<size_t>(n_groups * 8));
    return g;
}

class ConversionWay : public testing::TestWithParam<ninebit_way> {};

TEST_P(ConversionWay, GivesTheLowEightBitsOfEveryCharacter) {
    const ninebit_way way = GetParam();
    if (!ninebit_way_available(way)) GTEST_SKIP() << ninebit_way_name(way) << " is not available here";
    std::mt19937 rng(9);
    struct Case {
        long n_groups;
        mix m;
        long ninth_at;   // the one character with a ninth bit, or -1
    };
    std::vector<Case> cases;
    for (long n = 0; n <= 19; n++)
        for (mix m : {mix::text7, mix::text8, mix::any}) cases.push_back({n, m, -1});
    for (long at = 0; at < 5 * 8; at++) cases.push_back({5, mix::text7, at});   // a ninth bit at every position
    for (long at : {0L, 8191L * 8 + 7, 4096L * 8 + 3}) cases.push_back({8192, mix::text7, at});
    cases.push_back({8192, mix::text8, -1});
    cases.push_back({8191, mix::any, -1});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n_groups << " groups, kind " << int(c.m) << ", ninth bit at " << c.ninth_at);
        const Groups g = random_groups(rng, c.n_groups, c.m, c.ninth_at);
        // Guard bytes after the text show a write beyond it.
        std::vector<uint8_t> text(static_cast<size_t>(c.n_groups * 8) + 16, 0xA5);
        const group_marks marks = text_of_groups_by(way, g.bytes.data(), c.n_groups, text.data());

        bool ninth = false, eight = false;
        long first_ninth_group = c.n_groups;
        long n_eight = 0;
        for (size_t i = 0; i < g.chars.size(); i++) {
            ASSERT_EQ(text[i], g.chars[i] & 0xFF) << "character " << i;
            if ((g.chars[i] & 0x100) && !ninth) first_ninth_group = static_cast<long>(i / 8);
            ninth |= (g.chars[i] & 0x100) != 0;
            eight |= (g.chars[i] & 0x80) != 0;
            n_eight += (g.chars[i] & 0x80) != 0;
        }
        for (size_t i = g.chars.size(); i < text.size(); i++) ASSERT_EQ(text[i], 0xA5) << "beyond the text";
        EXPECT_EQ(marks.ninth_bit, ninth);
        EXPECT_EQ(marks.eight_bit, eight);
        EXPECT_EQ(first_group_with_ninth_bit(g.bytes.data(), c.n_groups), first_ninth_group);
        EXPECT_EQ(count_eight_bit_chars(text.data(), static_cast<long>(g.chars.size())), n_eight);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ConversionWay,
                         testing::Values(ninebit_way::portable, ninebit_way::bmi2, ninebit_way::ssse3),
                         [](const testing::TestParamInfo<ninebit_way>& info) {
                             return std::string(ninebit_way_name(info.param));
                         });

TEST(ConversionWay, TheChosenOneIsAvailable) {
    EXPECT_TRUE(ninebit_way_available(ninebit_way::portable));
    EXPECT_TRUE(ninebit_way_available(ninebit_way_chosen()));
}

// The type test on contents in memory against the definition: text unless a
// character has a ninth bit or more than a tenth lie between 128 and 255;
// the text then is every character's low 8 bits. Lengths end in partial
// groups and partial characters, and cross the test's first block of 4
// groups and its later blocks of 8192.
TEST(TypeOfBytes, JudgesEveryLengthAsDefined) {
    std::mt19937 rng(72);
    struct Case {
        long n_chars;
        long n_eight_bit;   // spread at random
        long ninth_at;      // -1: none
    };
    std::vector<Case> cases;
    for (long n : {0L, 1L, 7L, 8L, 9L, 31L, 32L, 33L, 39L, 40L, 41L, 8 * 8196L - 1, 8 * 8196L, 8 * 8196L + 5})
        for (long eight : {0L, n / 10, n / 10 + 1})
            if (eight <= n) cases.push_back({n, eight, -1});
    for (long at : {0L, 1L, 7L, 31L, 32L, 35L, 8 * 8196L - 1, 8 * 8196L + 4}) cases.push_back({8 * 8196L + 5, 0, at});

    for (const Case& c : cases) {
        for (long spare_bits : {0L, 8L}) {
            SCOPED_TRACE(testing::Message() << c.n_chars << " characters, " << c.n_eight_bit << " 8-bit, ninth bit at "
                                            << c.ninth_at << ", " << spare_bits << " spare bits");
            std::vector<unsigned> chars(static_cast<size_t>(c.n_chars));
            for (auto& ch : chars) ch = 0x20 + rng() % 95;
            for (long placed = 0; placed < c.n_eight_bit;) {
                size_t i = rng() % chars.size();
                if (chars[i] < 0x80) chars[i] |= 0x80, placed++;
            }
            if (c.ninth_at >= 0) chars[static_cast<size_t>(c.ninth_at)] |= 0x100;
            BitWriter bw;
            for (unsigned ch : chars) bw.char9(ch);
            if (spare_bits > 0) bw.bits(0xFF, static_cast<int>(spare_bits));
            const std::vector<uint8_t> bytes = bw.bytes();

            const bool is_text = c.ninth_at < 0 && 10 * c.n_eight_bit <= c.n_chars;
            const unsigned char* text = nullptr;
            long n_text = -1;
            const char* type =
                get_type_by_bytes(bytes.data(), static_cast<long>(bw.bit_length()), &text, &n_text);
            ASSERT_STREQ(type, is_text ? "ascii" : "nonascii");
            if (!is_text) continue;
            ASSERT_EQ(n_text, c.n_chars);
            for (size_t i = 0; i < chars.size(); i++) ASSERT_EQ(text[i], chars[i] & 0xFF) << "character " << i;
        }
    }
}

// Bits at any position and of any width up to 64 come out as read one at a
// time, from the bytes that hold them alone (the last one ends the buffer).
TEST(BitsAtPosition, GiveTheBitsOfEveryPositionAndWidth) {
    std::mt19937 rng(3);
    std::vector<uint8_t> bytes(24);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    for (long pos = 0; pos < 40; ++pos) {
        for (long n = 0; n <= 64; ++n) {
            const long last_byte = (pos + n + 7) / 8;
            std::vector<uint8_t> held(bytes.begin(), bytes.begin() + std::max(last_byte, 1L));
            uint64_t want = 0;
            for (long i = 0; i < n; ++i) want = want << 1 | bit_at(held, static_cast<size_t>(pos + i));
            EXPECT_EQ(bits_at_position(held.data(), pos, n), want) << "pos " << pos << " n " << n;
        }
    }
}

}  // namespace
