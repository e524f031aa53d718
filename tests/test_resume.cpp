// Keeping what is there (-k): a rerun finds the files an earlier run stored
// and stores only what is missing, never writing over anything.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "catalogueread.h"
#include "e2e.h"
#include "maplines.h"

using namespace fixture;
using json = nlohmann::json;

namespace {

const std::string PRESENT_LINE = B19 + "Already Present: not written again\n";

RunResult restore_in(const ScratchDir& dir, const std::vector<std::string>& args) {
    return restore(args, in_scratch(dir));
}

// The map a -k run prints when every file of map_of_stores is found present:
// the same lines, the present line after every "Loading Into:" line.
std::string with_present_lines(const std::string& map_of_stores) {
    std::string result;
    size_t start = 0;
    while (start < map_of_stores.size()) {
        size_t end = map_of_stores.find('\n', start);
        end = end == std::string::npos ? map_of_stores.size() : end + 1;
        const std::string line = map_of_stores.substr(start, end - start);
        result += line;
        if (line.rfind(B19 + "Loading Into:", 0) == 0) result += PRESENT_LINE;
        start = end;
    }
    return result;
}

// The files of the catalogue's entries: path -> (sha256, already present).
std::map<std::string, std::pair<std::string, bool>> catalogued(const std::vector<json>& objects) {
    std::map<std::string, std::pair<std::string, bool>> files;
    for (const json& o : objects)
        if (o.at("kind") == "entry")
            for (const json& f : o.at("files"))
                files[f.at("path")] = {f.at("sha256").get<std::string>(), f.value("already_present", false)};
    return files;
}

std::string sha_of(const std::vector<json>& objects, const std::string& path) {
    return catalogued(objects).at(path).first;
}

std::vector<BitWriter> two_texts() {
    return {segment_record(text_segment(">udd>P", "x", "new text\n")),
            segment_record(text_segment(">udd>P", "y", "why\n"))};
}

}  // namespace

// A file of the name with other bytes is passed over: the store goes to x#1,
// and the next rerun finds x#1 (not x) holding the bytes and keeps it.
TEST(KeepWhatIsThere, OtherBytesGetAnAlternativeThatTheNextRerunKeeps) {
    ScratchDir dir;
    write_dump(dir / "d.dump", two_texts());
    write_file_in_tree(dir / "out/x", "older text\n");
    const RunResult first = restore_in(dir, {"-k", "-j", "c1", "d.dump", ">udd>P", "out"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    const std::vector<std::string> tree = {"x", "x#1", "y"};
    EXPECT_EQ(list_tree(dir / "out"), tree);
    EXPECT_EQ(read_file(dir / "out/x"), "older text\n");
    EXPECT_EQ(read_file(dir / "out/x#1"), "new text\n");
    EXPECT_NE(first.out.find(text_loading("out/x#1")), std::string::npos) << first.out;

    const RunResult again = restore_in(dir, {"-k", "-j", "c2", "d.dump", ">udd>P", "out"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, with_present_lines(first.out));
    EXPECT_EQ(list_tree(dir / "out"), tree);
    EXPECT_EQ(read_file(dir / "out/x"), "older text\n");

    const std::vector<json> c1 = read_catalogue(dir / "c1");
    const std::vector<json> c2 = read_catalogue(dir / "c2");
    using Files = std::map<std::string, std::pair<std::string, bool>>;
    EXPECT_EQ(catalogued(c2), (Files{{"out/x#1", {sha_of(c1, "out/x#1"), true}}, {"out/y", {sha_of(c1, "out/y"), true}}}));
    const json& totals = c2.back();
    EXPECT_EQ(totals.at("files_stored"), 0);
    EXPECT_EQ(totals.at("entries_stored"), 0);
    EXPECT_EQ(totals.at("entries_present"), 2);
    EXPECT_EQ(totals.at("files_present"), 2);
    EXPECT_EQ(totals.at("bytes_present"), 13);
    EXPECT_EQ(totals.at("exit_status"), 0);
    // A listing with -k shows what the rerun did.
    const RunResult listed = restore_in(dir, {"-t", "-k", "d.dump", ">udd>P", "out"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, again.out);
    // The summary on a terminal counts them apart.
    const RunResult shown = run_in_terminal(TQRESTORE_BIN, {"-n", "-k", "d.dump", ">udd>P", "out"}, in_scratch(dir));
    const std::string summary = "tqrestore: 0 segments stored (0 bytes), 0 entries not stored, "
                                "2 already present (13 bytes), 0 statements matched nothing\n";
    ASSERT_GE(shown.out.size(), summary.size());
    EXPECT_EQ(shown.out.substr(shown.out.size() - summary.size()), summary) << shown.out;
    // Without -k the totals have no such keys, and a rerun stores again.
    const RunResult plain = restore_in(dir, {"-j", "c3", "d.dump", ">udd>P", "out"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_FALSE(read_catalogue(dir / "c3").back().contains("files_present"));
    EXPECT_EQ(list_tree(dir / "out"), (std::vector<std::string>{"x", "x#1", "x#2", "y", "y#1"}));
}

// Only a regular file of one link is ever taken as present: a symbolic link
// to the bytes, a file with a second link and a FIFO are passed over and
// left as they are.
TEST(KeepWhatIsThere, OnlyARegularFileOfOneLinkIsPresent) {
    const std::string text = "new text\n";
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> make;
        std::function<bool(const ScratchDir&)> left_alone;
    } cases[] = {
        {"symbolic link",
         [&](const ScratchDir& d) {
             write_file(d / "same", text);
             ASSERT_EQ(symlink("../same", (d / "out/x").c_str()), 0);
         },
         [](const ScratchDir& d) { return std::filesystem::is_symlink(d / "out/x"); }},
        {"second link",
         [&](const ScratchDir& d) {
             write_file(d / "same", text);
             ASSERT_EQ(link((d / "same").c_str(), (d / "out/x").c_str()), 0);
         },
         [](const ScratchDir& d) { return std::filesystem::hard_link_count(d / "out/x") == 2; }},
        {"FIFO", [](const ScratchDir& d) { ASSERT_EQ(mkfifo((d / "out/x").c_str(), 0666), 0); },
         [](const ScratchDir& d) { return std::filesystem::is_fifo(d / "out/x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_dump(dir / "d.dump", two_texts());
        std::filesystem::create_directories(dir / "out");
        c.make(dir);
        const RunResult r = restore_in(dir, {"-k", "d.dump", ">udd>P", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("Already Present"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(dir / "out/x#1"), text);
        EXPECT_TRUE(c.left_alone(dir));
    }
}

// The two files of an 8bit+9bit conversion are looked at one by one, and two
// entries of one name and the same bytes each keep a file of their own: a
// rerun after a run that stopped between them gives the tree of a whole run.
TEST(KeepWhatIsThere, PairsAndEntriesOfOneNameResumeToTheWholeRunsTree) {
    const std::vector<BitWriter> records = {segment_record(text_segment(">udd>P", "x", "same text\n")),
                                            segment_record(text_segment(">udd>P", "x", "same text\n")),
                                            segment_record(text_segment(">udd>P", "y", "why\n"))};
    const std::string control = "subtree >udd>P; new_path out; convert ascii 8bit+9bit;\n";
    ScratchDir whole;
    write_dump(whole / "d.dump", records);
    write_file(whole / "c.ctl", control);
    const RunResult full = restore_in(whole, {"-c", "c.ctl", "d.dump"});
    ASSERT_EQ(full.status, 0) << full.err;
    const auto whole_tree = tree_contents(whole / "out");
    ASSERT_EQ(list_tree(whole / "out"), (std::vector<std::string>{"x#A", "x#A1", "x#B", "x#B1", "y#A", "y#B"}));

    struct Case {
        std::vector<std::string> missing;
        long stored;
    } cases[] = {
        {{"x#B", "x#A1", "x#B1", "y#A", "y#B"}, 5},  // stopped between the first pair's files
        {{"x#A1", "x#B1", "y#A", "y#B"}, 4},         // before the second entry of the name
        {{"y#B"}, 1},
        {{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ScratchDir dir;
        write_dump(dir / "d.dump", records);
        write_file(dir / "c.ctl", control);
        for (const auto& [path, bytes] : whole_tree)
            if (path.back() != '/' && std::find(c.missing.begin(), c.missing.end(), path) == c.missing.end())
                write_file_in_tree(dir / ("out/" + path), bytes);
        const RunResult r = restore_in(dir, {"-k", "-j", "cat", "-c", "c.ctl", "d.dump"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tree_contents(dir / "out"), whole_tree);
        const json totals = read_catalogue(dir / "cat").back();
        EXPECT_EQ(totals.at("files_stored"), c.stored);
        EXPECT_EQ(totals.at("files_present"), 6 - c.stored);
        if (c.stored == 0) {
            EXPECT_EQ(r.out, with_present_lines(full.out));
        }
    }
}

// tqbundle -x: a rerun with -k stores the component that is missing and
// keeps the others.
TEST(KeepWhatIsThere, TqbundleExtractResumes) {
    ScratchDir dir;
    const std::vector<ArchiveComponent> comps = {text_component("alpha.pl1", "alpha: proc;\nend alpha;\n"),
                                                 text_component("beta.pl1", "beta: proc;\nend beta;\n"),
                                                 text_component("gamma.pl1", "gamma: proc;\nend gamma;\n")};
    write_file(dir / "a.archive", archive_9bit(comps).data());
    const RunResult first = run_program(TQBUNDLE_BIN, {"-x", "a.archive"}, in_scratch(dir));
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(unlink((dir / "beta.pl1").c_str()), 0);
    const RunResult again = run_program(TQBUNDLE_BIN, {"-k", "-x", "-j", "cat", "a.archive"}, in_scratch(dir));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    // The map of the first run, with the present line for alpha and gamma.
    const std::string beta_loading = text_loading("beta.pl1");
    const size_t beta_at = first.out.find(beta_loading);
    ASSERT_NE(beta_at, std::string::npos);
    const size_t after_beta = beta_at + beta_loading.size();
    EXPECT_EQ(again.out, with_present_lines(first.out.substr(0, beta_at)) + beta_loading +
                             with_present_lines(first.out.substr(after_beta)));
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"a.archive", "alpha.pl1", "beta.pl1", "cat", "gamma.pl1"}));
    EXPECT_EQ(read_file(dir / "beta.pl1"), "beta: proc;\nend beta;\n");
    const json totals = read_catalogue(dir / "cat").back();
    EXPECT_EQ(totals.at("files_stored"), 1);
    EXPECT_EQ(totals.at("files_present"), 2);
}
