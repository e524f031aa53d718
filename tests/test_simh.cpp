// Tape containers (".tap" files) read through the bit file: the records'
// lengths, padding, tape marks and end-of-medium marker are stripped below
// the tape framing, so that a container gives exactly what the raw tape
// image gives; damage is reported once with its offset and ends the input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bitfileread.h"
#include "bitwriter.h"
#include "runprog.h"
#include "tapebuilder.h"
#include "tqbitio.h"

namespace {

using fixture::BitFileRead;
using fixture::random_words;
using fixture::read_bit_file;
using fixture::as_string;
using fixture::BitWriter;
using fixture::ContainerOptions;
using fixture::ContainerRecord;
using fixture::TapeBlock;
using fixture::TapeOptions;
using Bytes = std::vector<uint8_t>;

class ContainerTest : public ::testing::Test {
protected:
    fixture::ScratchDir dir;
    std::string put(const std::string& name, const Bytes& bytes) {
        fixture::write_file(dir / name, bytes);
        return dir / name;
    }
};

// The same blocks as a raw image and in a container read the same, whatever
// the records' sizes (odd ones padded with a byte that must not be taken),
// tape marks and end of medium.
TEST_F(ContainerTest, GivesWhatTheRawImageGives) {
    const BitWriter dump = random_words(6000, 1);
    struct Case {
        const char* name;
        std::optional<std::string> volume;
        size_t block_words;
        ContainerOptions container;
    };
    const std::vector<Case> cases = {
        {"usual: 1024-word blocks, two tape marks and the end of medium", "TAPE01", 1024, {}},
        {"odd records, tape marks after the label and a data block, no end of medium", "VOL 7", 298,
         {{0, 3}, 1, false}},
        {"unlabelled, no tape marks", std::nullopt, 64, {{}, 0, true}},
        {"several tape marks in a row", "T", 300, {{1, 1, 1}, 3, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapeOptions options;
        options.volume_id = c.volume;
        options.block_data_words = c.block_words;
        const std::vector<TapeBlock> blocks = fixture::tape_blocks(dump, options);
        std::vector<ContainerRecord> records = fixture::container_records(blocks, c.container);
        bool odd = false;
        for (ContainerRecord& r : records) {
            r.pad = 0x5A;
            odd = odd || r.data.size() % 2 != 0;
        }
        if (c.block_words == 298) {
            EXPECT_TRUE(odd);
        }
        const BitFileRead raw = read_bit_file(put("raw", fixture::tape_image(blocks).bytes()));
        const BitFileRead contained = read_bit_file(put("tap", fixture::container_bytes(records)));
        EXPECT_EQ(contained.exit_status, -1);
        EXPECT_EQ(contained.err, "");
        EXPECT_EQ(contained.out, raw.out);
        EXPECT_EQ(contained.out, c.volume ? "Reading Multics Tape " + *c.volume + "\nEnd of reel encountered\n"
                                          : "End of reel encountered\n");
        EXPECT_TRUE(contained.whole_bytes() == dump.str()) << contained.whole_bytes().size() << " bytes of " << dump.str().size();
    }
}

TEST_F(ContainerTest, ReadFromAPipe) {
    const BitWriter dump = random_words(3000, 2);
    TapeOptions options;
    options.block_data_words = 298;
    const Bytes bytes = fixture::container_image_bytes(dump, options, {{0}, 2, true});
    ASSERT_LT(bytes.size(), 65536u);  // the pipe holds it all
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    const BitFileRead run = read_bit_file("/dev/fd/" + std::to_string(fds[0]));
    close(fds[0]);
    EXPECT_EQ(run.out, "Reading Multics Tape TAPE01\nEnd of reel encountered\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.whole_bytes() == dump.str());
}

// Inputs that only resemble a container, or are too short to be one, are
// plain dumps as before: read unchanged and without a message.
TEST_F(ContainerTest, LookalikesArePlainDumps) {
    struct Case {
        const char* name;
        uint32_t first_length;
        bool header_word_follows;
    };
    const std::vector<Case> cases = {
        {"a tape mark first", 0, true},
        {"the end of medium first", 0xFFFFFFFFu, true},
        {"a record too short for a tape block", 71, true},
        {"a record too long for a container", 0x01000000u, true},
        {"a usual length but no tape header", 4680, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(c.first_length >> (8 * i)));
        BitWriter rest;
        rest.word(c.header_word_follows ? 0670314355245ULL : 0670314355244ULL);
        rest.append(random_words(99, 3));
        const Bytes more = rest.bytes();
        bytes.insert(bytes.end(), more.begin(), more.end());
        const BitFileRead run = read_bit_file(put("d", bytes), {8});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.whole_bytes() == as_string(bytes));
    }
    for (size_t n : {0, 3, 6, 8}) {
        const Bytes bytes = {0x48, 0x12, 0, 0, 0xDC, 0x33, 0x1B, 0x54}; // a container's first 8 bytes
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        const BitFileRead run = read_bit_file(put("short", cut), {8});
        EXPECT_EQ(run.err, "") << n;
        EXPECT_TRUE(run.whole_bytes() == as_string(cut)) << n;
    }
}

// Damage ends the input where it lies, reported once with its offset; what
// came before it is delivered, and the framing's end of input follows.
TEST_F(ContainerTest, DamageIsReportedWithItsOffsetAndEndsTheInput) {
    const BitWriter dump = random_words(1500, 4);
    TapeOptions options;
    options.block_data_words = 298;  // 1341 data bytes, odd records of 1413 bytes
    const std::vector<TapeBlock> blocks = fixture::tape_blocks(dump, options);
    const std::vector<ContainerRecord> records = fixture::container_records(blocks);
    // Records: 0 the label, 1-6 the data blocks, 7 the end of reel, then markers.
    ASSERT_EQ(records[3].data.size(), 1413u);
    const size_t block_data = 1341;
    const auto at = [&](size_t i) { return fixture::container_offset(records, i); };
    const std::string path = dir / "d.tap";
    const std::string no_end = "The tape image " + path + " ends without an end-of-reel block.\n";
    const std::string premature = "Premature end of file reading " + path + ".\n";

    struct Case {
        const char* name;
        std::vector<ContainerRecord> records;
        size_t cut;  // the input's length; 0 keeps it whole
        std::string err;
        int exit_status;
        size_t data_bytes;  // delivered from the dump
    };
    std::vector<Case> cases;
    {
        std::vector<ContainerRecord> r = records;
        r[3].trailing = 1411;
        cases.push_back({"a trailing length that differs", r, 0,
                         "Damaged tape container at byte " + std::to_string(at(4) - 4) +
                             ": trailing length 1411 differs from leading length 1413.\n" + no_end,
                         -1, 3 * block_data});
    }
    {
        std::vector<ContainerRecord> r = records;
        r[4].leading = 0x12345678;
        cases.push_back({"an absurd length", r, 0,
                         "Damaged tape container at byte " + std::to_string(at(4)) +
                             ": record length 305419896 is too large.\n" + no_end,
                         -1, 3 * block_data});
    }
    cases.push_back({"cut inside a record's data", records, at(4) + 4 + 36 + 100,
                     "Damaged tape container at byte " + std::to_string(at(4)) + ": record of 1413 bytes cut short.\n" +
                         premature,
                     -1, 3 * block_data + 100});
    cases.push_back({"cut before an odd record's padding", records, at(5) - 5,
                     "Damaged tape container at byte " + std::to_string(at(4)) + ": record of 1413 bytes cut short.\n" +
                         no_end,
                     -1, 4 * block_data});
    cases.push_back({"cut inside a trailing length", records, at(5) - 2,
                     "Damaged tape container at byte " + std::to_string(at(4)) + ": record of 1413 bytes cut short.\n" +
                         no_end,
                     -1, 4 * block_data});
    cases.push_back({"cut inside a leading length", records, at(5) + 3,
                     "Damaged tape container at byte " + std::to_string(at(5)) + ": length word cut short.\n" + no_end,
                     -1, 4 * block_data});
    cases.push_back({"cut between records, no damage", records, at(5), no_end, -1, 4 * block_data});
    {
        std::vector<ContainerRecord> r = records;
        ContainerRecord end;
        end.kind = ContainerRecord::Kind::end_of_medium;
        r.insert(r.begin() + 5, end);
        cases.push_back({"the end of medium before the end of reel", r, 0, no_end, -1, 4 * block_data});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = fixture::container_bytes(c.records);
        if (c.cut != 0) bytes.resize(c.cut);
        fixture::write_file(path, bytes);
        for (const std::vector<long>& chunks : {std::vector<long>{36}, std::vector<long>{4096, 7}}) {
            const BitFileRead run = read_bit_file(path, chunks);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(run.exit_status, c.exit_status);
            EXPECT_EQ(run.out, "Reading Multics Tape TAPE01\n");
            // A fatal exit loses the bits of the read it ends, at most 512 bytes.
            const size_t lost = c.exit_status == -1 ? 0 : 512;
            const std::string data = run.whole_bytes();
            EXPECT_TRUE(data.size() <= c.data_bytes && data.size() + lost >= c.data_bytes &&
                        data == dump.str().substr(0, data.size()))
                << data.size() << " bytes delivered, want " << c.data_bytes << ", first difference at "
                << std::mismatch(data.begin(), data.end(), dump.str().begin()).first - data.begin();
        }
    }
}

// Damage met while the label is read, before the rewind that reads the label
// again, is reported once, not again when its bytes are replayed.
TEST_F(ContainerTest, DamageInTheLabelIsReportedOnce) {
    const BitWriter dump = random_words(100, 5);
    Bytes bytes = fixture::container_image_bytes(dump);
    std::vector<ContainerRecord> records = fixture::container_records(fixture::tape_blocks(dump));
    records[0].trailing = 7;
    for (size_t cut : {size_t{60}, size_t{0}}) {
        Bytes b = cut != 0 ? Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut))
                           : fixture::container_bytes(records);
        const BitFileRead run = read_bit_file(put("d.tap", b));
        const std::string message = cut != 0 ? "Damaged tape container at byte 0: record of " +
                                                   std::to_string(records[0].data.size()) + " bytes cut short.\n"
                                             : "Damaged tape container at byte " +
                                                   std::to_string(4 + records[0].data.size()) +
                                                   ": trailing length 7 differs from leading length " +
                                                   std::to_string(records[0].data.size()) + ".\n";
        EXPECT_EQ(run.err.find(message), 0u) << run.err;
        EXPECT_EQ(run.err.find("Damaged", 1), std::string::npos) << run.err;
        EXPECT_EQ(run.exit_status, cut != 0 ? 4 : -1);
    }
}

}  // namespace
