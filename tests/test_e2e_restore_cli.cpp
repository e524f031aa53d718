// tqrestore end to end: the command line, its errors, the end-of-run
// warnings, and dumps that are empty, cut short or damaged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

// The option errors in the cases below begin with this path, the one the program is started by,
// while its other argument errors begin with the fixed text "tqrestore:".
const std::string BIN = TQRESTORE_BIN;

// Both segments lie in directory >a, so the pair ">a" "out" restores them as out/one and out/two.
// Tests that check for those files rely on this, and ">zz" matches neither.
std::vector<BitWriter> two_text_segments() {
    return {segment_record(text_segment(">a", "one", "first\n")),
            segment_record(text_segment(">a", "two", "second\n"))};
}

}  // namespace

// Usage goes to the error stream with status 4, and standard output stays empty.
TEST(RestoreCommandLine, NoArgumentsPrintsUsage) {
    RunResult r = restore({});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tqrestore_usage);
}

TEST(RestoreCommandLine, ArgumentErrorsPrintMessageAndUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"d.dump"}, "tqrestore:  Either a control file or a subtree must be specified.\n\n"},
        {{"d.dump", ">a"}, "tqrestore:  Missing argument.\nMultics path \">a\" requires a matching Unix path.\n\n"},
        {{"d.dump", ">a", "out", ">b"},
         "tqrestore:  Missing argument.\nMultics path \">b\" requires a matching Unix path.\n\n"},
        {{"-q", "d.dump", ">a", "out"}, BIN + ": illegal option -- q\n"},
        {{"-vq", "d.dump", ">a", "out"}, BIN + ": illegal option -- q\n"},
        {{"-c"}, BIN + ": option requires an argument -- c\n"},
        {{"-v", "-g"}, BIN + ": option requires an argument -- g\n"},
        // The pair given the wrong way round.
        {{"d.dump", "proj", ">udd>Proj"}, "tqrestore:  Multics path \"proj\" does not begin with \">\".\n\n"},
        {{"d.dump", ">a", "out", "b", "out2"}, "tqrestore:  Multics path \"b\" does not begin with \">\".\n\n"},
        // The standard input can be read once.
        {{"-c", "-", "-c", "-", "d.dump"}, "tqrestore:  The standard input (\"-\") may be named only once.\n\n"},
        {{"-c", "-", "-"}, "tqrestore:  The standard input (\"-\") may be named only once.\n\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunResult r = restore(c.args, in_dir(dir.path()));
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + tqrestore_usage);
        EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{});
    }
}

// The same control file is named each time, so the limit counts -c options and not distinct files.
// The dump does not exist during the first run, so the refusal must come before it is opened.
TEST(RestoreCommandLine, MoreThanFiftyControlFilesIsRefused) {
    ScratchDir dir;
    write_file(dir / "c.ctl", "subtree >a;\n");
    std::vector<std::string> args;
    for (int i = 0; i < 51; ++i) {
        args.push_back("-c");
        args.push_back("c.ctl");
    }
    args.push_back("d.dump");
    RunResult r = restore(args, in_dir(dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tqrestore:  At most 50 control files may be given.\n");

    // Fifty are accepted.
    write_dump(dir / "d.dump", two_text_segments());
    // Dropping the first two arguments removes one "-c c.ctl" pair. That leaves 50 pairs, with the
    // dump name still last.
    args.erase(args.begin(), args.begin() + 2);
    r = restore(args, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
}

TEST(RestoreCommandLine, DumpThatCannotBeOpened) {
    ScratchDir dir;
    RunResult r = restore({"missing.dump", ">a", "out"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "missing.dump: No such file or directory\nCannot open Multics backup file missing.dump.\n");
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{});
}

TEST(RestoreCommandLine, ControlFileErrorEndsBeforeTheDumpIsRead) {
    ScratchDir dir;
    write_dump(dir / "d.dump", two_text_segments());
    write_file(dir / "c.ctl", "subtree >a;\nnew_path out;\nconvert ascii unpack;\n");
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err,
              "Error on line 3 of control file c.ctl.\n"
              "Invalid conversion type for ascii file type:  unpack\n"
              "Valid values are: 8bit, 8bit+9bit, 9bit, discard.\n"
              "\tSOURCE:\tconvert ascii unpack;\n\n");
    EXPECT_FALSE(file_exists(dir / "out"));
}

TEST(RestoreCommandLine, StatementsThatMatchNothingAreReportedInListOrder) {
    ScratchDir dir;
    std::vector<BitWriter> records = two_text_segments();
    DirlistSpec links;
    // Directory >c holds a link and no segment. This tells "something was recorded" apart from
    // "something was loaded" for the statement that selects it.
    links.dname = ">c";
    links.links = {{"lk", {}, 0, 0, ">a>one"}};
    records.push_back(dirlist_record(links));
    write_dump(dir / "d.dump", records);
    write_file(dir / "c.ctl",
               "subtree >zz;\n"
               "subtree >c;\nlist link global;\n"
               "file >a>none;\nnew_path none;\n"
               "directory >b;\n");
    RunResult r = restore({"-n", "-c", "c.ctl", "d.dump", ">a", "out"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The reports are grouped by kind: file, then directory, then subtree, with control file order
    // kept inside a group, so >zz precedes >c. Only the first has a blank line before it. The pair
    // for >a matched and is not listed.
    EXPECT_EQ(r.err,
              "\nNo files found to match statement\n\tfile >a>none;\n"
              "No files found to match statement\n\tdirectory >b;\n"
              "No files found to match statement\n\tsubtree >zz;\n"
              "No files found to match statement\n\tsubtree >c;\n");
    EXPECT_EQ(read_file(dir / "out/one"), "first\n");
    EXPECT_EQ(read_file(dir / "out/two"), "second\n");
    // The link was recorded although its statement counts as unmatched.
    EXPECT_EQ(read_file(dir / "tqrestore.links"), "'>c>lk' 'lk' '>a>one'\n");
}

TEST(RestoreCommandLine, BriefSuppressesTheNoMatchWarnings) {
    ScratchDir dir;
    write_dump(dir / "d.dump", two_text_segments());
    RunResult r = restore({"-b", "-n", "d.dump", ">zz", "out"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(RestoreDump, EmptyDumpLoadsNothingAndIsToldOnce) {
    ScratchDir dir;
    write_file(dir / "d.dump", std::string());
    RunResult r = restore({"d.dump", ">a", "out", ">b", "out2"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tqrestore:  d.dump does not appear to be a Multics backup dump.\n");
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"d.dump"});
}

TEST(RestoreDump, DumpEndingInsideAPreambleEndsCleanly) {
    ScratchDir dir;
    std::vector<uint8_t> bytes = dump_bytes(two_text_segments());
    // The second record begins after the first's 512 words; cut 40 words into
    // its preamble (30 sentinel words, 2 length words, 8 preamble words).
    write_file(dir / "d.dump", first_bytes(bytes, bytes_of_words(512 + 40)));
    RunResult r = restore({"-n", "d.dump", ">a", "out"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Premature end of file reading d.dump.\n");
    EXPECT_EQ(list_tree(dir / "out"), std::vector<std::string>{"one"});
    EXPECT_EQ(read_file(dir / "out/one"), "first\n");
}

TEST(RestoreDump, DumpEndingInsideContentsEndsCleanly) {
    ScratchDir dir;
    EntrySpec big = text_segment(">a", "big", std::string(4000, 'x'));
    std::vector<uint8_t> bytes = dump_bytes({segment_record(text_segment(">a", "one", "first\n")),
                                             segment_record(big)});
    // 512 words of the first record, 256 of the second's preamble, 100 of contents.
    write_file(dir / "d.dump", first_bytes(bytes, bytes_of_words(512 + 256 + 100)));
    RunResult r = restore({"-n", "d.dump", ">a", "out"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Premature end of file reading d.dump.\nCannot copy temp file for segment contents of >a>big from d.dump.\n");
    EXPECT_EQ(list_tree(dir / "out"), std::vector<std::string>{"one"});
}

TEST(RestoreDump, GarbageBeforeARecordIsSkippedInWholeSteps) {
    ScratchDir dir;
    // The length has to be a multiple of the 32-word step, so that a step of the search lands
    // exactly on the start of the first record.
    BitWriter garbage;
    garbage.zero_words(64);  // two search steps of 32 words
    std::vector<BitWriter> records = {garbage};
    for (const BitWriter& r : two_text_segments()) records.push_back(r);
    write_dump(dir / "d.dump", records);
    RunResult r = restore({"-n", "d.dump", ">a", "out"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    // The 128 counts four 9-bit bytes in each of 32 words. In the dump file the same step takes 32
    // * 36 / 8 = 144 bytes.
    EXPECT_EQ(r.err,
              "Skipping 128 bytes looking for backup record header.\n"
              "Skipping 128 bytes looking for backup record header.\n");
    EXPECT_EQ(list_tree(dir / "out"), (std::vector<std::string>{"one", "two"}));
}

TEST(RestoreDump, TapeFramingErrorsEndWithStatus4AndRemoveTemporaryFiles) {
    BitWriter dump = dump_stream(two_text_segments());
    TapeOptions options;
    options.block_data_words = 300;

    struct Case {
        const char* name;
        std::vector<TapeBlock> blocks;
        std::string message;
    };
    std::vector<TapeBlock> bad_header = tape_blocks(dump, options);
    bad_header[2].bad_header = true;
    std::vector<TapeBlock> bad_trailer = tape_blocks(dump, options);
    bad_trailer[2].bad_trailer = true;
    const std::vector<Case> cases = {
        // The damaged word has its last bit flipped.
        {"header", bad_header, "Invalid tape block header.  First word contains 670314355244o instead of 670314355245o.\n"},
        {"trailer", bad_trailer, "Invalid tape block trailer.First word contains 107463422533o instead of 107463422532o.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ScratchDir tmp;
        write_file(dir / "t.tap", tape_image(c.blocks).bytes());
        RunResult r = restore({"-n", "t.tap", ">a", "out"}, in_dir(dir.path(), {{"TMP", tmp.path()}}));
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out.substr(0, 28), "Reading Multics Tape TAPE01\n");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(list_tree(tmp.path()), std::vector<std::string>{});
    }
}

TEST(RestoreDump, DamagedPreamblesNeverCrashAndTheNextRecordLoads) {
    // A plain function pointer is enough because the lambdas capture nothing.
    struct Case {
        const char* name;
        void (*damage)(EntrySpec&);
    };
    // Each entry spoils one field. The octal 0777777 is 262143, the largest value 18 bits can
    // hold, and 077777 is 32767.
    const std::vector<Case> cases = {
        {"dlen over 168", [](EntrySpec& s) { s.dlen_override = 500; }},
        {"elen over 32", [](EntrySpec& s) { s.elen_override = 100; }},
        {"name count 0", [](EntrySpec& s) { s.name_count_override = 0; }},
        {"huge name count", [](EntrySpec& s) { s.name_count_override = 077777; }},
        {"huge acl count", [](EntrySpec& s) { s.aclc_override = 0777777; }},
        {"acl pointer past the end", [](EntrySpec& s) { s.aclp_override = 0777777; }},
        {"name pointer past the end", [](EntrySpec& s) { s.namerp_override = 0777777; }},
        {"branch pointer past the end", [](EntrySpec& s) { s.bp_override = 0777777; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The extra name and the ACL entry, with the matching list and access statements in the
        // control file, give the name and ACL handling real work on the damaged record.
        EntrySpec damaged = text_segment(">a", "bad", "damaged\n");
        damaged.addnames = {"alias"};
        damaged.acl = {{"Person.Proj.*", 5, 0}};
        // The damage must be done before segment_record turns the specification into bits.
        c.damage(damaged);
        write_dump(dir / "d.dump", {segment_record(damaged), segment_record(text_segment(">a", "good", "fine\n"))});
        write_file(dir / "c.ctl", "subtree >;\nnew_path out;\nlist acl local;\nlist addname local;\naccess acl;\n");
        RunResult r = restore({"-x", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "out/a/good"), "fine\n");
        // A damaged name or length must not place a file outside the target. What becomes of the
        // bad record inside out/ is left open.
        for (const std::string& path : list_tree(dir.path()))
            EXPECT_TRUE(path == "c.ctl" || path == "d.dump" || path.starts_with("out/")) << path;
    }
}
