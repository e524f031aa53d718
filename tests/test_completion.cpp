// The bash completion of the four programs: every option that the usage texts
// list, files for option arguments and operands, directories where a program
// wants one, and nothing where the word is a Multics name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "programs.h"
#include "runprog.h"

namespace {

const std::string kScript = std::string(TQ_SOURCE_DIR) + "/packaging/tq-completion.bash";

// Completes the last of words as bash would after sourcing the script, and
// returns the candidates, one a line. Run with: script word...
const char* const kDriver = R"(
source "$1" || exit 3
shift
registration=$(complete -p "$1") || exit 3
func=${registration#*-F }
func=${func%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
"$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
)";

class Completion : public testing::Test {
protected:
    void SetUp() override {
        bash_ = fixture::find_on_path("bash");
        if (bash_.empty()) GTEST_SKIP() << "bash is not installed; the completion was not tried";
        fixture::write_file(dir_ / "reel.tap", "");
        fixture::write_file(dir_ / "has space.ctl", "");
        std::filesystem::create_directory(dir_ / "target");
    }

    std::set<std::string> complete(const std::vector<std::string>& words) {
        std::vector<std::string> args = {"-c", kDriver, "bash", kScript};
        args.insert(args.end(), words.begin(), words.end());
        fixture::RunOptions options;
        options.cwd = dir_.path();
        auto r = fixture::run_program(bash_, args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto lines = fixture::lines_of(r.out);
        return {lines.begin(), lines.end()};
    }

    std::string bash_;
    fixture::ScratchDir dir_;
};

// The options of the usage text, and --help and --version, are offered after
// a "-", and nothing else; after "--" only the long ones.
TEST_F(Completion, OffersEveryOptionOfTheUsageText) {
    const auto programs = fixture::built_programs();
    ASSERT_FALSE(programs.empty());
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        auto usage = fixture::run_program(p.binary, {});
        auto expected = fixture::usage_options(usage.err);
        ASSERT_FALSE(expected.empty()) << "no options in the usage text:\n" << usage.err;
        expected.insert({"--help", "--version"});
        EXPECT_EQ(complete({p.name, "-"}), expected);
        EXPECT_EQ(complete({p.name, "--"}), (std::set<std::string>{"--help", "--version"}));
    }
}

TEST_F(Completion, OffersHostNamesWhereTheProgramsWantThem) {
    const std::set<std::string> all = {"has space.ctl", "reel.tap", "target"};
    const std::set<std::string> dirs = {"target"};
    const std::set<std::string> none;
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        // option arguments are files, in the next word or after the letters
        {{"tqrestore", "-c", ""}, all},
        {{"tqrestore", "-c", "h"}, {"has space.ctl"}},
        {{"tqrestore", "-vg", "map", ""}, all},
        {{"tqrestore", "-j", "t"}, dirs},
        {{"tqrestore", "-j", "cat", "-n"}, {"-n"}},
        {{"tqbundle", "-j", "cat", "-t"}, {"-t"}},
        {{"tqmail", "-j", "cat", "-t"}, {"-t"}},
        {{"tqmeeting", "-j", "cat", "-t"}, {"-t"}},
        {{"tqmeeting", "-c", "h"}, {"has space.ctl"}},
        // -z takes a zone name from the zone directory
        {{"tqrestore", "-z", "Europe/Par"}, {"Europe/Paris"}},
        {{"tqmail", "-nz", "Australia/Syd"}, {"Australia/Sydney"}},
        {{"tqbundle", "-z", "Antarc"}, {"Antarctica/"}},
        {{"tqmeeting", "-z", "UTC", "-t"}, {"-t"}},
        // tqrestore: the dump, then Multics paths (nothing) and directories
        {{"tqrestore", ""}, all},
        {{"tqrestore", "-cx.ctl", "-v", ""}, all},
        {{"tqrestore", "-c", "x.ctl", "r"}, {"reel.tap"}},
        {{"tqrestore", "reel.tap", ""}, none},
        {{"tqrestore", "reel.tap", "'>udd>Proj'", ""}, dirs},
        {{"tqrestore", "-c", "-", "reel.tap", ">a", "target", ">b", ""}, dirs},
        {{"tqrestore", "-v", "--", "-"}, none},
        {{"tqrestore", "-v", "--", ""}, all},
        {{"tqrestore", "reel.tap", "-"}, none},
        // the tools: archives and mailboxes are files, meetings directories,
        // and after the archive of tqbundle -x come component names
        {{"tqbundle", "-t", "reel.tap", ""}, all},
        {{"tqbundle", "-x", "reel.tap", ""}, none},
        {{"tqbundle", "-nx", ""}, all},
        {{"tqmail", "-u", "h"}, {"has space.ctl"}},
        {{"tqmeeting", "-t", ""}, dirs},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(complete(c.words), c.expected);
    }
}

}  // namespace
