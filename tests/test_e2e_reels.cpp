// tqrestore end to end on dump sets that span several reels, given as one
// input (the reels' images one after another, raw or in containers, from a
// file or a pipe): a dump cut anywhere, inside a sentinel, a preamble or a
// segment's contents, restores as from one reel; what follows the last reel
// is passed over, with a message when it is not nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<BitWriter> dump_records() {
    std::vector<BitWriter> records = example_dump_records();
    records.push_back(segment_record(long_example_segment()));
    records.push_back(segment_record(text_segment(">udd>Demo>big", "short.txt", "after the long one\n")));
    return records;
}

// Byte offset of each record in the dump.
std::vector<size_t> record_offsets(const std::vector<BitWriter>& records) {
    std::vector<size_t> offsets;
    size_t at = 0;
    for (const BitWriter& r : records) {
        offsets.push_back(at);
        at += r.bit_length() / 8;
    }
    return offsets;
}

class ReelSet : public ::testing::Test {
protected:
    const std::vector<BitWriter> records = dump_records();
    const std::vector<size_t> at = record_offsets(records);
    const BitWriter dump = dump_stream(records);
    // The long segment's record: sentinel and lengths (144 bytes), then its
    // preamble, padded to 256 words, then the contents.
    const size_t long_record = records.size() - 2;

    std::string set_bytes(const std::vector<size_t>& cuts, const std::vector<bool>& container) {
        TapeOptions options;
        options.block_data_words = 300;
        const std::vector<std::vector<TapeBlock>> set = reel_set(dump, cuts, options);
        std::string out;
        for (size_t i = 0; i < set.size(); ++i) {
            const Bytes b = reel_bytes(set[i], container[i]);
            out.append(b.begin(), b.end());
        }
        return out;
    }
};

TEST_F(ReelSet, CutAnywhereRestoresAsOneReel) {
    TapeOptions options;
    options.block_data_words = 300;
    const Bytes one_reel = tape_image_bytes(dump, options);
    const RestoredInput one = restore_input(example_control, as_string(one_reel), false, "set.tap");
    ASSERT_EQ(one.run.status, 0);
    ASSERT_EQ(one.run.err, "");
    ASSERT_EQ(one.run.out, "Reading Multics Tape TAPE01\nEnd of reel encountered\n");
    ASSERT_GE(one.tree.size(), 15u);

    const size_t in_sentinel = at[3] + 50;
    const size_t in_preamble = at[1] + 144 + 200;
    const size_t in_contents = at[long_record] + 1152 + 5003;
    struct Case {
        const char* name;
        std::vector<size_t> cuts;
        std::vector<bool> container;
        bool from_pipe;
    };
    const std::vector<Case> cases = {
        {"two raw reels cut inside a preamble", {in_preamble}, {false, false}, false},
        {"two containers cut inside a segment's contents, from a pipe", {in_contents}, {true, true}, true},
        {"three reels, raw and containers, cut inside a sentinel and contents", {in_sentinel, in_contents},
         {true, false, true}, false},
        {"three containers cut at a record's start and inside a preamble, from a pipe", {at[2], in_preamble + at[4] - at[1]},
         {true, true, true}, true},
        {"three raw reels from a pipe", {in_preamble, in_contents}, {false, false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestoredInput r = restore_input(example_control, set_bytes(c.cuts, c.container), c.from_pipe, "set.tap");
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(r.run.err, "");
        EXPECT_EQ(r.run.out, reel_messages(c.cuts.size() + 1));
        EXPECT_EQ(r.tree, one.tree);
        EXPECT_EQ(r.map, one.map);
    }
}

// After the last reel: nothing changes nothing; anything that is not a
// tape's label is passed over with a message; a missing reel ends the dump
// at the end of the reel before it, and what lay wholly on the reels read
// stays restored.
TEST_F(ReelSet, WhatFollowsTheLastReel) {
    const RestoredInput one = restore_input(example_control, dump.str(), false, "set.tap");
    const std::string two_reels = set_bytes({at[3] + 500}, {true, true});
    TapeOptions unlabelled;
    unlabelled.volume_id = std::nullopt;
    const Bytes other = tape_image_bytes(dump, unlabelled);
    struct Case {
        const char* name;
        std::string input;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"nothing", two_reels, ""},
        {"text", two_reels + "end of set\n", "Data after the end of reel was ignored.\n"},
        {"an unlabelled tape image", two_reels + std::string(other.begin(), other.end()),
         "Data after the end of reel was ignored.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestoredInput r = restore_input(example_control, c.input, true, "set.tap");
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(r.run.err, c.err);
        EXPECT_EQ(r.run.out, reel_messages(2));
        EXPECT_EQ(r.tree, one.tree);
        EXPECT_EQ(r.map, one.map);
    }

    // The first of two reels alone: the records wholly on it are restored,
    // and the one it cuts short makes the status 1.
    TapeOptions options;
    options.block_data_words = 300;
    const Bytes first = reel_bytes(reel_set(dump, {at[4] + 700}, options)[0], false);
    const RestoredInput partial = restore_input(example_control, as_string(first), false, "set.tap");
    const RestoredInput before = restore_input(example_control, dump_stream({records.begin(), records.begin() + 4}).str(),
                                               false, "set.tap");
    EXPECT_EQ(partial.run.status, 1);
    EXPECT_EQ(partial.run.err, "");
    EXPECT_EQ(partial.run.out, reel_messages(1));
    EXPECT_EQ(partial.tree, before.tree);
    EXPECT_EQ(partial.map, before.map);
}

}  // namespace
