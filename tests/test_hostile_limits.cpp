// Inputs at and beyond the limits: archives nested past what the temporary
// files allow, a hundred thousand additional names, thousands of ACL
// entries, and names, directories and paths at their longest. Each run must
// end normally and store exactly what the limits allow.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"

using namespace fixture;

namespace {

std::vector<std::string> temp_files_in(const std::string& dir) {
    std::vector<std::string> left;
    for (const std::string& p : list_tree(dir))
        if (p.rfind("tq", 0) == 0 && p.find('/') == std::string::npos && p.size() == 8) left.push_back(p);
    return left;
}

TEST(HostileLimits, ArchivesNestedBeyondTheTemporaryFilesFallBackAndEnd) {
    constexpr int DEPTH = 14;
    const std::string deepest = "at the bottom\n";
    ArchiveComponent inner = text_component("leaf", deepest);
    std::vector<BitWriter> level_contents(DEPTH + 1);
    for (int level = DEPTH; level >= 1; --level) {
        ArchiveComponent outer;
        outer.name = "n" + std::to_string(level) + ".archive";
        outer.contents = archive_9bit({inner});
        level_contents[static_cast<size_t>(level)] = outer.contents;
        inner = outer;
    }
    EntrySpec seg;
    seg.dname = ">udd>P";
    seg.ename = "top.archive";
    seg.contents = archive_9bit({inner, text_component("beside", "beside\n")});
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(seg), segment_record(text_segment(">udd>P", "after", "after\n"))});
    write_file(dir / "c.ctl", "subtree >udd>P; new_path out; convert nonascii_archive unpack;\n");
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_scratch(dir));
    EXPECT_EQ(r.status, 1);  // an unpacking fell back to the whole archive
    // Seven levels are unpacked; there the temporary files run out, and the
    // archive of the eighth level is stored whole in its 8-bit form.
    EXPECT_EQ(r.err,
              "Archive will be stored using 8bit conversion: "
              ">udd>P>top.archive>n1.archive>n2.archive>n3.archive>n4.archive>n5.archive>n6.archive>n7.archive from "
              "d.dump.\n");
    std::vector<std::string> expected = {"after", "top.archive/", "top.archive/beside"};
    std::string path = "top.archive/";
    for (int level = 1; level <= 7; ++level) {
        path += "n" + std::to_string(level) + ".archive";
        expected.push_back(level < 7 ? path + "/" : path);
        path += "/";
    }
    EXPECT_EQ(list_tree(dir / "out"), expected);
    EXPECT_EQ(read_file(dir / ("out/" + expected.back())), eight_bit_form(level_contents[7]));
    EXPECT_EQ(read_file(dir / "out/after"), "after\n");
    EXPECT_EQ(read_file(dir / "out/top.archive/beside"), "beside\n");
    EXPECT_EQ(temp_files_in(dir.path()), std::vector<std::string>{});
}

std::string name_of(size_t i) { return "n" + std::to_string(i) + std::string(i % 25, 'x'); }

// The name count is 15 bits wide: 32766 additional names are the most a
// dump can carry, and a count of 100001 is read as its low 15 bits. (The
// ACL lies behind the names and is found by an 18-bit word offset, so the
// ACL extreme goes on a segment of its own.)
TEST(HostileLimits, NameCountsAtAndBeyondTheirWidthAndThousandsOfAclEntriesReachTheSideFiles) {
    constexpr size_t N_ACL = 5000;
    struct Named {
        std::string ename;
        size_t n_names;
        size_t n_kept;
    };
    const std::vector<Named> named = {{"most", 32766, 32766}, {"beyond", 100000, (100001 & 0x7FFF) - 1}};
    std::vector<BitWriter> records;
    std::string expected_addnames;
    for (const Named& n : named) {
        EntrySpec seg = text_segment(">udd>P", n.ename, n.ename + "\n");
        expected_addnames += "'" + n.ename + "' '" + n.ename + "'";
        for (size_t i = 0; i < n.n_names; ++i) {
            seg.addnames.push_back(name_of(i));
            if (i < n.n_kept) expected_addnames += " '" + name_of(i) + "'";
        }
        expected_addnames += "\n";
        records.push_back(segment_record(seg));
    }
    EntrySpec guarded = text_segment(">udd>P", "guarded", "guarded\n");
    std::string acl_line = "'guarded'";
    static const char* const MODES[] = {"null", "w", "e", "ew", "r", "rw", "re", "rew"};
    for (size_t i = 0; i < N_ACL; ++i) {
        std::string who = "P" + std::to_string(i) + ".Proj.*";
        guarded.acl.push_back({who, static_cast<unsigned>(i % 8), 0});
        acl_line += " " + std::string(MODES[i % 8]) + " '" + who + "'";
    }
    records.push_back(segment_record(guarded));
    records.push_back(segment_record(text_segment(">udd>P", "next", "next\n")));
    ScratchDir dir;
    write_dump(dir / "d.dump", records);
    write_file(dir / "c.ctl", "subtree >udd>P; new_path out; list addname local; list acl local;\n");
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_scratch(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* name : {"most", "beyond", "guarded", "next"})
        EXPECT_EQ(read_file(dir / ("out/" + std::string(name))), std::string(name) + "\n");
    EXPECT_TRUE(read_file(dir / "out/tqrestore.addname") == expected_addnames);
    std::string acl = read_file(dir / "out/tqrestore.acl");
    EXPECT_TRUE(acl.find(acl_line + "\n") != std::string::npos) << acl.substr(0, 400);
}

TEST(HostileLimits, NamesAndPathsAtTheirLongestAreStoredWhereTheyBelong) {
    const std::string ename32(32, 'e');
    // Five names of 32 characters and one of 2: the longest Multics directory.
    std::string dname;
    for (char c : std::string("abcde")) dname += ">" + std::string(32, c);
    dname += ">xx";
    ASSERT_EQ(dname.size(), 168u);
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(dname, ename32, "deep\n")),
                                 segment_record(text_segment(">udd>P", ename32, "long name\n"))});
    // The host path of the deep one: new_path "o" and the 168 + 1 + 32 characters below ">".
    RunResult r = restore({"d.dump", ">", "o"}, in_scratch(dir));
    EXPECT_EQ(r.status, 0);
    std::string host_dir = "o" + dname;
    for (char& c : host_dir)
        if (c == '>') c = '/';
    std::string deep = host_dir + "/" + ename32;
    // 2 + 168 + 1 + 32 characters: beyond a raw host path of 169, still stored whole.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / deep), "deep\n");
    EXPECT_EQ(read_file(dir / ("o/udd/P/" + ename32)), "long name\n");
}

// Few descriptors allowed: the directories kept open and those of queued
// stores make way, and every file is stored. A dump of 3,000 segments in 30
// directories, and a tree 83 levels deep with a segment on every level.
TEST(HostileLimits, EveryFileIsStoredWithFewOpenFilesAllowed) {
    std::vector<BitWriter> records;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int d = 0; d < 30; ++d)
        for (int i = 0; i < 100; ++i) {
            const std::string name = "s" + std::to_string(i);
            const std::string text = "segment " + std::to_string(d) + "/" + std::to_string(i) + "\n";
            records.push_back(segment_record(text_segment(">d" + std::to_string(d), name, text)));
            expected.emplace_back("d" + std::to_string(d) + "/" + name, text);
        }
    std::string dname, host_dir;
    for (int level = 1; level <= 83; ++level) {
        dname += ">t";
        host_dir += "t/";
        const std::string text = "level " + std::to_string(level) + "\n";
        records.push_back(segment_record(text_segment(dname, "f", text)));
        expected.emplace_back(host_dir + "f", text);
    }
    ScratchDir dir;
    write_dump(dir / "d.dump", records);
    std::sort(expected.begin(), expected.end());
    for (long limit : {16, 32, 64, 256}) {
        RunOptions options = in_scratch(dir);
        options.open_files_limit = limit;
        const std::string out = "out" + std::to_string(limit);
        RunResult r = restore({"-n", "d.dump", ">", out}, options);
        EXPECT_EQ(r.status, 0) << limit;
        EXPECT_EQ(r.err, "") << limit;
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& [path, bytes] : tree_contents(dir / out))
            if (path.back() != '/') files.emplace_back(path, bytes);
        EXPECT_TRUE(files == expected) << limit << ": " << files.size() << " files of " << expected.size();
    }
}

// A soft limit below what a run needs is raised to the hard limit at start,
// by the loader and by the tools.
TEST(HostileLimits, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "x\n"))});
    write_file(dir / "a.archive", archive_9bit({text_component("c", "component\n")}).str());
    RunOptions options = in_scratch(dir);
    options.open_files_limit = 64;
    options.open_files_soft_limit = 4;  // the standard streams and the input
    RunResult r = restore({"-n", "d.dump", ">", "out"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "out/a/x"), "x\n");
    r = run_program(TQBUNDLE_BIN, {"-n", "-x", "a.archive"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "c"), "component\n");
}

// Messages written behind a queued store are held back only up to a small
// bound: a dump of one segment and then 48 MiB of zeros, which give 18 MB of
// "Skipping" lines, is read in little memory, and the lines come out whole
// and in order after the store's own.
TEST(HostileLimits, MessagesHeldBehindAQueuedStoreStaySmall) {
    constexpr size_t ZEROS = 48u << 20;
    ScratchDir dir;
    std::string dump = dump_stream({segment_record(text_segment(">a", "x", "x\n"))}).str();
    const size_t skips = ZEROS / 144;  // one line per search step of 32 words
    dump.append(ZEROS, '\0');
    write_file(dir / "d.dump", dump);
    RunOptions options = in_scratch(dir);
    options.measure_peak_memory = true;
    RunResult r = restore({"-n", "d.dump", ">", "out"}, options);
    EXPECT_EQ(read_file(dir / "out/a/x"), "x\n");
    expect_peak_memory_below(r.peak_memory_kib, 16 * 1024);
    const std::string skip_line = "Skipping 128 bytes looking for backup record header.\n";
    std::string expected;
    expected.reserve(skips * skip_line.size() + 64);
    for (size_t i = 0; i < skips; ++i) expected += skip_line;
    EXPECT_TRUE(r.err.compare(0, expected.size(), expected) == 0) << r.err.substr(0, 200);
    EXPECT_EQ(r.err.substr(expected.size()), "Premature end of file reading d.dump.\n");
}

}  // namespace
