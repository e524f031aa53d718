// tqrestore end to end: how segments are stored. Conversions and their exact
// bytes, host paths and numbered alternatives, the map at each level of
// detail and in local map files, names that try to leave the target tree,
// and moving contents into place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e.h"
#include "maplines.h"

using namespace fixture;

namespace {

constexpr int64_t JUL_4_85 = 489326430;   // " 4 Jul 85 12:00"
constexpr int64_t NOV_5_85 = 500000030;   // " 5 Nov 85 00:53"

// Gives one byte per character, whatever its ninth bit: 0541 becomes 0141 ("a"), 0777 becomes 0377
// and 0400 becomes 0.
std::string low_8_bits(const std::vector<unsigned>& chars) {
    std::string s;
    for (unsigned c : chars) s += static_cast<char>(c & 0377);
    return s;
}

}  // namespace

TEST(RestoreStore, ForcedConversionsStoreExactBytes) {
    // Characters above 0377 keep their low 8 bits in the 8-bit form.
    const std::vector<unsigned> chars = {0141, 0142, 0541, 0777, 0, 012, 0400};
    const BitWriter bits = chars9(chars);  // 63 bits: 8 bytes in the 9-bit form
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(segment_of(">s", "a", bits)), segment_record(segment_of(">s", "b", bits)),
                                segment_record(segment_of(">s", "c", bits))});
    // Each file statement opens an entry with settings of its own, so the three segments with
    // equal contents go through three different conversions in one run.
    write_file(dir / "c.ctl",
               "file >s>a;\nnew_path out/a;\nforce_convert 8bit;\n"
               "file >s>b;\nnew_path out/b;\nforce_convert 9bit;\n"
               "file >s>c;\nnew_path out/c;\nforce_convert 8bit+9bit;\n");
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The combined conversion stores two files, #A with the 8-bit form and #B with the 9-bit form,
    // and no plain "c". Since the whole tree is compared, a leftover "c" would fail the test.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", low_8_bits(chars)}, {"b", bits.str()}, {"c#A", low_8_bits(chars)}, {"c#B", bits.str()}};
    EXPECT_EQ(tree_contents(dir / "out"), expected);
    EXPECT_EQ(bits.str().size(), 8u);

    // Forced conversions have no segment type line; the second file of
    // 8bit+9bit has only its Loading Into line.
    const std::string entry = entry_line("a", 1, "ZERO", "ZERO");
    EXPECT_EQ(r.out, ">s\n" + entry + B19 + "Conversion Type: 8bit\n" + B19 + "Loading Into:    out/a\n" +
                         entry_line("b", 1, "ZERO", "ZERO") + B19 + "Conversion Type: 9bit\n" + B19 +
                         "Loading Into:    out/b\n" + entry_line("c", 1, "ZERO", "ZERO") + B19 +
                         "Conversion Type: 8bit+9bit\n" + B19 + "Loading Into:    out/c#A\n" + B19 +
                         "Loading Into:    out/c#B\n");
}

// Covers each outcome of a segment's type and settings: ASCII text is stored as 8bit, other data
// as 9bit, and an object segment is not stored at all, just like one whose conversion is forced to
// discard.
TEST(RestoreStore, DefaultConversionsFollowTheSegmentType) {
    ScratchDir dir;
    // The first character, 0777, does not fit in 8 bits, which is enough to make the segment
    // nonascii.
    const BitWriter binary = chars9({0777, 1, 2, 3});
    write_dump(dir / "d.dump", {segment_record(text_segment(">s", "text", "plain text\n")),
                                segment_record(segment_of(">s", "binary", binary)),
                                segment_record(segment_of(">s", "object", object_contents(5, 1))),
                                segment_record(text_segment(">s", "dropped", "forced away\n"))});
    // >s>dropped matches both entries, and the file entry with its discard has to win; were the
    // subtree entry applied, out/dropped would exist.
    write_file(dir / "c.ctl", "file >s>dropped;\nnew_path out/dropped;\nforce_convert discard;\n"
                              "subtree >s;\nnew_path out;\n");
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::pair<std::string, std::string>> expected = {{"binary", binary.str()},
                                                                          {"text", "plain text\n"}};
    EXPECT_EQ(tree_contents(dir / "out"), expected);
    // Discarded segments are not listed.
    EXPECT_EQ(r.out, ">s\n" + entry_line("text", 1, "ZERO", "ZERO") + conversion_lines("ascii", "8bit", "out/text") +
                         entry_line("binary", 1, "ZERO", "ZERO") + conversion_lines("nonascii", "9bit", "out/binary"));
}

TEST(RestoreStore, PageBoundaryKeepsEveryWord) {
    EntrySpec desc = text_segment(">s", "x", "abcdefgh");  // 2 words
    // The bit count now covers one 9-bit character while the record still carries two words.
    // Without page_boundary the bit count ends the data; with it everything up to the end of the
    // words is kept.
    desc.bitcnt = 9;
    for (bool page_boundary : {false, true}) {
        SCOPED_TRACE(page_boundary);
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(desc)});
        write_file(dir / "c.ctl", std::string("subtree >s;\nnew_path out;\nforce_convert 8bit+9bit;\n") +
                                      (page_boundary ? "dataend page_boundary;\n" : ""));
        RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        const std::string nine_bit = text9("abcdefgh").str();
        // Without page_boundary the 9 bits give the single character "a"; with it all 72 bits give
        // eight characters.
        EXPECT_EQ(read_file(dir / "out/x#A"), page_boundary ? "abcdefgh" : "a");
        // Nine bits kept: the second byte holds one of them.
        const std::string cut_to_9_bits = {nine_bit[0], static_cast<char>(nine_bit[1] & 0x80)};
        // "a" is 001100001 in nine bits, so the cut form is the byte 0x30 followed by 0x80: the
        // last bit leads the second byte and the other seven bits must be zero, not the start of
        // "b".
        EXPECT_EQ(read_file(dir / "out/x#B"), page_boundary ? nine_bit : cut_to_9_bits);
        EXPECT_EQ(nine_bit.size(), 9u);
    }
}

TEST(RestoreStore, HostPathsFollowNewPathAndReload) {
    struct Case {
        const char* name;
        std::string control;   // $ stands for the scratch directory
        std::string expected;  // below the scratch directory
    };
    // A subtree keeps the directories below it, unless "reload flat" reduces the path to the entry
    // name. For a file entry new_path is the complete name of the stored file, and without
    // new_path the result lands in the working directory.
    const std::vector<Case> cases = {
        {"hierarchical", "subtree >udd>Proj;\nnew_path $/home/me/p;\n", "home/me/p/src/lib/x.pl1"},
        {"flat", "subtree >udd>Proj;\nnew_path $/home/me/p;\nreload flat;\n", "home/me/p/x.pl1"},
        {"no new_path", "subtree >udd>Proj;\n", "src/lib/x.pl1"},
        {"root subtree", "subtree >;\nnew_path out;\n", "out/udd/Proj/src/lib/x.pl1"},
        {"directory entry", "directory >udd>Proj>src>lib;\nnew_path lib;\n", "lib/x.pl1"},
        {"file entry", "file >udd>Proj>src>lib>x.pl1;\nnew_path y/renamed;\n", "y/renamed"},
        {"file entry without new_path", "file >udd>Proj>src>lib>x.pl1;\n", "x.pl1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(text_segment(">udd>Proj>src>lib", "x.pl1", "x: proc;\n"))});
        std::string control = c.control;
        // Replaces just the first $, which is enough because no case holds more than one.
        if (size_t at = control.find('$'); at != std::string::npos) control.replace(at, 1, dir.path());
        write_file(dir / "c.ctl", control);
        RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / c.expected), "x: proc;\n");
    }
}

// When a host name is taken, the segment is stored beside it as name#1, name#2 and so on, and what
// was there stays untouched. The second half repeats this for names that have to be shortened to
// make room for the number.
TEST(RestoreStore, TakenNamesGetNumberedAlternatives) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">udd>Proj>a", "x.pl1", "a\n")),
                                segment_record(text_segment(">udd>Proj>b", "x.pl1", "b\n")),
                                segment_record(text_segment(">udd>Proj>c", "x.pl1", "c\n")),
                                segment_record(text_segment(">udd>Lib", "x.pl1", "both\n")),
                                segment_record(text_segment(">udd>Lib", "a_long_segment_name", "long\n")),
                                segment_record(text_segment(">udd>Lib>x", "a_long_segment_name", "long2\n"))});
    // Three directories hold an x.pl1, and "reload flat" brings them together in one, so the
    // second and third become #1 and #2 in dump order.
    write_file(dir / "c.ctl",
               "subtree >udd>Proj;\nnew_path flat;\nreload flat;\nname_type BSD;\n"
               "subtree >udd>Lib;\nnew_path lib;\nname_type BSD;\nforce_convert 8bit+9bit;\n");
    // A SysV alternative is cut to 14 characters.
    write_file_in_tree(dir / "sysv/a_long_segment_name", "taken");
    write_file(dir / "c2.ctl", "subtree >udd>Lib;\nnew_path sysv;\nreload flat;\nforce_convert 8bit;\n");
    RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The first segment keeps the plain name, so numbering begins with the second one.
    EXPECT_EQ(read_file(dir / "flat/x.pl1"), "a\n");
    EXPECT_EQ(read_file(dir / "flat/x.pl1#1"), "b\n");
    EXPECT_EQ(read_file(dir / "flat/x.pl1#2"), "c\n");
    EXPECT_EQ(read_file(dir / "lib/x.pl1#A"), "both\n");
    EXPECT_EQ(read_file(dir / "lib/x.pl1#B"), text9("both\n").str());

    // The same dump is loaded again into sysv, a directory the first run did not touch, so the
    // names left there by hand are the single cause of a clash.
    r = restore({"-n", "-c", "c2.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "sysv/a_long_segment_name"), "taken");
    // The name is cut to 12 characters so that "#1" ends at the 14th. The unnumbered name is not
    // cut: if it were, "a_long_segment" would have been free and no number needed.
    EXPECT_EQ(read_file(dir / "sysv/a_long_segme#1"), "long\n");
    // This segment comes from >udd>Lib>x, but "reload flat" drops the x, so it meets both the file
    // put there beforehand and the #1 stored just before.
    EXPECT_EQ(read_file(dir / "sysv/a_long_segme#2"), "long2\n");
    EXPECT_EQ(read_file(dir / "sysv/x.pl1"), "both\n");
}

// A directory whose name is held by a regular file is made as lib#1. The second run must find and
// reuse that directory instead of making lib#2, or each reload would scatter the tree further.
TEST(RestoreStore, DirectoryHeldByAFileIsFoundAgainOnTheNextRun) {
    ScratchDir dir;
    write_file_in_tree(dir / "out/lib", "a regular file\n");
    write_dump(dir / "d.dump", {segment_record(text_segment(">udd>Proj>lib", "y", "why\n"))});
    for (int run = 0; run < 2; ++run) {
        RunResult r = restore({"-n", "d.dump", ">udd>Proj", "out"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    // Both runs stored y in lib#1: the first as y, the second as y#1 because y was there by then.
    // The regular file lib keeps its contents.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"lib", "a regular file\n"}, {"lib#1/", ""}, {"lib#1/y", "why\n"}, {"lib#1/y#1", "why\n"}};
    EXPECT_EQ(tree_contents(dir / "out"), expected);
}

TEST(RestoreStore, MapAtDefaultAndLongDetail) {
    EntrySpec a = text_segment(">udd>Proj", "a.txt", "alpha\n");
    a.dtm = JUL_4_85;
    a.addnames = {"al", "alpha"};
    // Mode 7 prints as "rew" and mode 0 as "null"; 0x8000 has just its first bit set and prints as
    // "(1)".
    a.acl = {{"Person.Proj.*", 7, 0x8000}, {"*.*.*", 0, 0}};
    EntrySpec b = segment_of(">udd>Proj", "b.bin", chars9({0777, 0, 0400}));
    // An empty author leaves out the Author line, while the Bitcount Author line is still printed.
    b.author = "";
    b.bitcount_author = "Some.Body.x";
    b.dtu = NOV_5_85;
    EntrySpec c = text_segment(">udd>Proj>sub", "c.txt", "see\n");
    // Two records of 1024 words are needed for 1250 words, so the size column shows 2. At 9 bits
    // each, the 5000 characters give the bit count 45000.
    EntrySpec d = text_segment(">udd>Proj", "d.txt", std::string(5000, 'd'));  // 1250 words
    const std::vector<BitWriter> records = {segment_record(a), segment_record(b), segment_record(c), segment_record(d)};

    const std::string plain_a = entry_line("a.txt", 1, " 4 Jul 85 12:00", "ZERO");
    const std::string plain_b = entry_line("b.bin", 1, "ZERO", " 5 Nov 85 00:53");
    const std::string plain_c = entry_line("c.txt", 1, "ZERO", "ZERO");
    const std::string plain_d = entry_line("d.txt", 2, "ZERO", "ZERO");
    // The heading of >udd>Proj comes twice, because d.txt follows a segment of >udd>Proj>sub: the
    // map compares with the directory before and does not gather entries by directory.
    const std::string default_map = ">udd>Proj\n" + plain_a + conversion_lines("ascii", "8bit", "out/a.txt") +
                                    plain_b + conversion_lines("nonascii", "9bit", "out/b.bin") +
                                    ">udd>Proj>sub\n" + plain_c + conversion_lines("ascii", "8bit", "out/sub/c.txt") +
                                    ">udd>Proj\n" + plain_d + conversion_lines("ascii", "8bit", "out/d.txt");
    // This level adds names, authors, bit count and ACL to the default map. The dates, UID and
    // ring brackets of the full map must not appear here.
    const std::string long_map =
        ">udd>Proj\n" + plain_a + "          al\n          alpha\n" + B37 + "Author:          Person.Proj.a\n" + B37 +
        "Bitcount Author: Person.Proj.a\n" + B37 + "Bitcount:        54 (1 KB)\n" + B37 +
        "ACL:             rew  Person.Proj.* (1)\n" + B54 + "null *.*.*\n" +
        conversion_lines("ascii", "8bit", "out/a.txt") + plain_b + B37 + "Bitcount Author: Some.Body.x\n" + B37 +
        "Bitcount:        27 (1 KB)\n" + conversion_lines("nonascii", "9bit", "out/b.bin") + ">udd>Proj>sub\n" +
        plain_c + B37 + "Author:          Person.Proj.a\n" + B37 + "Bitcount Author: Person.Proj.a\n" + B37 +
        "Bitcount:        36 (1 KB)\n" + conversion_lines("ascii", "8bit", "out/sub/c.txt") + ">udd>Proj\n" +
        plain_d + B37 + "Author:          Person.Proj.a\n" + B37 + "Bitcount Author: Person.Proj.a\n" + B37 +
        "Bitcount:        45000 (5 KB)\n" + conversion_lines("ascii", "8bit", "out/d.txt");

    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        ScratchDir dir;
        write_dump(dir / "d.dump", records);
        std::vector<std::string> args = {"d.dump", ">udd>Proj", "out"};
        if (verbose) args.insert(args.begin(), "-v");
        RunResult r = restore(args, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, verbose ? long_map : default_map);
    }
}

TEST(RestoreStore, MapDestinationFollowsTheLastOption) {
    // At most one of the three flags is set in a case; with none set the map is not written
    // anywhere.
    struct Case {
        std::vector<std::string> options;
        bool on_stdout, in_map_file, local;
    };
    // Between -g and -l the later option decides. The place of -n does not matter: it turns off
    // the standard output used by default, and a -g or -l before or after it still gets the map.
    const std::vector<Case> cases = {
        {{"-g", "m", "-n"}, false, true, false},
        {{"-n", "-g", "m"}, false, true, false},
        {{"-l", "-g", "m"}, false, true, false},
        {{"-g", "m", "-l"}, false, false, true},
        {{"-n"}, false, false, false},
        {{"-n", "-l"}, false, false, true},
        {{}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "x\n"))});
        std::vector<std::string> args = c.options;
        for (const char* a : {"d.dump", ">a", "out"}) args.push_back(a);
        RunResult r = restore(args, in_dir(dir.path()));
        const std::string map = ">a\n" + entry_line("x", 1, "ZERO", "ZERO") + conversion_lines("ascii", "8bit", "out/x");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.on_stdout ? map : "");
        // A map file that does not exist counts as empty, so the same comparison checks both that
        // the wanted file is right and that an unwanted one was not written to.
        EXPECT_EQ(file_exists(dir / "m") ? read_file(dir / "m") : "", c.in_map_file ? map : "");
        EXPECT_EQ(file_exists(dir / "out/tqrestore.map") ? read_file(dir / "out/tqrestore.map") : "",
                  c.local ? map : "");
    }
}

// Without new_path the target directory is the working directory, and the local map has to be
// opened there under its bare name, with the stored path given as plain "x".
TEST(RestoreStore, LocalMapOfTheCurrentDirectoryIsInTheCurrentDirectory) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "x\n"))});
    write_file(dir / "c.ctl", "subtree >a;\n");
    RunResult r = restore({"-l", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "tqrestore.map"),
              ">a\n" + entry_line("x", 1, "ZERO", "ZERO") + conversion_lines("ascii", "8bit", "x"));
    // Would exist if the map's name were made by joining an empty directory and "/tqrestore.map",
    // provided the user may write to the root directory.
    EXPECT_FALSE(file_exists("/tqrestore.map"));
}

// The second run starts with a heading of its own, although the file already ends with entries of
// >a, and it finds x taken, hence x#1.
TEST(RestoreStore, GlobalMapFileIsAppendedAcrossRuns) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "x\n"))});
    for (int run = 0; run < 2; ++run) EXPECT_EQ(restore({"-g", "m", "d.dump", ">a", "out"}, in_dir(dir.path())).status, 0);
    const std::string entry = entry_line("x", 1, "ZERO", "ZERO");
    EXPECT_EQ(read_file(dir / "m"), ">a\n" + entry + conversion_lines("ascii", "8bit", "out/x") + ">a\n" + entry +
                                        conversion_lines("ascii", "8bit", "out/x#1"));
}

// An unusable map file costs a message but not the restore: the status stays 0 and the complete
// map appears on the standard output instead.
TEST(RestoreStore, GlobalMapFileThatCannotBeOpenedFallsBackToStandardOutput) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "x\n"))});
    RunResult r = restore({"-g", "no/such/dir/m", "d.dump", ">a", "out"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "no/such/dir/m: No such file or directory\n");
    EXPECT_EQ(r.out, ">a\n" + entry_line("x", 1, "ZERO", "ZERO") + conversion_lines("ascii", "8bit", "out/x"));
}

TEST(RestoreStore, LocalMapsFollowTheDirectories) {
    ScratchDir dir;
    DirlistSpec links;
    links.dname = ">udd>A";
    links.links = {{"lk", {}, 0, 0, ">udd>B>b1"}};
    // The link record comes first so that there is map text before any segment has been stored.
    // The dump then goes from >udd>A to >udd>B and back, which makes the loader return to a local
    // map it has left.
    write_dump(dir / "d.dump", {dirlist_record(links), segment_record(text_segment(">udd>A", "a1", "1\n")),
                                segment_record(text_segment(">udd>B", "b1", "2\n")),
                                segment_record(text_segment(">udd>A", "a2", "3\n"))});
    write_file(dir / "c.ctl", "subtree >udd;\nnew_path out;\nlist link local;\n");
    // The second run finds out/A/tqrestore.map already there and still has to print the link on
    // the standard output, so what matters is whether this run has opened a local map, not whether
    // a file exists.
    for (int run = 0; run < 2; ++run) {
        RunResult r = restore({"-l", "-v", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Before the first local map file the map goes to the standard output.
        EXPECT_EQ(r.out, ">udd>A\n lk" + std::string(30, ' ') + "    LINK  ZERO\n" + B37 + "Target: >udd>B>b1\n\n");
    }
    // The contents are a digit and a newline, two characters of 9 bits, hence the bit count 18 in
    // each entry.
    auto entry = [](const std::string& name, const std::string& path) {
        return entry_line(name, 1, "ZERO", "ZERO") + B37 + "Author:          Person.Proj.a\n" + B37 +
               "Bitcount Author: Person.Proj.a\n" + B37 + "Bitcount:        18 (1 KB)\n" +
               conversion_lines("ascii", "8bit", path);
    };
    // Four entries stand here after two runs. In each run a1 has no heading, as it follows the
    // links of the same directory, while a2 gets one because >udd>B came between. The second run
    // appends its entries under #1 names.
    EXPECT_EQ(read_file(dir / "out/A/tqrestore.map"),
              // The heading of >udd>A went to the standard output with the links.
              entry("a1", "out/A/a1") + ">udd>A\n" + entry("a2", "out/A/a2") + entry("a1", "out/A/a1#1") +
                  ">udd>A\n" + entry("a2", "out/A/a2#1"));
    EXPECT_EQ(read_file(dir / "out/B/tqrestore.map"),
              ">udd>B\n" + entry("b1", "out/B/b1") + ">udd>B\n" + entry("b1", "out/B/b1#1"));
}

TEST(RestoreStore, NamesFromTheDumpNeverLeaveTheTargetTree) {
    ScratchDir dir;
    // The working directory lies four levels down so that a path climbing out of it still ends
    // inside dir, where list_tree sees it. For example, x1 taken literally would go three levels
    // up from out and land in a/b.
    const std::string work = dir / "a/b/c/work";
    // The directory name is 163 characters long and, with ">" and the 32-character entry name, the
    // whole path is 196.
    const std::string long_dir = ">udd>" + std::string(32, 'd') + ">" + std::string(32, 'e') + ">" +
                                 std::string(32, 'f') + ">" + std::string(32, 'g') + ">" + std::string(26, 'h');
    std::vector<BitWriter> records;
    // The pairs put "." and ".." in the directory and in the entry name, slashes in the entry
    // name, and an empty name in either place. Status 0 is expected, so none of them may end the
    // run with an error.
    for (auto [dname, ename] : std::vector<std::pair<std::string, std::string>>{
             {">..>..>..", "x1"}, {">udd", ".."}, {">udd", "."}, {">udd>..>..", "x2"}, {">udd>.>..", "x3"},
             {">udd", "/etc/passwd"}, {">udd", "../../x4"}, {">udd>a>>b", "x5"}, {long_dir, std::string(32, 'n')},
             {">udd", ""}})
        records.push_back(segment_record(text_segment(dname, ename, "hostile\n")));
    // Links are not made on the host, but their directory decides where the local tqrestore.links
    // file goes, so that path has to stay below out as well.
    DirlistSpec links;
    links.dname = ">udd>..>..";
    links.links = {{"..", {".."}, 0, 0, ">x"}, {".", {}, 0, 0, ">y"}};
    records.push_back(dirlist_record(links));
    write_dump(work + "/d.dump", records);
    write_file(work + "/c.ctl",
               "subtree >;\nnew_path out;\nlist link local;\nlist acl local;\nlist addname local;\n");
    RunResult r = restore({"-l", "-c", "c.ctl", "d.dump"}, in_dir(work));
    EXPECT_EQ(r.status, 0) << r.err;
    // Slashes in an entry name become "-", which keeps /etc/passwd a single name inside out/udd.
    EXPECT_EQ(read_file(work + "/out/udd/-etc-passwd"), "hostile\n");
    // Accepts the parent directories, the two input files and whatever lies below out. The names
    // chosen inside out are left open here, so a change in how odd names are spelled does not
    // break this loop.
    for (const std::string& path : list_tree(dir.path()))
        EXPECT_TRUE(path == "a/" || path == "a/b/" || path == "a/b/c/" || path == "a/b/c/work/" ||
                    path == "a/b/c/work/d.dump" || path == "a/b/c/work/c.ctl" ||
                    path.starts_with("a/b/c/work/out/"))
            << path;
}

TEST(RestoreStore, StoredFilesHoldOnlyTheirOwnContentsAndNoTemporaryFileIsLeft) {
    ScratchDir dir;
    ScratchDir tmp;  // same file system as dir: the contents are moved by renaming
    // The long segments come before short ones of the same kind. Were a temporary file reused
    // without being cut, the 4 bytes of short.bin or the 2 of short.txt would be followed by
    // remains of the longer contents.
    std::vector<unsigned> long_binary(3000, 0777), short_binary = {0777, 1, 2};
    write_dump(dir / "d.dump", {segment_record(text_segment(">s", "long.txt", std::string(9000, 'L'))),
                                segment_record(segment_of(">s", "short.bin", chars9(short_binary))),
                                segment_record(segment_of(">s", "long.bin", chars9(long_binary))),
                                segment_record(text_segment(">s", "short.txt", "s\n")),
                                segment_record(segment_of(">s", "tiny.bin", chars9({0400})))});
    RunResult r = restore({"-n", "d.dump", ">s", "out"}, in_dir(dir.path(), {{"TMP", tmp.path()}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"long.bin", chars9(long_binary).str()}, {"long.txt", std::string(9000, 'L')},
        {"short.bin", chars9(short_binary).str()}, {"short.txt", "s\n"}, {"tiny.bin", chars9({0400}).str()}};
    EXPECT_EQ(tree_contents(dir / "out"), expected);
    EXPECT_EQ(read_file(dir / "out/short.bin").size(), 4u);  // (27 + 7) / 8
    // Contents that were moved must be gone from TMP, and so must the temporary files of segments
    // whose contents were not.
    EXPECT_EQ(list_tree(tmp.path()), std::vector<std::string>{});
    // Checks the condition the test rests on: a rename works within one file system, so on two
    // different ones the files would have been copied and this test would have covered the other
    // path.
    EXPECT_EQ(file_info(dir / "out/long.txt").dev, file_info(tmp.path()).dev);
}

TEST(RestoreStore, ContentsAreCopiedWhenTheTemporaryDirectoryIsOnAnotherFileSystem) {
    ScratchDir dir;
    // The process number keeps test programs running at the same time from sharing the directory.
    const std::string tmp = "/dev/shm/tqrestore-e2e-" + std::to_string(getpid());
    if (mkdir(tmp.c_str(), 0700) != 0) GTEST_SKIP() << "no /dev/shm";
    if (file_info(tmp).dev == file_info(dir.path()).dev) {
        // Has to come before the skip, which leaves the test function at once.
        rmdir(tmp.c_str());
        GTEST_SKIP() << "/dev/shm is on the scratch file system";
    }
    const std::vector<unsigned> binary = {0777, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    write_dump(dir / "d.dump", {segment_record(text_segment(">s", "t", "text that is copied\n")),
                                segment_record(segment_of(">s", "b", chars9(binary)))});
    RunResult r = restore({"-n", "d.dump", ">s", "out"}, in_dir(dir.path(), {{"TMP", tmp}}));
    // The listing is taken before rmdir and checked afterwards, so the directory is removed even
    // when a check fails. rmdir removes empty directories only, so a leftover file would stay on
    // disk but still be reported through this list.
    std::vector<std::string> left = list_tree(tmp);
    rmdir(tmp.c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "out/t"), "text that is copied\n");
    EXPECT_EQ(read_file(dir / "out/b"), chars9(binary).str());
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(RestoreStore, AFileThatCannotBeWrittenIsReportedAndNotRecorded) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "one", "first\n")),
                                segment_record(text_segment(">a", "two", "second\n"))});
    // Nothing can be created in /proc, not even by root.
    write_file(dir / "c.ctl",
               "List acl global;\nAccess acl;\n"
               "file >a>one;\nnew_path /proc/tqrestore-cannot-write;\n"
               "file >a>two;\nnew_path out/two;\n");
    const char* const unwritable = "/proc/tqrestore-cannot-write";
    // The system's reason, as this user meets it.
    ASSERT_EQ(open(unwritable, O_WRONLY | O_CREAT, 0666), -1);
    // errno is read right after the failed open, before another call can change it, and the text
    // is copied because strerror may reuse its buffer.
    const std::string reason = std::strerror(errno);
    RunResult r = restore({"-v", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 1);
    // Two lines are expected: the system's reason for the path, then the loader's own message. The
    // run goes on to the next segment and reports the failure through status 1.
    EXPECT_EQ(r.err, std::string(unwritable) + ": " + reason + "\nCannot open file " + unwritable + " for writing.\n");
    EXPECT_EQ(read_file(dir / "out/two"), "second\n");
    // The segment that could not be stored must be missing here, since a line for it would pair a
    // dump path with a host file that does not exist.
    EXPECT_EQ(read_file(dir / "tqrestore.acl"), "'>a>two' 'out/two'\n");
    // Only the stored file got its attributes.
    const auto long_entry = [](const std::string& name, const char* bitcount, const std::string& path) {
        return entry_line(name, 1, "ZERO", "ZERO") + B37 + "Author:          Person.Proj.a\n" + B37 +
               "Bitcount Author: Person.Proj.a\n" + B37 + "Bitcount:        " + bitcount + " (1 KB)\n" +
               conversion_lines("ascii", "8bit", path);
    };
    // The map entry of "one" is still printed in full, with the path that failed, but no
    // permission line follows it.
    EXPECT_EQ(r.out, ">a\n" + long_entry("one", "54", unwritable) + long_entry("two", "63", "out/two") + B19 +
                         "Permission bits: 000\n");
}

// With access "default" a stored file has the mode of any newly created
// file, whether it was renamed from its private temporary file (9bit, text
// converted during type detection) or copied (TMP on another file system).
TEST(RestoreStore, StoredFilesGetTheModeOfANewFile) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">s", "text", "hello\n")),
                                segment_record(segment_of(">s", "bin", chars9({0777, 0400, 1})))});
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It must be
    // back before the loader starts, because a child process inherits it.
    const mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022, for example, this is 0644. A private temporary file has narrower
    // permissions, so one renamed without a change of mode would fail the comparison.
    const mode_t expected = 0666 & ~mask;
    RunResult r = restore({"d.dump", ">s", "out"}, in_dir(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_info(dir / "out/text").mode, expected);
    EXPECT_EQ(file_info(dir / "out/bin").mode, expected);
}
