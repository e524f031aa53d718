// tqrestore end to end with real control files: every message of the control
// language with its status, which retrieval entry wins, and type detection,
// seen through the files restored and the map.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "maplines.h"

#ifdef TQRESTORE_BIN

using namespace fixture;

namespace {


// Runs tqrestore inside the scratch directory, so the tests can name dumps and control files
// without a path and the messages show those bare names. stdin_data stays nullopt unless a test
// feeds a control file through "-".
RunOptions in_dir(const ScratchDir& dir, std::optional<std::string> stdin_data = std::nullopt) {
    RunOptions o;
    o.cwd = dir.path();
    o.stdin_data = std::move(stdin_data);
    return o;
}

// The short map of segments with no dates, as tqrestore prints it.
struct ExpectedMap {
    // The directory whose line was written last. It starts empty, so the first segment writes its
    // directory line.
    std::string last_dir;
    std::string text;

    // Segments must be added in the order of the dump. The directory line is written only when
    // dname differs from that of the call before, so a dump that goes >a>b, >a, >a>b shows >a>b
    // twice.
    void segment(const std::string& dname, const std::string& ename, const char* seg_type, const char* conversion,
                 const std::string& host_path, size_t length_words = 1) {
        if (dname != last_dir) {
            text += dname + "\n";
            last_dir = dname;
        }
        // The length goes through map_records, which is coarser than words: contents of 2 words
        // ("short\n") and of 25 words (100 characters) are both expected with the default length
        // of 1. Empty contents must pass 0.
        text += entry_line(ename, map_records(static_cast<long>(length_words)), "ZERO", "ZERO") +
                conversion_lines(seg_type, conversion, host_path);
    }
};

// Takes the statements without their semicolons and in the order tqrestore reports them. The text
// opens with one empty line, however many statements follow.
std::string no_match(const std::vector<std::string>& statements) {
    std::string s = "\n";
    for (const auto& st : statements) s += "No files found to match statement\n\t" + st + ";\n";
    return s;
}

// ---------------------------------------------------------------------------
// Messages

TEST(ControlMessages, EveryErrorOfOneRunThenStatus4) {
    ScratchDir dir;
    // The dump is a good one and its segment matches the valid statement "file >a>x", so only the
    // control errors can keep it from being restored.
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "text\n"))});
    write_file(dir / "one.ctl",
               "Convert ascii 9bit; /* a default */\n"
               "convert ascii 8bit;\n"
               "file >a>x; new_path x;\n"
               "File >a>y;\n"
               "convert ascii unpack; convert text 8bit;\n"
               "list acl everywhere; list links global;\n"
               "name_type VMS; force_convert unpack;\n"
               "reload hierarchical; access all; dataend page;\n"
               "person Jones tq_no_such_user_zq9; project Proj 1999999999;\n"
               "new_path;\n");
    write_file(dir / "two.ctl",
               "subtree >b;\n"
               "  bogus\n"
               "  statement;\n"
               "subtree >c");
    RunResult r = restore({"-c", "one.ctl", "-c", "two.ctl", "d.dump"}, in_dir(dir));
    // "File >a>y;" gives two messages. This one comes first, since capitalised statements belong
    // before the first file, directory or subtree statement, and the one for the unknown keyword
    // File follows.
    const std::string order = "Default statements must precede all directory and subtree statements.\n";
    std::string expected =
        control_error(2, "one.ctl", "convert statement must follow a file, directory or subtree statement.\n",
              "convert ascii 8bit;") +
        control_error(4, "one.ctl", order, "File >a>y;") +
        control_error(4, "one.ctl", "Unrecognized statement type: File\n", "File >a>y;") +
        control_error(5, "one.ctl", "Invalid conversion type for ascii file type:  unpack\n" "Valid values are: 8bit, 8bit+9bit, 9bit, discard.\n",
              "convert ascii unpack;") +
        control_error(5, "one.ctl", "Invalid file type text in convert statement.\n" "Valid values are: ascii, nonascii, object, ascii_archive, nonascii_archive, mbx, ms.\n",
              "convert text 8bit;") +
        control_error(6, "one.ctl", "Invalid list option:  everywhere\n" "Valid values are: none, global, local.\n",
              "list acl everywhere;") +
        control_error(6, "one.ctl", "Invalid list type links in list statement.\n" "Valid values are: link, acl, addname.\n",
              "list links global;") +
        control_error(7, "one.ctl", "Invalid conversion type in name_type statement:  VMS\n" "Valid values are: SysV, BSD, CMS, MSDOS.\n",
              "name_type VMS;") +
        control_error(7, "one.ctl", "Invalid conversion type in force_convert statement:  unpack\n" "Valid values are: 8bit, 8bit+9bit, 9bit, discard.\n",
              "force_convert unpack;") +
        control_error(8, "one.ctl", "Invalid reload type in reload statement:  hierarchical\n" "Valid values are: heirarchical, flat.\n",
              "reload hierarchical;") +
        control_error(8, "one.ctl", "Invalid access type in access statement:  all\n" "Valid values are: acl, default.\n", "access all;") +
        control_error(8, "one.ctl", "Invalid dataend type in dataend statement:  page\n" "Valid values are: bitcount, page_boundary.\n",
              "dataend page;") +
        control_error(9, "one.ctl", "User name tq_no_such_user_zq9 not found in password file.\n",
              "person Jones tq_no_such_user_zq9;") +
        control_error(9, "one.ctl", "GID 1999999999 not found in group file.\n", "project Proj 1999999999;") +
        control_error(10, "one.ctl", "Invalid syntax in new_path statement.\n", "new_path;") +
        control_error(3, "two.ctl", "Unrecognized statement type: bogus\n", "bogus\n  statement;") +
        control_error(4, "two.ctl", "Last statement does not end with a semicolon.\n", "subtree >c");
    // Compares the whole of standard error, so the order of the messages counts too: by file as
    // given with -c, then by line, then by statement within a line.
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    // Nothing was restored.
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"d.dump", "one.ctl", "two.ctl"}));
}

TEST(ControlMessages, FatalConditionsEndTheRunAtOnce) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "text\n"))});
    // A lone error that does not stop the reading. In the first case its message stands before the
    // one for the missing file. In the second case it comes after the file that stops the run, so
    // its message must not appear.
    write_file(dir / "bad.ctl", "convert ascii 8bit;\n");
    write_file(dir / "long.ctl", "file >a;\n\n  file " + std::string(194, 'p') + ";\n");
    write_file(dir / "comment.ctl", "subtree >a; /* never closed\n");
    write_file(dir / "defaults.ctl", "Convert ascii 9bit;\n");
    // The arguments of a run and the whole of its standard error. Status 4 and an empty standard
    // output are common to the cases and are checked in the loop.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-c", "bad.ctl", "-c", "missing.ctl", "d.dump"},
         control_error(1, "bad.ctl", "convert statement must follow a file, directory or subtree statement.\n",
               "convert ascii 8bit;") +
             "missing.ctl: No such file or directory\n" "Unable to open control file missing.ctl.\n"},
        {{"-c", "long.ctl", "-c", "bad.ctl", "d.dump"},
         "Error on line 3 of control file long.ctl.\nControl file line is too long.\n"},
        {{"-c", "comment.ctl", "d.dump"}, control_error(2, "comment.ctl", "Control file ends in a comment.\n", "")},
        {{"-c", "defaults.ctl", "d.dump"},
         "Error in control file(s).  The control file(s) must\n"
         "contain at least one file, directory or\n"
         "subtree statement.\n"},
    };
    for (const auto& c : cases) {
        RunResult r = restore(c.args, in_dir(dir));
        // args[1] is the first control file, which differs from case to case and so tells them
        // apart in a failure.
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, "");
    }
    // Checked once after the four runs, which share the directory: had one of them restored x or
    // left some other file behind, it would show here.
    EXPECT_EQ(list_tree(dir.path()),
              (std::vector<std::string>{"bad.ctl", "comment.ctl", "d.dump", "defaults.ctl", "long.ctl"}));
}

// Two runs with the same arguments and different standard input. The first shows that errors in it
// are named "-" and numbered from its own first line. The second shows that its statements take
// effect together with those of the control file named after it.
TEST(ControlMessages, StandardInputAsAControlFile) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "text\n")),
                                segment_record(text_segment(">b", "y", "why\n"))});
    // Read after standard input. B/y can be restored only if tqrestore goes on to this file when
    // standard input ends.
    write_file(dir / "after.ctl", "subtree >b; new_path B;\n");
    RunResult r = restore({"-c", "-", "-c", "after.ctl", "d.dump"},
                          in_dir(dir, "subtree >a;\n  new_path A;\nbogus;\n"));
    EXPECT_EQ(r.err, control_error(3, "-", "Unrecognized statement type: bogus\n", "bogus;"));
    EXPECT_EQ(r.status, 4);

    r = restore({"-c", "-", "-c", "after.ctl", "d.dump"},
                in_dir(dir, "subtree >a;\n  new_path A;\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "A/x"), "text\n");
    EXPECT_EQ(read_file(dir / "B/y"), "why\n");
}

// ---------------------------------------------------------------------------
// Which entry wins

TEST(ControlSelection, FileOverDirectoryOverSubtreeThenPairs) {
    // Each segment tests one rule. x has a file, a directory and subtrees to choose from, and the
    // file entry wins. y and b go to the directory entry, while z lies below it and falls to a
    // subtree. w and u are in >a>bc and >qq, whose names only begin like >a>b and >q, so those
    // subtrees must not take them.
    ScratchDir dir;
    struct Seg {
        const char* dname;
        const char* ename;
    } segs[] = {{">a>b", "x"}, {">a>b", "y"}, {">a>b>c", "z"}, {">a>bc", "w"},
                {">a", "v"},   {">q", "r"},   {">a>b", "b"}, {">qq", "u"}, {">q>s", "t"}};
    std::vector<BitWriter> records;
    // Each text holds the segment's own name, so contents stored under the wrong path show up in
    // the comparison of the tree.
    for (const auto& s : segs)
        records.push_back(segment_record(text_segment(s.dname, s.ename, std::string(s.ename) + " text\n")));
    write_dump(dir / "d.dump", records);
    // Among entries of one kind the first given wins, not the longest: "subtree >a" stands before
    // "subtree >a>b", so z of >a>b>c becomes S/b/c/z and not AB/c/z. In the same way the first of
    // the two equal file entries takes x, and nothing is left for G/x.
    write_file(dir / "sel.ctl",
               "subtree >a;        new_path S;\n"
               "subtree >a>b;      new_path AB;\n"
               "directory >a>b;    new_path D;\n"
               "file >a>b>x;       new_path F/x;\n"
               "file >a>b>x;       new_path G/x;\n"
               "directory >a>b>c>d; new_path N;\n");
    // The pairs after the dump act as subtree entries that come after those of the control file.
    // >q has no rival and fills Q, but the pair >a P loses to the control file's "subtree >a".
    RunResult r = restore({"-c", "sel.ctl", "d.dump", ">q", "Q", ">a", "P"}, in_dir(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    // Unmatched entries are listed but leave the status at 0. They come by kind, files then
    // directories then subtrees, and within a kind in the order given. The "file >a>b>x" named
    // here is the second one, and "subtree >a" is the pair from the command line.
    EXPECT_EQ(r.err, no_match({"file >a>b>x", "directory >a>b>c>d", "subtree >a>b", "subtree >a"}));

    ExpectedMap map;
    map.segment(">a>b", "x", "ascii", "8bit", "F/x");
    map.segment(">a>b", "y", "ascii", "8bit", "D/y");
    map.segment(">a>b>c", "z", "ascii", "8bit", "S/b/c/z");
    map.segment(">a>bc", "w", "ascii", "8bit", "S/bc/w");
    map.segment(">a", "v", "ascii", "8bit", "S/v");
    map.segment(">q", "r", "ascii", "8bit", "Q/r");
    map.segment(">a>b", "b", "ascii", "8bit", "D/b");
    map.segment(">q>s", "t", "ascii", "8bit", "Q/s/t");
    EXPECT_EQ(r.out, map.text);
    // The whole tree is compared, so the absence of AB, G, N and P is checked as well: an entry
    // that matched nothing must not even create its directory. Directories end in a slash and have
    // empty contents.
    EXPECT_EQ(tree_contents(dir.path()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"D/", ""}, {"D/b", "b text\n"}, {"D/y", "y text\n"}, {"F/", ""}, {"F/x", "x text\n"},
                  {"Q/", ""}, {"Q/r", "r text\n"}, {"Q/s/", ""}, {"Q/s/t", "t text\n"}, {"S/", ""}, {"S/b/", ""}, {"S/b/c/", ""},
                  {"S/b/c/z", "z text\n"}, {"S/bc/", ""}, {"S/bc/w", "w text\n"}, {"S/v", "v text\n"},
                  {"d.dump", read_file(dir / "d.dump")}, {"sel.ctl", read_file(dir / "sel.ctl")}}));
}

TEST(ControlSelection, RootSubtreeSelectsAllAndDirectoryNothingBelow) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">", "top", "t\n")),
                                segment_record(text_segment(">a", "one", "1\n")),
                                segment_record(text_segment(">a>b>c", "deep", "d\n"))});
    // With ">" as the subtree the full Multics path is kept below the host path. The directories
    // a/b and a/b/c are made although the dump has no segment directly in >a>b.
    RunResult r = restore({"d.dump", ">", "all"}, in_dir(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "all/top"), "t\n");
    EXPECT_EQ(read_file(dir / "all/a/one"), "1\n");
    EXPECT_EQ(read_file(dir / "all/a/b/c/deep"), "d\n");

    ScratchDir dir2;
    write_dump(dir2 / "d.dump", {segment_record(text_segment(">a", "one", "1\n")),
                                 segment_record(text_segment(">a>b", "two", "2\n"))});
    // A directory entry takes the segments directly in >a. The segment two in >a>b matches nothing
    // and is passed over without a message, since only entries that match no segment are reported.
    write_file(dir2 / "c.ctl", "directory >a; new_path A;\n");
    r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir2));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(dir2.path()), (std::vector<std::string>{"A/", "A/one", "c.ctl", "d.dump"}));
}

TEST(ControlSelection, BoundOptionsStayWithTheirEntry) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "abc")),
                                segment_record(text_segment(">b", "y", "xyz"))});
    // The lower-case convert binds to "subtree >a" alone. If it leaked into the next entry, y
    // would be stored as a single 9bit file instead of the two files that the default 8bit+9bit
    // gives.
    write_file(dir / "c.ctl",
               "Convert ascii 8bit+9bit;\n"
               "subtree >a; new_path A; convert ascii 9bit;\n"
               "subtree >b; new_path B;\n");
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectedMap map;
    map.segment(">a", "x", "ascii", "9bit", "A/x");
    map.segment(">b", "y", "ascii", "8bit+9bit", "B/y#A");
    // ExpectedMap knows one host path for each segment, so the line for the second file is added
    // by hand. #A holds the 8bit form and #B the 9bit form of the same text.
    map.text += B19 + "Loading Into:    B/y#B\n";
    EXPECT_EQ(r.out, map.text);
    EXPECT_EQ(read_file(dir / "A/x"), text9("abc").str());
    EXPECT_EQ(read_file(dir / "B/y#A"), "xyz");
    EXPECT_EQ(read_file(dir / "B/y#B"), text9("xyz").str());
}

// ---------------------------------------------------------------------------
// Type detection

// n characters, k of them between 128 and 255.
BitWriter with_eight_bit(size_t n, size_t k) {
    // The first k characters are 0x80 + i, so k may be at most 128 to stay within 255. The others
    // are lower-case letters.
    std::vector<unsigned> v;
    for (size_t i = 0; i < n; i++) v.push_back(i < k ? 0x80 + i : 'a' + i % 26);
    return chars9(v);
}

// The same characters as with_eight_bit, one byte each. The two formulas must stay alike, since
// this is what the 8bit conversion of that segment is compared with.
std::string eight_bit_text(size_t n, size_t k) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>(i < k ? 0x80 + i : 'a' + i % 26);
    return s;
}

TEST(ControlTypes, DetectionDecidesTheConversionAndTheTextIsExact) {
    ScratchDir dir;
    std::string long_text;
    // The 95 printable ASCII characters from space to tilde, over and over, so that the segment is
    // plainly ascii.
    for (int i = 0; i < 5000; i++) long_text += static_cast<char>(' ' + i % 95);
    long_text += "\n";   // 5001 characters: whole blocks, then leftovers

    // Eleven characters are 99 bits: two full words and three characters over. The last one,
    // 0x141, is above 255, and that single character is enough to make the segment nonascii.
    BitWriter leftover_ninth = text9("abcdefghij");
    leftover_ninth.char9(0x141);
    BitWriter obj = object_contents(100, 60);
    // The same contents as obj except for the nine bits at 61 * 36 = 2196, the start of a word.
    // That one change must turn the type from object to nonascii.
    BitWriter not_obj = object_contents(100, 60);
    not_obj.put_at(61 * 36, 'O', 9);

    std::vector<BitWriter> records = {
        segment_record(segment_of(">t", "long", text9(long_text))),
        segment_record(segment_of(">t", "short", text9("short\n"))),   // reuses the longer temporary file
        segment_record(segment_of(">t", "ten", with_eight_bit(100, 10))),
        segment_record(segment_of(">t", "eleven", with_eight_bit(100, 11))),
        segment_record(segment_of(">t", "ninth", leftover_ninth)),
        segment_record(segment_of(">t", "obj", obj)),
        segment_record(segment_of(">t", "notobj", not_obj)),
        segment_record(segment_of(">t", "empty", BitWriter{})),
    };
    write_dump(dir / "d.dump", records);
    // Only the conversion of object segments is set. That ascii gives 8bit and nonascii gives 9bit
    // is what tqrestore does without being told.
    write_file(dir / "c.ctl", "subtree >t; new_path T; convert object 9bit;\n");
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    ExpectedMap map;
    // 5001 characters of 9 bits are 45009 bits. Adding 35 before dividing by 36 rounds up to 1251
    // words.
    map.segment(">t", "long", "ascii", "8bit", "T/long", (5001 * 9 + 35) / 36);
    map.segment(">t", "short", "ascii", "8bit", "T/short");
    // The limit lies between these two segments: 10 characters of 100 above 127 still pass as
    // ascii, 11 do not.
    map.segment(">t", "ten", "ascii", "8bit", "T/ten");
    map.segment(">t", "eleven", "nonascii", "9bit", "T/eleven");
    map.segment(">t", "ninth", "nonascii", "9bit", "T/ninth");
    map.segment(">t", "obj", "object", "9bit", "T/obj");
    map.segment(">t", "notobj", "nonascii", "9bit", "T/notobj");
    map.segment(">t", "empty", "ascii", "8bit", "T/empty", 0);
    EXPECT_EQ(r.out, map.text);

    EXPECT_EQ(read_file(dir / "T/long"), long_text);
    EXPECT_EQ(read_file(dir / "T/short"), "short\n");
    // The ten characters from 0x80 up are kept as single bytes by the 8bit conversion. The segment
    // with eleven is compared with its packed 9-bit form instead.
    EXPECT_EQ(read_file(dir / "T/ten"), eight_bit_text(100, 10));
    EXPECT_EQ(read_file(dir / "T/eleven"), with_eight_bit(100, 11).str());
    EXPECT_EQ(read_file(dir / "T/ninth"), leftover_ninth.str());
    EXPECT_EQ(read_file(dir / "T/obj"), obj.str());
    EXPECT_EQ(read_file(dir / "T/empty"), "");
}

}  // namespace

#endif  // TQRESTORE_BIN
