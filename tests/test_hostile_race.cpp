// Someone else takes a name or a directory between the loader's test of it
// and its use: another run into the same target, deterministically a
// preloaded stand-in that acts at the moment of the use. The store then takes
// the next alternative, as a store begun a moment later would, and the map
// and the catalogue name the path it used; nothing is lost.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "catalogueread.h"
#include "e2e.h"
#include "maplines.h"

using namespace fixture;

namespace {

// The "Loading Into:" paths of a map, in order.
std::vector<std::string> loaded_into(const std::string& map) {
    std::vector<std::string> paths;
    const std::string mark = B19 + "Loading Into:    ";
    for (size_t at = map.find(mark); at != std::string::npos; at = map.find(mark, at + 1)) {
        const size_t end = map.find('\n', at);
        paths.push_back(map.substr(at + mark.size(), end - at - mark.size()));
    }
    return paths;
}

// The paths of the catalogue's stored files, in order.
std::vector<std::string> catalogued_paths(const std::string& path) {
    std::vector<std::string> paths;
    for (const nlohmann::json& o : read_catalogue(path))
        if (o.at("kind") == "entry")
            for (const nlohmann::json& f : o.at("files")) paths.push_back(f.at("path"));
    return paths;
}

RunOptions with_stand_in(const ScratchDir& dir, const std::string& variable, const std::string& name) {
    RunOptions options = in_scratch(dir);
    options.env["LD_PRELOAD"] = TQ_TAKENAME_SHIM;
    options.env[variable] = name;
    // A sanitized loader takes a preloaded library that comes before its runtime.
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return options;
}

// A file name taken just before the link: the store takes x#1, whether it
// was handed to the writer thread or done at once (side files keep a store
// from being handed on).
TEST(HostileRace, AFileNameTakenBeforeItsLinkGivesWayToTheNextAlternative) {
    struct Case {
        const char* what;
        const char* control;
    };
    const Case cases[] = {
        {"handed to the writer", "subtree >a; new_path out;\n"},
        {"done at once", "subtree >a; new_path out; list addname local;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(text_segment(">a", "x", "the segment\n")),
                                    segment_record(text_segment(">a", "y", "after\n"))});
        write_file(dir / "c.ctl", c.control);
        RunResult r = restore({"-g", "map", "-j", "cat.jsonl", "-c", "c.ctl", "d.dump"},
                              with_stand_in(dir, "TQTEST_TAKE_NAME", "x"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "out/x"), "taken\n");
        EXPECT_EQ(read_file(dir / "out/x#1"), "the segment\n");
        EXPECT_EQ(read_file(dir / "out/y"), "after\n");
        const std::vector<std::string> expected = {"out/x#1", "out/y"};
        EXPECT_EQ(loaded_into(read_file(dir / "map")), expected);
        EXPECT_EQ(catalogued_paths(dir / "cat.jsonl"), expected);
    }
}

// A directory taken by a file just before it is made, or replaced by one just
// after, goes under sub#1; one that another run has just made is used.
TEST(HostileRace, ADirectoryTakenOrMadeByAnotherAroundItsMakingIsHandledAsFound) {
    struct Case {
        const char* variable;
        const char* used;
    };
    const Case cases[] = {
        {"TQTEST_TAKE_DIR", "out/sub#1/y"},
        {"TQTEST_SWAP_DIR", "out/sub#1/y"},
        {"TQTEST_MAKE_DIR", "out/sub/y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(text_segment(">a>sub", "y", "below\n"))});
        RunResult r = restore({"-g", "map", "d.dump", ">a", "out"}, with_stand_in(dir, c.variable, "sub"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / c.used), "below\n");
        EXPECT_EQ(loaded_into(read_file(dir / "map")), std::vector<std::string>{c.used});
    }
}

// Runs into one target at the same time store every file exactly once: each
// name of the dump is there once per run, plain or numbered, with its own
// contents.
TEST(HostileRace, RunsIntoOneTargetAtOnceStoreEverythingOnce) {
    constexpr int RUNS = 4;
    constexpr int DIRS = 6;
    constexpr int SEGMENTS = 150;
    std::vector<BitWriter> records;
    std::map<std::string, std::string> contents;  // by host path of the first run's name
    for (int d = 0; d < DIRS; ++d)
        for (int i = 0; i < SEGMENTS; ++i) {
            const std::string dname = ">t>d" + std::to_string(d) + ">s" + std::to_string(i % 5);
            const std::string ename = "f" + std::to_string(i);
            const std::string text = "file " + std::to_string(d) + "/" + std::to_string(i) + "\n";
            records.push_back(segment_record(text_segment(dname, ename, text)));
            contents["d" + std::to_string(d) + "/s" + std::to_string(i % 5) + "/" + ename] = text;
        }
    ScratchDir dir;
    write_dump(dir / "d.dump", records);
    for (int round = 0; round < 3; ++round) {
        const std::string out = "out" + std::to_string(round);
        std::vector<std::future<RunResult>> runs;
        for (int k = 0; k < RUNS; ++k)
            runs.push_back(std::async(std::launch::async,
                                      [&dir, &out] { return restore({"-n", "d.dump", ">t", out}, in_scratch(dir)); }));
        for (auto& run : runs) {
            RunResult r = run.get();
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.err.empty()) << r.err.substr(0, 400);
        }
        std::map<std::string, std::string> expected;
        for (const auto& [path, text] : contents) {
            expected[path] = text;
            for (int k = 1; k < RUNS; ++k) expected[path + "#" + std::to_string(k)] = text;
        }
        std::map<std::string, std::string> stored;
        for (const auto& [path, bytes] : tree_contents(dir / out))
            if (path.back() != '/') stored[path] = bytes;
        EXPECT_EQ(stored.size(), expected.size()) << out;
        EXPECT_TRUE(stored == expected) << out;
    }
}

}  // namespace
