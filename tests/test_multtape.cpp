// Tape image framing: images built with the tape builder are read through
// the bit file, and the data, standard output, standard error and exit
// status are compared exactly with what the framing must give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "copybits.h"
#include "multtape.h"
#include "runprog.h"
#include "stub_hooks.h"
#include "tapebuilder.h"
#include "tempfile.h"
#include "tqbitio.h"

namespace {

using fixture::BitWriter;
using fixture::TapeBlock;
using Bytes = std::vector<uint8_t>;

BitWriter random_words(size_t n_words, unsigned seed) {
    std::mt19937_64 gen(seed);
    BitWriter w;
    for (size_t i = 0; i < n_words; ++i) w.word(gen() & 0777777777777ULL);
    return w;
}

// Bit streams compared without printing them whole.
::testing::AssertionResult same_bits(const BitWriter& got, const BitWriter& want) {
    if (got.bit_length() == want.bit_length() && got.data() == want.data()) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.data().size() && i < want.data().size() && got.data()[i] == want.data()[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.bit_length() << " bits, want " << want.bit_length()
                                         << ", first difference in byte " << i;
}

BitWriter concat(const std::vector<const BitWriter*>& parts) {
    BitWriter w;
    for (const BitWriter* p : parts) w.append(*p);
    return w;
}

TapeBlock data_block(const BitWriter& data, unsigned number) {
    TapeBlock b;
    b.data = data;
    b.rec_within_file = number;
    return b;
}

struct TapeRun {
    std::string out;
    std::string err;
    BitWriter data;
    int exit_status = -1;  // the status of a fatal exit, -1 when none
};

// Opens path as the dump and reads it to its end in chunks of the given
// sizes (mixed, so that reads start aligned and unaligned and cross blocks).
TapeRun read_all(const std::string& path, const std::vector<long>& chunks = {36, 7, 1000, 72, 5, 4096, 9}) {
    TapeRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tqbitiobuf* f = nullptr;
    try {
        f = open_tqbit_file(path.c_str(), "r");
        std::vector<unsigned char> buffer(600);
        for (size_t k = 0; f != nullptr && !eof_reached(f); ++k) {
            long n = chunks[k % chunks.size()];
            long got = get_tqbits(f, n, buffer.data());
            for (long i = 0; i < got; ++i) run.data.bits((buffer[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1, 1);
            if (got < n) break;
        }
    } catch (const fixture::TqrExit& e) {
        run.exit_status = e.status;
    }
    close_tqbit_file(f);
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

class TapeTest : public ::testing::Test {
protected:
    fixture::ScratchDir dir;
    std::string image(const BitWriter& bits) {
        fixture::write_file(dir / "tape", bits.bytes());
        return dir / "tape";
    }
    std::string image(const std::vector<TapeBlock>& blocks) { return image(fixture::tape_image(blocks)); }
};

TEST_F(TapeTest, PlainDumpIsReadAsItIsWithoutMessages) {
    BitWriter dump;
    dump.word(TAPE_HEADER_MAGIC ^ 1);  // one bit off is no tape header
    dump.append(random_words(301, 1));
    TapeRun run = read_all(image(dump));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, -1);
    EXPECT_TRUE(same_bits(run.data, dump));
}

TEST_F(TapeTest, LabelledAndUnlabelledImagesGiveTheDumpBack) {
    const BitWriter dump = random_words(2000, 2);
    struct Case {
        std::optional<std::string> volume;
        size_t block_words;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"TAPE01", 1024, "Reading Multics Tape TAPE01\nEnd of reel encountered\n"},
        {"VOL 7", 64, "Reading Multics Tape VOL 7\nEnd of reel encountered\n"},
        {std::nullopt, 256, "End of reel encountered\n"},
    };
    for (const Case& c : cases) {
        fixture::TapeOptions options;
        options.volume_id = c.volume;
        options.block_data_words = c.block_words;
        fixture::write_file(dir / "tape", fixture::tape_image_bytes(dump, options));
        TapeRun run = read_all(dir / "tape");
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, -1);
        EXPECT_EQ(run.data.bit_length(), dump.bit_length());
        EXPECT_TRUE(same_bits(run.data, dump));
    }
}

// Block numbering: doubly-written blocks are dropped, gaps reported and
// bridged, and numbers wrap from 127 to 0.
TEST_F(TapeTest, BlockNumbering) {
    std::vector<BitWriter> datas;
    for (unsigned i = 0; i < 6; ++i) datas.push_back(random_words(16, 10 + i));
    struct Case {
        std::vector<unsigned> numbers;
        std::vector<bool> used;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{0, 1, 1, 2}, {true, true, false, true}, "Skipping doubly-written tape block.\n"},
        {{0, 1, 4}, {true, true, true}, "2 tape blocks skipped due to read errors.\n"},
        {{0, 126, 127, 0, 1}, {true, true, true, true, true}, "125 tape blocks skipped due to read errors.\n"},
        {{0, 127, 0}, {true, true, true}, "126 tape blocks skipped due to read errors.\n"},
        {{0, 1, 0, 1, 2}, {true, true, false, false, true},
         "Skipping doubly-written tape block.\nSkipping doubly-written tape block.\n"},
    };
    for (const Case& c : cases) {
        std::vector<TapeBlock> blocks = {fixture::label_block("T")};
        BitWriter expected;
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            blocks.push_back(data_block(datas[i], c.numbers[i]));
            if (c.used[i]) expected.append(datas[i]);
        }
        blocks.push_back(fixture::end_of_reel_block(0));
        TapeRun run = read_all(image(blocks));
        EXPECT_EQ(run.err, c.err) << "block " << c.numbers.size();
        EXPECT_EQ(run.out, "Reading Multics Tape T\nEnd of reel encountered\n");
        EXPECT_TRUE(same_bits(run.data, expected));
    }
}

TEST_F(TapeTest, UnlabelledImageStartingAt126WrapsToZero) {
    const BitWriter dump = random_words(64, 3);
    fixture::TapeOptions options;
    options.volume_id = std::nullopt;
    options.block_data_words = 16;
    options.first_block_number = 126;
    fixture::write_file(dir / "tape", fixture::tape_image_bytes(dump, options));
    TapeRun run = read_all(dir / "tape");
    EXPECT_EQ(run.err, "126 tape blocks skipped due to read errors.\n");
    EXPECT_TRUE(same_bits(run.data, dump));
}

TEST_F(TapeTest, PaddingAfterTheDataIsSkipped) {
    const BitWriter a = random_words(10, 4), b = random_words(6, 5), c = random_words(2, 6);
    std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1), data_block(c, 2),
                                     fixture::end_of_reel_block(3)};
    blocks[0].data_bit_len = 10 * 36 + 8 * 3;
    blocks[1].data_bit_len = 1024 * 36;
    blocks[2].data_bit_len = 2 * 36 + 72;
    TapeRun run = read_all(image(blocks));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(same_bits(run.data, concat({&a, &b, &c})));
}

TEST_F(TapeTest, DataLongerThanItsAreaIsReadWithoutPadding) {
    const BitWriter a = random_words(4, 7), b = random_words(4, 8);
    std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)};
    blocks[0].data_bit_len = 72;
    TapeRun run = read_all(image(blocks));
    EXPECT_EQ(run.err, "Tape block 0 uses 144 data bits of a data area of 72; no padding assumed.\n");
    EXPECT_TRUE(same_bits(run.data, concat({&a, &b})));
}

TEST_F(TapeTest, FatalFramingErrors) {
    const BitWriter a = random_words(8, 9), b = random_words(8, 10);
    struct Case {
        const char* name;
        std::vector<TapeBlock> blocks;
        std::string err;
    };
    std::vector<Case> cases;
    {
        std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1)};
        cases.push_back({"no end of reel", blocks, "Too many tape read errors.\n"});
    }
    {
        std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)};
        blocks[0].bad_trailer = true;
        cases.push_back({"bad trailer", blocks,
                         "Invalid tape block trailer.First word contains 107463422533o instead of 107463422532o.\n"});
    }
    {
        std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)};
        blocks[1].bad_header = true;
        cases.push_back({"bad header", blocks,
                         "Invalid tape block header.  First word contains 670314355244o instead of 670314355245o.\n"});
    }
    for (const Case& c : cases) {
        // Word by word, so that the damage is met between reads.
        TapeRun run = read_all(image(c.blocks), {36});
        EXPECT_EQ(run.exit_status, 4) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        // What came before the damage was delivered.
        EXPECT_TRUE(run.data.str().substr(0, a.bytes().size()) == a.str()) << c.name;
    }
}

TEST_F(TapeTest, InputEndingInsideABlockEndsTheDumpWithAMessage) {
    const BitWriter a = random_words(8, 14), b = random_words(8, 15);
    Bytes bytes = fixture::tape_image({data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)}).bytes();
    const size_t cut = 36 + a.bytes().size() + 36 + 36 + 20;  // 20 bytes into the second block's data
    bytes.resize(cut);
    fixture::write_file(dir / "tape", bytes);
    for (const std::vector<long>& chunks : {std::vector<long>{36}, std::vector<long>{4096}}) {
        TapeRun run = read_all(dir / "tape", chunks);
        EXPECT_EQ(run.exit_status, -1);
        EXPECT_EQ(run.err, "Premature end of file reading " + (dir / "tape") + ".\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.data.str().substr(0, a.bytes().size()) == a.str());
        EXPECT_LE(run.data.bit_length(), a.bit_length() + 20 * 8);
    }
}

TEST_F(TapeTest, LabelledImageThroughAPipe) {
    const BitWriter dump = random_words(3000, 11);
    fixture::TapeOptions options;
    options.block_data_words = 512;
    const Bytes bytes = fixture::tape_image_bytes(dump, options);
    ASSERT_LT(bytes.size(), 65536u);  // the pipe holds it all
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    TapeRun run = read_all("/dev/fd/" + std::to_string(fds[0]));
    close(fds[0]);
    EXPECT_EQ(run.out, "Reading Multics Tape TAPE01\nEnd of reel encountered\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(same_bits(run.data, dump));
}

// Skips and the block-limited copy see the same stream across blocks as a
// plain dump gives.
TEST_F(TapeTest, SkipsAndCopiesCrossBlocksLikeAPlainDump) {
    const BitWriter dump = random_words(5000, 12);
    fixture::TapeOptions options;
    options.block_data_words = 100;
    fixture::write_file(dir / "plain", dump.bytes());
    fixture::write_file(dir / "tape", fixture::tape_image_bytes(dump, options));
    const std::vector<long> steps = {36 * 150, 4, 36 * 1000 + 4, 8, 36864 * 3, 17};
    std::vector<std::string> results;
    for (const char* name : {"plain", "tape"}) {
        testing::internal::CaptureStdout();
        tqbitiobuf* f = open_tqbit_file((dir / name).c_str(), "r");
        tqbitiobuf* out = get_temp_file("wt", "test");
        ASSERT_NE(out, nullptr);
        std::string collected;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (i % 2 == 0) {
                ASSERT_EQ(skip_tqbits(f, steps[i]), 0);
            } else {
                ASSERT_EQ(copy_to_empty_file(f, out, steps[i] * 9), 0);
                rewind_tqbit_file(out, "rt");
                std::vector<unsigned char> got(static_cast<size_t>(steps[i] * 9 + 7) / 8);
                ASSERT_EQ(get_tqbits(out, steps[i] * 9, got.data()), steps[i] * 9);
                collected += std::string(got.begin(), got.end()) + "|";
            }
        }
        long rest = static_cast<long>(dump.bit_length()) - (36 * 150 + 4 * 9 + 36 * 1000 + 4 + 8 * 9 + 36864 * 3 + 17 * 9);
        ASSERT_EQ(skip_tqbits(f, rest), 0);
        EXPECT_EQ(eof_reached(f), 1);
        release_temp_file(out, "test");
        close_tqbit_file(f);
        testing::internal::GetCapturedStdout();
        results.push_back(collected);
    }
    cleanup_temp_files();
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(TapeTest, EndOfReelIsFinal) {
    const BitWriter a = random_words(8, 13);
    testing::internal::CaptureStdout();
    tqbitiobuf* f = open_tqbit_file(image({data_block(a, 0), fixture::end_of_reel_block(1)}).c_str(), "r");
    std::vector<unsigned char> buffer(a.bytes().size());
    ASSERT_EQ(get_tqbits(f, static_cast<long>(a.bit_length()), buffer.data()), static_cast<long>(a.bit_length()));
    EXPECT_EQ(eof_reached(f), 1);
    unsigned char s[8];
    EXPECT_EQ(get_tqbits(f, 64, s), 0);
    EXPECT_EQ(get_tqbits(f, 3, s), 0);
    EXPECT_EQ(skip_tqbits(f, 100), -1);
    EXPECT_EQ(next_tape_byte(f), -1);
    EXPECT_EQ(eof_reached(f), 1);
    close_tqbit_file(f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "End of reel encountered\n");
}

}  // namespace
