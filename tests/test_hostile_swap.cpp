// The target tree changed under a running restore, or prepared before it, by
// someone who can write into it: a directory the run has made swapped for a
// symbolic link to a directory outside, a linked directory, side files and
// local maps with a second name, and a map file that is one of the inputs.
// Nothing is ever written outside the target or into an input, and nothing
// is lost.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "maplines.h"

using namespace fixture;

namespace {

// The dump's bytes in two parts: the first holds the whole of the first
// record (and the start of the second), the second the rest.
struct SplitDump {
    std::string first;
    std::string rest;
};

SplitDump split_after_first(const std::vector<BitWriter>& records) {
    const std::vector<uint8_t> bytes = dump_bytes(records);
    const size_t cut = (records[0].bit_length() + records[1].bit_length()) / 8;
    return {std::string(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
            std::string(bytes.begin() + static_cast<long>(cut), bytes.end())};
}

bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Deterministic: the dump comes through the standard input, and out/a is
// replaced by a link to an outside directory as soon as the first file of
// >a is stored; the later files of >a go on into the directory the run made
// (now under the name it was moved to), never through the link.
TEST(HostileSwap, ADirectorySwappedForALinkDuringTheRunIsNeverFollowed) {
    ScratchDir run, outside;
    std::vector<BitWriter> records = {
        segment_record(text_segment(">a", "first", "first\n")),
        segment_record(text_segment(">b", "pad", "pad\n")),
        segment_record(text_segment(">a", "second", "second\n")),
        segment_record(text_segment(">a>sub", "third", "third\n")),
    };
    SplitDump dump = split_after_first(records);
    const std::string a = run / "out/a";
    RunOptions options = piped(dump.first);
    options.cwd = run.path();
    options.stdin_after_pause = dump.rest;
    bool swapped = false;
    options.pause_until = [&] {
        if (!file_exists(a + "/first")) return false;
        swapped = rename(a.c_str(), (run / "out/a-moved").c_str()) == 0 &&
                  symlink(outside.path().c_str(), a.c_str()) == 0;
        return true;
    };
    RunResult r = restore({"-n", "-", ">", "out"}, options);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(outside.path()), std::vector<std::string>{});
    EXPECT_TRUE(is_link(a));
    EXPECT_EQ(read_file(run / "out/a-moved/first"), "first\n");
    EXPECT_EQ(read_file(run / "out/a-moved/second"), "second\n");
    EXPECT_EQ(read_file(run / "out/a-moved/sub/third"), "third\n");
    EXPECT_EQ(read_file(run / "out/b/pad"), "pad\n");
}

// A second run finds the link where a directory goes: the name is taken,
// and the directory goes under a numbered alternative with all its files.
TEST(HostileSwap, ALinkedDirectoryFromBeforeTheRunGetsAnAlternativeName) {
    ScratchDir run, outside;
    ASSERT_EQ(mkdir((run / "out").c_str(), 0777), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (run / "out/a").c_str()), 0);
    write_dump(run / "d.dump", {segment_record(text_segment(">a", "x", "x\n")),
                                segment_record(text_segment(">a>deep", "y", "y\n"))});
    RunResult r = restore({"d.dump", ">", "out"}, in_dir(run.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ">a\n" + entry_line("x", 1, "ZERO", "ZERO") + conversion_lines("ascii", "8bit", "out/a#1/x") +
                         ">a>deep\n" + entry_line("y", 1, "ZERO", "ZERO") +
                         conversion_lines("ascii", "8bit", "out/a#1/deep/y"));
    EXPECT_EQ(list_tree(outside.path()), std::vector<std::string>{});
    EXPECT_EQ(read_file(run / "out/a#1/x"), "x\n");
    EXPECT_EQ(read_file(run / "out/a#1/deep/y"), "y\n");
}

// A side file or local map with a second hard link (which may be a restored
// file's, or lie outside) is refused with a message; its other name is left
// as it was.
TEST(HostileSwap, SideFilesWithASecondLinkAreRefused) {
    EntrySpec seg = text_segment(">a", "x", "x\n");
    seg.acl = {{"*.*.*", 4, 0}};
    for (const char* name : {"tqrestore.acl", "tqrestore.map"}) {
        SCOPED_TRACE(name);
        ScratchDir run, outside;
        ASSERT_EQ(mkdir((run / "out").c_str(), 0777), 0);
        write_file(outside / "victim", "victim\n");
        ASSERT_EQ(link((outside / "victim").c_str(), (run / "out/" + name).c_str()), 0);
        write_dump(run / "d.dump", {segment_record(seg)});
        write_file(run / "c.ctl", "subtree >a;\nnew_path out;\nlist acl local;\n");
        RunResult r = restore({"-l", "-c", "c.ctl", "d.dump"}, in_dir(run.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "out/" + std::string(name) + " has more than one link; nothing is appended to it.\n");
        EXPECT_EQ(read_file(outside / "victim"), "victim\n");
        EXPECT_EQ(read_file(run / "out/x"), "x\n");
    }
}

// -g naming the dump or a control file: the map goes to the standard
// output, and the file is left as it was.
TEST(HostileSwap, AMapFileThatIsAnInputIsRefused) {
    for (const char* map : {"d.dump", "c.ctl", "./d.dump"}) {
        SCOPED_TRACE(map);
        ScratchDir run;
        write_dump(run / "d.dump", {segment_record(text_segment(">a", "x", "x\n"))});
        write_file(run / "c.ctl", "subtree >a;\nnew_path out;\n");
        const std::string dump_before = read_file(run / "d.dump");
        RunResult r = restore({"-g", map, "-c", "c.ctl", "d.dump"}, in_dir(run.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tqrestore:  The map file " + std::string(map) +
                             " is the dump or a control file; the map goes to the standard output.\n");
        EXPECT_EQ(r.out, ">a\n" + entry_line("x", 1, "ZERO", "ZERO") + conversion_lines("ascii", "8bit", "out/x"));
        EXPECT_EQ(read_file(run / "d.dump"), dump_before);
        EXPECT_EQ(read_file(run / "c.ctl"), "subtree >a;\nnew_path out;\n");
        EXPECT_EQ(read_file(run / "out/x"), "x\n");
    }
}

}  // namespace
