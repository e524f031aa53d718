// The bit file: packing of words in bytes, aligned and unaligned reads and
// writes against a bit-by-bit reference, strings, integers, skips, rewinds
// (with and without a change of direction) and the replay buffer of a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "runprog.h"
#include "tempfile.h"
#include "tqbitio.h"

namespace {

using fixture::bits_from;
using fixture::random_bytes;
using fixture::file_size;
using fixture::ScratchDir;
using Bytes = std::vector<uint8_t>;

// unique_ptr calls its deleter only for a non-null pointer, so a holder left empty by a failed
// open closes nothing.
struct BitFileCloser {
    void operator()(tqbitiobuf* f) const { close_tqbit_file(f); }
};
using BitFile = std::unique_ptr<tqbitiobuf, BitFileCloser>;

// A failed open shows as an empty holder. The record is closed at the end of the holder's scope,
// or earlier by reset() where a test reads back what it wrote.
BitFile open_bits(const std::string& path, const char* mode) { return BitFile(open_tqbit_file(path.c_str(), mode)); }

// A pipe holding data, readable by path like a dump on standard input.
class PipeInput {
public:
    // All the data goes into the pipe before anybody reads, on the same thread, so it must fit the
    // pipe's capacity or write() would block forever. The largest input here is 30000 bytes.
    explicit PipeInput(const Bytes& data) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        read_fd_ = fds[0];
        size_t done = 0;
        // write() may take fewer bytes than offered, so the loop goes on from the count it
        // returned.
        while (done < data.size()) {
            ssize_t n = write(fds[1], data.data() + done, data.size() - done);
            if (n <= 0) throw std::runtime_error("pipe write");
            done += static_cast<size_t>(n);
        }
        // With the writing end closed, a reader gets end of input after the last byte; with it
        // open, the reader would wait for more.
        close(fds[1]);
        // The path names the descriptor by its number, so it is good only while read_fd_ is open.
        // The tests declare the PipeInput before the bit file, which is therefore destroyed first.
        path_ = "/dev/fd/" + std::to_string(read_fd_);
    }
    ~PipeInput() { close(read_fd_); }
    const std::string& path() const { return path_; }

private:
    int read_fd_ = -1;
    std::string path_;
};

// googletest builds a new fixture object for each test, so the tests share no scratch directory
// object and no file handle.
class BitFileTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string path(const std::string& name = "data") { return dir / name; }
    // Returns the path so that the call can stand inside open_bits(). Calls with the default name
    // refer to the same file as path() does.
    std::string with_file(const Bytes& bytes, const std::string& name = "data") {
        fixture::write_file(path(name), bytes);
        return path(name);
    }
};

TEST_F(BitFileTest, TwoWordsTakeExactlyNineBytes) {
    fixture::BitWriter w;
    w.word(0123456701234ULL);
    w.word(0765432107654ULL);
    // A byte of known value behind the two words: it comes back whole only if the second word took
    // neither more nor less than its 36 bits.
    w.bits(0x5A, 8);
    auto f = open_bits(with_file(w.bytes()), "r");
    ASSERT_TRUE(f);
    uint32_t v[2];
    // The return value is the top 4 bits of the word, here 2, which v[0] receives as well; v[1]
    // takes the low 32 bits.
    EXPECT_EQ(get_36_tqbit_integer(f.get(), v), 0123456701234ULL >> 32);
    EXPECT_EQ(v[1], static_cast<uint32_t>(0123456701234ULL));
    // 36 bits are four bytes and a half, so 4 bits of the fifth byte are used. After the second
    // word the position is 8: the ninth byte is used up and the tenth has not been fetched, which
    // input_file_pos confirms.
    EXPECT_EQ(f->byte_buffer_pos, 4);
    get_36_tqbit_integer(f.get(), v);
    EXPECT_EQ((static_cast<uint64_t>(v[0]) << 32) | v[1], 0765432107654ULL);
    EXPECT_EQ(f->byte_buffer_pos, 8);
    EXPECT_EQ(f->input_file_pos, 9);
    unsigned char next = 0;
    EXPECT_EQ(get_tqbits(f.get(), 8, &next), 8);
    EXPECT_EQ(next, 0x5A);
}

TEST_F(BitFileTest, CountZeroAndPartialBytes) {
    auto f = open_bits(with_file({0xAB, 0xCD, 0xEF}), "rt");
    // The filling shows what a read touches: a count of 0 leaves it alone, while 12 bits replace
    // both bytes and clear the four low bits of the second, 0xCD becoming 0xC0.
    unsigned char s[2] = {0x77, 0x77};
    EXPECT_EQ(get_tqbits(f.get(), 0, s), 0);
    EXPECT_EQ(s[0], 0x77);
    EXPECT_EQ(get_tqbits(f.get(), 12, s), 12);
    EXPECT_EQ(s[0], 0xAB);
    EXPECT_EQ(s[1], 0xC0);
}

// Every mix of counts from every starting offset gives the reference bits;
// this covers the aligned block reads and the shifted unaligned reads.
TEST_F(BitFileTest, ReadsMatchBitByBitReference) {
    const Bytes data = random_bytes(3000, 7);
    const std::string p = with_file(data);
    const std::vector<long> counts = {1, 3, 8, 9, 16, 36, 72, 100, 1001, 4096};
    for (const char* mode : {"r", "rt"}) {
        for (long first : {0L, 1L, 4L, 7L, 36L}) {
            auto f = open_bits(p, mode);
            ASSERT_TRUE(f);
            size_t pos = 0;
            std::vector<unsigned char> got(1000);
            ASSERT_EQ(get_tqbits(f.get(), first, got.data()), first);
            pos += static_cast<size_t>(first);
            // The loop stops while the largest count still fits, so no read here is short. One
            // round of counts adds 5342 bits, 6 more than a multiple of 8, so a given count starts
            // at another bit offset in the next round.
            for (size_t k = 0; pos + 4096 < data.size() * 8; ++k) {
                long n = counts[k % counts.size()];
                // The buffer has exactly the bytes that n bits need, 13 for 100 bits. The 0xEE
                // filling makes a byte left unwritten, or unused low bits left uncleared, fail the
                // comparison.
                got.assign(static_cast<size_t>(n + 7) / 8, 0xEE);
                ASSERT_EQ(get_tqbits(f.get(), n, got.data()), n);
                ASSERT_EQ(Bytes(got.begin(), got.end()), bits_from(data, pos, static_cast<size_t>(n)))
                    << "mode " << mode << " first " << first << " at bit " << pos << " count " << n;
                pos += static_cast<size_t>(n);
            }
        }
    }
}

TEST_F(BitFileTest, ShortInputReportsBitsDelivered) {
    const Bytes data = {0xF0, 0x0F, 0xAA};
    const std::string p = with_file(data);
    {
        // Aligned: one block read; the dump names itself in the message.
        auto f = open_bits(p, "r");
        unsigned char s[4] = {};
        testing::internal::CaptureStderr();
        // 32 bits are asked of a file of three bytes: the result is the 24 bits that were there,
        // not an error code.
        EXPECT_EQ(get_tqbits(f.get(), 32, s), 24);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Premature end of file reading " + p + ".\n");
    }
    {
        // Temporary files end quietly.
        auto f = open_bits(p, "rt");
        unsigned char s[4] = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_tqbits(f.get(), 32, s), 24);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        // Unaligned: the rest of the current byte counts as delivered.
        auto f = open_bits(p, "rt");
        unsigned char s[4] = {};
        ASSERT_EQ(get_tqbits(f.get(), 4, s), 4);
        // After 4 bits, the other 4 of the first byte and 16 of the next two remain, which makes
        // 20. The read after that returns 0.
        EXPECT_EQ(get_tqbits(f.get(), 32, s), 20);
        EXPECT_EQ(Bytes(s, s + 3), bits_from(data, 4, 20));
        EXPECT_EQ(get_tqbits(f.get(), 1, s), 0);
    }
}

TEST_F(BitFileTest, StringsKeepLowEightBitsAndCutTrailingBlanksAndNuls) {
    struct Case {
        std::vector<unsigned> chars;
        std::string expected;
    };
    // 0541 is 0x161, whose low eight bits are 0x61, the letter a. A NUL with a character after it
    // turns into '-', while blanks and NULs at the end are cut, also when they are mixed as in the
    // fifth case.
    const std::vector<Case> cases = {
        {{'a', 'b', 0, 0}, "ab"},
        {{'a', 0, 'b'}, "a-b"},
        {{' ', ' ', ' ', ' '}, ""},
        {{0541, 'x', ' '}, "ax"},
        {{'e', 'i', 'g', 'h', 't', 'c', 'h', 'r', 's', '-', 'X', ' ', 0}, "eightchrs-X"},
        {{'a', ' ', 'b', '-', ' ', ' ', ' ', ' ', ' ', ' '}, "a b-"},
    };
    for (const auto& c : cases) {
        fixture::BitWriter w;
        for (unsigned ch : c.chars) w.char9(ch);
        fixture::write_file(path(), w.bytes());
        auto f = open_bits(path(), "rt");
        // One element more than the characters read, for the closing NUL. The 'Z' filling would
        // show in the comparison if the end were put in the wrong place.
        std::vector<char> s(c.chars.size() + 1, 'Z');
        // The result counts the characters taken from the file, not those kept: the first case
        // returns 4 though "ab" is left.
        ASSERT_EQ(get_tqstring(f.get(), s.data(), static_cast<int>(c.chars.size())), static_cast<int>(c.chars.size()));
        EXPECT_EQ(std::string(s.data()), c.expected);
    }
    // Nine characters are asked of a file that holds three, and the result is -1 instead of a
    // partial count.
    fixture::write_file(path(), fixture::text9("abc").bytes());
    auto f = open_bits(path(), "rt");
    char s[10];
    EXPECT_EQ(get_tqstring(f.get(), s, 9), -1);
}

TEST_F(BitFileTest, FixedWidthIntegers) {
    fixture::BitWriter w;
    // A 9-bit field with all bits set must come back as 511, distinct from the -1 that reports the
    // end of input.
    w.bits(0777, 9);
    w.bits(0, 9);
    w.bits(0654321, 18);
    w.bits(0xABCDEF, 24);
    // The fields before it take 9 + 9 + 18 + 24 = 60 bits, so this word starts in the middle of a
    // byte. All its bits are set: 15 in the top four and 0xFFFFFFFF below.
    w.word(0777777777777ULL);
    w.bits(0123, 9);
    auto f = open_bits(with_file(w.bytes()), "rt");
    EXPECT_EQ(get_9_tqbit_integer(f.get()), 0777);
    EXPECT_EQ(get_9_tqbit_integer(f.get()), 0);
    EXPECT_EQ(get_18_tqbit_integer(f.get()), 0654321);
    EXPECT_EQ(get_24_tqbit_integer(f.get()), 0xABCDEF);
    uint32_t v[2];
    EXPECT_EQ(get_36_tqbit_integer(f.get(), v), 15u);
    EXPECT_EQ(v[0], 15u);
    EXPECT_EQ(v[1], 0xFFFFFFFFu);
    EXPECT_EQ(get_9_tqbit_integer(f.get()), 0123);
    // 105 bits were written and fill 14 bytes, so 7 padding bits are left. They are too few for
    // another 9-bit integer, and the result is -1.
    EXPECT_EQ(get_9_tqbit_integer(f.get()), -1);
}

TEST_F(BitFileTest, WritingNineBits) {
    struct Case {
        Bytes source;
        Bytes file;
    };
    // A last partial byte is written even when its one bit is zero.
    for (const Case& c : std::vector<Case>{{{0xFF, 0x00}, {0xFF, 0x00}}, {{0xFF, 0x80}, {0xFF, 0x80}}}) {
        auto f = open_bits(path("out"), "w");
        ASSERT_EQ(put_tqbits(f.get(), 9, c.source.data()), 9);
        // Closing writes out the partial byte that still waits in the record, so it has to come
        // before the file is read back.
        f.reset();
        EXPECT_EQ(fixture::read_file(path("out")), std::string(c.file.begin(), c.file.end()));
        // Removes the file so that the second case cannot pass on what the first one left.
        unlink(path("out").c_str());
    }
}

// Writes of every size after every bit offset build the same stream as the
// reference packing, through the direct, waiting-byte and shifted paths.
TEST_F(BitFileTest, WritesMatchReferencePacking) {
    const Bytes source = random_bytes(600, 11);
    // Added up, the counts reach byte boundaries at 16, 32, 40, 112, 920, 928 and 992 bits. Thus 8
    // bits are written both aligned and at offset 3, and the 800 start at bit 113, one bit into a
    // byte.
    const std::vector<long> counts = {3, 8, 5, 16, 8, 72, 1, 800, 7, 8, 64, 9};
    auto f = open_bits(path("out"), "w");
    fixture::BitWriter expected;
    size_t src_pos = 0;
    for (long n : counts) {
        // Each piece is cut out so that it begins at the high bit of its first byte, the layout
        // put_tqbits() takes whatever the offset in the output is.
        Bytes piece = bits_from(source, src_pos, static_cast<size_t>(n));
        ASSERT_EQ(put_tqbits(f.get(), n, piece.data()), n);
        // Bits are taken from the high end of each byte: bit 9 lies in byte 1 and is shifted down
        // by 6.
        for (long i = 0; i < n; ++i) expected.bits((piece[static_cast<size_t>(i) / 8] >> (7 - i % 8)) & 1, 1);
        src_pos += static_cast<size_t>(n);
    }
    expected.bits(1, 1);  // a last partial byte with a set bit is written
    ASSERT_EQ(put_tqbits(f.get(), 1, Bytes{0x80}.data()), 1);
    f.reset();
    EXPECT_EQ(fixture::read_file(path("out")), expected.str());
}

TEST_F(BitFileTest, SkipsEndAlignedAndNoticeTheEnd) {
    const Bytes data = random_bytes(40, 3);
    const std::string p = with_file(data);
    for (const char* mode : {"r", "rt"}) {
        auto f = open_bits(p, mode);
        ASSERT_EQ(skip_tqbits(f.get(), 3), 0);
        // 3 + 21 bits end on the boundary after the third byte. That byte stays in the buffer with
        // all 8 bits used, and the fourth is not loaded yet.
        ASSERT_EQ(skip_tqbits(f.get(), 5 + 16), 0);
        EXPECT_EQ(f->byte_buffer_pos, 8);
        EXPECT_EQ(f->byte_buffer, data[2]);
        unsigned char s[2];
        ASSERT_EQ(get_tqbits(f.get(), 12, s), 12);
        EXPECT_EQ(Bytes(s, s + 2), bits_from(data, 24, 12));
        // 36 of the 320 bits are used, so this skip lands exactly on the end. That is still a
        // success; one bit further, or a negative count, gives -1.
        EXPECT_EQ(skip_tqbits(f.get(), 40 * 8 - 36), 0);
        EXPECT_EQ(eof_reached(f.get()), 1);
        EXPECT_EQ(skip_tqbits(f.get(), 1), -1);
        EXPECT_EQ(skip_tqbits(f.get(), -8), -1);
    }
    auto dump = open_bits(p, "r");
    testing::internal::CaptureStderr();
    // 336 bits are 42 bytes, two more than the file has. The result is -1 in both modes, but only
    // the file opened with "r" prints a message.
    EXPECT_EQ(skip_tqbits(dump.get(), 41 * 8 + 8), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error performing seek on file " + p + ".\n");
    auto temp = open_bits(p, "rt");
    testing::internal::CaptureStderr();
    EXPECT_EQ(skip_tqbits(temp.get(), 41 * 8 + 8), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BitFileTest, PositioningAndEndOfInput) {
    const Bytes data = random_bytes(20, 5);
    const std::string p = with_file(data);
    auto f = open_bits(p, "rt");
    unsigned char s[3];
    // Moves well into the file first, so that the next call has to go back. The 13 bytes hold the
    // 100 bits and are thrown away.
    ASSERT_EQ(get_tqbits(f.get(), 100, std::vector<unsigned char>(13).data()), 100);
    ASSERT_EQ(tqbit_pos(f.get(), 0), 0);
    ASSERT_EQ(get_tqbits(f.get(), 20, s), 20);
    EXPECT_EQ(Bytes(s, s + 3), bits_from(data, 0, 20));
    // The position counts from the start of the file, not from the 20 bits just read, and may lie
    // inside a byte: bit 37 is bit 5 of the fifth byte.
    ASSERT_EQ(tqbit_pos(f.get(), 37), 0);
    ASSERT_EQ(get_tqbits(f.get(), 20, s), 20);
    EXPECT_EQ(Bytes(s, s + 3), bits_from(data, 37, 20));
    // The one-byte look-ahead and a real seek of a temporary file agree.
    EXPECT_EQ(tqbit_pos(f.get(), 64), 0);
    EXPECT_EQ(eof_reached(f.get()), 0);
    EXPECT_EQ(skip_tqbits(f.get(), 64), 0);
    EXPECT_EQ(eof_reached(f.get()), 0);
    // The skip from bit 64 led to bit 128. Getting bytes 16 and 17 here shows that the look for
    // the end before it consumed nothing.
    ASSERT_EQ(get_tqbits(f.get(), 16, s), 16);
    EXPECT_EQ(Bytes(s, s + 2), bits_from(data, 128, 16));
    // The position just behind the last bit is valid and counts as the end; one bit more is
    // refused.
    EXPECT_EQ(tqbit_pos(f.get(), 20 * 8), 0);
    EXPECT_EQ(eof_reached(f.get()), 1);
    EXPECT_EQ(tqbit_pos(f.get(), 20 * 8 + 1), -1);
}

TEST_F(BitFileTest, RewindForWritingLeavesNoStaleBytes) {
    auto f = open_bits(path("out"), "wt");
    // Kept for comparison: the rewinds must go on using the same record, because the holder keeps
    // the pointer it got at the open.
    tqbitiobuf* record = f.get();
    const Bytes ten(10, 0x55);
    put_tqbits(f.get(), 80, ten.data());
    rewind_tqbit_file(f.get(), "wt");
    // 20 bits after 80: the file must shrink from ten bytes to three, the last one half used and
    // filled up with zero bits.
    put_tqbits(f.get(), 20, Bytes{0x12, 0x34, 0x50}.data());
    rewind_tqbit_file(f.get(), "rt");
    EXPECT_EQ(f.get(), record);
    EXPECT_EQ(f->write, 0);
    EXPECT_EQ(file_size(path("out")), 3);
    unsigned char s[3];
    EXPECT_EQ(get_tqbits(f.get(), 24, s), 24);
    EXPECT_EQ(Bytes(s, s + 3), (Bytes{0x12, 0x34, 0x50}));
    EXPECT_EQ(get_tqbits(f.get(), 1, s), 0);
    // Back to writing: the record is kept, and a shorter writing leaves
    // nothing of the longer one, whether it ends by a flush, a rewind or a close.
    rewind_tqbit_file(f.get(), "w");
    EXPECT_EQ(f.get(), record);
    EXPECT_EQ(f->write, 1);
    put_tqbits(f.get(), 8, ten.data());
    EXPECT_EQ(flush_tqbit_file(f.get()), 0);
    EXPECT_EQ(file_size(path("out")), 1);
    // The first rewind drops the byte just flushed, and the second has nothing new to write.
    // Closing afterwards must leave an empty file.
    rewind_tqbit_file(f.get(), "w");
    rewind_tqbit_file(f.get(), "w");
    f.reset();
    EXPECT_EQ(file_size(path("out")), 0);
}

// Temporary files change direction in place, on the same host file.
TEST_F(BitFileTest, UpdateStreamsChangeDirectionInPlace) {
    // "w+b" lets one stream both write and read, which a change of direction without a new open
    // needs.
    FILE* stream = std::fopen(path("temp").c_str(), "w+b");
    ASSERT_NE(stream, nullptr);
    BitFile f(open_tqbit_stream(stream, path("temp").c_str(), "wt"));
    const Bytes ten(10, 0x55);
    put_tqbits(f.get(), 80, ten.data());
    // With the file gone from its old name, opening that name again would fail, so the read that
    // follows has to come from the stream already open.
    ASSERT_EQ(rename(path("temp").c_str(), path("moved").c_str()), 0);
    rewind_tqbit_file(f.get(), "rt");
    EXPECT_EQ(f->realfile, stream);
    unsigned char s[10];
    EXPECT_EQ(get_tqbits(f.get(), 80, s), 80);
    EXPECT_EQ(Bytes(s, s + 10), ten);
    rewind_tqbit_file(f.get(), "wt");
    // 12 bits after ten bytes: the file ends up with two bytes, so the change of direction also
    // has to cut off the older, longer contents.
    put_tqbits(f.get(), 12, Bytes{0xAB, 0xC0}.data());
    rewind_tqbit_file(f.get(), "r");  // not temporary: replay buffer and tape check, as an open gives
    EXPECT_NE(f->saved_input_ptr, nullptr);
    EXPECT_EQ(f->temp_file, 0);
    EXPECT_EQ(fixture::read_file(path("moved")), "\xAB\xC0");
}

TEST_F(BitFileTest, OpenFailures) {
    const std::string missing = path("missing");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_tqbit_file(missing.c_str(), "r"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), missing + ": No such file or directory\n");
    testing::internal::CaptureStderr();
    // "t" alone names no direction, so the open gives nullptr without a message although the file
    // exists.
    EXPECT_EQ(open_tqbit_file(with_file({1}).c_str(), "t"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A directory or a device is no input.
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_tqbit_file(dir.path().c_str(), "rt"), nullptr);
    EXPECT_EQ(open_tqbit_file("/dev/null", "r"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dir.path() + ": Is a directory\n/dev/null: Not a regular file or a pipe\n");
    // 'r' wins over 'w'.
    auto f = open_bits(path(), "rw");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write, 0);
    EXPECT_EQ(file_size(path()), 1);
}

// --- The replay buffer, on a real pipe ---

TEST_F(BitFileTest, PipeRewindReplaysFirstBytesThenContinues) {
    const Bytes data = random_bytes(200, 21);
    PipeInput pipe_in(data);
    auto f = open_bits(pipe_in.path(), "r");
    ASSERT_TRUE(f);
    EXPECT_NE(f->saved_input_ptr, nullptr);
    unsigned char s[40];
    ASSERT_EQ(get_tqbits(f.get(), 40, s), 40);
    EXPECT_EQ(read_rewind(f.get()), 0);
    // Six bytes after a rewind over five: the first five come from the replay buffer and the sixth
    // from the pipe, joined without a gap.
    ASSERT_EQ(get_tqbits(f.get(), 48, s), 48);
    EXPECT_EQ(Bytes(s, s + 6), Bytes(data.begin(), data.begin() + 6));
    // A skip within the replay region and beyond, and a second rewind from
    // inside a replayed stretch, keep every byte.
    ASSERT_EQ(tqbit_pos(f.get(), 0), 0);
    ASSERT_EQ(get_tqbits(f.get(), 16, s), 16);
    // Goes from byte 2 to byte 82, past all that was read before, so the skip itself takes bytes
    // from the pipe. They must be saved too, or the full read at the end would miss them.
    ASSERT_EQ(skip_tqbits(f.get(), 80 * 8), 0);
    ASSERT_EQ(tqbit_pos(f.get(), 8), 0);
    ASSERT_EQ(get_tqbits(f.get(), 24, s), 24);
    EXPECT_EQ(Bytes(s, s + 3), Bytes(data.begin() + 1, data.begin() + 4));
    ASSERT_EQ(tqbit_pos(f.get(), 0), 0);
    std::vector<unsigned char> all(200);
    ASSERT_EQ(get_tqbits(f.get(), 200 * 8, all.data()), 200 * 8);
    EXPECT_EQ(Bytes(all.begin(), all.end()), data);
}

TEST_F(BitFileTest, PipeEndOfInputWithOnlyReplayBytesLeft) {
    const Bytes data = {0x11, 0x22, 0x33, 0x44, 0x55};
    PipeInput pipe_in(data);
    auto f = open_bits(pipe_in.path(), "r");
    unsigned char s[5];
    ASSERT_EQ(get_tqbits(f.get(), 40, s), 40);
    EXPECT_EQ(eof_reached(f.get()), 1);
    ASSERT_EQ(read_rewind(f.get()), 0);
    // The pipe is empty by now, but five bytes wait in the replay buffer, so the input is not at
    // its end.
    EXPECT_EQ(eof_reached(f.get()), 0);
    ASSERT_EQ(get_tqbits(f.get(), 40, s), 40);
    EXPECT_EQ(Bytes(s, s + 5), data);
    EXPECT_EQ(eof_reached(f.get()), 1);
}

TEST_F(BitFileTest, PipeBlockReadAcrossReplayEndCountsTrueBytes) {
    const Bytes data = random_bytes(30000, 22);
    PipeInput pipe_in(data);
    auto f = open_bits(pipe_in.path(), "r");
    std::vector<unsigned char> s(20000);
    ASSERT_EQ(get_tqbits(f.get(), 100 * 8, s.data()), 100 * 8);
    ASSERT_EQ(read_rewind(f.get()), 0);
    // 100 bytes come from the replay buffer and 19900 from the pipe. The result and input_file_pos
    // must both be the sum, with the replayed bytes counted once.
    EXPECT_EQ(freadwrapper(s.data(), 1, 20000, f.get()), 20000u);
    EXPECT_EQ(f->input_file_pos, 20000);
    EXPECT_EQ(Bytes(s.begin(), s.end()), Bytes(data.begin(), data.begin() + 20000));
    // The read ended beyond the buffer: it is given up, and a rewind must seek.
    EXPECT_EQ(f->saved_input_ptr, nullptr);
    testing::internal::CaptureStderr();
    // With the buffer gone a rewind has to seek, which a pipe refuses; hence the system's text
    // followed by the reader's own message.
    EXPECT_NE(read_rewind(f.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              pipe_in.path() + ": Illegal seek\nError rewinding " + pipe_in.path() + ".\n");
}

TEST_F(BitFileTest, ReplayBufferBoundary) {
    const Bytes data = random_bytes(12000, 23);
    // The two sides of the limit: 9999 bytes can still be replayed, 10000 cannot. Each round needs
    // a new pipe because the bytes of the old one are consumed.
    for (size_t first_read : {9999u, 10000u}) {
        PipeInput pipe_in(data);
        auto f = open_bits(pipe_in.path(), "r");
        std::vector<unsigned char> s(first_read);
        ASSERT_EQ(freadwrapper(s.data(), 1, first_read, f.get()), first_read);
        testing::internal::CaptureStderr();
        int status = read_rewind(f.get());
        std::string err = testing::internal::GetCapturedStderr();
        if (first_read == 9999u) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(err, "");
            ASSERT_EQ(freadwrapper(s.data(), 1, first_read, f.get()), first_read);
            EXPECT_EQ(Bytes(s.begin(), s.end()), Bytes(data.begin(), data.begin() + 9999));
        } else {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(err, pipe_in.path() + ": Illegal seek\nError rewinding " + pipe_in.path() + ".\n");
        }
    }
}

// Bytes taken one at a time past 10000 keep the buffer but not the right to
// rewind in memory: the seek that follows must not replay anything.
TEST_F(BitFileTest, SeekRewindAfterLongByteReadsReplaysNothing) {
    const Bytes data = random_bytes(15000, 24);
    // A regular file and not a pipe, so the seek succeeds and the bytes delivered after it can be
    // checked.
    auto f = open_bits(with_file(data), "r");
    for (int i = 0; i < 12000; ++i) ASSERT_GE(getcwrapper(f.get()), 0);
    ASSERT_NE(f->saved_input_ptr, nullptr);
    ASSERT_EQ(read_rewind(f.get()), 0);
    std::vector<unsigned char> s(20);
    ASSERT_EQ(get_tqbits(f.get(), 160, s.data()), 160);
    EXPECT_EQ(Bytes(s.begin(), s.end()), Bytes(data.begin(), data.begin() + 20));
}

TEST_F(BitFileTest, FlushWritesTheWaitingByte) {
    auto f = open_bits(path("out"), "w");
    put_tqbits(f.get(), 12, Bytes{0xAB, 0xC0}.data());
    // The file is read while f is still open, so the second byte, with just four bits in use, can
    // only have come from the flush.
    EXPECT_EQ(flush_tqbit_file(f.get()), 0);
    EXPECT_EQ(fixture::read_file(path("out")), "\xAB\xC0");
}

}  // namespace
