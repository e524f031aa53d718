// Names with characters from octal 200 up, end to end: by default the host
// gets their Latin-1 bytes, with -U their UTF-8, in host names, the map, the
// side files and the catalogue; and the README's fixity recipe (jq and
// sha256sum on the catalogue) checks every file, whatever its name.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "catalogueread.h"
#include "e2e.h"
#include "maplines.h"
#include "programs.h"
#include "runprog.h"
#include "utf8names.h"

#if defined(TQRESTORE_BIN) && defined(TQBUNDLE_BIN)

using namespace fixture;
using json = nlohmann::json;

namespace {

constexpr int64_t MODIFIED = 483100230;  // 1985-04-23 10:30:30 UTC
const std::string LONG_NAME(32, '\xe9');   // 32 characters, 64 bytes in UTF-8

struct Segment {
    std::string dname;
    std::string ename;
    std::string host_name;    // below out, by default
    std::string map_name;     // as the map prints the name
};

const std::vector<Segment> kSegments = {
    {">udd>Proj", "caf\xe9.txt", "caf\xe9.txt", "caf\xe9.txt"},
    {">udd>Proj>r\xe9p", "plain", "r\xe9p/plain", "plain"},
    {">udd>Proj", "a\nb", "a\nb", "a\\012b"},
    {">udd>Proj", "cr\r", "cr\r", "cr\\015"},
    {">udd>Proj", "back\\slash", "back\\slash", "back\\slash"},
    {">udd>Proj", LONG_NAME, LONG_NAME, LONG_NAME},
    // SysV cuts a name to 12 bytes before "#1".
    {">udd>Proj", LONG_NAME, LONG_NAME.substr(0, 12) + "#1", LONG_NAME},
    {">udd>Proj", "..", "_..", ".."},
    {">udd>Proj", "x/\xe9", "x-\xe9", "x/\xe9"},
};

// The name as -U spells it: Latin-1 to UTF-8, except that SysV's 12 bytes
// then hold six characters.
std::string utf8_host_name(const Segment& s) {
    if (s.host_name == LONG_NAME.substr(0, 12) + "#1") return latin1_to_utf8(LONG_NAME.substr(0, 6)) + "#1";
    return latin1_to_utf8(s.host_name);
}

std::vector<BitWriter> latin1_dump() {
    std::vector<BitWriter> records;
    for (size_t i = 0; i < kSegments.size(); i++) {
        EntrySpec e = text_segment(kSegments[i].dname, kSegments[i].ename, "segment " + std::to_string(i) + "\n");
        e.dtm = e.dtu = MODIFIED;
        if (i == 0) {
            e.addnames = {"n\xe9" "e"};
            e.author = "Jos\xe9.Proj.a";
        }
        records.push_back(segment_record(e));
    }
    return records;
}

const std::string kControl = "subtree >udd>Proj;\nnew_path out;\nlist addname global;\n";

// A name in the map's name column: 32 columns, a UTF-8 character filling one.
std::string name_column(const std::string& name, bool utf8) {
    const std::string shown = utf8 ? latin1_to_utf8(name) : name;
    size_t columns = 0;
    for (unsigned char c : shown) columns += (c & 0xC0) != 0x80 || !utf8;
    return shown + std::string(columns < 32 ? 32 - columns : 0, ' ');
}

std::string expected_map(bool utf8) {
    const auto spelt = [utf8](const std::string& s) { return utf8 ? latin1_to_utf8(s) : s; };
    std::string map, last_dir;
    for (const Segment& s : kSegments) {
        if (s.dname != last_dir) map += spelt(s.dname) + "\n";
        last_dir = s.dname;
        std::string host = "out/" + (utf8 ? utf8_host_name(s) : s.host_name);
        if (host == "out/a\nb") host = "out/a\\012b";
        if (host == "out/cr\r") host = "out/cr\\015";
        map += entry_line(name_column(s.map_name, utf8), 1, utc_minutes(MODIFIED), utc_minutes(MODIFIED)) +
               text_loading(host);
    }
    return map;
}

// The recipe of the README, as it is written there, for the catalogue example.jsonl.
std::string readme_recipe() {
    const std::string readme = read_file(std::string(TQ_SOURCE_DIR) + "/README.md");
    const size_t said = readme.find("The checksums serve as a fixity record");
    const size_t begin = readme.find("```\n", said);
    const size_t end = readme.find("\n```", begin + 4);
    if (said == std::string::npos || begin == std::string::npos || end == std::string::npos) return "";
    return readme.substr(begin + 4, end - begin - 4);
}

// Runs the README's recipe on dir/example.jsonl; every one of n_files must be OK.
void expect_recipe_checks_every_file(const ScratchDir& dir, size_t n_files) {
    const std::string recipe = readme_recipe();
    ASSERT_NE(recipe.find("sha256sum -c"), std::string::npos) << "no recipe found in README.md";
    RunResult r = run_program("/bin/sh", {"-c", recipe}, in_scratch(dir));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    size_t n_ok = 0;
    for (const std::string& line : lines_of(r.out)) n_ok += line.size() >= 4 && line.substr(line.size() - 4) == ": OK";
    EXPECT_EQ(n_ok, n_files) << r.out;
}

bool recipe_tools_present() {
    for (const char* tool : {"jq", "sha256sum"})
        if (find_on_path(tool).empty()) return false;
    return true;
}

}  // namespace

TEST(Utf8HostNames, RestoreGivesTheBytesByDefaultAndUtf8WithTheOption) {
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "-U" : "default");
        ScratchDir dir;
        write_dump(dir / "d\xe9.dump", latin1_dump());
        write_file(dir / "c.ctl", kControl);
        std::vector<std::string> args = {"-j", "example.jsonl", "-c", "c.ctl", "d\xe9.dump"};
        if (utf8) args.insert(args.begin(), "-U");
        RunResult r = run_program(TQRESTORE_BIN, args, in_scratch(dir));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Multics name \"..\" in >udd>Proj>.. cannot be used on the host; stored as \"_..\".\n");
        EXPECT_EQ(r.out, expected_map(utf8));

        std::vector<std::pair<std::string, std::string>> expected_tree;
        for (size_t i = 0; i < kSegments.size(); i++)
            expected_tree.push_back({utf8 ? utf8_host_name(kSegments[i]) : kSegments[i].host_name,
                                     "segment " + std::to_string(i) + "\n"});
        std::sort(expected_tree.begin(), expected_tree.end());
        auto tree = tree_contents(dir / "out");
        tree.erase(std::remove_if(tree.begin(), tree.end(), [](const auto& f) { return f.second.empty(); }),
                   tree.end());  // the directory
        EXPECT_EQ(tree, expected_tree);

        const std::string cafe = utf8 ? "caf\xc3\xa9.txt" : "caf\xe9.txt";
        EXPECT_EQ(read_file(dir / "tqrestore.addname"), "'>udd>Proj>" + cafe + "' 'out/" + cafe + "' '" +
                                                            (utf8 ? "n\xc3\xa9" "e" : "n\xe9" "e") + "'\n");

        // The text of a path is the name as read; its exact bytes are in
        // path_escaped where the text does not give them.
        std::vector<json> objects = read_catalogue(dir / "example.jsonl");
        ASSERT_EQ(objects.size(), kSegments.size() + 2);
        const json& cafe_file = objects[1].at("files")[0];
        EXPECT_EQ(objects[1].at("multics_path"), ">udd>Proj>caf\xc3\xa9.txt");
        EXPECT_EQ(cafe_file.at("path"), "out/caf\xc3\xa9.txt");
        if (utf8)
            EXPECT_FALSE(cafe_file.contains("path_escaped"));
        else
            EXPECT_EQ(cafe_file.at("path_escaped"), "out/caf\\0351.txt");
        EXPECT_EQ(objects[3].at("files")[0].at("path_escaped"), "out/a\\0012b");
        EXPECT_EQ(objects[4].at("files")[0].at("path_escaped"), "out/cr\\0015");
        EXPECT_EQ(objects[5].at("files")[0].at("path_escaped"), "out/back\\0134slash");
        // The input's path given in Latin-1 is no UTF-8, with -U either.
        EXPECT_EQ(objects[1].at("input").at("path"), "d\xc3\xa9.dump");
        EXPECT_EQ(objects[1].at("input").at("path_escaped"), "d\\0351.dump");

        if (!recipe_tools_present()) {
            GTEST_SKIP() << "jq or sha256sum is not installed: the catalogue recipe is not run";
        }
        expect_recipe_checks_every_file(dir, kSegments.size());
    }
}

// A UTF-8 name of 32 characters takes 64 bytes: deep paths of them still
// fit the host path, and the map's columns stay where they are with -v.
TEST(Utf8HostNames, LongMapLinesAndDeepPaths) {
    ScratchDir dir;
    EntrySpec e = text_segment(">udd>Proj>" + LONG_NAME + ">" + LONG_NAME, LONG_NAME, "deep\n");
    e.dtm = e.dtu = MODIFIED;
    e.addnames = {"\xe9t\xe9"};
    e.author = "Jos\xe9.Proj.a";
    e.bitcount_author = "Jos\xe9.Proj.a";
    write_dump(dir / "d.dump", {segment_record(e)});
    RunResult r = run_program(TQRESTORE_BIN, {"-U", "-v", "d.dump", ">udd>Proj", "out"}, in_scratch(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string u = latin1_to_utf8(LONG_NAME);
    EXPECT_EQ(read_file(dir / ("out/" + u + "/" + u + "/" + u)), "deep\n");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], ">udd>Proj>" + u + ">" + u);
    EXPECT_EQ(lines[1] + "\n", entry_line(u, 1, utc_minutes(MODIFIED), utc_minutes(MODIFIED)));
    EXPECT_EQ(lines[2], "          \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(lines[3], B37 + "Author:          Jos\xc3\xa9.Proj.a");
}

TEST(Utf8HostNames, ToolGivesTheBytesByDefaultAndUtf8WithTheOption) {
    const std::vector<ArchiveComponent> components = {text_component("b\xe9ta.pl1", "dcl beta;\n"),
                                                      text_component("a\nb", "newline\n")};
    const std::string time = utc_minutes(arc_time(components[0].time_modified));
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "-U" : "default");
        ScratchDir dir;
        write_file(dir / "a.archive", archive_9bit(components).data());
        std::vector<std::string> args = {"-x", "-j", "example.jsonl", "a.archive"};
        if (utf8) args.insert(args.begin(), "-U");
        RunResult r = run_program(TQBUNDLE_BIN, args, in_scratch(dir));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string beta = utf8 ? "b\xc3\xa9ta.pl1" : "b\xe9ta.pl1";
        EXPECT_EQ(r.out, entry_line(name_column("b\xe9ta.pl1", utf8), 1, time, time) + text_loading(beta) +
                             entry_line("a\\012b", 1, time, time) + text_loading("a\\012b"));
        EXPECT_EQ(read_file(dir / beta), "dcl beta;\n");
        EXPECT_EQ(read_file(dir / "a\nb"), "newline\n");
        if (!recipe_tools_present()) {
            GTEST_SKIP() << "jq or sha256sum is not installed: the catalogue recipe is not run";
        }
        expect_recipe_checks_every_file(dir, components.size());
    }
}

// With -U a component named in UTF-8 is the one extracted.
TEST(Utf8HostNames, ToolSelectsAComponentNamedInUtf8) {
    ScratchDir dir;
    write_file(dir / "a.archive",
               archive_9bit({text_component("b\xe9ta.pl1", "dcl beta;\n"), text_component("other", "x\n")}).data());
    RunResult r = run_program(TQBUNDLE_BIN, {"-U", "-x", "-n", "a.archive", "b\xc3\xa9ta.pl1"}, in_scratch(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"a.archive", "b\xc3\xa9ta.pl1"}));
}

#endif
