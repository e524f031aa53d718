// tqrestore end to end, the spine: one representative dump read from a file,
// from a pipe and as a labelled tape image whose blocks split the records
// restores the same tree, map and side files, and the full map is exact.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "tapebuilder.h"
#include "maplines.h"

using namespace fixture;

namespace {

// Each value is UTC seconds since 1970 and falls past the start of a minute: 500000030 is 00:53:50
// and is expected as 00:53. A map that rounded to the nearest minute instead of dropping the
// seconds would print 00:54 and fail.
constexpr int64_t JUL_4_85 = 489326430;   // " 4 Jul 85 12:00"
constexpr int64_t NOV_5_85 = 500000030;   // " 5 Nov 85 00:53"
constexpr int64_t JAN_5_89 = 600000030;   // " 5 Jan 89 10:40"
constexpr int64_t MAR_7_92 = 700000030;   // " 7 Mar 92 20:27"

// Switch bits sit in a 36-bit word whose leftmost bit is 1 << 35. The map prints one word per bit
// set, so SAFETY_BIT | AUDIT_BIT must come out as "safety audit " with its trailing space.
constexpr uint64_t SAFETY_BIT = 1ULL << 35;
constexpr uint64_t AUDIT_BIT = 1ULL << 32;
constexpr uint64_t MDIR_BIT = 1ULL << 28;

// The records go into the dump in the order returned here, and EXPECTED_MAP and the side file
// texts follow that order. Moving or adding a record means changing those expectations too.
std::vector<BitWriter> representative_dump() {
    EntrySpec notes = text_segment(">udd>Proj", "notes.txt", "hello\nworld\n");
    notes.addnames = {"notes", "it's"};
    // The mode is three bits: 5 prints as "r w" and 4 as "r". The third number is left-aligned, so
    // 0xA000 (binary 1010...) prints as "(101)" without its trailing zeros, and 0 prints nothing.
    notes.acl = {{"Person.Proj.*", 5, 0}, {"*.SysDaemon.*", 4, 0xA000}, {"*.*.*", 4, 0}};
    notes.author = "Person.Proj.a";
    notes.bitcount_author = "Other.Proj.a";
    notes.dtu = NOV_5_85;
    notes.dtm = JUL_4_85;
    notes.dtd = JAN_5_89;
    notes.dtbm = MAR_7_92;
    // Differs on purpose from dtd above: the map must show 5 Jan 89, the entry's own date, so
    // taking the header's date would show up as 4 Jul 85.
    notes.header_dtd = JUL_4_85;
    notes.switches_word = SAFETY_BIT | AUDIT_BIT;
    notes.rings[0] = 4;
    notes.rings[1] = 5;
    notes.rings[2] = 5;
    // The two halves are printed in octal one after the other, giving UID 123456654321.
    notes.uid[0] = 0123456;
    notes.uid[1] = 0654321;
    // Element 2 is printed before the colon and element 0 after it, hence "3:000000" here. bin.dat
    // sets elements 0 to 2 to 5, 1 and 2, which gives "2:000005" followed by the whole value in
    // parentheses.
    notes.access_class[2] = 3;
    notes.cur_length = 1;

    EntrySpec data;
    data.dname = ">udd>Proj";
    data.ename = "bin.dat";
    // Nine characters of 9 bits make 81 bits. 0777, 0400 and 0541 do not fit in 8 bits, so the
    // segment counts as nonascii and is stored in the 9-bit form.
    data.contents = chars9({0, 0777, 0400, 1, 2, 3, 0541, 7, 0141});
    data.dtu = JUL_4_85;
    data.dtm = 0;
    data.access_class[0] = 5;
    data.access_class[1] = 1;
    data.access_class[2] = 2;
    data.switches_word = MDIR_BIT;

    // This record adds no line to the map and none to tqrestore.acl, even though it carries an ACL
    // and the control file asks for ACL lists.
    EntrySpec directory;
    directory.dname = ">udd>Proj";
    directory.ename = "src";
    directory.record_type = 20;
    directory.acl = {{"Person.Proj.*", 7, 0}};

    DirlistSpec links;
    links.dname = ">udd>Proj";
    links.header_dtd = JAN_5_89;
    // One link has an added name and both dates, the other neither an added name nor a first date.
    // The map prints the second date of each, so lk shows 4 Jul 85 and not 5 Nov 85.
    links.links = {{"lk", {"lk2"}, NOV_5_85, JUL_4_85, ">udd>Other>thing"},
                   {"tool", {}, 0, MAR_7_92, ">sss>tool"}};

    // 3001 characters fill 751 words, more than two tape blocks of 300 words, so in the tape runs
    // these contents must be joined from several blocks. The bit count is 3001 * 9 = 27009.
    EntrySpec main = text_segment(">udd>Proj>src", "main.pl1", std::string(3000, 'm') + "\n");
    main.dtu = JUL_4_85;
    main.dtm = JUL_4_85;

    // Lies outside >udd>Proj, so neither its name nor its directory may turn up in the map or the
    // tree.
    EntrySpec elsewhere = text_segment(">udd>Other", "skipped", "not selected\n");

    return {segment_record(notes), segment_record(data), segment_record(directory), dirlist_record(links),
            segment_record(main), segment_record(elsewhere)};
}

// With "global" each list becomes one file in the working directory. That keeps the side files out
// of the tree under out, which is compared entry by entry.
const char* CONTROL =
    "subtree >udd>Proj;\n"
    "new_path out;\n"
    "list link global;\n"
    "list acl global;\n"
    "list addname global;\n";

struct Restored {
    RunResult run;
    FileInfo notes;  // taken before any file is read, which would touch its access time
    std::vector<std::pair<std::string, std::string>> tree;
    std::string map, acl, addname, links;
};

// Needs a fresh directory for each call: a second run in the same one would append to map.txt and
// store under numbered names. dump_arg is relative to dir, or "-" when options supplies the
// standard input.
Restored restore_in(const ScratchDir& dir, const std::string& dump_arg, RunOptions options) {
    write_file(dir / "c.ctl", CONTROL);
    options.cwd = dir.path();
    Restored r;
    r.run = restore({"-x", "-v", "-g", "map.txt", "-c", "c.ctl", dump_arg}, options);
    r.notes = file_info(dir / "out/notes.txt");
    r.tree = tree_contents(dir / "out");
    r.map = read_file(dir / "map.txt");
    r.acl = read_file(dir / "tqrestore.acl");
    r.addname = read_file(dir / "tqrestore.addname");
    r.links = read_file(dir / "tqrestore.links");
    return r;
}

// The name is padded to 32 columns, so "lk" gets 30 blanks. It must not be longer than 32
// characters, because the unsigned subtraction would wrap.
std::string link_line(const std::string& name, const std::string& dtm) {
    return " " + name + std::string(32 - name.size(), ' ') + "   " + " LINK" + "  " + dtm + "\n";
}

// A directory heading appears when the directory changes from the entry before, so the links of
// >udd>Proj follow its segments without a second heading.
const std::string EXPECTED_MAP =
    ">udd>Proj\n" +
    entry_line("notes.txt", 1, " 4 Jul 85 12:00", " 5 Nov 85 00:53") +
    "          notes\n"
    "          it's\n" +
    B37 + "Author:          Person.Proj.a\n" +
    B37 + "Bitcount Author: Other.Proj.a\n" +
    B37 + "Switches:        safety audit \n" +
    B37 + "DTBM:             7 Mar 92 20:27\n" +
    B37 + "DTD:              5 Jan 89 10:40\n" +
    B37 + "UID:             123456654321\n" +
    B37 + "Ring Brackets:   4 5 5 \n" +
    B37 + "Access Class:    3:000000\n" +
    B37 + "Bitcount:        108 (1 KB)\n" +
    B37 + "Current length:  1\n" +
    B37 + "ACL:             r w  Person.Proj.*\n" +
    B54 + "r    *.SysDaemon.* (101)\n" +
    B54 + "r    *.*.*\n" +
    B19 + "Segment Type:    ascii\n" +
    B19 + "Conversion Type: 8bit\n" +
    B19 + "Loading Into:    out/notes.txt\n" +
    entry_line("bin.dat", 1, "ZERO", " 4 Jul 85 12:00") +
    B37 + "Author:          Person.Proj.a\n" +
    B37 + "Bitcount Author: Person.Proj.a\n" +
    B37 + "Switches:        mdir \n" +
    B37 + "DTBM:            ZERO\n" +
    B37 + "DTD:             ZERO\n" +
    B37 + "UID:             000000000000\n" +
    B37 + "Ring Brackets:   4 4 4 \n" +
    B37 + "Access Class:    2:000005 (000005000001000002000000)\n" +
    B37 + "Bitcount:        81 (1 KB)\n" +
    B37 + "Current length:  0\n" +
    B19 + "Segment Type:    nonascii\n" +
    B19 + "Conversion Type: 9bit\n" +
    B19 + "Loading Into:    out/bin.dat\n" +
    link_line("lk", " 4 Jul 85 12:00") +
    "          lk2\n" +
    B37 + "Target: >udd>Other>thing\n\n" +
    link_line("tool", " 7 Mar 92 20:27") +
    B37 + "Target: >sss>tool\n\n" +
    ">udd>Proj>src\n" +
    entry_line("main.pl1", 1, " 4 Jul 85 12:00", " 4 Jul 85 12:00") +
    B37 + "Author:          Person.Proj.a\n" +
    B37 + "Bitcount Author: Person.Proj.a\n" +
    B37 + "DTBM:            ZERO\n" +
    B37 + "DTD:             ZERO\n" +
    B37 + "UID:             000000000000\n" +
    B37 + "Ring Brackets:   4 4 4 \n" +
    B37 + "Bitcount:        27009 (3 KB)\n" +
    B37 + "Current length:  0\n" +
    B19 + "Segment Type:    ascii\n" +
    B19 + "Conversion Type: 8bit\n" +
    B19 + "Loading Into:    out/src/main.pl1\n";

}  // namespace

TEST(RestoreSpine, FullMapTreeAndSideFilesAreExact) {
    ScratchDir dir;
    write_dump(dir / "d.dump", representative_dump());
    Restored r = restore_in(dir, "d.dump", {});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(r.map, EXPECTED_MAP);

    BitWriter data_bits = chars9({0, 0777, 0400, 1, 2, 3, 0541, 7, 0141});
    const std::vector<std::pair<std::string, std::string>> expected_tree = {
        {"bin.dat", data_bits.str()},
        {"notes.txt", "hello\nworld\n"},
        {"src/", ""},
        {"src/main.pl1", std::string(3000, 'm') + "\n"},
    };
    EXPECT_EQ(r.tree, expected_tree);
    EXPECT_EQ(data_bits.str().size(), 11u);  // (81 + 7) / 8

    // A segment without an ACL still gets its line, holding just the two paths. The extra bits
    // shown as (101) in the map do not appear here.
    EXPECT_EQ(r.acl,
              "'>udd>Proj>notes.txt' 'out/notes.txt' rw 'Person.Proj.*' r '*.SysDaemon.*' r '*.*.*'\n"
              "'>udd>Proj>bin.dat' 'out/bin.dat'\n"
              "'>udd>Proj>src>main.pl1' 'out/src/main.pl1'\n");
    // The apostrophe in it's is written for a shell: the quoted text is closed, the apostrophe put
    // in double quotes, and the quotes opened again. Segments without added names have no line.
    EXPECT_EQ(r.addname, "'>udd>Proj>notes.txt' 'out/notes.txt' 'notes' 'it'\"'\"'s'\n");
    // Links are recorded here and not made in the tree: expected_tree holds neither lk nor tool.
    // Added names follow the target.
    EXPECT_EQ(r.links,
              "'>udd>Proj>lk' 'out/lk' '>udd>Other>thing' 'lk2'\n"
              "'>udd>Proj>tool' 'out/tool' '>sss>tool'\n");

    // The Multics dates became the host times (dtu, dtm).
    EXPECT_EQ(r.notes.atime, host_time_of_clock(multics_clock(NOV_5_85)));
    EXPECT_EQ(r.notes.mtime, host_time_of_clock(multics_clock(JUL_4_85)));
}

TEST(RestoreSpine, FilePipeAndTapeImageRestoreIdentically) {
    const std::vector<BitWriter> records = representative_dump();
    const BitWriter dump = dump_stream(records);

    ScratchDir from_file;
    write_dump(from_file / "d.dump", records);
    Restored file = restore_in(from_file, "d.dump", {});

    ScratchDir from_pipe;
    Restored pipe = restore_in(from_pipe, "-", piped(dump.str()));

    ScratchDir from_tape;
    TapeOptions options;
    options.block_data_words = 300;  // blocks end inside records, preambles and contents
    write_file(from_tape / "d.tap", tape_image_bytes(dump, options));
    Restored tape = restore_in(from_tape, "d.tap", {});

    ScratchDir from_tape_pipe;
    // The argument is the same "-" as for the plain dump, so the loader has to tell a tape image
    // from a dump by its bytes.
    Restored tape_pipe = restore_in(from_tape_pipe, "-", piped(read_file(from_tape / "d.tap")));

    for (const Restored* r : {&file, &pipe, &tape, &tape_pipe}) {
        EXPECT_EQ(r->run.status, 0);
        EXPECT_EQ(r->run.err, "");
        EXPECT_EQ(r->map, EXPECTED_MAP);
        EXPECT_EQ(r->tree, file.tree);
        EXPECT_EQ(r->acl, file.acl);
        EXPECT_EQ(r->addname, file.addname);
        EXPECT_EQ(r->links, file.links);
    }
    EXPECT_EQ(file.run.out, "");
    EXPECT_EQ(pipe.run.out, "");
    // The map goes to map.txt, which leaves the tape messages as the whole standard output; a
    // plain dump has none.
    EXPECT_EQ(tape.run.out, "Reading Multics Tape TAPE01\nEnd of reel encountered\n");
    EXPECT_EQ(tape_pipe.run.out, tape.run.out);
    // Guards the comparisons above, which would also hold if every run had restored the same empty
    // tree.
    EXPECT_EQ(file.tree.size(), 4u);
}
