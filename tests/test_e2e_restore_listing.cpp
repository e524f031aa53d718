// tqrestore -t end to end: the listing of every kind of input (plain dump,
// pipe, raw tape image, tape container, reels, compressed) prints exactly the map and
// messages the restore prints, with the paths the restore gives, and leaves
// the file system as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalogueread.h"
#include "compress.h"
#include "e2e.h"
#include "programs.h"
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

// "1985-07-04T16:00:00Z" for host seconds.
std::string iso_utc(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// "rw-r--r--" for permission bits.
std::string mode_text(mode_t mode) {
    std::string text = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        if ((mode & (0400u >> i)) == 0) text[i] = '-';
    return text;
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

// The one-line listing names every file the restore writes (side files
// aside) with the permission bits, size and modification time the restored
// file has, and with -v the path it has; links are listed with their
// targets; without -v the lines are the same, cut before the host path.
TEST(OneLineListing, ListsEveryRestoredFileAsTheHostHasIt) {
    const std::string input = dump_stream(dump_records()).str();
    ScratchDir listed;
    prepare(listed, input, false);
    const RunResult verbose = restore({"-T", "-v", "-c", "c.ctl", "dump"}, in_dir(listed.path()));
    const RunResult plain = restore({"-T", "-c", "c.ctl", "dump"}, in_dir(listed.path()));
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.err, "");
    EXPECT_EQ(list_tree(listed / "out"), (std::vector<std::string>{"restored/", "restored/old/", "restored/old/kept"}))
        << "the listing wrote something";

    ScratchDir restored;
    prepare(restored, input, false);
    const RunResult r = restore({"-c", "c.ctl", "dump"}, in_dir(restored.path()));
    ASSERT_EQ(r.status, 0) << r.err;

    static const std::regex file_line(R"(^- ([-rwx]{9}) ([ \d]{8}) (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (>\S+) => (\S+)$)");
    static const std::regex link_line(R"(^l --------- {8}0 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ >\S+ -> >\S+$)");
    std::set<std::string> listed_paths;
    std::vector<std::string> links;
    const std::vector<std::string> lines = lines_of(verbose.out);
    const std::vector<std::string> plain_lines = lines_of(plain.out);
    ASSERT_EQ(plain_lines.size(), lines.size());
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        std::smatch m;
        if (std::regex_match(lines[i], link_line)) {
            links.push_back(lines[i]);
            EXPECT_EQ(plain_lines[i], lines[i]);
            continue;
        }
        ASSERT_TRUE(std::regex_match(lines[i], m, file_line));
        const std::string host = m[5].str();
        EXPECT_EQ(plain_lines[i], lines[i].substr(0, lines[i].size() - host.size() - 4));
        listed_paths.insert(host);
        const FileInfo info = file_info(restored / host);
        ASSERT_TRUE(info.exists);
        EXPECT_EQ(m[1].str(), mode_text(info.mode));
        EXPECT_EQ(std::stoll(m[2].str()), static_cast<long long>(read_file(restored / host).size()));
        EXPECT_EQ(m[3].str(), iso_utc(info.mtime));
    }
    EXPECT_EQ(links, (std::vector<std::string>{
                         "l ---------        0 1985-04-23T10:30:30Z >udd>Demo>library -> >udd>Demo>src>tools.archive",
                         "l ---------        0 1985-04-23T10:30:30Z >udd>Demo>sysdoc -> >doc>info"}));
    // Every file the restore wrote is listed (the side files and the file
    // that was there before are not entries of the dump).
    std::set<std::string> written;
    for (const std::string& rel : list_tree(restored / "out"))
        if (rel.back() != '/' && rel.find("tqrestore.") == std::string::npos && rel != "restored/old/kept")
            written.insert("out/" + rel);
    EXPECT_EQ(listed_paths, written);
    EXPECT_TRUE(written.count("out/restored/README#1")) << "the second README is not listed under its own name";
}

// Without a control file or a path pair, a listing lists the whole dump as
// the pair ">" "." would; a restore still asks for a selection.
TEST(Listing, WithoutSelectionListsTheWholeDump) {
    ScratchDir dir;
    write_file(dir / "tape", as_string(tape_image_bytes(dump_stream(dump_records()))));
    for (const char* option : {"-t", "-T"}) {
        SCOPED_TRACE(option);
        const RunResult whole = restore({option, "-v", "tape"}, in_dir(dir.path()));
        const RunResult pair = restore({option, "-v", "tape", ">", "."}, in_dir(dir.path()));
        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(whole.status, pair.status);
        EXPECT_EQ(whole.out, pair.out);
        EXPECT_EQ(whole.err, pair.err);
        EXPECT_NE(whole.out.find("./udd/Demo/README"), std::string::npos) << whole.out;
    }
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"tape"});
    const RunResult r = restore({"tape"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tqrestore:  Either a control file or a subtree must be specified.\n\n" + tqrestore_usage);
}

// "-j -": the catalogue alone on the standard output, parseable whole as
// JSON Lines and holding what a catalogue file holds; the map and the tape
// volume line go to standard error in their order.
TEST(Listing, CatalogueOnStandardOutputMapOnStandardError) {
    const std::string tape = as_string(tape_image_bytes(dump_stream(dump_records())));
    for (const char* listing : {"", "-t"}) {
        SCOPED_TRACE(listing);
        ScratchDir to_stdout;
        prepare(to_stdout, tape, false);
        std::vector<std::string> args = {"-j", "-", "-c", "c.ctl", "dump"};
        if (*listing) args.insert(args.begin() + 2, listing);
        const RunResult r = restore(args, in_dir(to_stdout.path()));
        EXPECT_FALSE(file_exists(to_stdout / "-"));

        ScratchDir to_file;
        prepare(to_file, tape, false);
        args[1] = "cat.jsonl";
        const RunResult reference = restore(args, in_dir(to_file.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.status, reference.status);
        EXPECT_EQ(reference.err, "");
        EXPECT_EQ(r.err, reference.out);
        EXPECT_NE(r.err.find("Reading Multics Tape TAPE01\n"), std::string::npos) << r.err;

        write_file(to_stdout / "out.jsonl", r.out);
        std::vector<nlohmann::json> got = read_catalogue(to_stdout / "out.jsonl");
        std::vector<nlohmann::json> expected = read_catalogue(to_file / "cat.jsonl");
        ASSERT_GT(got.size(), 3u);
        for (std::vector<nlohmann::json>* lines : {&got, &expected})
            for (nlohmann::json& line : *lines)
                for (const char* varying : {"start", "end", "arguments"}) line.erase(varying);
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
