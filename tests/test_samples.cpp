// tqbundle on real Multics archives (8-bit form) from the public Multics
// source release. Each ends with a copyright notice appended as if it were a
// component, but with CR+LF in its header: bytes after the last component
// that begin no header, ignored with a message. Skipped when the samples
// folder is not there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "dumpbuilder.h"
#include "e2e.h"
#include "runprog.h"
#include "maplines.h"

#if defined(TQBUNDLE_BIN) && defined(TQ_SAMPLES_DIR)

using namespace fixture;

namespace {

// Runs the tqbundle program on sample archives and compares what it prints and writes with a
// second, simple parse made here. SetUp reads the archive named by the test parameter, and
// parse_archive fills components_ and stop_. Each program test builds the expected map lines, file
// tree and contents from these and checks them against a run in its own scratch directory. The
// distance from stop_ to the end of the data gives the byte count in the expected message on
// standard error.
constexpr size_t HEADER_CHARS = 100;
// Both marks must be exactly eight characters, since parse_archive compares them with
// eight-character pieces of the header. An octal escape takes at most three digits, so each one
// here is a single character.
const std::string kBegin = "\014\012\012\012\017\012\011\011";
const std::string kEnd = "\017\017\017\017\012\012\012\012";

struct Component {
    std::string name;
    std::string used;       // first time field
    std::string modified;   // second time field
    long bitcnt = 0;
    std::string bytes;      // bitcnt / 9 characters
};

// Walks the 100-character headers of an 8-bit archive up to the first one
// that is not well formed.
std::vector<Component> parse_archive(const std::string& data, size_t* stop) {
    std::vector<Component> out;
    size_t p = 0;
    // A remainder shorter than a header also ends the walk, so stop is never past a header that
    // could not be read whole.
    while (p + HEADER_CHARS <= data.size()) {
        std::string h = data.substr(p, HEADER_CHARS);
        if (h.substr(0, 8) != kBegin || h.substr(92, 8) != kEnd) break;
        Component c;
        c.name = h.substr(12, 32);
        // The name is padded with blanks to 32 characters. If it fills the field, find gives npos
        // and substr keeps the whole of it.
        c.name = c.name.substr(0, c.name.find(' '));
        c.used = h.substr(44, 16);
        c.modified = h.substr(64, 16);
        c.bitcnt = std::stol(h.substr(84, 8));
        // Contents are padded to whole 36-bit words, each four 9-bit characters. A bit count of 45
        // is 5 characters but (45 + 35) / 36 = 2 words, so bytes takes 5 characters while p moves
        // on by 8 after the header.
        long words = (c.bitcnt + 35) / 36;
        c.bytes = data.substr(p + HEADER_CHARS, static_cast<size_t>(c.bitcnt / 9));
        out.push_back(c);
        p += HEADER_CHARS + static_cast<size_t>(words * 4);
    }
    *stop = p;
    return out;
}

std::string map_line(const Component& c) {
    // The modification time goes first here, the reverse of the order in the header.
    return entry_line(c.name, map_records((c.bitcnt + 35) / 36), utc_minutes(arc_time(c.modified)),
                      utc_minutes(arc_time(c.used)));
}

class Samples : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path_ = std::string(TQ_SAMPLES_DIR) + "/" + GetParam();
        // GTEST_SKIP returns from SetUp and the test body is not run, so no test sees empty
        // components_ because of an absent file.
        if (!file_exists(path_)) GTEST_SKIP() << "no sample archives at " << TQ_SAMPLES_DIR;
        data_ = read_file(path_);
        components_ = parse_archive(data_, &stop_);
    }
    RunOptions options(const ScratchDir& dir) const {
        RunOptions o;
        o.cwd = dir.path();
        // The expected dates come from utc_minutes, so the program must not use the machine's own
        // time zone.
        o.env["TZ"] = "UTC";
        // With temporary files in the same directory as the output, one left behind shows up in
        // the list_tree comparisons.
        o.env["TMP"] = dir.path();
        return o;
    }
    // The message about the notice after the last component.
    std::string ignored(const std::string& name) const {
        return std::to_string(data_.size() - stop_) + " bytes after the last component of " + name +
               " were ignored.\n";
    }
    std::string path_, data_;
    std::vector<Component> components_;
    size_t stop_ = 0;
};

}  // namespace

TEST_P(Samples, IndependentParseFindsTheComponentsAndTheMalformedTrailer) {
    ASSERT_FALSE(components_.empty());
    ASSERT_LT(stop_, data_.size());
    // The trailer's header uses CR+LF where a Multics header has line feeds.
    EXPECT_EQ(data_.substr(stop_, 2), "\014\015");
    // The search starts at stop_, so the notice's name has to be in the tail and not in a parsed
    // component.
    EXPECT_NE(data_.find("bull_copyright_notice.txt", stop_), std::string::npos);
}

TEST_P(Samples, TableListsEveryComponentWithItsNameAndDates) {
    ScratchDir dir;
    RunResult r = run_program(TQBUNDLE_BIN, {"-t", path_}, options(dir));
    EXPECT_EQ(r.status, 0);
    // The message names the archive as it was given on the command line: the full path here, the
    // bare file name in the unpack test.
    EXPECT_EQ(r.err, ignored(path_));
    std::string expected;
    for (const Component& c : components_) expected += map_line(c);
    EXPECT_EQ(r.out, expected);
    EXPECT_TRUE(list_tree(dir.path()).empty());
}

TEST_P(Samples, ExtractWritesEveryComponentExactly) {
    ScratchDir dir;
    RunResult r = run_program(TQBUNDLE_BIN, {"-x", path_}, options(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ignored(path_));
    std::string expected;
    std::vector<std::string> names;
    for (const Component& c : components_) {
        // Extraction prints the map line and then the loading message for one component before it
        // goes on to the next.
        expected += map_line(c) + text_loading(c.name);
        names.push_back(c.name);
        struct stat st;
        ASSERT_EQ(stat((dir / c.name).c_str(), &st), 0) << c.name;
        // The file on disk gets the component's modification time, not the time it was last used.
        EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), arc_time(c.modified)) << c.name;
        EXPECT_EQ(read_file(dir / c.name), c.bytes) << c.name;
    }
    EXPECT_EQ(r.out, expected);
    // Components stand in archive order, which need not be the sorted order in which the tree is
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_tree(dir.path()), names);
}

TEST_P(Samples, ExtractOneComponentByName) {
    ScratchDir dir;
    const Component& last = components_.back();
    // Asking for the last component makes the program pass over all those before it. The notice
    // has a name in the tail but is no component, so it is reported as not found, on standard
    // output and with status 0.
    RunResult r = run_program(TQBUNDLE_BIN, {"-n", "-x", path_, last.name, "bull_copyright_notice.txt"}, options(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ignored(path_));
    EXPECT_EQ(r.out, "Component not found: bull_copyright_notice.txt\n");
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{last.name});
    EXPECT_EQ(read_file(dir / last.name), last.bytes);
}

TEST_P(Samples, UnpackReplacesTheArchiveByItsComponents) {
    ScratchDir dir;
    std::string name = std::filesystem::path(path_).filename().string();
    // Unpacking replaces its input, so it works on a copy and the sample itself stays as it is.
    write_file(dir / name, data_);
    RunResult r = run_program(TQBUNDLE_BIN, {"-n", "-u", name}, options(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ignored(name));
    // The directory takes over the archive's own name; list_tree shows a directory with a trailing
    // slash.
    std::vector<std::string> tree = {name + "/"};
    for (const Component& c : components_) {
        EXPECT_EQ(read_file(dir / (name + "/" + c.name)), c.bytes);
        tree.push_back(name + "/" + c.name);
    }
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(list_tree(dir.path()), tree);
}

// The loader unpacks them alike: a dump holding a sample archive stored as
// 8-bit text, unpacked.
TEST_P(Samples, LoaderUnpacksTheArchiveWithStatus0) {
#ifdef TQRESTORE_BIN
    ScratchDir dir;
    EntrySpec seg = text_segment(">udd>Src", std::filesystem::path(path_).filename().string(), data_);
    write_dump(dir / "d.dump", {segment_record(seg)});
    // Both kinds of archive are set to unpack, so the result does not depend on which kind the
    // loader takes the segment for.
    write_file(dir / "c.ctl", std::string("subtree >udd>Src; new_path out; convert ascii_archive unpack; convert nonascii_archive unpack;\n"));
    RunResult r = run_program(TQRESTORE_BIN, {"-n", "-c", "c.ctl", "d.dump"}, options(dir));
    EXPECT_EQ(r.status, 0);
    // The loader names the archive by its Multics path, not by a file on disk.
    EXPECT_EQ(r.err, ignored(">udd>Src>" + seg.ename));
    for (const Component& c : components_) EXPECT_EQ(read_file(dir / ("out/" + seg.ename + "/" + c.name)), c.bytes);
#endif
}

INSTANTIATE_TEST_SUITE_P(RealArchives, Samples,
                         ::testing::Values("bound_library_3_.s.archive", "mcs_autocall.s.archive",
                                           "pc_bft_.incl.archive"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "mcs_autocall.s.archive" becomes "mcs_autocall_s_archive".
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

#endif
