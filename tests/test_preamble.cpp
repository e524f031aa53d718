// Decoding preambles: header, branch, names, ACL and directory lists, built
// by the dump builder and read back field by field; damaged preambles.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dumpbuilder.h"
#include "preamble.h"
#include "runprog.h"
#include "tqbitio.h"

namespace {

using fixture::AclEntry;
using fixture::BitWriter;
using fixture::DirlistSpec;
using fixture::EntrySpec;
using fixture::LinkSpec;

// Preambles are built with the fixture's builder, damaged where a case asks for it, decoded from a
// bit file and compared field by field, along with the text the readers write to stderr.
// decode_entry runs get_preamble_min and then the branch reader; decode_dirlist runs it ahead of
// the directory list reader. In both, the PREAMBLE filled first is handed to the second reader.
// Decoded and DecodedDirlist own what that second reader allocates and free it when they go out of
// scope. Expected dates pass through the builder's clock conversion, so they need not equal the
// plain seconds put in.
uint32_t host_time(int64_t t) { return fixture::host_time_of_clock(fixture::multics_clock(t)); }

// A preamble lying in a temporary bit file, as the record reader leaves it.
class PreambleFile {
public:
    // The words are written out before the file is opened for reading. A failed open leaves file_
    // null, which the destructor checks for and decode_entry and decode_dirlist assert on.
    explicit PreambleFile(const BitWriter& words) {
        fixture::write_file(dir_ / "preamble", words.bytes());
        file_ = open_tqbit_file((dir_ / "preamble").c_str(), "rt");
    }
    ~PreambleFile() {
        if (file_) close_tqbit_file(file_);
    }
    tqbitiobuf* get() const { return file_; }

private:
    // The destructor body closes file_ before this member is destroyed, so the bit file is closed
    // while its directory still exists.
    fixture::ScratchDir dir_;
    tqbitiobuf* file_ = nullptr;
};

struct Decoded {
    PREAMBLE preamble;
    BRANCH_PREAMBLE branch;
    std::string err;
    // The name and ACL arrays stay in use after the bit file is closed, until this frees them.
    ~Decoded() { free_branch_preamble(&branch); }
};

// get_preamble_min, then get_branch_preamble, as the loader calls them.
void decode_entry(const BitWriter& words, Decoded& d) {
    // The bit file lives only for this call; the tests look at d after it is gone.
    PreambleFile f(words);
    // A failed ASSERT returns from the function, which gtest allows only where the return type is
    // void. That is why the result comes back through d.
    ASSERT_NE(f.get(), nullptr);
    // One capture spans both readers, so err holds the header's messages ahead of the branch's.
    testing::internal::CaptureStderr();
    // Both readers are expected to return 0 for damaged preambles too; damage shows in the
    // repaired fields and in err.
    EXPECT_EQ(get_preamble_min(f.get(), &d.preamble), 0);
    EXPECT_EQ(get_branch_preamble(f.get(), &d.branch, &d.preamble), 0);
    d.err = testing::internal::GetCapturedStderr();
}

std::vector<std::string> addnames_of(const char* addnames, uint32_t n) {
    std::vector<std::string> v;
    // With n == 0 addname_at is not called, so the null pointer of an entry without additional
    // names may be passed in.
    for (uint32_t i = 0; i < n; ++i) v.emplace_back(addname_at(addnames, i));
    return v;
}

// A segment with a distinct value in nearly every field, so that two fields read in each other's
// place do not compare equal. Tests change single members of it and rely on the rest.
EntrySpec full_segment() {
    EntrySpec s = fixture::text_segment(">udd>Proj>sub", "report.pl1", "x = 1;\n");
    s.addnames = {"rpt", "report"};
    // The modes are three-bit values: 5 is binary 101. The second number is a 16-bit extended mode
    // with unequal halves, so that swapped bytes show.
    s.acl = {{"Person.Proj.a", 5, 0xA5C3}, {"*.SysDaemon.*", 4, 0}, {"*.*.*", 0, 0xFFFF}};
    s.author = "Author.Proj.a";
    s.bitcount_author = "Setter.Other.m";
    s.dtu = 1000000000;
    s.dtm = 999000000;
    s.dtd = 1000003600;
    s.dtbm = 998000000;
    // Differs from dtd by an hour, to tell the header's date dumped from the branch's.
    s.header_dtd = 1000007200;
    s.switches_word = 1ULL << 35;  // safety
    // 63 is the largest value that fits in six bits, so a field read too narrow loses part of it.
    s.rings[0] = 1, s.rings[1] = 5, s.rings[2] = 63;
    s.uid[0] = 0123456, s.uid[1] = 0654321;
    // Half-word values: all 18 bits set, only the lowest, only the highest, and a mixed one. A
    // half read with the wrong shift or mask changes at least one of them.
    s.access_class[0] = 0777777, s.access_class[1] = 1, s.access_class[2] = 0400000, s.access_class[3] = 0123;
    s.cur_length = 0777;
    // The text has 7 characters of 9 bits each: 7 * 9 = 63.
    s.bitcnt = 63;
    return s;
}

TEST(GetPreambleMin, HeaderFields) {
    Decoded d;
    decode_entry(fixture::preamble_words(full_segment()), d);
    EXPECT_STREQ(d.preamble.dname, ">udd>Proj>sub");
    EXPECT_STREQ(d.preamble.ename, "report.pl1");
    EXPECT_EQ(d.preamble.bitcnt, 63u);
    EXPECT_EQ(d.preamble.record_type, RECORD_TYPE_SEGMENT);
    EXPECT_EQ(d.err, "");
}

TEST(GetPreambleMin, KeepsTheLow32BitsOfTheBitCountAndFullLengthNames) {
    EntrySpec s = full_segment();
    // Fills all 36 bits of the word. The top four must be dropped, leaving 0x12345678, not clamped
    // to the largest 32-bit value.
    s.bitcnt = (0xFLL << 32) | 0x12345678;
    // One '>' and 167 letters make 168 characters, the longest directory name; 32 is the limit for
    // an entry name. Names that fill their fields must still be terminated, or the string
    // comparisons below would run on.
    s.dname = ">" + std::string(167, 'd');
    s.ename = std::string(32, 'e');
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_EQ(d.preamble.bitcnt, 0x12345678u);
    EXPECT_EQ(std::string(d.preamble.dname), s.dname);
    EXPECT_EQ(std::string(d.preamble.ename), s.ename);
}

TEST(GetBranchPreamble, EveryFieldRoundTrips) {
    Decoded d;
    decode_entry(fixture::preamble_words(full_segment()), d);
    const BRANCH_PREAMBLE& b = d.branch;
    EXPECT_EQ(addnames_of(b.addnames, b.naddnames), (std::vector<std::string>{"rpt", "report"}));
    ASSERT_EQ(b.nacl, 3u);
    EXPECT_STREQ(b.acl[0].access_name, "Person.Proj.a");
    // The three mode bits lie at the top of the byte: mode 5 is stored as 0xA0, and 0xA0 >> 5
    // gives 5. The five bits below them must be zero.
    EXPECT_EQ(b.acl[0].mode[0] >> 5, 5);
    EXPECT_EQ(b.acl[0].mode[0] & 0x1F, 0);
    // The extended mode 0xA5C3 is split with its high byte first.
    EXPECT_EQ(b.acl[0].ext_mode[0], 0xA5);
    EXPECT_EQ(b.acl[0].ext_mode[1], 0xC3);
    EXPECT_STREQ(b.acl[1].access_name, "*.SysDaemon.*");
    EXPECT_EQ(b.acl[1].mode[0] >> 5, 4);
    EXPECT_STREQ(b.acl[2].access_name, "*.*.*");
    EXPECT_EQ(b.acl[2].mode[0], 0);
    EXPECT_EQ(b.acl[2].ext_mode[0], 0xFF);
    EXPECT_EQ(b.acl[2].ext_mode[1], 0xFF);
    EXPECT_STREQ(b.author, "Author.Proj.a");
    EXPECT_STREQ(b.bitcount_author, "Setter.Other.m");
    EXPECT_EQ(b.dtu, host_time(1000000000));
    EXPECT_EQ(b.dtm, host_time(999000000));
    EXPECT_EQ(b.dtd, host_time(1000003600));  // the branch's, not the header's
    EXPECT_EQ(b.dtbm, host_time(998000000));
    EXPECT_EQ(b.switches, SWITCH_SAFETY);
    EXPECT_EQ(b.rings[0], 1);
    EXPECT_EQ(b.rings[1], 5);
    EXPECT_EQ(b.rings[2], 63);
    EXPECT_EQ(b.uid[0], 0123456u);
    EXPECT_EQ(b.uid[1], 0654321u);
    EXPECT_EQ(b.access_class[0], 0777777u);
    EXPECT_EQ(b.access_class[1], 1u);
    EXPECT_EQ(b.access_class[2], 0400000u);
    EXPECT_EQ(b.access_class[3], 0123u);
    EXPECT_EQ(b.cur_length, 0777);
    EXPECT_EQ(d.err, "");
}

TEST(GetBranchPreamble, SwitchBits) {
    struct Case {
        // Counted from the left end of the 36-bit word, so bit 0 is 1 << 35 and bit 35 is 1 << 0.
        int bit;
        // Zero marks a bit that must not set any switch.
        int32_t value;
    } cases[] = {{0, SWITCH_SAFETY}, {1, SWITCH_GATE}, {2, SWITCH_SOOS}, {3, SWITCH_AUDIT},
                 {4, SWITCH_MULTICLASS}, {5, 0}, {6, 0}, {7, SWITCH_MDIR}, {8, 0}, {35, 0}};
    for (const Case& c : cases) {
        EntrySpec s = full_segment();
        s.switches_word = 1ULL << (35 - c.bit);
        Decoded d;
        decode_entry(fixture::preamble_words(s), d);
        EXPECT_EQ(d.branch.switches, c.value) << "bit " << c.bit;
    }
    EntrySpec s = full_segment();
    // With all 36 bits set, only the six known switches may come through; together they make 0x3F.
    s.switches_word = 0777777777777ULL;
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_EQ(d.branch.switches, 0x3F);
}

TEST(GetBranchPreamble, PrimaryNameOnlyAndNoAcl) {
    EntrySpec s = full_segment();
    s.addnames.clear();
    s.acl.clear();
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_EQ(d.branch.naddnames, 0u);
    // Without additional names the pointer is null, while the ACL array below exists even when
    // empty. Callers must go by the counts, not by the pointers.
    EXPECT_EQ(d.branch.addnames, nullptr);
    EXPECT_EQ(d.branch.nacl, 0u);
    EXPECT_NE(d.branch.acl, nullptr);  // allocated even for no entries
    EXPECT_EQ(d.err, "");
}

TEST(GetBranchPreamble, NamesLoseTrailingBlanksAndShowNulsAsMinus) {
    EntrySpec s = full_segment();
    // The explicit length is needed because a string built from the bare literal would end at the
    // first NUL.
    s.ename = std::string("a\0b", 3);
    // Each NUL inside a name becomes its own minus, so "x\0\0y" keeps its length and reads "x--y".
    s.addnames = {std::string("x\0\0y", 4), "padded   "};
    s.author = std::string("A\0", 2);
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_STREQ(d.preamble.ename, "a-b");
    EXPECT_EQ(addnames_of(d.branch.addnames, d.branch.naddnames), (std::vector<std::string>{"x--y", "padded"}));
    EXPECT_STREQ(d.branch.author, "A");  // a trailing NUL is cut like a blank
}

TEST(GetBranchPreamble, ZeroClocksAndClocksBefore1970GiveZero) {
    EntrySpec s = full_segment();
    s.dtu = 0;
    // One day before 1970. Kept in 32 unsigned bits, -86400 would read as 4294880896, a date far
    // in the future; the reader must give 0 instead.
    s.dtm = -86400;
    s.dtd = 0;
    s.dtbm = 1;
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_EQ(d.branch.dtu, 0u);
    EXPECT_EQ(d.branch.dtm, 0u);
    EXPECT_EQ(d.branch.dtd, 0u);
    EXPECT_EQ(d.branch.dtbm, host_time(1));
}

TEST(GetBranchPreamble, DirectoryRecordHasNoAuthorAndTenWordAclEntries) {
    EntrySpec s = full_segment();
    s.record_type = RECORD_TYPE_DIRECTORY;
    // Three entries are needed: a wrong entry size leaves the first one intact and shows from the
    // second on. Segment entries take eleven words, these ten.
    s.acl = {{"Person.Proj.*", 7, 0}, {"*.SysDaemon.*", 4, 0}, {"*.*.*", 1, 0}};
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_EQ(d.preamble.record_type, RECORD_TYPE_DIRECTORY);
    // The spec still names an author, but for a directory record the field must come out empty.
    EXPECT_STREQ(d.branch.author, "");
    EXPECT_STREQ(d.branch.bitcount_author, "Setter.Other.m");
    ASSERT_EQ(d.branch.nacl, 3u);
    const char* names[] = {"Person.Proj.*", "*.SysDaemon.*", "*.*.*"};
    const int modes[] = {7, 4, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(d.branch.acl[i].access_name, names[i]);
        EXPECT_EQ(d.branch.acl[i].mode[0] >> 5, modes[i]);
        // The OR is zero only if both extended mode bytes are zero.
        EXPECT_EQ(d.branch.acl[i].ext_mode[0] | d.branch.acl[i].ext_mode[1], 0);
    }
}

TEST(GetBranchPreamble, HighBitsOfTheNameCountAreNotPartOfIt) {
    EntrySpec s = full_segment();
    // The count is the low 15 bits and includes the primary name: 0x8003 & 0x7FFF is 3, which
    // leaves 2 additional names.
    s.name_count_override = 0x8000 | 3;
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_EQ(d.branch.naddnames, 2u);
    EXPECT_EQ(d.err, "");
}

TEST(GetBranchPreamble, ReadersMayBeCalledAgain) {
    // One open file serves all four calls and is not rewound between them, so each reader has to
    // find its own place in it.
    PreambleFile f(fixture::preamble_words(full_segment()));
    PREAMBLE p;
    BRANCH_PREAMBLE b1, b2;
    get_preamble_min(f.get(), &p);
    get_branch_preamble(f.get(), &b1, &p);
    get_preamble_min(f.get(), &p);
    get_branch_preamble(f.get(), &b2, &p);
    EXPECT_STREQ(p.ename, "report.pl1");
    EXPECT_EQ(b2.naddnames, b1.naddnames);
    EXPECT_EQ(b2.dtm, b1.dtm);
    EXPECT_STREQ(b2.acl[2].access_name, "*.*.*");
    // The first result is freed while the second is still held; each has to own its arrays.
    // Freeing also sets the pointers to null.
    free_branch_preamble(&b1);
    free_branch_preamble(&b2);
    EXPECT_EQ(b1.addnames, nullptr);
    EXPECT_EQ(b1.acl, nullptr);
}

// Damaged preambles: counts and pointers are kept to the preamble's words,
// lengths to the fields, and each repair is reported.
TEST(DamagedPreamble, HeaderLengthsAreCut) {
    EntrySpec s = full_segment();
    // 200 characters, more than the 168 that may be kept, so the cut name is full of real text.
    s.dname = ">" + std::string(199, 'd');
    s.dlen_override = 0777777;
    // The field holds 32 characters. The cut length takes in the whole field, and the trailing
    // blanks then go as usual, which leaves "report.pl1".
    s.elen_override = 40;
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_EQ(std::string(d.preamble.dname), s.dname.substr(0, 168));
    EXPECT_STREQ(d.preamble.ename, "report.pl1");
    // Both cuts share one message, and it names the entry by the lengths already cut.
    EXPECT_EQ(d.err, "Damaged preamble of " + s.dname.substr(0, 168) +
                         ">report.pl1: directory name length 262143 cut to 168, entry name length 40 cut to 32.\n");
}

TEST(DamagedPreamble, ZeroNameCountGivesNoAdditionalNames) {
    EntrySpec s = full_segment();
    // Only a bit outside the count is set, so the count itself is 0. Taking one off for the
    // primary name would wrap around in unsigned arithmetic; reading 0 as 1 gives 0 additional
    // names.
    s.name_count_override = 0x8000;
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    EXPECT_EQ(d.branch.naddnames, 0u);
    EXPECT_EQ(d.branch.addnames, nullptr);
    EXPECT_EQ(d.err, "Damaged preamble of >udd>Proj>sub>report.pl1: name count 0 read as 1.\n");
}

TEST(DamagedPreamble, CountsAndPointersAreKeptInsideThePreamble) {
    // The builder's layout: branch at 128, names at 148 (3 entries), ACL at
    // 175 (3 entries of 11 words), 208 words in all.
    struct Case {
        const char* what;
        // A plain function pointer; the lambdas in the table capture nothing and so convert to it.
        void (*damage)(EntrySpec&);
        // What fits decides the counts. From word 175, (208 - 175) / 11 = 3 ACL entries fit. Name
        // entries take 9 words; after the primary name at 148, (208 - 157) / 9 = 5 more fit,
        // although only two were written.
        uint32_t naddnames, nacl;
        const char* err;
    } cases[] = {
        {"huge ACL count", [](EntrySpec& s) { s.aclc_override = 0777777; }, 2, 3,
         "Damaged preamble of >udd>Proj>sub>report.pl1: 262143 ACL entries do not fit in the preamble; 3 kept.\n"},
        {"ACL past the end", [](EntrySpec& s) { s.aclp_override = 0777000; }, 2, 0,
         "Damaged preamble of >udd>Proj>sub>report.pl1: 3 ACL entries do not fit in the preamble; 0 kept.\n"},
        {"huge name count", [](EntrySpec& s) { s.name_count_override = 0x7FFF; }, 5, 3,
         "Damaged preamble of >udd>Proj>sub>report.pl1: 32766 additional names do not fit in the preamble; 5 kept.\n"},
        {"names past the end", [](EntrySpec& s) { s.namerp_override = 0777777; }, 0, 3,
         "Damaged preamble of >udd>Proj>sub>report.pl1: 2 additional names do not fit in the preamble; 0 kept.\n"},
        {"branch past the end", [](EntrySpec& s) { s.bp_override = 200; }, 0, 3,
         "Damaged preamble of >udd>Proj>sub>report.pl1: branch outside the preamble.\n"},
    };
    // In the last case word 200 is itself inside the 208 words, but the 8 words from there to the
    // end do not hold a branch. The names are lost with it, as their pointer lies in the branch;
    // the ACL is still found.
    for (const Case& c : cases) {
        EntrySpec s = full_segment();
        c.damage(s);
        Decoded d;
        decode_entry(fixture::preamble_words(s), d);
        EXPECT_EQ(d.branch.naddnames, c.naddnames) << c.what;
        EXPECT_EQ(d.branch.nacl, c.nacl) << c.what;
        // The whole text is compared, so a case also fails when its one damage sets off a second
        // message.
        EXPECT_EQ(d.err, c.err) << c.what;
        // With the huge count, additional names 3 to 5 are made of ACL words from 175 on. Their
        // text is arbitrary, so only the length is checked.
        for (uint32_t i = 0; i < d.branch.naddnames; ++i)
            EXPECT_LE(std::strlen(addname_at(d.branch.addnames, i)), 32u) << c.what;
        EXPECT_NE(d.branch.acl, nullptr) << c.what;
    }
}

TEST(DamagedPreamble, BranchOutsideKeepsTheHeaderDateDumped) {
    EntrySpec s = full_segment();
    s.bp_override = 0777777;
    Decoded d;
    decode_entry(fixture::preamble_words(s), d);
    // The branch's date normally wins. When the branch cannot be read, the header's is kept
    // instead of 0, while dtm, which has no such substitute, becomes 0.
    EXPECT_EQ(d.branch.dtd, host_time(s.header_dtd));
    EXPECT_EQ(d.branch.dtm, 0u);
    // The author is found without the branch.
    EXPECT_STREQ(d.branch.author, "Author.Proj.a");
}

TEST(DamagedPreamble, ShorterThanItsHeader) {
    BitWriter full = fixture::preamble_words(full_segment());
    BitWriter cut;
    // Copies the first ten words bit by bit, highest bit of each byte first, because a 36-bit word
    // ends in the middle of a byte.
    for (size_t i = 0; i < 10 * 36; ++i) cut.bits((full.data()[i / 8] >> (7 - i % 8)) & 1u, 1);
    Decoded d;
    decode_entry(cut, d);
    EXPECT_STREQ(d.preamble.dname, "");
    EXPECT_STREQ(d.preamble.ename, "");
    EXPECT_EQ(d.preamble.record_type, 0);
    EXPECT_EQ(d.preamble.bitcnt, 0u);
    EXPECT_STREQ(d.branch.author, "");
    EXPECT_EQ(d.branch.nacl, 0u);
    EXPECT_EQ(d.branch.naddnames, 0u);
    // Both names are empty, so only the '>' between them is left in the messages. The branch
    // reader adds its own message because it meets the same short preamble.
    EXPECT_EQ(d.err,
              "Damaged preamble of >: 10 words are shorter than the 128-word header.\n"
              "Damaged preamble of >: branch outside the preamble.\n");
}

TEST(DamagedPreamble, EmptyPreambleFile) {
    Decoded d;
    // A file without a single word must still decode with status 0 and leave empty, terminated
    // names.
    decode_entry(BitWriter(), d);
    EXPECT_EQ(d.preamble.record_type, 0);
    EXPECT_STREQ(d.preamble.dname, "");
}

// Directory lists.
struct DecodedDirlist {
    PREAMBLE preamble;
    DIRLIST_PREAMBLE dirlist;
    std::string err;
    // Frees the links along with their additional names, which the tests read after the bit file
    // is closed.
    ~DecodedDirlist() { free_dirlist_preamble(&dirlist); }
};

void decode_dirlist(const BitWriter& words, DecodedDirlist& d) {
    PreambleFile f(words);
    ASSERT_NE(f.get(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_preamble_min(f.get(), &d.preamble), 0);
    // Runs after get_preamble_min, whose PREAMBLE it is given; messages therefore begin with the
    // directory name, followed by '>' and an empty entry name.
    EXPECT_EQ(get_dirlist_preamble(f.get(), &d.dirlist, &d.preamble), 0);
    d.err = testing::internal::GetCapturedStderr();
}

DirlistSpec two_links() {
    DirlistSpec s;
    s.dname = ">udd>Proj>links";
    s.header_dtd = 1100000000;
    // The first link has additional names and both dates. The second has no additional names, a
    // zero dtu and a target of 10 + 158 = 168 characters, the longest that is kept.
    s.links = {LinkSpec{"lib", {"library", "l"}, 1000000000, 1000000500, ">system_library_standard"},
               LinkSpec{"home", {}, 0, 1050000000, ">udd>Proj>" + std::string(158, 'z')}};
    return s;
}

TEST(GetDirlistPreamble, LinksRoundTrip) {
    DecodedDirlist d;
    decode_dirlist(fixture::dirlist_preamble_words(two_links()), d);
    EXPECT_EQ(d.preamble.record_type, RECORD_TYPE_DIRLIST);
    EXPECT_STREQ(d.preamble.dname, ">udd>Proj>links");
    ASSERT_EQ(d.dirlist.nlinks, 2u);
    const LINK& a = d.dirlist.links[0];
    EXPECT_STREQ(a.ename, "lib");
    EXPECT_EQ(addnames_of(a.addnames, a.naddnames), (std::vector<std::string>{"library", "l"}));
    EXPECT_EQ(a.dtu, host_time(1000000000));
    EXPECT_EQ(a.dtm, host_time(1000000500));
    // Links have no date dumped of their own in the spec; both get the one from the header.
    EXPECT_EQ(a.dtd, host_time(1100000000));
    EXPECT_STREQ(a.target, ">system_library_standard");
    const LINK& b = d.dirlist.links[1];
    EXPECT_STREQ(b.ename, "home");
    EXPECT_EQ(b.naddnames, 0u);
    EXPECT_EQ(b.addnames, nullptr);
    EXPECT_EQ(b.dtu, 0u);
    EXPECT_EQ(b.dtd, host_time(1100000000));
    EXPECT_EQ(std::string(b.target), ">udd>Proj>" + std::string(158, 'z'));
    EXPECT_EQ(d.err, "");
}

TEST(GetDirlistPreamble, NoLinks) {
    DirlistSpec s = two_links();
    s.links.clear();
    DecodedDirlist d;
    decode_dirlist(fixture::dirlist_preamble_words(s), d);
    EXPECT_EQ(d.dirlist.nlinks, 0u);
    // Unlike the ACL array, the link array is null when there are no entries.
    EXPECT_EQ(d.dirlist.links, nullptr);
}

// Sets 18 bits of a preamble word.
void put_half(BitWriter& w, size_t word, bool upper, uint64_t value) { w.put_at(word * 36 + (upper ? 0 : 18), value, 18); }

TEST(DamagedPreamble, HugeLinkCountIsKeptToTheEntriesThatFit) {
    // 286 words: at most 15 ten-word entries from word 128.
    BitWriter w = fixture::dirlist_preamble_words(two_links());
    // The lower half of word 67 holds the number of links; 0777777 is 262143.
    put_half(w, 67, false, 0777777);
    DecodedDirlist d;
    decode_dirlist(w, d);
    // (286 - 128) / 10 = 15 whole entries, with 8 words left over.
    EXPECT_EQ(d.dirlist.nlinks, 15u);
    // rfind from position 0 tests for a prefix. Entries 3 to 15 are made of target and name words,
    // and the messages about their pointers may follow.
    EXPECT_EQ(d.err.rfind("Damaged preamble of >udd>Proj>links>: 262143 links do not fit in the preamble; 15 kept.\n", 0), 0u)
        << d.err;
    EXPECT_STREQ(d.dirlist.links[0].target, ">system_library_standard");
    // The made-up entries may hold anything, but their strings must stay within the field lengths.
    for (uint32_t i = 0; i < d.dirlist.nlinks; ++i) {
        EXPECT_LE(std::strlen(d.dirlist.links[i].target), 168u);
        EXPECT_LE(std::strlen(d.dirlist.links[i].ename), 32u);
    }
}

TEST(DamagedPreamble, LinksSharingANameListShareItsRoom) {
    // 286 words hold at most 31 name entries; from word 128 a list has room
    // for the primary name and 16 more.
    BitWriter w = fixture::dirlist_preamble_words(two_links());
    // Both links are pointed at the same list, with a count of 32767, so each claims 32766
    // additional names.
    for (size_t entry : {128u, 138u}) {
        put_half(w, entry + 8, false, 128);
        put_half(w, entry + 9, false, 0x7FFF);
    }
    DecodedDirlist d;
    decode_dirlist(w, d);
    ASSERT_EQ(d.dirlist.nlinks, 2u);
    // From word 128, 158 / 9 = 17 name entries fit, the primary name and 16 more. The preamble as
    // a whole can hold 286 / 9 = 31, so after the first link's 16 only 15 remain for the second.
    // Without that shared limit, links pointing at one list could multiply the names beyond the
    // preamble's size.
    EXPECT_EQ(d.dirlist.links[0].naddnames, 16u);
    EXPECT_EQ(d.dirlist.links[1].naddnames, 15u);
    // The limit of each list is reported for both links before the shared limit, which counts
    // links from 1.
    EXPECT_EQ(d.err,
              "Damaged preamble of >udd>Proj>links>: 32766 additional names do not fit in the preamble; 16 kept.\n"
              "Damaged preamble of >udd>Proj>links>: 32766 additional names do not fit in the preamble; 16 kept.\n"
              "Damaged preamble of >udd>Proj>links>: 16 additional names of link 2 do not fit in the preamble; 15 kept.\n");
}

TEST(DamagedPreamble, DirectoryListPointersAreKeptInside) {
    // Builder layout: link entries at 128 and 138, then for each link a
    // 51-word target area and its name list.
    struct Case {
        const char* what;
        // Index of the 36-bit word to damage; upper picks its first 18 bits, otherwise the last 18
        // are replaced by value.
        size_t word;
        bool upper;
        uint64_t value;
        uint32_t nlinks;
        // A name pointer past the end costs the additional names and the primary name, hence two
        // messages in that case.
        const char* err;
    } cases[] = {
        {"links past the end", 66, true, 0777000, 0,
         "Damaged preamble of >udd>Proj>links>: 2 links do not fit in the preamble; 0 kept.\n"},
        {"target past the end", 128 + 8, true, 0777777, 2,
         "Damaged preamble of >udd>Proj>links>: link target outside the preamble.\n"},
        {"names past the end", 128 + 8, false, 0777777, 2,
         "Damaged preamble of >udd>Proj>links>: 2 additional names do not fit in the preamble; 0 kept.\n"
         "Damaged preamble of >udd>Proj>links>: link name outside the preamble.\n"},
        {"zero name count", 128 + 9, false, 0, 2,
         "Damaged preamble of >udd>Proj>links>: name count 0 read as 1.\n"},
    };
    for (const Case& c : cases) {
        BitWriter w = fixture::dirlist_preamble_words(two_links());
        put_half(w, c.word, c.upper, c.value);
        DecodedDirlist d;
        decode_dirlist(w, d);
        EXPECT_EQ(d.dirlist.nlinks, c.nlinks) << c.what;
        EXPECT_EQ(d.err, c.err) << c.what;
        // Without links there is no array to look into. Otherwise the damage to the first link
        // must leave the second alone, and the first has a name array exactly when it has
        // additional names.
        if (d.dirlist.nlinks == 2) {
            EXPECT_STREQ(d.dirlist.links[1].ename, "home") << c.what;
            EXPECT_EQ(d.dirlist.links[0].naddnames == 0, d.dirlist.links[0].addnames == nullptr) << c.what;
        }
    }
}

// Random damage to the words that hold lengths, counts and pointers, and to
// random words anywhere: every result stays inside its buffers.
TEST(DamagedPreamble, RandomDamageStaysInsideTheBuffers) {
    // The fixed seed repeats the same damage from run to run, so a failing round can be repeated.
    std::mt19937 rng(1985);
    const BitWriter originals[] = {fixture::preamble_words(full_segment()),
                                   fixture::dirlist_preamble_words(two_links())};
    // Words 66 and 67 place and count the links; words 8 and 9 of the link entries at 128 and 138
    // hold their pointers and name counts. Random picks alone would seldom hit these.
    const size_t key_words[] = {0, 43, 53, 64, 66, 67, 68, 69, 128 + 8, 128 + 9, 128 + 17, 128 + 18, 138 + 8, 138 + 9};
    for (int round = 0; round < 300; ++round) {
        BitWriter w = originals[round % 2];
        const size_t n_words = w.word_length();
        for (int k = 0; k < 4; ++k) {
            // About half of the hits go to the key words, the others to any word of the preamble.
            const size_t word = rng() % 2 ? key_words[rng() % std::size(key_words)] : rng() % n_words;
            // Shifting a 32-bit number left by 4 makes a 36-bit word, and the second number fills
            // its low bits.
            w.put_word_at(word, (static_cast<uint64_t>(rng()) << 4) ^ rng());
        }
        if (round % 3 == 0) {  // and cut the preamble short
            BitWriter cut;
            // Whole words are kept, from none up to one less than all, so the empty preamble can
            // occur too.
            const size_t keep = (rng() % n_words) * 36;
            for (size_t i = 0; i < keep; ++i) cut.bits((w.data()[i / 8] >> (7 - i % 8)) & 1u, 1);
            w = cut;
        }
        // The same words are read as an entry here and as a directory list below, whichever they
        // were built as.
        Decoded d;
        decode_entry(w, d);
        EXPECT_LE(std::strlen(d.preamble.dname), 168u);
        EXPECT_LE(std::strlen(d.preamble.ename), 32u);
        EXPECT_LE(std::strlen(d.branch.author), 32u);
        EXPECT_LE(std::strlen(d.branch.bitcount_author), 32u);
        // A name entry takes nine words, so more names than this cannot lie in the file.
        // word_length() is that of the cut preamble.
        EXPECT_LE(d.branch.naddnames, w.word_length() / 9);
        // Ten words is the smaller of the two ACL entry sizes, so the limit holds whichever record
        // type the damage leaves.
        EXPECT_LE(d.branch.nacl, w.word_length() / 10 + 1);
        for (uint32_t i = 0; i < d.branch.naddnames; ++i) EXPECT_LE(std::strlen(addname_at(d.branch.addnames, i)), 32u);
        for (uint32_t i = 0; i < d.branch.nacl; ++i) EXPECT_LE(std::strlen(d.branch.acl[i].access_name), 32u);

        DecodedDirlist l;
        decode_dirlist(w, l);
        EXPECT_LE(l.dirlist.nlinks, w.word_length() / 10);
        for (uint32_t i = 0; i < l.dirlist.nlinks; ++i) {
            const LINK& link = l.dirlist.links[i];
            EXPECT_LE(std::strlen(link.ename), 32u);
            EXPECT_LE(std::strlen(link.target), 168u);
            for (uint32_t j = 0; j < link.naddnames; ++j) EXPECT_LE(std::strlen(addname_at(link.addnames, j)), 32u);
        }
    }
}

}  // namespace
