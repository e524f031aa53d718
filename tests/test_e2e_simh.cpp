// tqrestore end to end on tape containers (".tap" files): the same dump as a
// plain dump, a raw tape image and a container (tape marks, end of medium,
// odd records) restores the same tree and map, from a file and from a pipe;
// a damaged container is reported with the damage's offset and what lay
// before the damage stays restored.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

using Bytes = std::vector<uint8_t>;

// The bundled example with a long text segment and a binary one behind it,
// so that records span many tape blocks.
std::vector<BitWriter> dump_records() {
    std::vector<BitWriter> records = example_dump_records();
    EntrySpec big = long_example_segment();
    big.dtm = big.dtu = 489326430;
    records.push_back(segment_record(big));
    EntrySpec binary;
    binary.dname = ">udd>Demo>big";
    binary.ename = "values.bin";
    for (unsigned i = 0; i < 3000; ++i) binary.contents.char9((i * 37) % 512);
    records.push_back(segment_record(binary));
    return records;
}

TEST(RestoreContainer, RestoresAsThePlainDumpAndTheRawImage) {
    const BitWriter dump = dump_stream(dump_records());
    const RestoredInput plain = restore_input(example_control, dump.str(), false, "d.tap");
    ASSERT_EQ(plain.run.status, 0);
    ASSERT_EQ(plain.run.err, "");
    ASSERT_GE(plain.tree.size(), 15u);

    TapeOptions options;
    options.block_data_words = 1024;
    const RestoredInput raw = restore_input(example_control, as_string(tape_image_bytes(dump, options)), false,
                                              "d.tap");

    struct Case {
        const char* name;
        size_t block_words;
        ContainerOptions container;
        bool from_pipe;
    };
    const std::vector<Case> cases = {
        {"tape marks after the label and between data blocks, end of medium", 1024, {{0, 3, 7}, 2, true}, false},
        {"the same from a pipe", 1024, {{0, 3, 7}, 2, true}, true},
        {"odd records from a pipe, no end of medium", 298, {{}, 1, false}, true},
    };
    const std::string tape_out = "Reading Multics Tape TAPE01\nEnd of reel encountered\n";
    EXPECT_EQ(raw.run.out, tape_out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.block_data_words = c.block_words;
        std::vector<ContainerRecord> records = container_records(tape_blocks(dump, options), c.container);
        for (ContainerRecord& r : records) r.pad = 0xEE;
        const RestoredInput contained = restore_input(example_control, as_string(container_bytes(records)),
                                                        c.from_pipe, "d.tap");
        EXPECT_EQ(contained.run.status, 0);
        EXPECT_EQ(contained.run.err, "");
        EXPECT_EQ(contained.run.out, tape_out);
        EXPECT_EQ(contained.tree, plain.tree);
        EXPECT_EQ(contained.tree, raw.tree);
        EXPECT_EQ(contained.map, plain.map);
        EXPECT_EQ(contained.map, raw.map);
    }
}

// Damage in the container: one message naming its offset, the framing's end
// of input after it, no temporary file left, and every segment that lay
// wholly before the damage restored as from the plain dump.
TEST(RestoreContainer, DamageKeepsWhatWasRestoredBefore) {
    const std::vector<BitWriter> records = dump_records();
    const BitWriter dump = dump_stream(records);
    TapeOptions options;
    options.block_data_words = 512;  // 2304 data bytes a block
    const std::vector<ContainerRecord> tape = container_records(tape_blocks(dump, options));
    const size_t block_bytes = 2304;
    const size_t damaged = 12;  // the 12th data block is record 12 (record 0 is the label)
    const size_t at = container_offset(tape, damaged);

    // What lies wholly in the blocks before the damaged one, as a plain dump.
    std::vector<BitWriter> before;
    size_t end = 0;
    for (const BitWriter& r : records) {
        end += r.bit_length() / 8;
        if (end > (damaged - 1) * block_bytes) break;
        before.push_back(r);
    }
    ASSERT_GE(before.size(), 5u);
    ASSERT_LT(before.size(), records.size());
    const RestoredInput reference = restore_input(example_control, dump_stream(before).str(), false, "d.tap");
    ASSERT_EQ(reference.run.status, 0);

    struct Case {
        const char* name;
        std::vector<ContainerRecord> records;
        size_t cut;
        std::string err;
        int status;
    };
    // The container's damage ends the tape image inside a segment.
    const std::string cut_here = "The tape image d.tap ends without an end-of-reel block.\n"
                                 "Cannot copy temp file for segment contents of >udd>Demo>big>long.txt from d.tap.\n";
    std::vector<Case> cases;
    {
        std::vector<ContainerRecord> r = tape;
        r[damaged].trailing = 99;
        cases.push_back({"a trailing length that differs", r, 0,
                         "Damaged tape container at byte " + std::to_string(container_offset(tape, damaged + 1) - 4) +
                             ": trailing length 99 differs from leading length " +
                             std::to_string(tape[damaged].data.size()) + ".\n" + cut_here,
                         1});
    }
    {
        std::vector<ContainerRecord> r = tape;
        r[damaged].leading = 0xFFFFFF00u;
        cases.push_back({"an absurd length", r, 0,
                         "Damaged tape container at byte " + std::to_string(at) +
                             ": record length 4294967040 is too large.\n" + cut_here,
                         1});
    }
    cases.push_back({"a container cut short", tape, at + 1000,
                     "Damaged tape container at byte " + std::to_string(at) + ": record of " +
                         std::to_string(tape[damaged].data.size()) + " bytes cut short.\n",
                     -1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = container_bytes(c.records);
        if (c.cut != 0) bytes.resize(c.cut);
        const RestoredInput r = restore_input(example_control, as_string(bytes), false, "d.tap");
        if (c.status >= 0) {
            EXPECT_EQ(r.run.status, c.status);
            EXPECT_EQ(r.run.err, c.err);
        } else {
            // The segment cut short is not stored; the run reaches its end with 1.
            EXPECT_EQ(r.run.status, 1);
            EXPECT_TRUE(r.run.err.starts_with(c.err + "Premature end of file reading d.tap.\n")) << r.run.err;
        }
        EXPECT_EQ(r.temporary, std::vector<std::string>{});
        EXPECT_EQ(r.run.out, "Reading Multics Tape TAPE01\n");
        for (const auto& entry : reference.tree)
            EXPECT_NE(std::find(r.tree.begin(), r.tree.end(), entry), r.tree.end()) << entry.first;
        EXPECT_TRUE(r.map.starts_with(reference.map)) << r.map;
    }
}

}  // namespace
