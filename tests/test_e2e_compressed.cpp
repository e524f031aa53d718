// Compressed input end to end: a dump, tape image, archive, mailbox or
// meeting compressed with gzip, xz, bzip2 or zstd, from a file or a pipe,
// gives exactly what the plain one gives; damaged, cut-short and followed
// compressed data are reported; a build without a format says how to read it.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <utime.h>

#include <map>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "compress.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "meetingbuilder.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

const std::string& CONTROL = example_control_with_acl_access;

// What a run that found no record of >udd>Demo says at its end.
const std::string NOTHING_MATCHED = "\nNo files found to match statement\n\tsubtree >udd>Demo;\n";

TEST(CompressedDump, EveryFormFromAFileAndAPipeRestoresAsThePlainOne) {
    const BitWriter dump = dump_stream(example_dump_records());
    TapeOptions small_blocks;
    small_blocks.block_data_words = 300;
    struct Input {
        const char* name;
        std::string bytes;
    };
    const std::vector<Input> inputs = {
        {"a plain dump", dump.str()},
        {"a tape container", as_string(container_image_bytes(dump, small_blocks))},
    };
    for (const Input& input : inputs) {
        const RestoredInput plain = restore_input(CONTROL, input.bytes, false, "dump");
        ASSERT_EQ(plain.run.status, 0);
        ASSERT_EQ(plain.run.err, "");
        ASSERT_GE(plain.tree.size(), 10u);
        for (Packing packing : all_packings) {
            const std::optional<std::string> packed = compressed(input.bytes, packing);
            if (!packed) continue;  // a build without the format
            for (bool from_pipe : {false, true}) {
                SCOPED_TRACE(std::string(input.name) + " in " + packing_name(packing) + (from_pipe ? " from a pipe" : ""));
                const RestoredInput r = restore_input(CONTROL, *packed, from_pipe, "dump");
                EXPECT_EQ(r.run.status, 0);
                EXPECT_EQ(r.run.out, plain.run.out);
                EXPECT_EQ(r.map, plain.map);
                EXPECT_EQ(r.run.err, "");
                EXPECT_EQ(r.tree, plain.tree);
            }
        }
    }
}

// Members written one after another are one input; anything else after the
// compressed data is passed over; damage and a cut ends the data there.
TEST(CompressedDump, WhatFollowsDamageAndCuts) {
    const std::vector<BitWriter> records = example_dump_records();
    const std::string first = dump_stream({records.begin(), records.begin() + 3}).str();
    const std::string rest = dump_stream({records.begin() + 3, records.end()}).str();
    const RestoredInput whole = restore_input(CONTROL, first + rest, false, "dump");
    const RestoredInput head = restore_input(CONTROL, first, false, "dump");
    for (Packing packing : all_packings) {
        const std::optional<std::string> a = compressed(first, packing);
        const std::optional<std::string> b = compressed(rest, packing);
        if (!a || !b) continue;
        const std::string name = packing_name(packing);
        SCOPED_TRACE(name);
        RestoredInput r = restore_input(CONTROL, *a + *b, true, "dump");
        EXPECT_EQ(r.run.err, "");
        EXPECT_EQ(r.tree, whole.tree);
        EXPECT_EQ(r.run.out, whole.run.out);
        EXPECT_EQ(r.map, whole.map);

        r = restore_input(CONTROL, *a + "not compressed\n", false, "dump");
        EXPECT_EQ(r.run.err, "Data after the " + name + " data in dump was ignored.\n");
        EXPECT_EQ(r.tree, head.tree);

        // Cut inside the second member's header: what came before it is restored.
        r = restore_input(CONTROL, *a + b->substr(0, 8), false, "dump");
        EXPECT_EQ(r.run.err.rfind("The " + name + " data in dump is cut short.\n", 0), 0u) << r.run.err;
        EXPECT_EQ(r.tree, head.tree);

        // The second member's header damaged right after its signature.
        std::string damaged = *a + *b;
        const size_t signature = packing == Packing::gzip ? 2 : packing == Packing::xz ? 6 : 4;
        damaged.replace(a->size() + signature, 6, 6, '\xff');
        r = restore_input(CONTROL, damaged, true, "dump");
        const std::map<Packing, std::string> reasons = {{Packing::gzip, "unknown compression method"},
                                                        {Packing::xz, "compressed data is corrupt"},
                                                        {Packing::bzip2, "data integrity error"},
                                                        {Packing::zstd, "unsupported frame parameter"}};
        EXPECT_EQ(r.run.err,
                  "Damaged " + name + " data in - (" + reasons.at(packing) + "); the rest of it is not read.\n");
        EXPECT_EQ(r.run.status, 1);
        EXPECT_EQ(r.tree, head.tree);
    }
}

std::string with_byte_flipped(std::string bytes, size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
}

// What each decoder says of a check that fails.
const std::map<Packing, std::string> check_reasons = {{Packing::gzip, "incorrect data check"},
                                                      {Packing::xz, "compressed data is corrupt"},
                                                      {Packing::bzip2, "data integrity error"},
                                                      {Packing::zstd, "restored data doesn't match checksum"}};

// Where the check that covers the data lies: gzip's CRC in its trailer,
// the xz block's CRC64 before the index, the bzip2 block's CRC after the
// block's signature, the zstd frame's checksum at its end.
size_t check_byte(const std::string& packed, Packing packing) {
    switch (packing) {
    case Packing::gzip: return packed.size() - 8;
    case Packing::xz: {
        // The footer's backward size gives the index's start.
        const size_t footer = packed.size() - 12;
        uint32_t backward = 0;
        for (int i = 3; i >= 0; --i) backward = backward << 8 | static_cast<unsigned char>(packed[footer + 4 + i]);
        return footer - (backward + 1) * 4 - 1;
    }
    case Packing::bzip2: return 10;
    case Packing::zstd: return packed.size() - 1;
    }
    return 0;
}

// Damaged and cut compressed data: the decoder's reason, and a run that
// did not get its whole input ends with 1.
TEST(CompressedDump, DamagedAndCutDataEndTheInputAndTheRunWithStatus1) {
    const std::string dump = dump_stream(example_dump_records()).str();
    const RestoredInput plain = restore_input(CONTROL, dump, false, "dump");
    ASSERT_EQ(plain.run.status, 0);
    for (Packing packing : all_packings) {
        const std::optional<std::string> packed = compressed(dump, packing);
        if (!packed) continue;
        const std::string format = packing_name(packing);
        for (bool from_pipe : {false, true}) {
            const std::string name = from_pipe ? "-" : "dump";
            SCOPED_TRACE(format + (from_pipe ? " from a pipe" : " from a file"));
            // The data whole, its check wrong: the run says that its input was
            // damaged. The check comes after the data it covers: all is
            // restored, but from zstd, which checks a frame this small before
            // it gives any of it out.
            RestoredInput r = restore_input(CONTROL, with_byte_flipped(*packed, check_byte(*packed, packing)),
                                            from_pipe, "dump");
            const std::string damaged = "Damaged " + format + " data in " + name + " (" + check_reasons.at(packing) +
                                        "); the rest of it is not read.\n";
            if (packing == Packing::zstd) {
                // Before a first record the input's end goes without a message of its own.
                EXPECT_EQ(r.run.err, damaged + NOTHING_MATCHED);
                EXPECT_EQ(r.tree, (std::vector<std::pair<std::string, std::string>>{}));
            } else {
                EXPECT_EQ(r.run.err, damaged);
                EXPECT_EQ(r.tree, plain.tree);
                EXPECT_EQ(r.map, plain.map);
            }
            EXPECT_EQ(r.run.status, 1);

            // Cut before the first record is whole.
            r = restore_input(CONTROL, packed->substr(0, 20), from_pipe, "dump");
            EXPECT_EQ(r.run.err, "The " + format + " data in " + name + " is cut short.\n" + NOTHING_MATCHED);
            EXPECT_EQ(r.run.status, 1);
            EXPECT_EQ(r.tree, (std::vector<std::pair<std::string, std::string>>{}));
        }
    }
}

// Runs restore with this process (and so the run it starts) on its first
// usable processor alone: the decoders then take no thread of their own.
template <typename Restore>
RestoredInput on_one_processor(Restore restore) {
    cpu_set_t all, one;
    CPU_ZERO(&all);
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof all, &all) != 0) return restore();
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    CPU_SET(first, &one);
    sched_setaffinity(0, sizeof one, &one);
    RestoredInput r = restore();
    sched_setaffinity(0, sizeof all, &all);
    return r;
}

// An xz stream of many blocks (as xz -T0 writes), decoded on threads where
// the run may use several processors: whole, damaged in a middle block, its
// last check wrong and cut short, it gives what one thread gives, to the
// byte and message.
TEST(CompressedDump, XzInBlocksGivesWhatOneThreadGives) {
    const std::string dump = dump_stream(example_dump_records()).str();
    const std::optional<std::string> packed = xz_in_blocks(dump, 2048);
    if (!packed) GTEST_SKIP() << "this build has no xz";
    ASSERT_GT(dump.size(), 4 * 2048u);
    const RestoredInput plain = restore_input(CONTROL, dump, false, "dump");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"whole", *packed},
        {"damaged in a middle block", with_byte_flipped(*packed, packed->size() / 2)},
        {"its last check wrong", with_byte_flipped(*packed, check_byte(*packed, Packing::xz))},
        {"cut short", packed->substr(0, packed->size() * 2 / 3)},
    };
    for (const Case& c : cases) {
        for (bool from_pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (from_pipe ? " from a pipe" : " from a file"));
            const RestoredInput r = restore_input(CONTROL, c.bytes, from_pipe, "dump");
            const RestoredInput one = on_one_processor([&] { return restore_input(CONTROL, c.bytes, from_pipe, "dump"); });
            EXPECT_EQ(r.run.err, one.run.err);
            EXPECT_EQ(r.run.status, one.run.status);
            EXPECT_EQ(r.run.out, one.run.out);
            EXPECT_EQ(r.tree, one.tree);
            EXPECT_EQ(r.map, one.map);
            if (&c == &cases.front()) {
                EXPECT_EQ(r.run.err, "");
                EXPECT_EQ(r.tree, plain.tree);
                EXPECT_EQ(r.map, plain.map);
            } else {
                EXPECT_EQ(r.run.status, 1);
                EXPECT_NE(r.run.err, "");
            }
        }
    }
}

// Every bzip2 block size (100 to 900 kB), over a dump of several blocks.
TEST(CompressedDump, Bzip2OfEveryBlockSizeRestoresAsThePlainOne) {
    std::vector<BitWriter> records;
    for (int segment = 0; segment < 3; ++segment) {
        std::string text;
        for (int line = 0; text.size() < 400000; ++line)
            text += "line " + std::to_string(line * 7919 % 100003) + " of segment " + std::to_string(segment) + "\n";
        records.push_back(segment_record(text_segment(">udd>Demo", "s" + std::to_string(segment), text)));
    }
    const std::string dump = dump_stream(records).str();
    const RestoredInput plain = restore_input(CONTROL, dump, false, "dump");
    ASSERT_EQ(plain.run.status, 0);
    ASSERT_GE(plain.tree.size(), 3u);
    for (int level = 1; level <= 9; ++level) {
        const std::optional<std::string> packed = bzip2_compressed(dump, level);
        if (!packed) GTEST_SKIP() << "this build has no bzip2";
        SCOPED_TRACE("block size " + std::to_string(level));
        const RestoredInput r = restore_input(CONTROL, *packed, level % 2 == 0, "dump");
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(r.run.err, "");
        EXPECT_EQ(r.tree, plain.tree);
        EXPECT_EQ(r.map, plain.map);
    }
}

#ifdef TQRESTORE_WITHOUT_XZ_BIN
TEST(CompressedDump, ABuildWithoutTheFormatSaysHowToReadIt) {
    const std::string dump = dump_stream(example_dump_records()).str();
    const std::optional<std::string> packed = compressed(dump, Packing::xz);
    if (!packed) GTEST_SKIP() << "this build has no xz";
    ScratchDir dir;
    write_file(dir / "reel.xz", *packed);
    write_file(dir / "c.ctl", CONTROL);
    RunResult r = run_restore(TQRESTORE_WITHOUT_XZ_BIN, {"-c", "c.ctl", "reel.xz"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tqrestore_without_xz:  reel.xz is compressed with xz; this build cannot read it "
                     "(pipe it through xz -dc).\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"c.ctl", "reel.xz"}));
    // Piped through the command it names, the same build reads it.
    RunOptions piped_in = in_dir(dir.path());
    piped_in.stdin_data = dump;
    EXPECT_EQ(run_restore(TQRESTORE_WITHOUT_XZ_BIN, {"-c", "c.ctl", "-"}, piped_in).status, 0);
    EXPECT_TRUE(file_exists(dir / "out/README"));
    // Its version says which formats it reads.
    const std::string version = run_restore(TQRESTORE_WITHOUT_XZ_BIN, {"--version"}).out;
    EXPECT_EQ(version.find("xz"), std::string::npos) << version;
    EXPECT_NE(version.find("Compressed input:"), std::string::npos) << version;
}
#endif

// The tools read compressed archives, mailboxes and meeting files as the
// plain ones. The inputs' host times are the same, so that maps that show
// them compare.
void same_times(const std::string& path) {
    // Access and modification time are both set to one fixed value. The plain and packed inputs
    // are written at different moments, and a listing that shows host times would differ without
    // this.
    struct utimbuf times {489326430, 489326430};
    utime(path.c_str(), &times);
}

// The temporary directory is a subdirectory of its own, made before the program starts, so that
// the caller can check that nothing was left in it.
RunResult run_tool(const char* program, const ScratchDir& dir, const std::vector<std::string>& args) {
    RunOptions options = in_dir(dir.path(), {{"TMP", dir.path() + "/tmp"}});
    mkdir((dir / "tmp").c_str(), 0777);
    return run_program(program, args, options);
}

TEST(CompressedToolInput, ArchivesMailboxesAndMeetingsReadAsThePlainOnes) {
    const std::string archive =
        archive_9bit({text_component("a.pl1", "first\n"), text_component("b.pl1", "second\nline\n")}).str();
    const std::string mailbox =
        message_segment({mail_message("Meeting at ten.\n", "Smith.Demo.a"), mail_message("Moved to eleven.\n")}).str();
    MeetingSpec meeting;
    for (unsigned i = 1; i <= 3; ++i) {
        MeetingTxn t;
        t.idx = i;
        t.subject = "Subject " + std::to_string(i);
        t.text = "Text of " + std::to_string(i) + ".\n";
        // Adds to the default time, so the three transactions lie 60, 120 and 180 seconds after it
        // and keep the order of their indexes.
        t.time += i * 60;
        meeting.txns.push_back(t);
    }
    const MeetingImage meeting_image = build_meeting(meeting);

    for (Packing packing : all_packings) {
        // Tries the format on one byte first. A build without it skips the packing here, which is
        // what allows put to dereference the result of compressed unchecked.
        if (!compressed("x", packing)) continue;
        SCOPED_TRACE(packing_name(packing));
        struct Run {
            const char* program;
            std::vector<std::string> args;
        };
        const std::vector<Run> runs = {
            {TQBUNDLE_BIN, {"-t", "in.archive"}}, {TQBUNDLE_BIN, {"-x", "in.archive"}},
            {TQBUNDLE_BIN, {"-u", "in.archive"}}, {TQMAIL_BIN, {"-t", "in.mbx"}},
            {TQMAIL_BIN, {"-x", "in.mbx"}},       {TQMAIL_BIN, {"-r", "in.mbx"}},
            {TQMEETING_BIN, {"-t", "mtg"}},       {TQMEETING_BIN, {"-x", "mtg"}},
        };
        for (const Run& run : runs) {
            SCOPED_TRACE(std::string(run.program) + " " + run.args[0]);
            std::vector<std::pair<std::string, std::string>> trees[2];
            RunResult results[2];
            // Index 0 is the plain run and index 1 the packed one. Each has a fresh directory, so
            // files stored by the first cannot be found by the second.
            for (int packed = 0; packed < 2; ++packed) {
                ScratchDir dir;
                std::map<std::string, std::string> written;
                // Plain and packed bytes go under the same name, so both runs have the same
                // command line and any file name they print is equal. What was written is kept to
                // recognise untouched inputs afterwards.
                auto put = [&](const std::string& name, const std::string& bytes) {
                    written[name] = packed ? *compressed(bytes, packing) : bytes;
                    write_file_in_tree(dir / name, written[name]);
                    same_times(dir / name);
                };
                put("in.archive", archive);
                put("in.mbx", mailbox);
                // A meeting is a directory of several files, and each of them is compressed by
                // itself.
                put("mtg/Transactions", meeting_image.transactions_str());
                for (const auto& [segno, bytes] : meeting_image.proceedings)
                    put("mtg/Proceedings." + std::to_string(segno), bytes);
                results[packed] = run_tool(run.program, dir, run.args);
                // What was stored compares; the inputs left as they were differ by nature.
                for (const auto& entry : tree_contents(dir.path())) {
                    auto input = written.find(entry.first);
                    // An entry is left out only if both its path and its bytes are those of an
                    // input. A file the tool made, or an input it changed, stays in the
                    // comparison.
                    if (input == written.end() || input->second != entry.second) trees[packed].push_back(entry);
                }
                EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{});
            }
            // The plain run itself succeeds, so that equal failures cannot pass.
            EXPECT_EQ(results[0].status, 0) << results[0].err;
            EXPECT_EQ(results[0].err, "");
            EXPECT_EQ(results[1].status, results[0].status);
            EXPECT_EQ(results[1].out, results[0].out);
            EXPECT_EQ(results[1].err, results[0].err);
            EXPECT_EQ(trees[1], trees[0]);
            EXPECT_FALSE(trees[0].empty() && run.args[0] != std::string("-t"));
        }
    }
}

// Damage whose check comes after the garbage it made: a run that the
// garbage ends (a tape block header that is not one) still names the
// damage, decompressing on to the check.
TEST(CompressedDump, ARunEndedByGarbageNamesTheDamageBehindIt) {
    // Behind the garbage the dump goes on for megabytes, beyond what a
    // read takes ahead: the check is far from where the run stops.
    std::vector<BitWriter> records = example_dump_records();
    for (int segment = 0; segment < 5; ++segment) {
        std::string text;
        for (int line = 0; text.size() < 800000; ++line)
            text += "line " + std::to_string(line * 7919 % 100003) + " of " + std::to_string(segment) + "\n";
        records.push_back(segment_record(text_segment(">udd>Demo", "long" + std::to_string(segment), text)));
    }
    std::vector<TapeBlock> blocks = tape_blocks(dump_stream(records));
    ASSERT_GE(blocks.size(), 100u);
    blocks[2].bad_header = true;
    const std::string garbled = tape_image(blocks).str();
    const RestoredInput plain = restore_input(CONTROL, garbled, false, "dump");
    ASSERT_EQ(plain.run.status, 4) << plain.run.err;
    // zstd checks a frame this small before it gives any of it out.
    for (Packing packing : {Packing::gzip, Packing::xz, Packing::bzip2}) {
        const std::optional<std::string> packed = compressed(garbled, packing);
        if (!packed) continue;
        const std::string format = packing_name(packing);
        SCOPED_TRACE(format);
        for (bool from_pipe : {false, true}) {
            const std::string name = from_pipe ? "-" : "dump";
            RestoredInput r =
                restore_input(CONTROL, with_byte_flipped(*packed, check_byte(*packed, packing)), from_pipe, "dump");
            EXPECT_EQ(r.run.status, 4);
            std::string expected = plain.run.err;

            EXPECT_EQ(r.run.err, expected + "Damaged " + format + " data in " + name + " (" +
                                     check_reasons.at(packing) + "); the rest of it is not read.\n");
            EXPECT_EQ(r.tree, plain.tree);
        }
    }
}

// A tool's damaged or cut input is not read at all: unpacking what came
// before the damage would remove the input it came from.
TEST(CompressedToolInput, DamagedOrCutIsNotReadAndLeftInPlace) {
    const std::string archive =
        archive_9bit({text_component("a.pl1", "first\n"), text_component("b.pl1", "second\n")}).str();
    for (Packing packing : all_packings) {
        const std::optional<std::string> packed = compressed(archive, packing);
        if (!packed) continue;
        const std::string format = packing_name(packing);
        SCOPED_TRACE(format);
        const std::vector<std::pair<std::string, std::string>> inputs = {
            {with_byte_flipped(*packed, check_byte(*packed, packing)),
             "Damaged " + format + " data in a (" + check_reasons.at(packing) + "); the rest of it is not read.\n"},
            {packed->substr(0, packed->size() - 1), "The " + format + " data in a is cut short.\n"},
        };
        for (const auto& [bytes, message] : inputs) {
            ScratchDir dir;
            write_file(dir / "a", bytes);
            RunResult r = run_tool(TQBUNDLE_BIN, dir, {"-u", "a"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, message + "Cannot open Multics archive file a.\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"a", "tmp/"}));
            EXPECT_EQ(read_file(dir / "a"), bytes);
        }
    }
}

// A directory, or a device, is no input.
TEST(InputKinds, ADirectoryOrADeviceIsRefused) {
    ScratchDir dir;
    mkdir((dir / "d").c_str(), 0777);
    write_file(dir / "c.ctl", CONTROL);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string err;
        // A negative status means that the status is not checked for that case; the messages and
        // the empty output still are.
        int status;
    };
    const std::vector<Case> cases = {
        {TQRESTORE_BIN, {"-c", "c.ctl", "d"}, "d: Is a directory\nCannot open Multics backup file d.\n", 4},
        {TQRESTORE_BIN, {"-c", "c.ctl", "/dev/null"},
         "/dev/null: Not a regular file or a pipe\nCannot open Multics backup file /dev/null.\n", 4},
        {TQBUNDLE_BIN, {"-t", "d"}, "d: Is a directory\nCannot open Multics archive file d.\n", -1},
        {TQMAIL_BIN, {"-t", "d"}, "d: Is a directory\nCannot open Multics mailbox file d.\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = run_restore(c.program, c.args, in_dir(dir.path()));
        EXPECT_EQ(r.err, c.err);
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status);
        }
        EXPECT_EQ(r.out, "");
    }
    // The standard input alike.
    RunOptions from_null = in_dir(dir.path());
    // No stdin_data is set, so the standard input is neither a file nor a pipe, and the message
    // names it "-" as it would name a path.
    RunResult r = restore({"-c", "c.ctl", "-"}, from_null);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "-: Not a regular file or a pipe\nCannot open Multics backup file -.\n");
    // The trailing slash marks a directory. Only what the test made is there, so none of the
    // refused runs stored anything.
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"c.ctl", "d/"}));
}

}  // namespace
