// The manual pages: clean under mandoc's and groff's linters, titled after
// their file names, and in step with the options the programs accept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programs.h"
#include "runprog.h"

namespace {

const std::string kManDir = std::string(TQ_SOURCE_DIR) + "/man";

// Every page in man/: files named like name.N with a section digit N.
std::vector<std::string> pages() {
    std::vector<std::string> out;
    static const std::regex page_name(R"(.+\.[1-9])");
    for (const auto& e : std::filesystem::directory_iterator(kManDir)) {
        if (e.is_regular_file() && std::regex_match(e.path().filename().string(), page_name))
            out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Runs a linter over every page and expects it to say nothing at all.
void expect_silent_linter(const std::string& linter, const std::vector<std::string>& args) {
    std::string program = fixture::find_on_path(linter);
    if (program.empty())
        GTEST_SKIP() << linter << " is not installed; the manual pages were not linted"
                     << (linter == "mandoc" ? " (Debian package mandoc)" : "");
    const auto list = pages();
    ASSERT_FALSE(list.empty()) << "no manual pages in " << kManDir;
    for (const auto& page : list) {
        SCOPED_TRACE(page);
        std::vector<std::string> full = args;
        full.push_back(page);
        auto r = fixture::run_program(program, full);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
}

TEST(ManPages, MandocLintFindsNothing) {
    expect_silent_linter("mandoc", {"-T", "lint", "-W", "warning"});
}

TEST(ManPages, GroffWarnsAboutNothing) {
    expect_silent_linter("groff", {"-ww", "-z", "-man"});
}

// The .TH line names the page as its file does: tqrestore.ctl.5 is
// TQRESTORE.CTL in section 5.
TEST(ManPages, TitleAndSectionMatchFileName) {
    const auto list = pages();
    ASSERT_FALSE(list.empty());
    for (const auto& page : list) {
        SCOPED_TRACE(page);
        std::string file = std::filesystem::path(page).filename().string();
        std::string name = file.substr(0, file.size() - 2);
        std::string title = name;
        std::transform(title.begin(), title.end(), title.begin(), ::toupper);
        std::string first = fixture::lines_of(fixture::read_file(page)).at(0);
        std::string expected = ".TH " + title + " " + file.substr(file.size() - 1) + " ";
        EXPECT_EQ(first.substr(0, expected.size()), expected);
    }
}

// Option letters listed in a program's usage text; the long options are
// described in the page's own words.
std::set<char> usage_letters(const std::string& usage) {
    std::set<char> out;
    for (const auto& option : fixture::usage_options(usage))
        if (option.size() == 2) out.insert(option[1]);
    return out;
}

// Option letters that the page's OPTIONS section describes: tag lines
// ".B \-x" or ".BI \-c " right after a .TP.
std::set<char> page_options(const std::string& page_text) {
    std::set<char> out;
    static const std::regex tag(R"(^\.BI? \\-([A-Za-z])\b)");
    bool in_options = false, after_tp = false;
    for (const auto& line : fixture::lines_of(page_text)) {
        if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
        std::smatch m;
        if (in_options && after_tp && std::regex_search(line, m, tag)) out.insert(m[1].str()[0]);
        after_tp = line.rfind(".TP", 0) == 0;
    }
    return out;
}

TEST(ManPages, OptionsMatchTheUsageTexts) {
    const auto programs = fixture::built_programs();
    int compared = 0;
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        // Without arguments every program prints its usage text.
        auto r = fixture::run_program(p.binary, {});
        std::set<char> in_usage = usage_letters(r.err);
        if (in_usage.empty()) continue;  // the program prints no usage text yet
        ++compared;
        std::string page = kManDir + "/" + p.name + ".1";
        ASSERT_TRUE(fixture::file_exists(page));
        EXPECT_EQ(page_options(fixture::read_file(page)), in_usage);
    }
    if (compared == 0) GTEST_SKIP() << "no program prints its usage text yet";
}

}  // namespace
