// Segment types: by name suffix, and by content with the 8-bit text written
// in the same pass.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitwriter.h"
#include "gettype.h"
#include "runprog.h"

namespace {

using fixture::BitWriter;

TEST(TypeByName, SuffixFromTheLastDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"x.archive", "archive"}, {"a.b.mbx", "mbx"},   {"q.ms", "ms"},        {".mbx", "mbx"},
        {"x.ARCHIVE", nullptr},   {"x.archive.1", nullptr}, {"archive", nullptr}, {"x.Archive", nullptr},
        {"x.", nullptr},          {"", nullptr},         {"x.mbx.old", nullptr}, {"x.msg", nullptr},
    };
    for (const auto& [name, type] : cases) {
        PREAMBLE pre;
        std::string(name).copy(pre.ename, sizeof pre.ename - 1);
        const char* got = get_type_by_name(&pre);
        if (type == nullptr)
            EXPECT_EQ(got, nullptr) << name;
        else
            EXPECT_STREQ(got, type) << name;
    }
}

// Runs the content test on bits written to a file; the 8-bit text written
// during detection comes back in text.
struct Detected {
    std::string type;
    std::string text;
};

// The text file is reused as the system reuses its temporary files: still
// open for writing with an earlier, longer text, or open for reading.
Detected detect(const BitWriter& contents, long bitcount, const char* text_file_mode = "wt") {
    fixture::ScratchDir dir;
    std::string in = dir / "contents", out = dir / "text";
    fixture::write_file(in, contents.data());
    fixture::write_file(out, std::string(100000, 'Z'));
    tqbitiobuf* cf = open_tqbit_file(in.c_str(), "rt");
    tqbitiobuf* pf = open_tqbit_file(out.c_str(), text_file_mode);
    EXPECT_NE(cf, nullptr);
    EXPECT_NE(pf, nullptr);
    if (pf->write) {
        std::string stale(100000, 'Y');
        put_tqbits(pf, 8 * static_cast<long>(stale.size()), reinterpret_cast<const unsigned char*>(stale.data()));
    }
    Detected d;
    d.type = get_type_by_content(cf, bitcount, pf);
    close_tqbit_file(cf);
    close_tqbit_file(pf);
    d.text = fixture::read_file(out);
    return d;
}

std::string printable(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>('!' + i % 90);
    return s;
}

TEST(TypeByContent, TextOfEveryLengthIsWrittenExactly) {
    // Around the first block of 4 groups, a whole later block, and leftovers.
    for (size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 40, 4127, 4128, 4129, 4135, 4136, 10000}) {
        std::string text = printable(n);
        BitWriter bw = fixture::text9(text);
        bw.pad_to_words(1);
        Detected d = detect(bw, static_cast<long>(9 * n));
        EXPECT_EQ(d.type, "ascii") << n;
        EXPECT_EQ(d.text, text) << n;
    }
    std::string text = printable(100);
    Detected from_read_mode = detect(fixture::text9(text), 900, "rt");
    EXPECT_EQ(from_read_mode.type, "ascii");
    EXPECT_EQ(from_read_mode.text, text);
}

TEST(TypeByContent, BitsBeyondTheLastWholeCharacterAreIgnored) {
    BitWriter bw = fixture::text9("abc");
    bw.bits(0x1FF, 9);
    Detected d = detect(bw, 9 * 3 + 8);
    EXPECT_EQ(d.type, "ascii");
    EXPECT_EQ(d.text, "abc");
    Detected empty = detect(bw, 8);
    EXPECT_EQ(empty.type, "ascii");
    EXPECT_EQ(empty.text, "");
}

// n characters of which k lie between 128 and 255, spread over the segment.
BitWriter with_eight_bit(size_t n, size_t k, size_t first) {
    BitWriter bw;
    for (size_t i = 0; i < n; i++) bw.char9(i >= first && i < first + k ? 0x80 + i % 128 : 'a' + i % 26);
    bw.pad_to_words(1);
    return bw;
}

TEST(TypeByContent, OneTenthOfEightBitCharactersIsStillText) {
    Detected ten = detect(with_eight_bit(100, 10, 50), 900);
    EXPECT_EQ(ten.type, "ascii");
    ASSERT_EQ(ten.text.size(), 100u);
    EXPECT_EQ(static_cast<unsigned char>(ten.text[50]), 0x80 + 50);
    EXPECT_EQ(detect(with_eight_bit(100, 11, 50), 900).type, "nonascii");
    // The leftover characters count too.
    EXPECT_EQ(detect(with_eight_bit(100, 11, 89), 900).type, "nonascii");
    EXPECT_EQ(detect(with_eight_bit(100, 10, 90), 900).type, "ascii");
}

TEST(TypeByContent, ANinthBitAnywhereMakesItBinary) {
    for (size_t pos : {0, 7, 31, 32, 500, 4130, 4135}) {
        BitWriter bw;
        for (size_t i = 0; i < 4136; i++) bw.char9(i == pos ? 0x100 + 'a' : 'a');
        bw.pad_to_words(1);
        EXPECT_EQ(detect(bw, 4136 * 9).type, "nonascii") << pos;
    }
    BitWriter leftover = fixture::text9("abcdefghij");
    leftover.char9(0x1FF);
    leftover.pad_to_words(1);
    EXPECT_EQ(detect(leftover, 11 * 9).type, "nonascii");
}

// A segment laid out like an object segment: the object map's offset in the
// upper half of the last word, and the map beginning with 0,,2 and "obj_map".
BitWriter object_segment(size_t n_words, size_t map_offset, const char* map_name = "obj_map ",
                         uint32_t map_upper = 0, uint32_t map_lower = 2) {
    BitWriter bw;
    for (size_t i = 0; i < n_words; i++) bw.word(0x1FF000000ull | i);   // a ninth bit in every word
    bw.put_at(map_offset * 36, (uint64_t(map_upper) << 18) | map_lower, 36);
    for (int c = 0; c < 8; c++) bw.put_at(map_offset * 36 + 36 + 9 * c, static_cast<unsigned char>(map_name[c]), 9);
    bw.put_at((n_words - 1) * 36, uint64_t(map_offset) << 18, 36);
    return bw;
}

TEST(TypeByContent, ObjectSegmentLayout) {
    EXPECT_EQ(detect(object_segment(100, 60), 3600).type, "object");
    // A trailing NUL is cut like a blank; one inside the name reads as "-".
    EXPECT_EQ(detect(object_segment(100, 60, std::string("obj_map\0", 8).c_str()), 3600).type, "object");
    EXPECT_EQ(detect(object_segment(100, 60, std::string("obj\0map ", 8).c_str()), 3600).type, "nonascii");
    EXPECT_EQ(detect(object_segment(100, 60, "obj_mapx"), 3600).type, "nonascii");
    EXPECT_EQ(detect(object_segment(100, 60, "obj_map ", 1, 2), 3600).type, "nonascii");
    EXPECT_EQ(detect(object_segment(100, 60, "obj_map ", 0, 3), 3600).type, "nonascii");
    // Not a whole number of words.
    EXPECT_EQ(detect(object_segment(100, 60), 3600 - 9).type, "nonascii");
    // Offset past the end of the segment.
    BitWriter far = object_segment(100, 60);
    far.put_at(99 * 36, uint64_t(101) << 18, 36);
    EXPECT_EQ(detect(far, 3600).type, "nonascii");
    EXPECT_EQ(is_object_seg(nullptr, 0), 0);
}

TEST(TypeByContent, ObjectTestAlsoJudgesMostlyEightBitContents) {
    // No ninth bit, but more than a tenth of 8-bit characters.
    BitWriter clean;
    for (size_t i = 0; i < 100 * 4; i++) clean.char9(0xC1);
    clean.put_at(60 * 36, 2, 36);
    for (int c = 0; c < 8; c++) clean.put_at(60 * 36 + 36 + 9 * c, static_cast<unsigned char>("obj_map "[c]), 9);
    clean.put_at(99 * 36, uint64_t(60) << 18, 36);
    EXPECT_EQ(detect(clean, 3600).type, "object");
}

TEST(TypeByContent, ShortContentsEndTheExamination) {
    // The file holds 50 characters; the bit count claims 10000.
    std::string text = printable(50);
    BitWriter bw = fixture::text9(text);
    Detected d = detect(bw, 10000 * 9);
    EXPECT_EQ(d.type, "ascii");
    EXPECT_EQ(d.text, text.substr(0, 48));   // whole groups only once the reads come up short
    Detected none = detect(BitWriter{}, 900);
    EXPECT_EQ(none.type, "ascii");
    EXPECT_EQ(none.text, "");
}

}  // namespace
