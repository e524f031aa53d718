// Map lines, byte for byte, at the three levels of detail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mapprint.h"
#include "stub_hooks.h"

namespace {

// Seconds since 1970 in UTC. Both fall exactly on a minute, which lets the end-to-end test add 30
// seconds and still expect the same printed time.
constexpr uint32_t JULY_4_1985_NOON = 489326400;      // " 4 Jul 85 12:00"
constexpr uint32_t FEB_29_2016_2359 = 1456790340;     // "29 Feb 16 23:59"
// Mode bits sit at the top of the byte: 7 << 5 is 0xE0, with r as 0x80, e as 0x40 and w as 0x20.
// That makes MODE_RW 5 << 5, or 0xA0, which leaves the e position blank.
constexpr unsigned char MODE_REW = 7 << 5;
constexpr unsigned char MODE_R = 4 << 5;
constexpr unsigned char MODE_RW = 5 << 5;

std::string pad(int n) { return std::string(n, ' '); }
// Fills a name out to the 32-column name field of an entry line. The name must not exceed 32
// bytes, since a negative count would turn into a huge string size and throw.
std::string name32(const std::string& name) { return name + pad(32 - static_cast<int>(name.size())); }

// Points the map at a memory stream for the life of the object.
class MapCapture {
public:
    // Fixing the zone to UTC keeps the expected times independent of the machine. Assigning a
    // fresh TQRARGS drops options left by an earlier test. The stream keeps the addresses of buf_
    // and size_ and writes to them later, so an object of this class must stay where it was built.
    MapCapture(int verbose, int extremely_verbose) {
        setenv("TZ", "UTC", 1);
        tzset();
        tqrargs = TQRARGS{};
        tqrargs.verbose = static_cast<uint8_t>(verbose);
        tqrargs.extremely_verbose = static_cast<uint8_t>(extremely_verbose);
        tqrargs.map_file = open_memstream(&buf_, &size_);
    }
    ~MapCapture() {
        // Closing comes before freeing because fclose still writes pending output into the buffer
        // and may move it. The buffer of open_memstream belongs to the caller, hence the free.
        if (tqrargs.map_file) std::fclose(tqrargs.map_file);
        tqrargs.map_file = nullptr;
        std::free(buf_);
    }
    std::string text() {
        // buf_ and size_ are brought up to date only by a flush or close, and the buffer may move
        // as it grows, so the text is copied out after each flush. Does not advance taken_, so it
        // can be mixed with take().
        std::fflush(tqrargs.map_file);
        return std::string(buf_, size_);
    }
    // What was written since the last call.
    std::string take() {
        std::string all = text();
        // taken_ is the length already handed out: if the first call returned 80 bytes and the map
        // now holds 200, this gives bytes 80 to 199.
        std::string fresh = all.substr(taken_);
        taken_ = all.size();
        return fresh;
    }

private:
    char* buf_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
};

struct Segment {
    PREAMBLE preamble;
    BRANCH_PREAMBLE branch;
    std::vector<char> addnames;
    std::vector<ACL> acl;

    Segment(const char* dname, const char* ename, int32_t record_type = RECORD_TYPE_SEGMENT) {
        std::snprintf(preamble.dname, sizeof preamble.dname, "%s", dname);
        std::snprintf(preamble.ename, sizeof preamble.ename, "%s", ename);
        preamble.record_type = record_type;
        // 1025 words is one more than a record of 1024, so the entry line shows 2 records. The bit
        // count agrees with it: 1025 * 36 = 36900.
        preamble.length = 1025;
        preamble.bitcnt = 36900;
        branch.dtm = JULY_4_1985_NOON;
        branch.dtu = FEB_29_2016_2359;
    }
    void add_name(const char* name) {
        // Names lie one after another in slots of fixed size, and the new slot is zero-filled.
        // Growing the vector may move it, so the pointer in branch is set again after each
        // addition.
        addnames.resize(addnames.size() + ADDNAME_SLOT_SIZE);
        std::snprintf(&addnames[addnames.size() - ADDNAME_SLOT_SIZE], ADDNAME_SLOT_SIZE, "%s", name);
        branch.addnames = addnames.data();
        branch.naddnames = static_cast<uint32_t>(addnames.size() / ADDNAME_SLOT_SIZE);
    }
    void add_acl(unsigned char mode, unsigned char ext_mode, const char* name) {
        ACL entry;
        entry.mode[0] = mode;
        entry.ext_mode[0] = ext_mode;
        std::snprintf(entry.access_name, sizeof entry.access_name, "%s", name);
        acl.push_back(entry);
        // push_back may have moved the entries, so the pointer is refreshed here along with the
        // count.
        branch.acl = acl.data();
        branch.nacl = static_cast<uint32_t>(acl.size());
    }
};

// Gives a value to the fields that the detailed levels print, to be matched by the line constants
// below. A zero dtbm is there to show as ZERO next to a real dtd, and the two author names differ
// so that a mix-up would be seen.
Segment full_segment(const char* dname) {
    Segment s(dname, "x.pl1");
    s.add_name("x");
    s.add_name("y.pl1");
    std::snprintf(s.branch.author, sizeof s.branch.author, "Smith.Proj.a");
    std::snprintf(s.branch.bitcount_author, sizeof s.branch.bitcount_author, "Jones.Proj.a");
    s.branch.switches = SWITCH_SAFETY | SWITCH_AUDIT | SWITCH_MDIR;
    s.branch.dtbm = 0;
    s.branch.dtd = JULY_4_1985_NOON;
    // The two halves print as six octal digits each with nothing between them: 0123456 and 07 give
    // 123456000007.
    s.branch.uid[0] = 0123456;
    s.branch.uid[1] = 07;
    s.branch.rings[0] = 4;
    s.branch.rings[1] = 5;
    s.branch.rings[2] = 5;
    s.branch.access_class[2] = 3;
    s.branch.cur_length = 2;
    s.add_acl(MODE_REW, 0, "*.SysDaemon.*");
    // No mode bits at all prints as the word null instead of blanks.
    s.add_acl(0, 0, "*.*.*");
    s.add_acl(MODE_R, 0xA0, "Smith.Proj.*");  // extended bits 0 and 2
    s.add_acl(MODE_RW, 0x01, "X.Y.z");        // only bit 7, which is not shown
    return s;
}

const std::string ENTRY_LINE = " " + name32("x.pl1") + "  2 SEG    4 Jul 85 12:00   29 Feb 16 23:59\n";
const std::string VERBOSE_NAMES = "          x\n"
                                  "          y.pl1\n" +
                                  pad(37) + "Author:          Smith.Proj.a\n" +
                                  pad(37) + "Bitcount Author: Jones.Proj.a\n";
// The switch words and the ring numbers are each followed by a blank, so these two lines end in
// one before the newline.
const std::string FULL_LINES = pad(37) + "Switches:        safety audit mdir \n" +
                               pad(37) + "DTBM:            ZERO\n" +
                               pad(37) + "DTD:              4 Jul 85 12:00\n" +
                               pad(37) + "UID:             123456000007\n" +
                               pad(37) + "Ring Brackets:   4 5 5 \n" +
                               pad(37) + "Access Class:    3:000000\n";
// 36900 bits are 4100 characters of 9 bits, just over 4 * 1024, and a started kilobyte counts as a
// whole one, giving 5.
const std::string BITCOUNT_LINE = pad(37) + "Bitcount:        36900 (5 KB)\n";
const std::string CURRENT_LENGTH_LINE = pad(37) + "Current length:  2\n";
// The label stands on the first entry alone. Later entries are indented by 54 columns, the 37 of
// the margin plus the 17 that the label takes up.
const std::string ACL_LINES = pad(37) + "ACL:             rew  *.SysDaemon.*\n" +
                              pad(54) + "null *.*.*\n" +
                              pad(54) + "r    Smith.Proj.* (101)\n" +
                              pad(54) + "r w  X.Y.z ()\n";

// Setting extremely_verbose without verbose gives the same lines as setting both. Each case has a
// directory of its own, so that a heading is due whatever directory the case before printed last.
TEST(BranchPreamble, ThreeLevelsOfDetail) {
    struct {
        int verbose, extremely_verbose;
        const char* dname;
        std::string expected;
    } cases[] = {
        {0, 0, ">udd>Level>plain", ENTRY_LINE},
        {1, 0, ">udd>Level>long", ENTRY_LINE + VERBOSE_NAMES + BITCOUNT_LINE + ACL_LINES},
        {0, 1, ">udd>Level>full",
         ENTRY_LINE + VERBOSE_NAMES + FULL_LINES + BITCOUNT_LINE + CURRENT_LENGTH_LINE + ACL_LINES},
        {1, 1, ">udd>Level>both",
         ENTRY_LINE + VERBOSE_NAMES + FULL_LINES + BITCOUNT_LINE + CURRENT_LENGTH_LINE + ACL_LINES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dname);
        MapCapture map(c.verbose, c.extremely_verbose);
        Segment s = full_segment(c.dname);
        display_branch_preamble(&s.preamble, &s.branch);
        EXPECT_EQ(map.text(), std::string(c.dname) + "\n" + c.expected);
    }
}

// With nothing to show, the author line disappears but the bitcount author line stays with an
// empty value. Times of zero print as ZERO, and the numeric lines remain.
TEST(BranchPreamble, OptionalLinesLeftOut) {
    MapCapture map(0, 1);
    Segment s(">udd>Sparse", "empty");
    s.preamble.length = 0;
    s.preamble.bitcnt = 0;
    s.branch.dtm = 0;
    s.branch.dtu = 0;
    display_branch_preamble(&s.preamble, &s.branch);
    // no names, no author, no switches, no access class, no ACL
    EXPECT_EQ(map.text(), ">udd>Sparse\n" " " + name32("empty") + "  0 SEG   ZERO   ZERO\n" +
                              pad(37) + "Bitcount Author: \n" +
                              pad(37) + "DTBM:            ZERO\n" +
                              pad(37) + "DTD:             ZERO\n" +
                              pad(37) + "UID:             000000000000\n" +
                              pad(37) + "Ring Brackets:   0 0 0 \n" +
                              pad(37) + "Bitcount:        0 (0 KB)\n" +
                              pad(37) + "Current length:  0\n");
}

// The same bits that read rew on a segment read sma on a directory, so 2 << 5 is a lone m in the
// middle column. The record count is left blank.
TEST(BranchPreamble, DirectoryEntriesUseDirectoryModes) {
    MapCapture map(1, 0);
    Segment d(">udd>Dirs", "sub", RECORD_TYPE_DIRECTORY);
    // Extended bits 0xA0 would add (101) to a segment's entry; for a directory nothing is added.
    d.add_acl(MODE_REW, 0xA0, "*.SysDaemon.*");
    d.add_acl(2 << 5, 0, "Smith.*.*");
    display_branch_preamble(&d.preamble, &d.branch);
    EXPECT_EQ(map.text(), ">udd>Dirs\n" " " + name32("sub") + "    DIR    4 Jul 85 12:00   29 Feb 16 23:59\n" +
                              pad(37) + "Bitcount Author: \n" +
                              pad(37) + "Bitcount:        36900 (5 KB)\n" +
                              pad(37) + "ACL:             sma  *.SysDaemon.*\n" +
                              pad(54) + " m   Smith.*.*\n");
}

TEST(BranchPreamble, RecordsAndKilobytes) {
    MapCapture map(1, 0);
    Segment warm(">udd>Counts", "warm");
    display_branch_preamble(&warm.preamble, &warm.branch);
    // Throws away the first entry together with the directory heading, so that what each later
    // take() returns starts with the entry line itself.
    map.take();

    struct {
        uint32_t length;
        const char* records;
    } lengths[] = {{0, "  0"}, {1, "  1"}, {1024, "  1"}, {1025, "  2"}, {262144, "256"}, {1048576, "1024"}};
    for (const auto& c : lengths) {
        Segment s(">udd>Counts", "n");
        s.preamble.length = c.length;
        display_branch_preamble(&s.preamble, &s.branch);
        std::string lines = map.take();
        // The map is verbose here, so more lines follow; comparing up to the first newline leaves
        // them out.
        EXPECT_EQ(lines.substr(0, lines.find('\n')), " " + name32("n") + c.records + " SEG    4 Jul 85 12:00   29 Feb 16 23:59")
            << c.length;
    }

    struct {
        uint32_t bitcnt;
        const char* text;
    } bitcounts[] = {{1, "1 (0 KB)"},         {8, "8 (0 KB)"},         {9, "9 (1 KB)"},
                     {9216 + 8, "9224 (1 KB)"}, {9216 + 9, "9225 (2 KB)"}, {4294967295u, "4294967295 (466034 KB)"}};
    for (const auto& c : bitcounts) {
        Segment s(">udd>Counts", "n");
        s.preamble.bitcnt = c.bitcnt;
        display_branch_preamble(&s.preamble, &s.branch);
        std::string lines = map.take();
        EXPECT_NE(lines.find(pad(37) + "Bitcount:        " + c.text + "\n"), std::string::npos) << c.bitcnt;
    }
}

TEST(BranchPreamble, SwitchWordsInOrder) {
    MapCapture map(0, 1);
    Segment s(">udd>Switches", "all");
    // Sets the six lowest bits, one for each word expected below. The words come in a fixed order
    // with a blank after each.
    s.branch.switches = 0x3F;
    display_branch_preamble(&s.preamble, &s.branch);
    EXPECT_NE(map.text().find(pad(37) + "Switches:        safety gate soos audit multiclass mdir \n"), std::string::npos);
}

TEST(Headings, OnlyWhenTheDirectoryChanges) {
    MapCapture map(0, 0);
    // Going back to HeadA brings its heading again: the comparison is with the directory printed
    // just before, not with the set of those already seen.
    for (const char* dname : {">udd>HeadA", ">udd>HeadA", ">udd>HeadB", ">udd>HeadA"}) {
        Segment s(dname, "f");
        display_branch_preamble(&s.preamble, &s.branch);
    }
    const std::string line = " " + name32("f") + "  2 SEG    4 Jul 85 12:00   29 Feb 16 23:59\n";
    EXPECT_EQ(map.text(), ">udd>HeadA\n" + line + line + ">udd>HeadB\n" + line + ">udd>HeadA\n" + line);
}

TEST(Headings, SharedBySegmentsAndLinks) {
    MapCapture map(1, 0);
    Segment s(">udd>Mixed", "f");
    display_branch_preamble(&s.preamble, &s.branch);
    // Drops the segment's lines and the heading, so the links that follow must show no heading of
    // their own.
    map.take();
    LINK link;
    std::snprintf(link.ename, sizeof link.ename, "l");
    std::snprintf(link.target, sizeof link.target, ">t");
    DIRLIST_PREAMBLE dirlist;
    dirlist.links = &link;
    dirlist.nlinks = 1;
    display_dirlist_preamble(&s.preamble, &dirlist);
    EXPECT_EQ(map.take(), " " + name32("l") + "    LINK  ZERO\n" + pad(37) + "Target: >t\n\n");
}

TEST(Headings, LongDirectoryHeadedOnce) {
    MapCapture map(0, 0);
    std::string deep = ">udd";
    while (deep.size() < 190) deep += ">level_name";
    Segment s(deep.c_str(), "f");
    display_branch_preamble(&s.preamble, &s.branch);
    display_branch_preamble(&s.preamble, &s.branch);
    std::string text = map.text();
    EXPECT_EQ(text.find(deep + "\n"), 0u);
    // Searching from position 1 skips the heading found at 0, so a hit would be a second one.
    EXPECT_EQ(text.find(deep, 1), std::string::npos);
}

// Links follow verbose alone: unlike for segments, extremely_verbose by itself prints nothing, not
// even the heading.
TEST(DirlistPreamble, LinkBlocksOnlyWhenVerbose) {
    std::vector<LINK> links(2);
    std::snprintf(links[0].ename, sizeof links[0].ename, "l1");
    std::vector<char> names(ADDNAME_SLOT_SIZE * 2, '\0');
    std::snprintf(&names[0], ADDNAME_SLOT_SIZE, "l1a");
    std::snprintf(&names[ADDNAME_SLOT_SIZE], ADDNAME_SLOT_SIZE, "l1b");
    links[0].addnames = names.data();
    links[0].naddnames = 2;
    links[0].dtm = JULY_4_1985_NOON;
    std::snprintf(links[0].target, sizeof links[0].target, ">udd>Other>t");
    std::snprintf(links[1].ename, sizeof links[1].ename, "l2");
    std::snprintf(links[1].target, sizeof links[1].target, ">sss>x");
    DIRLIST_PREAMBLE dirlist;
    dirlist.links = links.data();
    dirlist.nlinks = 2;
    PREAMBLE preamble;

    struct {
        int verbose, extremely_verbose;
        bool listed;
    } levels[] = {{0, 0, false}, {0, 1, false}, {1, 0, true}, {1, 1, true}};
    for (const auto& level : levels) {
        SCOPED_TRACE(level.verbose * 10 + level.extremely_verbose);
        MapCapture map(level.verbose, level.extremely_verbose);
        std::string heading = ">udd>Links" + std::to_string(level.verbose * 10 + level.extremely_verbose) + "\n";
        // The precision leaves off the newline that ends heading. The numbers 0, 1, 10 and 11 give
        // each level a different directory, so each listed level starts with a heading.
        std::snprintf(preamble.dname, sizeof preamble.dname, "%.*s", static_cast<int>(heading.size() - 1), heading.c_str());
        display_dirlist_preamble(&preamble, &dirlist);
        std::string expected = heading +
                               " " + name32("l1") + "    LINK   4 Jul 85 12:00\n"
                               "          l1a\n"
                               "          l1b\n" +
                               pad(37) + "Target: >udd>Other>t\n"
                               "\n"
                               " " + name32("l2") + "    LINK  ZERO\n" +
                               pad(37) + "Target: >sss>x\n"
                               "\n";
        EXPECT_EQ(map.text(), level.listed ? expected : "");
        // a later block of the same directory gets no heading
        if (level.listed) {
            display_dirlist_preamble(&preamble, &dirlist);
            // The second call adds the same blocks again, so the expected text is repeated from
            // just after its heading.
            EXPECT_EQ(map.text(), expected + expected.substr(heading.size()));
        }
    }
}

// A type of "unknown" leaves out its line, as a null type or conversion does, while the target
// line is printed in each case.
TEST(ConversionInfo, TypeConversionAndTarget) {
    struct {
        const char* segtype;
        const char* conversion;
        std::string expected;
    } cases[] = {
        {"ascii", "8bit", pad(19) + "Segment Type:    ascii\n" + pad(19) + "Conversion Type: 8bit\n" + pad(19) +
                              "Loading Into:    out/x.pl1\n"},
        {"unknown", "9bit", pad(19) + "Conversion Type: 9bit\n" + pad(19) + "Loading Into:    out/x.pl1\n"},
        {nullptr, nullptr, pad(19) + "Loading Into:    out/x.pl1\n"},
    };
    for (const auto& c : cases) {
        MapCapture map(0, 0);
        display_conversion_info("out/x.pl1", c.segtype, c.conversion);
        EXPECT_EQ(map.text(), c.expected);
    }
}

TEST(ConversionInfo, StandardOutputWhenNoMapIsOpen) {
    // No MapCapture here: the cleared options leave no map file open, which is the case under
    // test.
    tqrargs = TQRARGS{};
    testing::internal::CaptureStdout();
    display_conversion_info("p", nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), pad(19) + "Loading Into:    p\n");
}

// The short form is the level from the third half in decimal, then the first half as six octal
// digits. When that does not tell the whole story, the four halves follow in octal. A 1 in the
// second half, level 8, or 1 or 03777 in the last half bring them out; 04000 in the last half does
// not.
TEST(AccessClass, TextOfTheFourHalves) {
    struct {
        uint32_t halves[4];
        const char* text;
    } cases[] = {
        {{0, 0, 2, 0}, "2:000000"},
        {{0, 0, 3, 0}, "3:000000"},
        {{0777777, 0, 7, 04000}, "7:777777"},
        {{5, 1, 3, 0}, "3:000005 (000005000001000003000000)"},
        {{0, 0, 8, 0}, "8:000000 (000000000000000010000000)"},
        {{0, 0, 0, 1}, "0:000000 (000000000000000000000001)"},
        {{0, 0, 0, 03777}, "0:000000 (000000000000000000003777)"},
    };
    for (const auto& c : cases) {
        char text[ACCESS_CLASS_STRING_SIZE];
        format_access_class(c.halves, text);
        EXPECT_STREQ(text, c.text);
    }
    // halves wider than 18 bits are cut to the buffer, never past it
    char guarded[ACCESS_CLASS_STRING_SIZE + 8];
    std::memset(guarded, '#', sizeof guarded);
    const uint32_t wide[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    format_access_class(wide, guarded);
    // The text fills the buffer up to its last byte, which holds the terminating NUL. The next
    // byte must still be the marker.
    EXPECT_EQ(std::strlen(guarded), static_cast<size_t>(ACCESS_CLASS_STRING_SIZE - 1));
    EXPECT_EQ(guarded[ACCESS_CLASS_STRING_SIZE], '#');
}

}  // namespace

#ifdef TQRESTORE_BIN
#include "e2e.h"

namespace {

// The map of a real run: headings, entry lines and conversion lines.
TEST(EndToEnd, MapOfARun) {
    using namespace fixture;
    ScratchDir scratch;
    EntrySpec a = text_segment(">udd>Proj", "a.txt", "alpha\n");
    // the dump's clock keeps coarser units: half a minute more stays in the minute
    a.dtm = JULY_4_1985_NOON + 30;
    a.dtu = FEB_29_2016_2359 + 30;
    // The extra name and the access entry are in the dump but not in the expected map, since the
    // default level prints neither.
    a.addnames = {"a"};
    a.acl = {{"*.*.*", 4, 0}};
    // Four characters go into a 36-bit word, so 9216 of them take 2304 words, which is 2.25
    // records and shows as 3.
    EntrySpec b = text_segment(">udd>Proj>sub", "b", std::string(9216, 'b'));
    EntrySpec c = text_segment(">udd>Proj", "c", "gamma\n");
    // The entry in the subdirectory stands between two of the parent directory, so the parent's
    // heading is expected twice.
    write_dump(scratch / "dump", {segment_record(a), segment_record(b), segment_record(c)});

    const std::string out = scratch / "out";
    const std::string entries_default =
        ">udd>Proj\n"
        " " + name32("a.txt") + "  1 SEG    4 Jul 85 12:00   29 Feb 16 23:59\n" +
        pad(19) + "Segment Type:    ascii\n" + pad(19) + "Conversion Type: 8bit\n" +
        pad(19) + "Loading Into:    " + out + "/a.txt\n"
        ">udd>Proj>sub\n"
        " " + name32("b") + "  3 SEG   ZERO   ZERO\n" +
        pad(19) + "Segment Type:    ascii\n" + pad(19) + "Conversion Type: 8bit\n" +
        pad(19) + "Loading Into:    " + out + "/sub/b\n"
        ">udd>Proj\n"
        " " + name32("c") + "  1 SEG   ZERO   ZERO\n" +
        pad(19) + "Segment Type:    ascii\n" + pad(19) + "Conversion Type: 8bit\n" +
        pad(19) + "Loading Into:    " + out + "/c\n";
    RunResult r = restore({scratch / "dump", ">udd>Proj", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, entries_default);
}

}  // namespace
#endif

namespace {

// Every field that comes from the input shows its control characters in
// octal, so that no field can add a line to the map; printable characters
// (040 to 0176, and those from 0200 on) pass unchanged.
TEST(NamesFromTheInput, ControlCharactersInEveryFieldAreOctal) {
    // The name is padded after it is rewritten: the three characters of the entry name become six,
    // and those six are filled up to 32 columns.
    MapCapture map(1, 0);
    Segment s(">udd>a\nb", "x\033y");
    s.add_name("n\r");
    std::snprintf(s.branch.author, sizeof s.branch.author, "A\tB.P.a");
    std::snprintf(s.branch.bitcount_author, sizeof s.branch.bitcount_author, "C\177.P.a");
    s.add_acl(MODE_R, 0, "D\001.P.*");
    display_branch_preamble(&s.preamble, &s.branch);
    display_conversion_info("out/x\033y", "ascii", "8bit");
    EXPECT_EQ(map.take(), ">udd>a\\012b\n"
                          " " + name32("x\\033y") + "  2 SEG    4 Jul 85 12:00   29 Feb 16 23:59\n"
                          "          n\\015\n" +
                          pad(37) + "Author:          A\\011B.P.a\n" +
                          pad(37) + "Bitcount Author: C\\177.P.a\n" + BITCOUNT_LINE +
                          pad(37) + "ACL:             r    D\\001.P.*\n" +
                          pad(19) + "Segment Type:    ascii\n" +
                          pad(19) + "Conversion Type: 8bit\n" +
                          pad(19) + "Loading Into:    out/x\\033y\n");

    // The directory is the same as above, control character included, so no heading is due. The
    // name takes the edges of what passes unchanged: blank, tilde, 0200 and 0377.
    Segment plain(">udd>a\nb", " ~\200\377");
    display_branch_preamble(&plain.preamble, &plain.branch);
    EXPECT_EQ(map.take(), " " + name32(" ~\200\377") + "  2 SEG    4 Jul 85 12:00   29 Feb 16 23:59\n" +
                              pad(37) + "Bitcount Author: \n" + BITCOUNT_LINE);
}

}  // namespace
