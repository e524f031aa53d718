// Host paths: name styles, numbered alternatives, directory creation, and
// names from a dump that must never lead a write out of the target tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cvpath.h"
#include "runprog.h"
#include "tqropts.h"

namespace {

using fixture::list_tree;
using fixture::ScratchDir;
using fixture::write_file;

// Converts in place, as tack_on_chars works on the caller's buffer, which therefore needs room for
// the suffix as well. A null type is allowed and selects the default style.
std::string styled(const char* type, const std::string& name, const std::string& suffix) {
    char buf[HOST_PATH_SIZE];
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    tack_on_chars(buf, suffix.c_str(), type);
    return buf;
}

// Runs a block with the current directory set to dir.
class InDirectory {
public:
    // A relative path remembered as made would mean another place after chdir, so the memory is
    // cleared on entry and again on exit. Without that, a test could be told that a directory
    // exists when it was made under the previous current directory.
    explicit InDirectory(const std::string& dir) {
        char buf[4096];
        saved_ = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
        // The directories reached are known relative to the run's directory.
        forget_made_directories();
    }
    // The old directory comes back however the block ends, also when an assertion returns early.
    // Declared after a ScratchDir, this object is destroyed first, so the run has left the
    // directory before the scratch object goes.
    ~InDirectory() {
        (void)!chdir(saved_.c_str());
        forget_made_directories();
    }

private:
    std::string saved_;
};

// Builds the control record the path routines read. An empty new_path means paths relative to the
// current directory, and reload is either "flat" or the default, whose spelling is used as it
// stands here.
TQROPTS entry(const char* path_type, const char* path, const std::string& new_path, const char* reload = "heirarchical") {
    TQROPTS opts;
    opts.path_type = path_type;
    std::snprintf(opts.path, sizeof opts.path, "%s", path);
    std::snprintf(opts.new_path, sizeof opts.new_path, "%s", new_path.c_str());
    opts.reload = reload;
    return opts;
}

struct Made {
    int status;
    std::string path;
    std::string err;
};

Made make(const std::string& dname, const std::string& ename, const TQROPTS& opts, const char* type = "SysV",
          const char* add_chars = "") {
    char out[HOST_PATH_SIZE];
    // The buffer starts full of x without a terminator, so a call that fails without setting its
    // output cannot pass for one that returned an empty path.
    std::memset(out, 'x', sizeof out);
    testing::internal::CaptureStderr();
    int status = make_new_path(dname.c_str(), ename.c_str(), &opts, add_chars, type, out);
    std::string err = testing::internal::GetCapturedStderr();
    return {status, out, err};
}

struct StyleCase {
    const char* type;
    const char* name;
    const char* suffix;
    const char* expected;
};

TEST(NameStyles, ConversionsWithAndWithoutSuffix) {
    // With a suffix, SysV cuts the name so that the whole fits 14 characters: 12 + "#1", or 11 +
    // "#10". Without one it keeps the full name. MSDOS cuts to 8 and 3, with the suffix inside the
    // 8, as in VERYLO#1.PL1. CMS does the same with the first part, and BSD only appends.
    const StyleCase cases[] = {
        {"BSD", "x.pl1", "", "x.pl1"},
        {"BSD", "x.pl1", "1", "x.pl1#1"},
        {"BSD", "x.pl1", "2", "x.pl1#2"},
        {"BSD", "x.pl1", "A", "x.pl1#A"},
        {"BSD", "x.pl1", "B1", "x.pl1#B1"},
        {"BSD", "it's \"q\"", "", "it-s -q-"},
        {"BSD", "a_very_long_name_of_thirty_two__", "A999", "a_very_long_name_of_thirty_two__#A999"},
        {"SysV", "a_long_segment_name", "", "a_long_segment_name"},
        {"SysV", "a_long_segment_name", "1", "a_long_segme#1"},
        {"SysV", "a_long_segment_name", "10", "a_long_segm#10"},
        {"SysV", "a_long_segment_name", "A1", "a_long_segm#A1"},
        {"SysV", "twenty_characters_xx", "", "twenty_characters_xx"},
        {"SysV", "x.pl1", "A", "x.pl1#A"},
        {"SysV", "it's", "", "it-s"},
        {"MSDOS", "verylongname.pl1", "", "VERYLONG.PL1"},
        {"MSDOS", "verylongname.pl1", "1", "VERYLO#1.PL1"},
        {"MSDOS", "VERYLONG.PL1", "1", "VERYLO#1.PL1"},
        {"MSDOS", ".profile", "", "-.PRO"},
        {"MSDOS", ".profile", "1", "-#1.PRO"},
        {"MSDOS", "a:b", "", "A-B"},
        {"MSDOS", "a\"b", "", "A-B"},
        {"MSDOS", "a.b.c", "", "A.B"},
        {"MSDOS", "README", "", "README"},
        {"MSDOS", "ab", "12", "AB#12"},
        {"CMS", "data.records", "", "DATA.RECORDS"},
        {"CMS", "data.records", "1", "DATA#1.RECORDS"},
        {"CMS", "a.b.c", "", "A.B"},
        {"CMS", ".profile", "", ".PROFILE"},
        {"CMS", "a:b", "", "A:B"},
        {"CMS", "abcdefghij", "123", "ABCD#123"},
    };
    // Each expected name is also fed back without a suffix. VERYLO#1.PL1 has to survive that,
    // since its "#1" is by then an ordinary part of the name.
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name + " #" + c.suffix);
        EXPECT_EQ(styled(c.type, c.name, c.suffix), c.expected);
        // converting again changes nothing
        EXPECT_EQ(styled(c.type, c.expected, ""), c.expected);
    }
}

TEST(NameStyles, TheFourEntryPointsAgreeWithTackOnChars) {
    char out[HOST_PATH_SIZE];
    // These functions take the name, the output and then the suffix, while tack_on_chars changes
    // its first argument and takes the suffix second.
    make_sysv_name("a_long_segment_name", out, "1");
    EXPECT_STREQ(out, "a_long_segme#1");
    make_bsd_name("x.pl1", out, "A");
    EXPECT_STREQ(out, "x.pl1#A");
    make_msdos_name("verylongname.pl1", out, "");
    EXPECT_STREQ(out, "VERYLONG.PL1");
    make_cms_name("data.records", out, "1");
    EXPECT_STREQ(out, "DATA#1.RECORDS");
    // a record with empty fields has no style: the default one
    EXPECT_EQ(styled(nullptr, "it's", "1"), "it-s#1");
}

TEST(NameStyles, ChangeNamesKeepsTheLeadingRunAndConvertsEveryName) {
    // Here whole paths are converted, name by name, and the suffix column is unused. Slashes stay
    // as they are, doubled and trailing ones included, and a leading "./" or "../" is not treated
    // as a name. BSD leaves quotes in a path alone, though it replaces them in a single name.
    const StyleCase cases[] = {
        {"MSDOS", "/home/me/verylongname.pl1", "", "/HOME/ME/VERYLONG.PL1"},
        {"CMS", "../a.b.c/.profile", "", "../A.B/.PROFILE"},
        {"CMS", "./.x/y", "", "./.X/Y"},
        {"SysV", "/it's/a\"b", "", "/it-s/a-b"},
        {"BSD", "/it's/a\"b", "", "/it's/a\"b"},
        {"SysV", "a//b/", "", "a//b/"},
        {"MSDOS", "/", "", "/"},
        {"MSDOS", "", "", ""},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        char out[HOST_PATH_SIZE];
        change_names(c.name, c.type, out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(PathPieces, DirectoryEntrynameAndJoining) {
    struct {
        const char* path;
        const char* dir;
        const char* entry;
    } cases[] = {
        {"/x", "/", "x"}, {"x", "", "x"}, {"/a/x", "/a", "x"}, {"a/b/x.pl1", "a/b", "x.pl1"}, {"", "", ""},
    };
    // The slash between the two parts belongs to neither, except at the root: "/x" gives the
    // directory "/", because an empty one would mean the current directory.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char dir[HOST_PATH_SIZE], entry[HOST_PATH_SIZE];
        get_directory(c.path, dir);
        get_entryname(c.path, entry);
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(entry, c.entry);
    }
    struct {
        const char* dir;
        const char* result;
    } joins[] = {{"", "x"}, {"/", "/x"}, {"a", "a/x"}, {"a/", "a/x"}};
    // A slash is added only where one is needed. An empty directory gets none, or "x" would turn
    // into a path from the root, and "/" and "a/" already end in one.
    for (const auto& j : joins) {
        char dir[HOST_PATH_SIZE];
        std::snprintf(dir, sizeof dir, "%s", j.dir);
        add_entryname(dir, "x");
        EXPECT_STREQ(dir, j.result);
    }
}

TEST(MakeNewPath, SubtreeFlatAndRelativeExamples) {
    ScratchDir scratch;
    std::string p = scratch / "p";

    TQROPTS subtree = entry("subtree", ">udd>Proj", p);
    // The part of the Multics path below the entry's own path is what carries over: >udd>Proj is
    // replaced by p, and src>lib becomes two directory levels.
    Made m = make(">udd>Proj>src>lib", "x.pl1", subtree);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.path, p + "/src/lib/x.pl1");
    EXPECT_EQ(m.err, "");
    // missing levels are created, outermost first, and nothing else
    EXPECT_EQ(list_tree(scratch.path()), (std::vector<std::string>{"p/", "p/src/", "p/src/lib/"}));
    // all there: nothing more is created
    EXPECT_EQ(make(">udd>Proj>src>lib", "x.pl1", subtree).path, p + "/src/lib/x.pl1");
    // Still three entries, all directories. make_new_path makes the levels above the file but not
    // the file itself, which is left to the caller.
    EXPECT_EQ(list_tree(scratch.path()).size(), 3u);

    TQROPTS flat = entry("subtree", ">udd>Proj", p, "flat");
    // A flat reload drops src and lib and keeps only the entry name, so segments of different
    // directories compete for the same host name.
    EXPECT_EQ(make(">udd>Proj>src>lib", "x.pl1", flat).path, p + "/x.pl1");
    // the same name from another directory gets an alternative
    write_file(p + "/x.pl1", "");
    EXPECT_EQ(make(">udd>Proj>doc", "x.pl1", flat).path, p + "/x.pl1#1");

    {
        InDirectory here(scratch.path());
        TQROPTS relative = entry("subtree", ">udd>Proj", "");
        EXPECT_EQ(make(">udd>Proj>src>lib", "y.pl1", relative).path, "src/lib/y.pl1");
        // An entry directly in the subtree's top directory has no levels left, so the result is
        // the bare name without a leading slash.
        EXPECT_EQ(make(">udd>Proj", "y.pl1", relative).path, "y.pl1");
        EXPECT_EQ(make(">udd>Proj>q", "z", entry("subtree", ">udd>Proj", "", "flat")).path, "z");
    }
    // The relative calls returned paths without the scratch directory in them; this shows that
    // src/lib was made under the current directory of that block.
    EXPECT_TRUE(fixture::file_exists(scratch / "src/lib/"));
}

TEST(MakeNewPath, EntryKindsAndMulticsNames) {
    ScratchDir scratch;
    std::string t = scratch / "t";
    mkdir(t.c_str(), 0777);

    // A slash inside an entry name becomes "-", or c/d would add a directory level. For a file
    // entry, new_path is the complete host name and the entry name plays no part. Several cases
    // expect t/x without a number, which works because no case writes the file it was given.
    struct {
        TQROPTS opts;
        const char* dname;
        const char* ename;
        std::string expected;
    } cases[] = {
        {entry("subtree", ">", t), ">a>b", "x", t + "/a/b/x"},
        {entry("subtree", ">", t), ">", "x", t + "/x"},
        {entry("directory", ">a>b", t), ">a>b", "x", t + "/x"},
        {entry("subtree", ">a", t), ">a>b", "c/d", t + "/b/c-d"},
        {entry("file", ">a>b>x", t + "/exact.name"), ">a>b", "x", t + "/exact.name"},
        // the tools' defaults record: empty path, dname relative or empty
        {entry("subtree", "", t), "", "comp", t + "/comp"},
        {entry("subtree", "", t), "inner.archive", "comp", t + "/inner.archive/comp"},
        {entry("subtree", "", t), ">m>box", "0001.MSG", t + "/m/box/0001.MSG"},
        {entry("subtree", ">a", t + "/"), ">a", "x", t + "/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dname) + " " + c.ename);
        Made m = make(c.dname, c.ename, c.opts);
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.path, c.expected);
        EXPECT_EQ(m.err, "");
    }

    // a record with empty fields (an unpacker given no entry) still works
    InDirectory here(t);
    char out[HOST_PATH_SIZE];
    // A null record and a null type are accepted, and the entry name alone is the result.
    EXPECT_EQ(make_new_path("", "loose", nullptr, "", nullptr, out), 0);
    EXPECT_STREQ(out, "loose");
}

TEST(MakeNewPath, TakenNamesGetNumberedAlternatives) {
    ScratchDir scratch;
    std::string t = scratch.path();
    // relative, since the style applies to the names of new_path too
    InDirectory here(t);
    TQROPTS subtree = entry("subtree", ">a", "");

    // The cases run in order and build on each other, since files made for one stay for the next:
    // x.pl1 sends the first to #1, and x.pl1#1 then sends the second to #2. Given add_chars, the
    // number follows them, so y.pl1#A leads to y.pl1#A1. What counts as taken is the converted
    // name, such as VERYLONG.PL1.
    struct {
        const char* type;
        const char* ename;
        const char* add_chars;
        const char* taken;  // created before the call
        const char* expected;
    } cases[] = {
        {"BSD", "x.pl1", "", "x.pl1", "x.pl1#1"},
        {"BSD", "x.pl1", "", "x.pl1#1", "x.pl1#2"},
        {"BSD", "y.pl1", "A", nullptr, "y.pl1#A"},
        {"BSD", "y.pl1", "A", "y.pl1#A", "y.pl1#A1"},
        {"SysV", "a_long_segment_name", "", nullptr, "a_long_segment_name"},
        {"SysV", "a_long_segment_name", "", "a_long_segment_name", "a_long_segme#1"},
        {"MSDOS", "verylongname.pl1", "", "VERYLONG.PL1", "VERYLO#1.PL1"},
        {"CMS", "data.records", "", "DATA.RECORDS", "DATA#1.RECORDS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.ename);
        if (c.taken) write_file(c.taken, "old");
        Made m = make(">a", c.ename, subtree, c.type, c.add_chars);
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.path, c.expected);
    }
    // without a file created between them, two calls give the same name
    EXPECT_EQ(make(">a", "fresh", subtree).path, make(">a", "fresh", subtree).path);

    // a directory or a dangling symbolic link counts as taken
    mkdir("d", 0777);
    EXPECT_EQ(make(">a", "d", subtree).path, "d#1");
    // The target does not exist, so a check that followed the link would call the name free, and a
    // later write could then go through it.
    ASSERT_EQ(symlink("/nonexistent/target", "dangling"), 0);
    EXPECT_EQ(make(">a", "dangling", subtree).path, "dangling#1");
    EXPECT_EQ(fixture::read_file(t + "/x.pl1"), "old");
}

TEST(MakeNewPath, RegularFileInTheWayOfADirectory) {
    for (const char* type : {"SysV", "BSD"}) {
        SCOPED_TRACE(type);
        ScratchDir scratch;
        std::string p = scratch.path();
        mkdir((p + "/src").c_str(), 0777);
        write_file(p + "/src/lib", "a file");
        TQROPTS subtree = entry("subtree", ">udd>Proj", p);

        Made first = make(">udd>Proj>src>lib", "x.pl1", subtree, type);
        EXPECT_EQ(first.status, 0);
        EXPECT_EQ(first.path, p + "/src/lib#1/x.pl1");
        // With a file inside, lib#1 is plainly in use, but as a directory that does not make it
        // taken: the next call must join it and not go on to lib#2.
        write_file(first.path, "x");
        // a later run finds the same directory again
        EXPECT_EQ(make(">udd>Proj>src>lib", "y.pl1", subtree, type).path, p + "/src/lib#1/y.pl1");
        EXPECT_EQ(list_tree(p), (std::vector<std::string>{"src/", "src/lib", "src/lib#1/", "src/lib#1/x.pl1"}));
    }
}

TEST(MakeNewPath, QuotesUnderBsd) {
    ScratchDir scratch;
    std::string p = scratch.path();
    mkdir((p + "/it's").c_str(), 0777);
    TQROPTS subtree = entry("subtree", ">a", p);
    // an existing directory with a quote is used; a created one and the file get "-"
    EXPECT_EQ(make(">a>it's", "q'x", subtree, "BSD").path, p + "/it's/q-x");
    EXPECT_EQ(make(">a>b'c", "q'x", subtree, "BSD").path, p + "/b-c/q-x");
}

TEST(MakeNewPath, AlternativesEndAfter999) {
    ScratchDir scratch;
    std::string p = scratch.path();
    TQROPTS subtree = entry("subtree", ">a", p);

    write_file(p + "/x", "");
    // One alternative is left free, so the first call still succeeds with the last number. Once
    // x#999 exists too, the call fails and returns an empty path.
    for (int n = 1; n <= 998; n++) write_file(p + "/x#" + std::to_string(n), "");
    EXPECT_EQ(make(">a", "x", subtree, "BSD").path, p + "/x#999");
    write_file(p + "/x#999", "");
    Made full = make(">a", "x", subtree, "BSD");
    EXPECT_NE(full.status, 0);
    EXPECT_EQ(full.path, "");
    EXPECT_EQ(full.err, "No unused name for " + p + "/x: it and its 999 alternatives exist.\n");

    write_file(p + "/lib", "");
    // All 999 alternatives are regular files, so none can serve as the directory. The message
    // names the last one tried, lib#999, and the file path as first wanted, lib/y.
    for (int n = 1; n <= 999; n++) write_file(p + "/lib#" + std::to_string(n), "");
    Made blocked = make(">a>lib", "y", subtree, "BSD");
    EXPECT_NE(blocked.status, 0);
    EXPECT_EQ(blocked.err,
              "Unable to create directory " + p + "/lib#999 for file " + p + "/lib/y\n");
}

TEST(MakeNewPath, LinksWhereADirectoryGoesAreTakenNames) {
    ScratchDir scratch;
    std::string p = scratch.path();
    TQROPTS subtree = entry("subtree", ">a", p);

    // a dangling link, a link into another tree, or a FIFO where a directory should go
    ASSERT_EQ(symlink("/nonexistent/target", (p + "/src").c_str()), 0);
    ScratchDir elsewhere;
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (p + "/lib").c_str()), 0);
    ASSERT_EQ(mkfifo((p + "/pipe").c_str(), 0666), 0);
    // The three obstacles get the same treatment, although "lib" leads to a real, writable
    // directory. Only a true directory is entered; otherwise the level moves to the #1 name and
    // the deeper levels are made below that.
    for (const char* name : {"src", "lib", "pipe"}) {
        SCOPED_TRACE(name);
        Made m = make(std::string(">a>") + name + ">deep", "x.pl1", subtree);
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.err, "");
        EXPECT_EQ(m.path, p + "/" + name + "#1/deep/x.pl1");
    }
    EXPECT_TRUE(list_tree(elsewhere.path()).empty());

    // the user's own new_path may go through a link
    std::string via = scratch / "via";
    ASSERT_EQ(symlink(elsewhere.path().c_str(), via.c_str()), 0);
    Made m = make(">a>b", "x", entry("subtree", ">a", via));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.path, via + "/b/x");
    EXPECT_EQ(list_tree(elsewhere.path()), (std::vector<std::string>{"b/"}));

    // Root is not held back by the 0555 mode, so the refusal can only be seen as another user.
    if (geteuid() != 0) {
        std::string locked = scratch / "locked";
        mkdir(locked.c_str(), 0555);
        Made denied = make(">a>b", "x", entry("subtree", ">a", locked));
        EXPECT_NE(denied.status, 0);
        EXPECT_EQ(denied.err, locked + "/b: Permission denied\nUnable to create directory " + locked +
                                  "/b for file " + locked + "/b/x\n");
        chmod(locked.c_str(), 0755);
    }
}

// Names of a dump that are ".", ".." or empty stay inside the target.
TEST(MakeNewPath, MulticsNamesNeverLeaveTheTarget) {
    // "..", "." and the empty name get a leading "_", while "..." is an ordinary name and stays.
    // The check has to hold after conversion as well: "..x" is harmless under SysV, but CMS keeps
    // just two dot-separated parts, so there it is replaced by "_".
    struct {
        const char* dname;
        const char* ename;
        const char* reload;
        const char* type;
        const char* expected;  // below the target
    } cases[] = {
        {">a>..", "x", "heirarchical", "SysV", "_../x"},
        {">a>..>..>..", "x", "heirarchical", "SysV", "_../_../_../x"},
        {">a>.", "x", "heirarchical", "SysV", "_./x"},
        {">a>>b", "x", "heirarchical", "SysV", "_/b/x"},
        {">a>b>", "x", "heirarchical", "SysV", "b/_/x"},
        {">a", "..", "heirarchical", "SysV", "_.."},
        {">a", ".", "heirarchical", "BSD", "_."},
        {">a", "", "heirarchical", "SysV", "_"},
        {">a>b", "..", "flat", "SysV", "_.."},
        {">a>..", "..", "heirarchical", "MSDOS", "_/_"},
        {">a>..x", "y", "heirarchical", "CMS", "_/Y"},
        {">a>...", "y", "heirarchical", "SysV", ".../y"},
    };
    for (bool with_new_path : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.dname) + " " + c.ename + (with_new_path ? " new_path" : " relative"));
            // "T" is the same in every style
            ScratchDir outer;
            std::string t = outer / "T";
            mkdir(t.c_str(), 0777);
            // T lies one level below the directory that is listed. With T as the current
            // directory, a name that climbed out by one level would land in outer and show up in
            // the listing.
            InDirectory here(with_new_path ? outer.path() : t);
            TQROPTS opts = entry("subtree", ">a", with_new_path ? "T" : "", c.reload);
            Made m = make(c.dname, c.ename, opts, c.type);
            EXPECT_EQ(m.status, 0);
            EXPECT_EQ(m.path, (with_new_path ? "T/" : "") + std::string(c.expected));
            if (m.status == 0) write_file(m.path, "data");
            std::vector<std::string> tree = list_tree(outer.path());
            ASSERT_FALSE(tree.empty());
            // Every case makes a single chain of names with parents listed before children, so the
            // last entry must be the stored file.
            EXPECT_EQ(tree.back(), std::string("T/") + c.expected);
            // rfind with position 0 looks only at the start of the entry, so this checks the
            // prefix without searching the rest.
            for (const std::string& entry : tree) EXPECT_EQ(entry.rfind("T", 0), 0u) << entry;
        }
    }
}

TEST(MakeNewPath, ReplacedNamesAreReported) {
    ScratchDir scratch;
    InDirectory here(scratch.path());
    // Only the replaced level is reported, once, with the whole Multics path of the segment; the
    // harmless "x" adds no line.
    Made m = make(">a>..", "x", entry("subtree", ">a", ""));
    EXPECT_EQ(m.path, "_../x");
    EXPECT_EQ(m.err, "Multics name \"..\" in >a>..>x cannot be used on the host; stored as \"_..\".\n");

    Made e = make(">", "", entry("subtree", ">", ""), "MSDOS");
    EXPECT_EQ(e.path, "_");
    EXPECT_EQ(e.err, "Multics name \"\" in > cannot be used on the host; stored as \"_\".\n");

    // The result is "_" as in the call before, without a number, because that name was only
    // returned and no file was written under it.
    Made c = make(">a", "..x", entry("subtree", ">a", ""), "CMS");
    EXPECT_EQ(c.path, "_");
    EXPECT_EQ(c.err, "Multics name \"..x\" in >a>..x cannot be used on the host; stored as \"_\".\n");
}

// A link planted inside the tree is not followed, also for the file itself.
TEST(MakeNewPath, LinksInTheTargetTreeAreNotFollowed) {
    ScratchDir scratch, elsewhere;
    std::string t = scratch.path();
    mkdir((t + "/a").c_str(), 0777);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (t + "/a/b").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (t + "/a/x").c_str()), 0);
    TQROPTS opts = entry("subtree", ">", t);

    // The link at a/b leads to a directory that exists and the one at a/x to a file that does not.
    // Both are passed over, so neither the levels made here nor a later write to the returned path
    // reach the other tree.
    Made through = make(">a>b", "x", opts);
    EXPECT_EQ(through.status, 0);
    EXPECT_EQ(through.path, t + "/a/b#1/x");
    Made onto = make(">a", "x", opts);
    EXPECT_EQ(onto.path, t + "/a/x#1");
    EXPECT_TRUE(list_tree(elsewhere.path()).empty());
}

TEST(MakeNewPath, LengthLimits) {
    ScratchDir scratch;
    std::string base = scratch.path();
    // The length of the scratch path cancels out: base, one slash and 168 - base.size() letters
    // make 169. That needs a scratch path of at most 168 characters, as the unsigned subtraction
    // would wrap below zero.
    std::string long_dir = base + "/" + std::string(168 - base.size(), 'n');  // 169 characters
    TQROPTS opts = entry("subtree", ">", long_dir);
    std::string name32(32, 'm');
    std::string dname;
    for (int i = 0; i < 6; i++) dname += ">" + name32;  // 198 characters

    // a raw path of more than 169 characters is stored in full
    Made ok = make(dname.substr(0, 33 * 3), "x", opts);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.path, long_dir + "/" + name32 + "/" + name32 + "/" + name32 + "/x");

    // beyond 399 nothing is created
    std::vector<std::string> before = list_tree(base);
    Made too_long = make(dname, name32, opts);
    // 169 + 198 + 1 + 32 makes 400, one more than the limit, so the test stands right at the
    // boundary. The message shows the host form, hence the exchange of separators below.
    std::string expected = long_dir + dname + ">" + name32;
    for (char& ch : expected)
        if (ch == '>') ch = '/';
    ASSERT_EQ(expected.size(), 400u);
    EXPECT_NE(too_long.status, 0);
    EXPECT_EQ(too_long.path, "");
    EXPECT_EQ(too_long.err, "Host path " + expected + " is too long; the limit is 399 characters.\n");
    // The length is judged on the whole path before any level is made; otherwise the first few
    // directories would be left behind.
    EXPECT_EQ(list_tree(base), before);

    char out[HOST_PATH_SIZE];
    std::string huge = base + "/" + std::string(500, 'h');
    testing::internal::CaptureStderr();
    // cvpath applies the same limit to a host path given directly, and its message quotes the path
    // in full.
    EXPECT_NE(cvpath(huge.c_str(), "", "SysV", out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Host path " + huge + " is too long; the limit is 399 characters.\n");
}

TEST(MakeNewPath, FileEntryWithoutHostPathIsRefused) {
    // For a file entry new_path is the whole destination, so an empty one leaves nothing to build
    // a name from. It is refused rather than taken as relative.
    Made m = make(">a>b", "x", entry("file", ">a>b>x", ""));
    EXPECT_NE(m.status, 0);
    EXPECT_EQ(m.err, "No host path given for >a>b>x; not stored.\n");
}

TEST(Cvpath, FreeNameForAHostPath) {
    ScratchDir scratch;
    std::string arc = scratch / "dir/x.archive";
    char out[HOST_PATH_SIZE];
    ASSERT_EQ(cvpath(arc.c_str(), "", "SysV", out), 0);
    EXPECT_EQ(std::string(out), arc);
    // The missing parent directory is made by the call, while x.archive itself is not; it has to
    // be written before the second call sees it as taken.
    EXPECT_TRUE(fixture::file_exists(scratch / "dir"));
    write_file(arc, "archive");
    ASSERT_EQ(cvpath(arc.c_str(), "", "SysV", out), 0);
    EXPECT_EQ(std::string(out), arc + "#1");
}

// The name of a store handed on counts as taken; meeting it, the path
// routines first wait for the stores handed on: one that failed leaves the
// name free, one that stored takes it.
std::string pending_store_file;   // what the waited-for store leaves at its path ("": it failed)
// The waiter is a plain function without arguments, so the test hands it the path and the outcome
// through these globals and reads back the number of calls.
std::string pending_store_path;
int waits = 0;

void finish_pending_store() {
    ++waits;
    if (!pending_store_file.empty()) write_file(pending_store_path, pending_store_file);
    // The note is removed only after the file is written, so the path is never unmarked while its
    // file is still missing. Removing it is also what frees the name when the store failed.
    forget_pending_store_path(pending_store_path.c_str());
}

TEST(Cvpath, ThePathOfAStoreHandedOnIsLookedAtOnceTheStoresEnd) {
    set_pending_store_waiter(finish_pending_store);
    for (const bool stored : {false, true}) {
        ScratchDir scratch;
        pending_store_path = scratch / "x";
        pending_store_file = stored ? "stored" : "";
        waits = 0;
        // With the note in place and no file on disk, cvpath has to call the waiter before it can
        // decide. The failed round then gives the plain name, the stored one "#1".
        note_pending_store_path(pending_store_path.c_str());
        char out[HOST_PATH_SIZE];
        ASSERT_EQ(cvpath(pending_store_path.c_str(), "", "SysV", out), 0);
        EXPECT_EQ(std::string(out), pending_store_path + (stored ? "#1" : "")) << stored;
        EXPECT_EQ(waits, 1);
        // Once forgotten, the name is looked at on the host alone.
        ASSERT_EQ(cvpath((scratch / "y").c_str(), "", "SysV", out), 0);
        EXPECT_EQ(waits, 1);
    }
    // The waiter is global and would otherwise still be called in later tests, with the path of a
    // scratch directory that is gone.
    set_pending_store_waiter(nullptr);
}

}  // namespace

#ifdef TQRESTORE_BIN
#include "e2e.h"

namespace {

// A dump whose names try to climb out of the target: nothing is written
// outside it, every segment is stored under a harmless name, and the
// replaced names are reported.
TEST(EndToEnd, HostileNamesStayInsideTheTarget) {
    using namespace fixture;
    // Every record holds at least one name that must be replaced, and the second holds three: two
    // directory levels and the segment itself. That accounts for its three lines in the expected
    // messages.
    std::vector<BitWriter> records = {
        segment_record(text_segment(">udd>Proj>..", "up", "one\n")),
        segment_record(text_segment(">udd>Proj>..>..", "..", "two\n")),
        segment_record(text_segment(">udd>Proj>.", "dot", "three\n")),
        segment_record(text_segment(">udd>Proj", "..", "four\n")),
    };
    DirlistSpec links;
    links.dname = ">udd>Proj";
    // The link shares the name ".." with the last segment and with a directory level, so three
    // objects want "_.." in the target. They receive it in the order of the dump: directory,
    // segment, link.
    links.links = {{"..", {}, 0, 0, ">udd>Other"}};
    records.push_back(dirlist_record(links));

    for (bool with_new_path : {true, false}) {
        SCOPED_TRACE(with_new_path ? "new_path" : "relative");
        ScratchDir outer;
        std::string target = outer / "T";
        mkdir(target.c_str(), 0777);
        write_dump(outer / "dump", records);
        write_file(outer / "ctl", "subtree >udd>Proj;\n" + std::string(with_new_path ? "new_path T;\n" : "") +
                                      "list link global;\n");
        RunOptions options;
        // With new_path the program runs one level above T, without it inside T. Either way the
        // dump and the control file lie outside the target, and the listing of outer shows
        // anything that escapes.
        options.cwd = with_new_path ? outer.path() : target;
        RunResult r = restore({"-n", "-c", outer / "ctl", outer / "dump"}, options);
        EXPECT_EQ(r.status, 0) << r.err;

        const std::string in = with_new_path ? "T/" : "";
        EXPECT_EQ(r.err,
                  "Multics name \"..\" in >udd>Proj>..>up cannot be used on the host; stored as \"_..\".\n"
                  "Multics name \"..\" in >udd>Proj>..>..>.. cannot be used on the host; stored as \"_..\".\n"
                  "Multics name \"..\" in >udd>Proj>..>..>.. cannot be used on the host; stored as \"_..\".\n"
                  "Multics name \"..\" in >udd>Proj>..>..>.. cannot be used on the host; stored as \"_..\".\n"
                  "Multics name \".\" in >udd>Proj>.>dot cannot be used on the host; stored as \"_.\".\n"
                  "Multics name \"..\" in >udd>Proj>.. cannot be used on the host; stored as \"_..\".\n"
                  "Multics name \"..\" in >udd>Proj>.. cannot be used on the host; stored as \"_..\".\n");
        std::vector<std::string> tree = list_tree(outer.path());
        // the directory took "_..", so the segment ".." gets the first alternative
        std::vector<std::string> expected = {"T/", "T/_..#1", "T/_../", "T/_../_../", "T/_../_../_..", "T/_../up",
                                             "T/_./", "T/_./dot", "ctl", "dump"};
        // The links file goes to the current directory of the run, not to new_path, so its place
        // differs between the two rounds.
        if (!with_new_path) expected.push_back("T/tqrestore.links");
        else expected.push_back("tqrestore.links");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree, expected);
        EXPECT_EQ(read_file(target + "/_../up"), "one\n");
        EXPECT_EQ(read_file(target + "/_../_../_.."), "two\n");
        EXPECT_EQ(read_file(target + "/_..#1"), "four\n");
        std::string links_file = with_new_path ? outer / "tqrestore.links" : target + "/tqrestore.links";
        // The line holds the Multics path, the host name and the link's target. The host name is
        // "_..#2", as the directory has "_.." and the segment "_..#1", and it carries the T/
        // prefix only with new_path.
        EXPECT_EQ(read_file(links_file), "'>udd>Proj>..' '" + in + "_..#2' '>udd>Other'\n");
    }
}

// A link planted in the target tree, where the dump has a directory and a
// segment, is never written through.
TEST(EndToEnd, PlantedLinksAreNotFollowed) {
    using namespace fixture;
    ScratchDir outer, elsewhere;
    std::string target = outer / "T";
    mkdir(target.c_str(), 0777);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (target + "/src").c_str()), 0);
    // "victim" does not exist, so writing through this link would create it, and the empty listing
    // of elsewhere further down rules that out.
    ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (target + "/notes").c_str()), 0);
    write_dump(outer / "dump", {segment_record(text_segment(">udd>Proj>src", "main.pl1", "main\n")),
                                segment_record(text_segment(">udd>Proj", "notes", "notes\n"))});

    RunResult r = restore({"-n", outer / "dump", ">udd>Proj", target});
    EXPECT_EQ(r.status, 0);
    // A numbered alternative is not reported on standard error, unlike a replaced name.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(list_tree(elsewhere.path()).empty());
    // nothing is lost: the directory goes under an alternative name
    EXPECT_EQ(read_file(target + "/src#1/main.pl1"), "main\n");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. The links must still be there,
    // as the program may neither write through them nor remove or replace them.
    ASSERT_EQ(lstat((target + "/src").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat((target + "/notes").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target + "/notes#1"), "notes\n");
}

}  // namespace
#endif
