// tqrestore -t end to end: the listing of every kind of input (plain dump,
// pipe, raw tape image, tape container, reels, compressed) prints exactly the map and
// messages the restore prints, with the paths the restore gives, and leaves
// the file system as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "compress.h"
#include "e2e.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

using Bytes = std::vector<uint8_t>;

// Everything the restore writes: files under a new_path that does not yet
// exist, side files, permission bits, an unpacked archive and mailbox.
const std::string CONTROL =
    "subtree >udd>Demo;\n"
    "new_path out/restored;\n"
    "access acl;\n"
    "convert mbx unpack;\n"
    "list acl local;\n"
    "list addname global;\n"
    "list link local;\n";

// The example dump, with the README dumped a second time and one more
// segment named like a file already in the target tree: the listing must
// name both as the restore does (alternative names).
std::vector<BitWriter> dump_records() {
    std::vector<BitWriter> records = example_dump_records();
    records.push_back(records[0]);
    records.push_back(segment_record(text_segment(">udd>Demo>old", "kept", "a second kept\n")));
    return records;
}

// The tree below dir: every path with its kind, permission bits, times and
// the bytes of regular files. A file is read before it is looked at, so that
// the access time its first reading may set is the one both snapshots see.
std::vector<std::string> snapshot(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& rel : list_tree(dir)) {
        const std::string bytes = rel.back() != '/' ? " " + read_file(dir + "/" + rel) : "";
        const FileInfo info = file_info(dir + "/" + rel);
        out.push_back(rel + " " + std::to_string(info.mode) + " " + std::to_string(info.mtime) + " " +
                      std::to_string(info.atime) + " " + std::to_string(info.ino) + bytes);
    }
    return out;
}

// A scratch directory as every run finds it: the control file and a file
// already where a segment will go.
void prepare(const ScratchDir& dir, const std::string& input, bool from_pipe) {
    write_file(dir / "c.ctl", CONTROL);
    write_file_in_tree(dir / "out/restored/old/kept", "was here\n");
    if (!from_pipe) write_file(dir / "dump", input);
}

struct Listed {
    RunResult listing;
    RunResult restore;
};

// The listing and the restore of input with the same options, each in a
// scratch directory of its own; the listing must leave its directory as it
// found it.
Listed list_and_restore(const std::string& input, bool from_pipe, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-c", "c.ctl", from_pipe ? "-" : "dump"});
    Listed r;
    {
        ScratchDir dir;
        prepare(dir, input, from_pipe);
        RunOptions run = in_dir(dir.path());
        if (from_pipe) run.stdin_data = input;
        const std::vector<std::string> before = snapshot(dir.path());
        std::vector<std::string> listing_args = {"-t"};
        listing_args.insert(listing_args.end(), args.begin(), args.end());
        r.listing = restore(listing_args, run);
        EXPECT_EQ(snapshot(dir.path()), before) << "the listing changed the tree";
    }
    {
        ScratchDir dir;
        prepare(dir, input, from_pipe);
        RunOptions run = in_dir(dir.path());
        if (from_pipe) run.stdin_data = input;
        r.restore = restore(args, run);
        EXPECT_TRUE(file_exists(dir / "out/restored/README")) << "the restore stored nothing";
    }
    return r;
}

TEST(Listing, EveryInputListsWhatTheRestorePrintsAndWritesNothing) {
    const std::vector<BitWriter> records = dump_records();
    const BitWriter dump = dump_stream(records);
    TapeOptions small_blocks;
    small_blocks.block_data_words = 300;
    std::string reels;
    for (const std::vector<TapeBlock>& reel : reel_set(dump, {dump.bit_length() / 8 / 2}, small_blocks))
        reels += as_string(container_bytes(container_records(reel)));

    struct Case {
        const char* name;
        std::string input;
        bool from_pipe;
        std::vector<std::string> options;
    };
    std::vector<Case> cases = {
        {"a plain dump, short map", dump.str(), false, {}},
        {"a plain dump from a pipe, long map", dump.str(), true, {"-v"}},
        {"a raw tape image, full map", as_string(tape_image_bytes(dump, small_blocks)), false, {"-x"}},
        {"a tape container from a pipe, full map", as_string(container_image_bytes(dump, small_blocks)), true,
         {"-x"}},
        {"two reels in containers, long map", reels, false, {"-v"}},
    };
    // Compressed, where this build reads the format.
    for (Packing packing : {Packing::gzip, Packing::zstd})
        if (const std::optional<std::string> packed = compressed(reels, packing))
            cases.push_back({packing == Packing::gzip ? "two reels, gzip, from a pipe" : "two reels, zstd", *packed,
                             packing == Packing::gzip, {"-x"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Listed r = list_and_restore(c.input, c.from_pipe, c.options);
        EXPECT_EQ(r.restore.status, 0);
        EXPECT_EQ(r.listing.status, r.restore.status);
        EXPECT_EQ(r.listing.out, r.restore.out);
        EXPECT_EQ(r.listing.err, r.restore.err);
        // The names a restore gives: the second README and the second kept
        // take alternatives, the archive's components go into its directory.
        EXPECT_NE(r.listing.out.find("out/restored/README#1"), std::string::npos);
        EXPECT_NE(r.listing.out.find("out/restored/old/kept#1"), std::string::npos);
    }
}

// With -g the listing goes to the map file (appended to, the only file
// written); -l sends it to the standard output instead of local map files.
// Path pairs select as they do for a restore.
TEST(Listing, MapDestinationsAndPathPairs) {
    const std::string input = dump_stream(dump_records()).str();
    const Listed plain = list_and_restore(input, false, {});

    ScratchDir dir;
    prepare(dir, input, false);
    write_file(dir / "map", "earlier\n");
    RunResult r = restore({"-t", "-g", "map", "-c", "c.ctl", "dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "map"), "earlier\n" + plain.listing.out);

    const std::vector<std::string> before = snapshot(dir.path());
    r = restore({"-t", "-l", "-c", "c.ctl", "dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.listing.out);
    EXPECT_EQ(snapshot(dir.path()), before);

    // A path pair without a control file: only the selected subtree.
    r = restore({"-t", "dump", ">udd>Demo>src", "src"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Loading Into:    src/hello.pl1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading Into:    src/tools.archive/sort.pl1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("README"), std::string::npos);
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_FALSE(file_exists(dir / "src"));
}

}  // namespace
