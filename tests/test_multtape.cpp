// Tape image framing: images built with the tape builder are read through
// the bit file, and the data, standard output, standard error and exit
// status are compared exactly with what the framing must give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bitfileread.h"
#include "bitwriter.h"
#include "copybits.h"
#include "multtape.h"
#include "runprog.h"
#include "stub_hooks.h"
#include "tapebuilder.h"
#include "tempfile.h"
#include "tqbitio.h"

namespace {

using fixture::BitFileRead;
using fixture::random_words;
using fixture::read_bit_file;
using fixture::BitWriter;
using fixture::TapeBlock;
using Bytes = std::vector<uint8_t>;

// Bit streams compared without printing them whole.
::testing::AssertionResult same_bits(const BitWriter& got, const BitWriter& want) {
    // The bit length is compared beside the data because two streams ending in the same byte can
    // differ in length alone.
    if (got.bit_length() == want.bit_length() && got.data() == want.data()) return ::testing::AssertionSuccess();
    // When one stream is a prefix of the other, the scan stops at the shorter one's size, so the
    // reported byte is the first that only one of them has.
    size_t i = 0;
    while (i < got.data().size() && i < want.data().size() && got.data()[i] == want.data()[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.bit_length() << " bits, want " << want.bit_length()
                                         << ", first difference in byte " << i;
}

// Joins streams end to end in the order given. It takes pointers to spare copying the parts, so
// each part must stay alive during the call.
BitWriter concat(const std::vector<const BitWriter*>& parts) {
    BitWriter w;
    for (const BitWriter* p : parts) w.append(*p);
    return w;
}

// Fills in just the contents and the block number; the rest keeps the defaults of TapeBlock. Tests
// that need an odd data area or a damaged header or trailer change those fields afterwards.
TapeBlock data_block(const BitWriter& data, unsigned number) {
    TapeBlock b;
    b.data = data;
    b.rec_within_file = number;
    return b;
}

// GoogleTest makes a new fixture object for each test, so each test has a scratch directory of its
// own and the fixed file name "tape" cannot clash between tests.
class TapeTest : public ::testing::Test {
protected:
    fixture::ScratchDir dir;
    // Writes the image and returns its path. The name is the same each time, so a later call
    // replaces the earlier image, and a path kept from before then leads to the new one.
    std::string image(const BitWriter& bits) {
        fixture::write_file(dir / "tape", bits.bytes());
        return dir / "tape";
    }
    std::string image(const std::vector<TapeBlock>& blocks) { return image(fixture::tape_image(blocks)); }
};

TEST_F(TapeTest, PlainDumpIsReadAsItIsWithoutMessages) {
    BitWriter dump;
    dump.word(TAPE_HEADER_MAGIC ^ 1);  // one bit off is no tape header
    // The changed magic word and 301 random ones make 302 words of 36 bits, which is 10872 bits or
    // exactly 1359 bytes. The file therefore ends on a byte boundary and has no filler bits that
    // could be read back as extra data.
    dump.append(random_words(301, 1));
    BitFileRead run = read_bit_file(image(dump));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // In these tests an exit status of -1 goes with reading that came to its end without a fatal
    // framing error; a fatal one gives 4.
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
    // None of the block sizes divides the 2000 words evenly, so each image ends in a short data
    // block: 2000 is 1024 + 976, 31 * 64 + 16 and 7 * 256 + 208. Without a label the "Reading
    // Multics Tape" line is absent.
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
        BitFileRead run = read_bit_file(dir / "tape");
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
    // Each block gets its own seed, so dropping or keeping the wrong block changes the resulting
    // stream. There are six of them, which bounds how many numbers a case below may list.
    std::vector<BitWriter> datas;
    for (unsigned i = 0; i < 6; ++i) datas.push_back(random_words(16, 10 + i));
    struct Case {
        std::vector<unsigned> numbers;
        // Runs parallel to numbers: used[i] tells whether the data of the block numbered
        // numbers[i] belongs in the result.
        std::vector<bool> used;
        std::string err;
    };
    // A gap is counted from the number that was due: after 0 and 1, block 4 comes where 2 was due,
    // so 2 are missing; after 0, block 126 leaves out 125. The distance modulo 128 is not enough
    // to tell a gap from a repeat: 127 where 1 is due and 0 where 2 is due both come to 126, yet
    // the first is a gap and the second a repeated block.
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
            // A repeated number still gets different contents here, unlike a block really written
            // twice, so the comparison shows which of the two was kept: the first.
            blocks.push_back(data_block(datas[i], c.numbers[i]));
            if (c.used[i]) expected.append(datas[i]);
        }
        // The number 0 does not follow on from the data blocks in these cases, and still no
        // message is expected for it: the numbering rules tested here apply to data blocks.
        blocks.push_back(fixture::end_of_reel_block(0));
        BitFileRead run = read_bit_file(image(blocks));
        EXPECT_EQ(run.err, c.err) << "block " << c.numbers.size();
        EXPECT_EQ(run.out, "Reading Multics Tape T\nEnd of reel encountered\n");
        EXPECT_TRUE(same_bits(run.data, expected));
    }
}

TEST_F(TapeTest, UnlabelledImageStartingAt126WrapsToZero) {
    // 64 words in blocks of 16 give four blocks, numbered 126, 127, 0 and 1. Reading expects a
    // first block 0, so it reports 126 skipped blocks, but then passes from 127 to 0 without
    // another message and delivers all the data.
    const BitWriter dump = random_words(64, 3);
    fixture::TapeOptions options;
    options.volume_id = std::nullopt;
    options.block_data_words = 16;
    options.first_block_number = 126;
    fixture::write_file(dir / "tape", fixture::tape_image_bytes(dump, options));
    BitFileRead run = read_bit_file(dir / "tape");
    EXPECT_EQ(run.err, "126 tape blocks skipped due to read errors.\n");
    EXPECT_TRUE(same_bits(run.data, dump));
}

TEST_F(TapeTest, PaddingAfterTheDataIsSkipped) {
    const BitWriter a = random_words(10, 4), b = random_words(6, 5), c = random_words(2, 6);
    std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1), data_block(c, 2),
                                     fixture::end_of_reel_block(3)};
    // data_bit_len is the size of the data area, and what the data leaves of it is padding to be
    // skipped before the trailer. Block 0 holds 360 bits in an area of 384, leaving 3 bytes; block
    // 1 holds 216 in 36864, leaving 36648 bits; block 2 holds 72 in 144, leaving 72 bits.
    blocks[0].data_bit_len = 10 * 36 + 8 * 3;
    blocks[1].data_bit_len = 1024 * 36;
    blocks[2].data_bit_len = 2 * 36 + 72;
    BitFileRead run = read_bit_file(image(blocks));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(same_bits(run.data, concat({&a, &b, &c})));
}

TEST_F(TapeTest, DataLongerThanItsAreaIsReadWithoutPadding) {
    const BitWriter a = random_words(4, 7), b = random_words(4, 8);
    std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)};
    // The four words take 144 bits, twice the stated area, so the padding would come out as -72
    // bits. It is taken as none: the data is read in full and the trailer is looked for right
    // behind it.
    blocks[0].data_bit_len = 72;
    BitFileRead run = read_bit_file(image(blocks));
    EXPECT_EQ(run.err, "Tape block 0 uses 144 data bits of a data area of 72; no padding assumed.\n");
    EXPECT_TRUE(same_bits(run.data, concat({&a, &b})));
}

TEST_F(TapeTest, FatalFramingErrors) {
    // Each block's 8 words are 288 bits or 36 whole bytes, so the data before the damage can be
    // compared as a plain byte prefix.
    const BitWriter a = random_words(8, 9), b = random_words(8, 10);
    struct Case {
        const char* name;
        std::vector<TapeBlock> blocks;
        std::string err;
    };
    std::vector<Case> cases;
    {
        std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)};
        // The damage changes the lowest bit of the trailer's first word, so its last octal digit
        // is 3 instead of 2. The trailer comes after the data of its block, which is why all of
        // block 0 is still delivered.
        blocks[0].bad_trailer = true;
        cases.push_back({"bad trailer", blocks,
                         "Invalid tape block trailer.First word contains 107463422533o instead of 107463422532o.\n"});
    }
    {
        std::vector<TapeBlock> blocks = {data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)};
        // The second block is the damaged one, so that block 0 has been read whole before the
        // error is met.
        blocks[1].bad_header = true;
        cases.push_back({"bad header", blocks,
                         "Invalid tape block header.  First word contains 670314355244o instead of 670314355245o.\n"});
    }
    for (const Case& c : cases) {
        // Word by word, so that the damage is met between reads.
        BitFileRead run = read_bit_file(image(c.blocks), {36});
        EXPECT_EQ(run.exit_status, 4) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        // What came before the damage was delivered.
        EXPECT_TRUE(run.data.str().substr(0, a.bytes().size()) == a.str()) << c.name;
    }
}

// An image that simply ends after a block ends its data there, with a note.
TEST_F(TapeTest, ImageWithoutEndOfReelEndsAfterItsLastBlock) {
    const BitWriter a = random_words(8, 9), b = random_words(8, 10);
    // With 36 bits at a time the end of a block falls between two reads. One request of 4096 bits
    // is more than the 576 bits of the whole dump, so the block change and the end of the input
    // are met inside it.
    for (long chunk : {36L, 4096L}) {
        BitFileRead run = read_bit_file(image({data_block(a, 0), data_block(b, 1)}), {chunk});
        EXPECT_EQ(run.exit_status, -1);
        EXPECT_EQ(run.err, "The tape image " + (dir / "tape") + " ends without an end-of-reel block.\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(same_bits(run.data, concat({&a, &b})));
    }
}

TEST_F(TapeTest, InputEndingInsideABlockEndsTheDumpWithAMessage) {
    const BitWriter a = random_words(8, 14), b = random_words(8, 15);
    Bytes bytes = fixture::tape_image({data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)}).bytes();
    // A block lies in the file as a header of 36 bytes, its data and a trailer of 36 bytes. The
    // sum is 164 bytes, which leaves the second block with 20 of its 36 data bytes.
    const size_t cut = 36 + a.bytes().size() + 36 + 36 + 20;  // 20 bytes into the second block's data
    bytes.resize(cut);
    fixture::write_file(dir / "tape", bytes);
    for (const std::vector<long>& chunks : {std::vector<long>{36}, std::vector<long>{4096}}) {
        BitFileRead run = read_bit_file(dir / "tape", chunks);
        EXPECT_EQ(run.exit_status, -1);
        EXPECT_EQ(run.err, "Premature end of file reading " + (dir / "tape") + ".\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.data.str().substr(0, a.bytes().size()) == a.str());
        // Only an upper bound is set for the data of the cut block: at most the 160 bits that are
        // in the file may follow the first block's 288.
        EXPECT_LE(run.data.bit_length(), a.bit_length() + 20 * 8);
    }
}

TEST_F(TapeTest, LabelledImageThroughAPipe) {
    const BitWriter dump = random_words(3000, 11);
    // The volume name keeps its default, which the expected output below shows to be TAPE01.
    fixture::TapeOptions options;
    options.block_data_words = 512;
    const Bytes bytes = fixture::tape_image_bytes(dump, options);
    // The same thread writes and then reads, so a write larger than the pipe's capacity would
    // block for good with nobody emptying it. The 3000 words are 13500 bytes of data, plus the
    // framing.
    ASSERT_LT(bytes.size(), 65536u);  // the pipe holds it all
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The writing end must be closed before reading starts; while it is open, a read past the last
    // byte would wait instead of finding the end of the input.
    close(fds[1]);
    BitFileRead run = read_bit_file("/dev/fd/" + std::to_string(fds[0]));
    // The reading end has to stay open until here, because the path names this descriptor.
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
    // Entries at even places are bits to skip; those at odd places are lengths to copy in units of
    // nine bits. A block holds 3600 bits, so the skips of 5400, 36004 and 110592 bits cross block
    // ends. The copy of 4 units, 36 bits, leaves the position in the middle of a byte, and the
    // next skip starts from there.
    const std::vector<long> steps = {36 * 150, 4, 36 * 1000 + 4, 8, 36864 * 3, 17};
    std::vector<std::string> results;
    for (const char* name : {"plain", "tape"}) {
        // The tape run prints its reel messages and the plain run does not. They are captured and
        // thrown away, since only the copied bits are compared.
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
                // Rounds up to whole bytes: 17 units are 153 bits, and (153 + 7) / 8 gives 20
                // bytes. The buffer starts out as zeros.
                std::vector<unsigned char> got(static_cast<size_t>(steps[i] * 9 + 7) / 8);
                ASSERT_EQ(get_tqbits(out, steps[i] * 9, got.data()), steps[i] * 9);
                collected += std::string(got.begin(), got.end()) + "|";
            }
        }
        // Repeats the sum of the steps, so the two must be changed together: 152257 bits are used
        // up, and of the 180000 in the dump 27743 are left.
        long rest = static_cast<long>(dump.bit_length()) - (36 * 150 + 4 * 9 + 36 * 1000 + 4 + 8 * 9 + 36864 * 3 + 17 * 9);
        ASSERT_EQ(skip_tqbits(f, rest), 0);
        // The end has to be reported as soon as the last data bit is passed, without a failing
        // read first. On the tape the end-of-reel block still follows at that point.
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
    // Asking for the end of file already takes in the end-of-reel block. The calls after it must
    // all keep failing in their own way, 0 bits read or -1, and the captured output at the end
    // shows that the message came just once.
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

// Dump sets over several reels given one after another in one input: raw
// images and containers, cut anywhere, read as the one dump they hold.
namespace reels {

// Puts the parts directly behind one another with nothing between them, so a reader has to find
// each reel's start from where the one before it ended.
Bytes joined(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace reels

TEST_F(TapeTest, ReelsOfASetReadAsOneDump) {
    const BitWriter dump = random_words(4000, 20);  // 18000 bytes
    struct Case {
        const char* name;
        std::vector<size_t> cuts;
        std::vector<bool> container;
        size_t block_words;
        long end_of_reel_data_words;  // the data area of the end-of-reel blocks
    };
    // Cuts are byte positions in the dump, not lengths, so the same position given twice makes an
    // empty reel. A block of 300 words is 1350 bytes: 5000 falls 950 bytes into the fourth block,
    // and 3 * 1350 at the end of the third. Blocks of 298 words have 1341 bytes, an odd number. An
    // end-of-reel data area of one word is 36 bits, four and a half bytes.
    const std::vector<Case> cases = {
        {"two raw reels cut inside a block", {5000}, {false, false}, 300, 0},
        {"two containers cut at a block's end", {3 * 1350}, {true, true}, 300, 0},
        {"raw, container, raw; odd records; the first reel holds one byte", {1, 9001}, {false, true, false}, 298, 0},
        {"container, raw; end-of-reel blocks with a data area", {7777}, {true, false}, 300, 1024},
        {"raw, container; end-of-reel blocks that end inside a byte", {7777}, {false, true}, 300, 1},
        {"an empty reel between two others", {6000, 6000}, {true, true, true}, 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TapeOptions options;
        options.block_data_words = c.block_words;
        std::vector<std::vector<TapeBlock>> set = fixture::reel_set(dump, c.cuts, options);
        ASSERT_EQ(set.size(), c.container.size());
        std::vector<Bytes> parts;
        for (size_t i = 0; i < set.size(); ++i) {
            // The last block of each reel is its end-of-reel block. Its data area has to be passed
            // over exactly, or the label of the next reel would not be found.
            set[i].back().data_bit_len = c.end_of_reel_data_words * 36;
            parts.push_back(fixture::reel_bytes(set[i], c.container[i]));
        }
        fixture::write_file(dir / "set", reels::joined(parts));
        // Sizes such as 7 and 5 bits leave the position inside a byte when a reel ends, while
        // reads of 8 bits stay on byte boundaries.
        for (const std::vector<long>& chunks : {std::vector<long>{36, 7, 1000, 72, 5, 4096, 9}, std::vector<long>{8}}) {
            BitFileRead run = read_bit_file(dir / "set", chunks);
            EXPECT_EQ(run.exit_status, -1);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, fixture::reel_messages(set.size()));
            EXPECT_TRUE(same_bits(run.data, dump));
        }
    }
}

TEST_F(TapeTest, ReelsThroughAPipe) {
    const BitWriter dump = random_words(4000, 21);
    fixture::TapeOptions options;
    options.block_data_words = 512;
    // The cuts make reels of 4000, 8000 and 6000 bytes. They alternate between container and raw
    // image, so the form must be recognised anew at each reel, on an input that cannot seek.
    const std::vector<std::vector<TapeBlock>> set = fixture::reel_set(dump, {4000, 12000}, options);
    const Bytes bytes = reels::joined({fixture::reel_bytes(set[0], true), fixture::reel_bytes(set[1], false),
                                       fixture::reel_bytes(set[2], true)});
    ASSERT_LT(bytes.size(), 65536u);  // the pipe holds it all
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    BitFileRead run = read_bit_file("/dev/fd/" + std::to_string(fds[0]));
    close(fds[0]);
    EXPECT_EQ(run.out, fixture::reel_messages(3));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(same_bits(run.data, dump));
}

// After an end of reel: nothing more (even a reel cut inside its end-of-reel
// block) ends the dump as before; anything but a label is said to be
// ignored, and the dump ends there all the same.
TEST_F(TapeTest, WhatFollowsTheEndOfAReel) {
    const BitWriter dump = random_words(1000, 22);
    const BitWriter more = random_words(500, 23);
    fixture::TapeOptions options;
    options.block_data_words = 300;
    options.volume_id = "REEL1";
    const std::vector<TapeBlock> blocks = fixture::tape_blocks(dump, options);
    fixture::TapeOptions unlabelled = options;
    unlabelled.volume_id = std::nullopt;
    // Without a label these blocks do not count as a further reel, although their framing is in
    // order, so their data must not join the dump.
    const std::vector<TapeBlock> other_blocks = fixture::tape_blocks(more, unlabelled);
    const Bytes raw = fixture::tape_image(blocks).bytes();
    const Bytes contained = fixture::reel_bytes(blocks, true);
    // These records stop at the end-of-reel record, whereas the container above goes on to its
    // closing markers; the cases try both endings.
    std::vector<fixture::ContainerRecord> bare_records = fixture::container_records(blocks, {{}, 0, false});
    const std::string ignored = "Data after the end of reel was ignored.\n";

    struct Case {
        const char* name;
        Bytes input;
        std::string err;
    };
    // The raw image ends in the 36-byte trailer of the end-of-reel block: taking off 36 bytes
    // removes it whole, and taking off 10 leaves 26 bytes of it. Neither draws a message, while a
    // single byte after the complete image is enough for the note.
    const std::vector<Case> cases = {
        {"a raw image ending after the end-of-reel header", Bytes(raw.begin(), raw.end() - 36), ""},
        {"a raw image ending inside the end-of-reel trailer", Bytes(raw.begin(), raw.end() - 10), ""},
        {"a container ending after the end-of-reel record", fixture::container_bytes(bare_records), ""},
        {"a container ending after its markers", contained, ""},
        {"text", reels::joined({raw, {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'p', 'e'}}), ignored},
        {"one byte", reels::joined({raw, {0}}), ignored},
        {"four zero bytes after a raw image", reels::joined({raw, {0, 0, 0, 0}}), ignored},
        {"an unlabelled raw image", reels::joined({raw, fixture::tape_image(other_blocks).bytes()}), ignored},
        {"an unlabelled container", reels::joined({contained, fixture::reel_bytes(other_blocks, true)}), ignored},
        {"text after a container", reels::joined({contained, {'x', 'y', 'z', '!', '?'}}), ignored},
        {"a partial length after a container", reels::joined({contained, {9, 0}}), ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_file(dir / "set", c.input);
        BitFileRead run = read_bit_file(dir / "set");
        EXPECT_EQ(run.exit_status, -1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "Reading Multics Tape REEL1\nEnd of reel encountered\n");
        EXPECT_TRUE(same_bits(run.data, dump));
    }
}

// Reels follow one another without nesting: thousands of empty reels cost
// no stack.
TEST_F(TapeTest, ManyEmptyReels) {
    const BitWriter dump = random_words(20, 24);
    // 3000 cuts at position 0 make 3001 reels, of which the last one holds all 20 words.
    const std::vector<size_t> cuts(3000, 0);
    const std::vector<std::vector<TapeBlock>> set = fixture::reel_set(dump, cuts);
    std::vector<Bytes> parts;
    for (size_t i = 0; i < set.size(); ++i) parts.push_back(fixture::reel_bytes(set[i], i % 2 == 0));
    fixture::write_file(dir / "set", reels::joined(parts));
    BitFileRead run = read_bit_file(dir / "set");
    EXPECT_EQ(run.err, "");
    // Compared inside EXPECT_TRUE, so that a failure prints 200 characters instead of the messages
    // of 3001 reels twice.
    EXPECT_TRUE(run.out == fixture::reel_messages(set.size())) << run.out.substr(0, 200);
    EXPECT_TRUE(same_bits(run.data, dump));
}

// A label block flagged as the end of reel too ends the set there, in the
// first reel as in a later one.
TEST_F(TapeTest, LabelThatIsAlsoTheEndOfReel) {
    const BitWriter dump = random_words(600, 25);
    fixture::TapeOptions options;
    options.block_data_words = 100;
    for (size_t flagged : {0, 1}) {
        SCOPED_TRACE(flagged);
        // The 2700 bytes of the dump are cut into three reels of 900 bytes, each with two blocks
        // of 100 words. This makes flagged * 900 the data of the reels before the flagged one.
        std::vector<std::vector<TapeBlock>> set = fixture::reel_set(dump, {900, 1800}, options);
        // The first block of a reel is its label. The reel's own data blocks still follow it, but
        // they are neither delivered nor mentioned as ignored data.
        set[flagged].front().flags = 0700000;
        std::vector<Bytes> parts;
        for (const auto& reel : set) parts.push_back(fixture::reel_bytes(reel, false));
        fixture::write_file(dir / "set", reels::joined(parts));
        BitFileRead run = read_bit_file(dir / "set");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, -1);
        EXPECT_EQ(run.out, fixture::reel_messages(flagged + 1));
        EXPECT_TRUE(run.data.str() == dump.str().substr(0, flagged * 900));
    }
}

// An input that ends inside a header or a trailer ends as the bit-by-bit
// reading of the framing ends, also when the framing is read a block at a
// time: the bytes that came are read again bit by bit.
TEST_F(TapeTest, InputEndingInsideAHeaderOrTrailer) {
    const BitWriter a = random_words(8, 26), b = random_words(8, 27);
    const Bytes bytes =
        fixture::tape_image({data_block(a, 0), data_block(b, 1), fixture::end_of_reel_block(2)}).bytes();
    // Positions in the file: the trailer of the first block starts at byte 72, behind 36 bytes of
    // header and 36 of data, and the second header at byte 108.
    const size_t trailer_a = 36 + 36, header_b = trailer_a + 36;
    const std::string path = dir / "tape";
    const std::string premature = "Premature end of file reading " + path + ".\n";
    const std::string seek = "Error performing seek on file " + path + ".\n";
    const std::string bad_trailer = "Invalid tape block trailer.First word contains ";
    const std::string no_end = "The tape image " + path + " ends without an end-of-reel block.\n";
    struct Case {
        size_t cut;
        std::string err;  // read word by word
        int exit_status;
        std::string err_in_blocks;  // read 4096 bits at a time; "" when as word by word
    };
    // What happens depends on how much of the header or trailer came. With 2 or 3 bytes its first
    // word fails the check, which is fatal. With 30 bytes of the trailer the check passes and the
    // dump just ends. No byte or one byte of the next header counts as ending after a block. With
    // 20 bytes of it the 288 data bits are known, but the size of the data area comes out as 0.
    const std::vector<Case> cases = {
        {trailer_a + 2, bad_trailer + "107377777777773777777777737777777777o instead of 107463422532o.\n", 4, ""},
        {trailer_a + 30, seek + no_end, -1, ""},
        {header_b, no_end, -1, ""},
        {header_b + 1, no_end, -1, ""},
        {header_b + 3,
         "Invalid tape block header.  First word contains 6703143777777777737777777777o instead of 670314355245o.\n",
         4, ""},
        {header_b + 20, premature + premature + seek + "Tape block 1 uses 288 data bits of a data area of 0; no padding assumed.\n",
         -1, premature + premature + seek + "Tape block 1 uses 288 data bits of a data area of 0; no padding assumed.\n" + premature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        fixture::write_file(path, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.cut)));
        for (const std::vector<long>& chunks : {std::vector<long>{36}, std::vector<long>{4096}}) {
            BitFileRead run = read_bit_file(path, chunks);
            // An empty err_in_blocks means the same text as word by word. Only the last case
            // differs, with one more premature-end message when 4096 bits are asked for at once.
            EXPECT_EQ(run.err, chunks[0] == 36 || c.err_in_blocks.empty() ? c.err : c.err_in_blocks);
            EXPECT_EQ(run.exit_status, c.exit_status);
            EXPECT_EQ(run.out, "");
        }
    }
}
