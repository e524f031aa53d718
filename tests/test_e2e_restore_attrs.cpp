// tqrestore end to end: attributes of the stored files (permission bits from
// the ACL, times, owner and group) and the side files for ACLs, additional
// names and links, which must never touch a restored segment.

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "e2e.h"
#include "maplines.h"

using namespace fixture;

namespace {

// Seconds since 1970: 5663 days of 86400 seconds plus 43230, which is 4 July 1985, 12:00:30 UTC.
// The link listing test expects this value printed as "4 Jul 85 12:00", so the 30 seconds are
// dropped there.
constexpr int64_t JUL_4_85 = 489326430;
// 5 November 1985, 00:53:50 UTC. It differs from JUL_4_85 so that a swap of access and
// modification time shows up in the times test.
constexpr int64_t NOV_5_85 = 500000030;


// The contents are the entry name and a newline, and the directory is >s, so the control entries
// for >s select these segments. Only the ACL varies between the cases built with it.
EntrySpec with_acl(const std::string& ename, std::vector<AclEntry> acl) {
    EntrySpec desc = text_segment(">s", ename, ename + "\n");
    desc.acl = std::move(acl);
    return desc;
}

// bits must already be the three octal digits as the map shows them, such as "600"; nothing is
// padded here.
std::string permission_line(const std::string& bits) { return B19 + "Permission bits: " + bits + "\n"; }
std::string owner_line(const std::string& text) { return B19 + "Owner/Group:     " + text + "\n"; }

// Lines of the map that the attribute setter wrote, in order.
std::string attribute_lines(const std::string& map) {
    // The lines keep the order of the map, so a comparison with the result also checks the order
    // in which the segments were handled.
    std::string lines;
    size_t at = 0;
    while (at < map.size()) {
        size_t end = map.find('\n', at);
        // The newline is included in the copy, so the result can be compared directly with text
        // joined from permission_line and owner_line.
        std::string line = map.substr(at, end - at + 1);
        if (line.find("Permission bits:") != std::string::npos || line.find("Owner/Group:") != std::string::npos)
            lines += line;
        at = end + 1;
    }
    return lines;
}

// Builds the owner and group text expected when no translation applies, such as "root(0)/root(0)".
// The group is the one in the user's passwd entry, not the one getgid returns. Without a passwd
// entry both halves become "unknown(-1)"; a group without a name keeps its number.
std::string process_identity() {
    const passwd* pw = getpwuid(getuid());
    const group* gr = pw ? getgrgid(pw->pw_gid) : nullptr;
    return std::string(pw ? pw->pw_name : "unknown") + "(" + std::to_string(pw ? static_cast<int>(pw->pw_uid) : -1) +
           ")/" + (gr ? gr->gr_name : "unknown") + "(" + std::to_string(pw ? static_cast<int>(pw->pw_gid) : -1) + ")";
}

}  // namespace

// ACL modes use 4 for read, 2 for execute and 1 for write, while Unix uses 2 for write and 1 for
// execute, so 5 becomes 6 and 6 becomes 5. An entry for the project also counts for the owner,
// which makes 6 on *.Proj.* come out as 0550, and one for *.*.* counts for group and others, as in
// 0744. Modes of several entries for the owner are joined: 4 and 1 give 5, hence 0600.
TEST(RestoreAttributes, PermissionBitsComeFromTheAcl) {
    struct Case {
        EntrySpec desc;
        mode_t bits;
    };
    // Owner and group come from the bit count author here, through the control file entry for
    // >s>bca. Other then gets 7 and Grp gets 4, and nothing is left for the rest: 0740.
    EntrySpec by_bitcount_author = with_acl("bca", {{"Other.*.*", 7, 0}, {"*.Grp.*", 4, 0}});
    by_bitcount_author.bitcount_author = "Other.Grp.x";
    // In "ignored", no entry grants anything: the first names another person, the second another
    // project, and the third has a tag other than *. In "null_world" the entry for everyone has
    // mode 0 and adds no bits.
    const std::vector<Case> cases = {
        {with_acl("p744", {{"Person.Proj.*", 7, 0}, {"*.*.*", 4, 0}}), 0744},
        {with_acl("p600", {{"Person.Proj.*", 5, 0}}), 0600},
        {with_acl("p550", {{"*.Proj.*", 6, 0}}), 0550},
        {with_acl("p000", {}), 0},
        {with_acl("two_owner_entries", {{"Person.Proj1.*", 4, 0}, {"Person.*.*", 1, 0}}), 0600},
        {with_acl("ignored", {{"Other.Proj.*", 7, 0}, {"*.Other.*", 7, 0}, {"*.Proj.x", 7, 0}}), 0},
        {with_acl("null_world", {{"Person.Proj.*", 7, 0}, {"*.*.*", 0, 0}}), 0700},
        {by_bitcount_author, 0740},
    };
    // Records and expected lines are built in one pass, because the map is expected to list the
    // segments in dump order.
    std::vector<BitWriter> records;
    std::string expected_lines;
    for (const Case& c : cases) {
        records.push_back(segment_record(c.desc));
        char octal[8];
        // The precision of 3 keeps leading zeros, so the mode 0 is written as "000".
        std::snprintf(octal, sizeof octal, "%.3o", static_cast<unsigned>(c.bits));
        expected_lines += permission_line(octal);
    }
    // This segment has an ACL that would give 0700, but its control entry does not ask for it. It
    // adds nothing to expected_lines, so a permission line for it in the map fails the test.
    records.push_back(segment_record(with_acl("default", {{"Person.Proj.*", 7, 0}})));
    ScratchDir dir;
    write_dump(dir / "d.dump", records);
    // The two file entries stand before the subtree entry, which covers the same segments. Each
    // segment is expected to follow its own file entry, so >s>default does not pick up the
    // subtree's "access acl".
    write_file(dir / "c.ctl",
               "file >s>bca;\nnew_path out/bca;\naccess acl;\nowner bit_count_author;\ngroup bit_count_author;\n"
               "file >s>default;\nnew_path out/default;\n"
               "subtree >s;\nnew_path out;\naccess acl;\n");
    RunResult r = restore({"-v", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const Case& c : cases) EXPECT_EQ(file_info(dir / "out" + "/" + c.desc.ename).mode, c.bits) << c.desc.ename;
    EXPECT_EQ(attribute_lines(r.out), expected_lines);
    // With access "default" the bits are left as the file was created.
    EXPECT_NE(file_info(dir / "out/default").mode & 0600, 0u);
}

TEST(RestoreAttributes, TimesAreTheMulticsDatesOrTheTimeOfLoading) {
    struct Case {
        std::string access_time, modification_time;
    };
    EntrySpec desc = text_segment(">s", "x", "dated\n");
    desc.dtu = NOV_5_85;
    desc.dtm = JUL_4_85;
    // The expected times take the same way through the Multics clock as the stored ones. Anything
    // the conversion there and back changes is then in the expectation too.
    const int64_t dtu = host_time_of_clock(multics_clock(NOV_5_85));
    const int64_t dtm = host_time_of_clock(multics_clock(JUL_4_85));
    // The four pairs cover each combination, so setting one of the times must leave the other one
    // right.
    for (const Case& c : std::vector<Case>{{"dtu", "dtcm"}, {"now", "dtcm"}, {"dtu", "now"}, {"now", "now"}}) {
        SCOPED_TRACE(c.access_time + " " + c.modification_time);
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(desc)});
        write_file(dir / "c.ctl", "subtree >s;\nnew_path out;\naccess_time " + c.access_time +
                                      ";\nmodification_time " + c.modification_time + ";\n");
        // The clock is read just before and just after the run. A time of loading has no exact
        // expected value, but it must lie between these two, ends included.
        const int64_t before = std::time(nullptr);
        RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        const int64_t after = std::time(nullptr);
        EXPECT_EQ(r.status, 0);
        // The times are taken without reading the file's contents first, since a read may itself
        // move the access time.
        FileInfo info = file_info(dir / "out/x");
        if (c.access_time == "dtu") {
            EXPECT_EQ(info.atime, dtu);
        } else {
            EXPECT_GE(info.atime, before);
            EXPECT_LE(info.atime, after);
        }
        if (c.modification_time == "dtcm") {
            EXPECT_EQ(info.mtime, dtm);
        } else {
            EXPECT_GE(info.mtime, before);
            EXPECT_LE(info.mtime, after);
        }
    }
}

// A quote inside a quoted field is written as the shell needs it: close the quotes, add "'" in
// double quotes, open them again. Thus it's becomes 'it'"'"'s' in the Multics name, while the host
// name replaces the quote and is plain it-s.
TEST(RestoreSideFiles, LinesAreExactGlobalLocalFlatAndHierarchical) {
    EntrySpec quoted = text_segment(">udd>Proj", "it's", "quoted\n");
    quoted.addnames = {"x'y", "plain"};
    quoted.acl = {{"O'Brien.Proj.*", 5, 0}, {"*.*.*", 4, 0}};
    // A segment without an ACL still gets a line in the ACL file, with just the two names, whereas
    // one without additional names gets no line in the addname file.
    EntrySpec empty = text_segment(">udd>Proj>sub", "empty", "no acl\n");
    EntrySpec both = text_segment(">udd>Proj>sub", "both", "two files\n");
    both.addnames = {"b"};
    both.acl = {{"Person.Proj.*", 0, 0}};
    const std::vector<BitWriter> records = {segment_record(quoted), segment_record(empty), segment_record(both)};
    // Converting >udd>Proj>sub>both in two ways yields two host files, both#A and both#B, and each
    // has its own line in the side files. As a file entry it precedes the subtree entry that also
    // covers the segment.
    const std::string both_control = "file >udd>Proj>sub>both;\nnew_path out/sub/both;\nforce_convert 8bit+9bit;\n";

    struct Case {
        const char* name;
        std::string lists;  // list and reload statements of both entries
        std::vector<std::pair<std::string, std::string>> files;
    };
    // Global lists hold full Multics pathnames and host paths from the current directory. Local
    // lists hold entry names only and lie beside the restored files. With "reload flat" the local
    // lists keep the short host name but give the full Multics pathname.
    const std::vector<Case> cases = {
        {"global", "list acl global;\nlist addname global;\n",
         {{"tqrestore.acl",
           "'>udd>Proj>it'\"'\"'s' 'out/it-s' rw 'O'\"'\"'Brien.Proj.*' r '*.*.*'\n"
           "'>udd>Proj>sub>empty' 'out/sub/empty'\n"
           "'>udd>Proj>sub>both' 'out/sub/both#A' null 'Person.Proj.*'\n"
           "'>udd>Proj>sub>both' 'out/sub/both#B' null 'Person.Proj.*'\n"},
          {"tqrestore.addname",
           "'>udd>Proj>it'\"'\"'s' 'out/it-s' 'x'\"'\"'y' 'plain'\n"
           "'>udd>Proj>sub>both' 'out/sub/both#A' 'b'\n"
           "'>udd>Proj>sub>both' 'out/sub/both#B' 'b'\n"}}},
        {"local", "list acl local;\nlist addname local;\n",
         {{"out/tqrestore.acl", "'it'\"'\"'s' 'it-s' rw 'O'\"'\"'Brien.Proj.*' r '*.*.*'\n"},
          {"out/tqrestore.addname", "'it'\"'\"'s' 'it-s' 'x'\"'\"'y' 'plain'\n"},
          {"out/sub/tqrestore.acl",
           "'empty' 'empty'\n'both' 'both#A' null 'Person.Proj.*'\n'both' 'both#B' null 'Person.Proj.*'\n"},
          {"out/sub/tqrestore.addname", "'both' 'both#A' 'b'\n'both' 'both#B' 'b'\n"}}},
        {"local flat", "list acl local;\nlist addname local;\nreload flat;\n",
         {{"out/tqrestore.acl",
           "'>udd>Proj>it'\"'\"'s' 'it-s' rw 'O'\"'\"'Brien.Proj.*' r '*.*.*'\n"
           "'>udd>Proj>sub>empty' 'empty'\n"},
          {"out/tqrestore.addname", "'>udd>Proj>it'\"'\"'s' 'it-s' 'x'\"'\"'y' 'plain'\n"},
          {"out/sub/tqrestore.acl",
           "'>udd>Proj>sub>both' 'both#A' null 'Person.Proj.*'\n"
           "'>udd>Proj>sub>both' 'both#B' null 'Person.Proj.*'\n"},
          {"out/sub/tqrestore.addname",
           "'>udd>Proj>sub>both' 'both#A' 'b'\n'>udd>Proj>sub>both' 'both#B' 'b'\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_dump(dir / "d.dump", records);
        // The list statements are given twice because they belong to the entry they follow;
        // both_control ends inside the file entry, so the first copy completes that one.
        write_file(dir / "c.ctl", both_control + c.lists + "subtree >udd>Proj;\nnew_path out;\n" + c.lists);
        RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const auto& [path, lines] : c.files) EXPECT_EQ(read_file(dir / path), lines) << path;
        std::vector<std::string> side_files;
        for (const std::string& path : list_tree(dir.path()))
            if (path.find("tqrestore.") != std::string::npos) side_files.push_back(path);
        // The contents were checked by path above; the count catches a side file in a place where
        // none is expected, such as a local one beside the global ones.
        EXPECT_EQ(side_files.size(), c.files.size());
    }
}

// The global and the local entry each write to their own file although their segments alternate in
// the dump.
TEST(RestoreSideFiles, GlobalAndLocalEntriesMixAndRunsAppend) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">udd>G", "g1", "1\n")),
                                segment_record(text_segment(">udd>L", "l1", "2\n")),
                                segment_record(text_segment(">udd>G", "g2", "3\n"))});
    write_file(dir / "c.ctl",
               "subtree >udd>G;\nnew_path out/G;\nlist acl global;\n"
               "subtree >udd>L;\nnew_path out/L;\nlist acl local;\n");
    // Both runs share one scratch directory. The second finds the files of the first, restores
    // under names such as g1#1, and adds its lines after the existing ones.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path())).status, 0);
    EXPECT_EQ(read_file(dir / "tqrestore.acl"),
              "'>udd>G>g1' 'out/G/g1'\n'>udd>G>g2' 'out/G/g2'\n'>udd>G>g1' 'out/G/g1#1'\n'>udd>G>g2' 'out/G/g2#1'\n");
    EXPECT_EQ(read_file(dir / "out/L/tqrestore.acl"), "'l1' 'l1'\n'l1' 'l1#1'\n");
    EXPECT_FALSE(file_exists(dir / "out/G/tqrestore.acl"));
}

TEST(RestoreSideFiles, LinksOfSelectedDirectoryLists) {
    DirlistSpec links;
    links.dname = ">udd>Proj";
    // The first link has two additional names and a date, the second has neither and is listed
    // with ZERO for its date. Its name o'k becomes o-k on the host, but the target >a>b's keeps
    // its quote, because it remains a Multics pathname.
    links.links = {{"lk", {"alias", "a'b"}, 0, JUL_4_85, ">x>y"}, {"o'k", {}, 0, 0, ">a>b's"}};
    DirlistSpec no_links;
    no_links.dname = ">udd>Proj>sub";
    const std::vector<BitWriter> records = {dirlist_record(links), dirlist_record(no_links)};
    struct Case {
        const char* name;
        std::string control;
        std::string path, lines;
    };
    // The third case has no new_path, so the contents of >udd>Proj belong directly in the current
    // directory and the local list lands there as well. The last one asks for no list, and neither
    // a file nor any output may appear.
    const std::vector<Case> cases = {
        {"global", "subtree >udd;\nnew_path out;\nlist link global;\n", "tqrestore.links",
         "'>udd>Proj>lk' 'out/Proj/lk' '>x>y' 'alias' 'a'\"'\"'b'\n'>udd>Proj>o'\"'\"'k' 'out/Proj/o-k' '>a>b'\"'\"'s'\n"},
        {"local", "subtree >udd;\nnew_path out;\nlist link local;\n", "out/Proj/tqrestore.links",
         "'lk' 'lk' '>x>y' 'alias' 'a'\"'\"'b'\n'o'\"'\"'k' 'o-k' '>a>b'\"'\"'s'\n"},
        {"local directly in the current directory", "subtree >udd>Proj;\nlist link local;\n", "tqrestore.links",
         "'lk' 'lk' '>x>y' 'alias' 'a'\"'\"'b'\n'o'\"'\"'k' 'o-k' '>a>b'\"'\"'s'\n"},
        {"none", "subtree >udd;\nnew_path out;\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_dump(dir / "d.dump", records);
        write_file(dir / "c.ctl", c.control);
        RunResult r = restore({"-v", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> expected_tree = {"c.ctl", "d.dump"};
        // In the listing the type column has a fixed place: " lk" with 30 blanks and " o'k" with
        // 29 both come to 33 characters before the four blanks and LINK.
        if (!c.path.empty()) {
            EXPECT_EQ(read_file(dir / c.path), c.lines);
            expected_tree.push_back(c.path);
            // The links are listed with -v; the empty directory list is not.
            EXPECT_EQ(r.out, ">udd>Proj\n lk" + std::string(30, ' ') + "    LINK   4 Jul 85 12:00\n"
                             "          alias\n          a'b\n" + std::string(37, ' ') + "Target: >x>y\n\n"
                             " o'k" + std::string(29, ' ') + "    LINK  ZERO\n" + std::string(37, ' ') +
                             "Target: >a>b's\n\n");
        } else {
            EXPECT_EQ(r.out, "");
        }
        // Directories, which list_tree marks with a trailing slash, are left out; only the files
        // have to match.
        std::vector<std::string> files;
        for (const std::string& path : list_tree(dir.path()))
            if (path.back() != '/') files.push_back(path);
        std::sort(expected_tree.begin(), expected_tree.end());
        EXPECT_EQ(files, expected_tree);
    }
}

// The segments bear the very names of the side files. Both must survive: the segments move to
// numbered names, and the side files keep theirs.
TEST(RestoreSideFiles, SideFilesNeverTouchRestoredSegments) {
    const std::vector<std::string> names = {"tqrestore.map", "tqrestore.acl", "tqrestore.addname", "tqrestore.links"};
    std::vector<BitWriter> records;
    for (const std::string& name : names) {
        EntrySpec desc = text_segment(">udd>Proj", name, "segment " + name + "\n");
        desc.addnames = {"alias"};
        records.push_back(segment_record(desc));
    }
    DirlistSpec links;
    links.dname = ">udd>Proj";
    links.links = {{"lk", {}, 0, 0, ">x"}};
    // The directory list comes last, after the segment named tqrestore.links. That segment must
    // still get a numbered name in the first run, before a link has been met in the dump.
    records.push_back(dirlist_record(links));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string control;
        std::string side_dir;                  // where the side files are
        std::vector<std::string> first, second;  // names of the segments in two runs
    };
    // SysV names here have at most 14 characters: tqrestore.map is cut to 12 so that "#1" fits,
    // giving tqrestore.ma#1. BSD names keep their full length before the number. The second run
    // finds #1 taken and goes on to #2.
    const std::vector<Case> cases = {
        {"local, SysV", {"-l"},
         "subtree >udd>Proj;\nnew_path out;\nlist acl local;\nlist addname local;\nlist link local;\n", "out/",
         {"tqrestore.ma#1", "tqrestore.ac#1", "tqrestore.ad#1", "tqrestore.li#1"},
         {"tqrestore.ma#2", "tqrestore.ac#2", "tqrestore.ad#2", "tqrestore.li#2"}},
        {"local, BSD", {"-l"},
         "subtree >udd>Proj;\nnew_path out;\nname_type BSD;\nlist acl local;\nlist addname local;\nlist link local;\n",
         "out/",
         {"tqrestore.map#1", "tqrestore.acl#1", "tqrestore.addname#1", "tqrestore.links#1"},
         {"tqrestore.map#2", "tqrestore.acl#2", "tqrestore.addname#2", "tqrestore.links#2"}},
        {"global, in the current directory", {"-g", "tqrestore.map"},
         "subtree >udd>Proj;\nlist acl global;\nlist addname global;\nlist link global;\n", "",
         {"tqrestore.ma#1", "tqrestore.ac#1", "tqrestore.ad#1", "tqrestore.li#1"},
         {"tqrestore.ma#2", "tqrestore.ac#2", "tqrestore.ad#2", "tqrestore.li#2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_dump(dir / "d.dump", records);
        write_file(dir / "c.ctl", c.control);
        std::vector<std::string> args = c.args;
        for (const char* a : {"-c", "c.ctl", "d.dump"}) args.push_back(a);
        for (int run = 0; run < 2; ++run) {
            RunResult r = restore(args, in_dir(dir.path()));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
        const std::string seg_dir = c.side_dir;
        for (size_t i = 0; i < names.size(); ++i) {
            // The / is applied before the +, so side_dir brings its own trailing slash. For the
            // global case it is empty, and dir / "" has to end in a slash for the path to be
            // right.
            EXPECT_EQ(read_file(dir / seg_dir + c.first[i]), "segment " + names[i] + "\n") << c.first[i];
            EXPECT_EQ(read_file(dir / seg_dir + c.second[i]), "segment " + names[i] + "\n") << c.second[i];
        }
        const bool local = c.side_dir == "out/";
        std::string acl, addname;
        // The side files are appended to, so the expected text holds the four lines of the first
        // run followed by the four of the second.
        for (const std::vector<std::string>* run : {&c.first, &c.second}) {
            for (size_t i = 0; i < names.size(); ++i) {
                const std::string multics = local ? "'" + names[i] + "'" : "'>udd>Proj>" + names[i] + "'";
                const std::string host = "'" + seg_dir + (*run)[i] + "'";
                // A local line has only the file name, a global one the path from the current
                // directory; that path is the bare name here, as the global case restores straight
                // into it.
                const std::string host_field = local ? "'" + (*run)[i] + "'" : host;
                acl += multics + " " + host_field + "\n";
                addname += multics + " " + host_field + " 'alias'\n";
            }
        }
        EXPECT_EQ(read_file(dir / c.side_dir + "tqrestore.acl"), acl);
        EXPECT_EQ(read_file(dir / c.side_dir + "tqrestore.addname"), addname);
        std::string map = read_file(dir / c.side_dir + "tqrestore.map");
        // The start shows that the map was not replaced by the segment of the same name, whose
        // text begins with "segment". The next check looks for the last segment of the second run.
        EXPECT_TRUE(map.starts_with(">udd>Proj\n")) << map;
        EXPECT_NE(map.find("Loading Into:    " + seg_dir + c.second[3] + "\n"), std::string::npos) << map;
    }
}

// An exact translation wins over "(other)" in either order. The expected numbers rely on the
// host's accounts: user daemon is 1, user and group bin are 2, group daemon is 1 and user nobody
// is 65534.
TEST(RestoreOwnership, TranslationsChooseOwnerAndGroup) {
    struct Case {
        const char* name;
        std::string translations;
        std::string map_line;
        int uid, gid;  // -1: left as created
    };
    const std::vector<Case> cases = {
        {"exact", "person Person daemon;\nproject Proj bin;\n", "daemon(1)/bin(2)", 1, 2},
        {"numeric", "person Person 65534;\nproject Proj 1;\n", "nobody(65534)/daemon(1)", 65534, 1},
        {"other then exact wins", "project (other) daemon;\nproject Proj bin;\nperson (other) bin;\n",
         "bin(2)/bin(2)", 2, 2},
        {"exact then other is not used", "project Proj bin;\nproject (other) daemon;\n", "", -1, 2},
        {"nothing applies", "person Someone daemon;\nproject Other bin;\n", "", -1, -1},
    };
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(text_segment(">s", "x", "owned\n"))});
        write_file(dir / "c.ctl", "subtree >s;\nnew_path out;\n" + c.translations);
        RunResult r = restore({"-v", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        if (!root) continue;  // only root may give files away
        EXPECT_EQ(r.err, "");
        // Unchosen parts of the line show the process's own user and group.
        std::string expected = c.map_line;
        if (expected.empty()) {
            std::string me = process_identity();
            // With only the group chosen, the text up to and including the slash is kept and the
            // group put after it: "root(0)/root(0)" becomes "root(0)/bin(2)".
            expected = c.gid == -1 ? me : me.substr(0, me.find('/') + 1) + "bin(2)";
        }
        EXPECT_EQ(attribute_lines(r.out), owner_line(expected));
        FileInfo info = file_info(dir / "out/x");
        EXPECT_EQ(info.uid, c.uid == -1 ? getuid() : static_cast<uid_t>(c.uid));
        EXPECT_EQ(info.gid, c.gid == -1 ? getgid() : static_cast<gid_t>(c.gid));
    }
}

TEST(RestoreOwnership, DefaultTranslationsComeFirstAndTheEntrysOwnWin) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give files away";
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">s", "x", "owned\n"))});
    // The capitalized Person statement before the entry sets a default, the lower-case one inside
    // the entry applies to that entry. Both name the same person, so the owner shows which is
    // used: 2 for bin, not 1 for daemon.
    write_file(dir / "c.ctl", "Person Person daemon;\nsubtree >s;\nnew_path out;\nperson Person bin;\n");
    RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_info(dir / "out/x").uid, 2u);
}

TEST(RestoreOwnership, AFailedChownIsReportedAndTheRunGoesOn) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">s", "x", "one\n")),
                                segment_record(text_segment(">s", "y", "two\n"))});
    // The absolute new_path makes the messages name the files by absolute path, as expected below.
    write_file(dir / "c.ctl", "subtree >s;\nnew_path " + dir.path() + "/out;\nperson Person daemon;\n");
    RunResult r;
    if (geteuid() == 0) {
        // An unprivileged user may not give a file to daemon.
        chmod(dir.path().c_str(), 0777);
        r = run_restore("/usr/bin/setpriv",
                        {"--reuid=65534", "--regid=65534", "--clear-groups", TQRESTORE_BIN, "-n", "-c", "c.ctl", "d.dump"},
                        in_dir(dir.path()));
        // Status 127 or a message from setpriv means that the program could not be started this
        // way, which says nothing about the restore, so the test is skipped.
        if (r.status == 127 || r.err.find("setpriv") != std::string::npos) GTEST_SKIP() << r.err;
    } else {
        r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    }
    EXPECT_EQ(r.status, 0);
    const std::string x = dir.path() + "/out/x", y = dir.path() + "/out/y";
    // Only a person is translated, so the group stays at -1, which chown takes as "leave
    // unchanged". The message appears once for each segment, which shows that the run went on
    // after the first failure.
    EXPECT_EQ(r.err, x + ": Operation not permitted\nError setting owner/group to daemon(1)/(-1).\n" + y +
                         ": Operation not permitted\nError setting owner/group to daemon(1)/(-1).\n");
    // A refused change of owner must not cost the data: both files are complete and the status is
    // still 0.
    EXPECT_EQ(read_file(x), "one\n");
    EXPECT_EQ(read_file(y), "two\n");
}
