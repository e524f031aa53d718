// Which retrieval entry selects a backup entry: whole-name matching over the
// sorted list built from real control statements.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "optptr.h"
#include "parsctl.h"
#include "runprog.h"
#include "stub_hooks.h"

namespace {

// The sorted list of a control text; entries are told apart by new_path.
TQROPTS* list_of(const std::string& text) {
    // The file and its name are static so the storage behind the pointer handed to parsctl
    // outlives this call. Each call overwrites the same control file, which is read in full before
    // the next test writes it.
    static fixture::ScratchDir dir;
    static std::string name;
    name = dir / "ctl";
    fixture::write_file(name, text);
    char* names[] = {name.data()};
    testing::internal::CaptureStderr();
    TQROPTS* head = nullptr;
    try {
        head = parsctl(1, names, 0, nullptr, 0);
    } catch (const fixture::TqrExit&) {
    }
    // An exit from parsctl arrives as an exception and leaves head null. The captured messages
    // then fail the expectation below and show why the control text was refused.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    return head;
}

std::string selected_by(TQROPTS* list, const std::string& dname, const std::string& ename) {
    PREAMBLE pre;
    // std::string::copy writes no terminator, so the names end correctly only because the rest of
    // each field is zero. Stopping one short of the field size leaves its last byte alone.
    dname.copy(pre.dname, sizeof pre.dname - 1);
    ename.copy(pre.ename, sizeof pre.ename - 1);
    TQROPTS* o = get_options_ptr(&pre, list);
    return o == nullptr ? "none" : o->new_path;
}

struct Case {
    const char* dname;
    const char* ename;
    const char* expected;
};

void check(TQROPTS* list, const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(selected_by(list, c.dname, c.ename), c.expected) << c.dname << " " << c.ename;
}

TEST(GetOptionsPtr, FileOverDirectoryOverSubtree) {
    // The statements stand in the reverse of their precedence, so F wins for >a>b>x through the
    // sorting and not through the order written.
    TQROPTS* list = list_of(
        "subtree >a; new_path S;\n"
        "directory >a>b; new_path D;\n"
        "file >a>b>x; new_path F;\n");
    // Comparison is by whole names: >a>bc lies under >a but not in >a>b, and >ab is not under >a
    // at all. The directory >a itself, asked for as "a" in the root, is outside its own subtree.
    check(list, {{">a>b", "x", "F"},
                 {">a>b", "y", "D"},
                 {">a>b>c", "x", "S"},
                 {">a", "b", "S"},
                 {">a>bc", "x", "S"},
                 {">ab", "x", "none"},
                 {">", "a", "none"}});
}

TEST(GetOptionsPtr, FirstSubtreeWinsAndWholeNamesOnly) {
    // Entries of one kind keep their written order and the first that fits is taken. The subtree
    // >a therefore hides >a>b even for entries directly in >a>b, and AB is never selected.
    TQROPTS* list = list_of(
        "subtree >a; new_path A;\n"
        "subtree >a>b; new_path AB;\n"
        "subtree >x>b; new_path XB;\n");
    check(list, {{">a>b", "s", "A"},
                 {">a>b>c>d", "s", "A"},
                 {">x>b", "s", "XB"},
                 {">x>bc", "s", "none"},
                 {">x>b>c", "s", "XB"},
                 // A subtree is matched by the directory that holds an entry.
                 {">x", "b", "none"}});
}

TEST(GetOptionsPtr, DirectorySelectsNothingBelowIt) {
    TQROPTS* list = list_of("directory >a; new_path D;\n");
    check(list, {{">a", "x", "D"}, {">a>b", "x", "none"}, {">", "a", "none"}});
}

TEST(GetOptionsPtr, RootSubtreeSelectsEverything) {
    // The root's name is already the separator, so its entry x has the path >x, not >>x. The file
    // statement can match only if the join allows for this.
    TQROPTS* list = list_of("subtree >; new_path R;\nfile >x; new_path F;\n");
    check(list, {{">", "x", "F"}, {">", "y", "R"}, {">udd>Proj>deep", "z", "R"}});
}

TEST(GetOptionsPtr, FullPathOfRootAndEmptyNames) {
    TQROPTS* list = list_of("file >x; new_path X;\nfile >udd>P; new_path P;\n");
    // Names are compared as they stand. A trailing > on the directory is not dropped, so ">udd>"
    // with P does not become >udd>P.
    check(list, {{">", "x", "X"},
                 {">udd>P", "", "P"},     // an empty ename: dname is the full path
                 {">udd", "P", "P"},
                 {">udd>", "P", "none"}});
}

TEST(GetOptionsPtr, StarNamesSelectByTheLastName) {
    TQROPTS* list = list_of(
        "file >udd>Proj>*.pl1; new_path F;\n"
        "directory >udd>P*; new_path D;\n"
        "subtree >lib>**.src; new_path S;\n"
        "file >*.ec; new_path R;\n");
    // Stars stand only in the last name of each path; the names before it must match exactly. A
    // file or directory pattern also fixes the depth, while the subtree pattern may fit a
    // directory higher up, as >lib>src does for an entry in >lib>src>b>c.
    check(list, {{">udd>Proj", "x.pl1", "F"},
                 {">udd>Proj", "x.pl1.old", "D"},   // its directory's name fits P*
                 {">udd>Proj>sub", "x.pl1", "none"},
                 {">udd>Q", "x.pl1", "none"},
                 {">udd>Pr", "y", "D"},
                 {">udd>Pr>deeper", "y", "none"},   // a directory statement: directly in it only
                 {">lib>a.src", "z", "S"},
                 {">lib>src>b>c", "z", "S"},        // "**.src" matches "src" too
                 {">lib", "a.src", "S"},            // and the entries of that name themselves
                 {">lib", "x", "none"},
                 {">lib>srcx", "z", "none"},
                 {">", "start_up.ec", "R"},
                 {">udd", "start_up.ec", "none"}});
}

TEST(GetOptionsPtr, StarNamesMatchAdditionalNamesOnce) {
    TQROPTS* list = list_of("file >d>*.pl1; new_path F;\nsubtree >d; new_path S;\n");
    PREAMBLE pre;
    std::string(">d").copy(pre.dname, sizeof pre.dname - 1);
    std::string("x.old").copy(pre.ename, sizeof pre.ename - 1);
    EXPECT_TRUE(may_select_by_additional_name(&pre, list));
    // Without a branch only the primary name x.old is tried. It does not fit *.pl1, so the search
    // goes on to the subtree.
    EXPECT_STREQ(get_options_ptr(&pre, list)->new_path, "S");
    // Additional names lie in fixed-size slots. The zero fill terminates both copied names, and
    // the fitting one sits in the second slot so that looking at the first alone would fail.
    std::vector<char> names(2 * ADDNAME_SLOT_SIZE, '\0');
    std::string("y.src").copy(names.data(), ADDNAME_SLOT_SIZE - 1);
    std::string("x.pl1").copy(names.data() + ADDNAME_SLOT_SIZE, ADDNAME_SLOT_SIZE - 1);
    BRANCH_PREAMBLE branch;
    branch.naddnames = 2;
    branch.addnames = names.data();
    EXPECT_STREQ(get_options_ptr(&pre, list, &branch)->new_path, "F");
    // Both directory names are two characters long, so the new one covers the old one completely.
    // No statement reaches >e, so additional names could not change the outcome there.
    std::string(">e").copy(pre.dname, sizeof pre.dname - 1);
    EXPECT_FALSE(may_select_by_additional_name(&pre, list));
    // The vector owns the slots, so the branch gives up its pointer before either is destroyed.
    branch.addnames = nullptr;
}

TEST(GetOptionsPtr, OverlongDamagedPathMatchesNoShorterFile) {
    std::string path169 = ">" + std::string(168, 'd');
    TQROPTS* list = list_of("file " + path169 + "; new_path F;\n");
    PREAMBLE pre;
    // The directory is the first 160 characters of the listed path. With a > and the 12 characters
    // of the entry name the full path comes to 173, more than the 169 of the listed one, and must
    // not be cut down to fit it.
    std::string dname = path169.substr(0, 160);
    dname.copy(pre.dname, sizeof pre.dname - 1);
    std::string ename = std::string(8, 'd') + "more";
    ename.copy(pre.ename, sizeof pre.ename - 1);
    EXPECT_EQ(get_options_ptr(&pre, list), nullptr);
    // Unterminated fields are read to their size only.
    std::memset(pre.dname, 'q', sizeof pre.dname);
    std::memset(pre.ename, 'q', sizeof pre.ename);
    EXPECT_EQ(get_options_ptr(&pre, list), nullptr);
}

}  // namespace
