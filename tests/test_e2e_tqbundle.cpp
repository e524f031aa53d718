// End-to-end tests of tqbundle: archives built with the fixture builders,
// the real program, exact files, map and messages.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "bitwriter.h"
#include "mailboxbuilder.h"
#include "runprog.h"
#include "maplines.h"
#include "programs.h"

#ifdef TQBUNDLE_BIN

using namespace fixture;

namespace {

// Compared word for word with standard error in the usage tests, so a new option or a changed
// description must be entered here as well.
const std::string kUsage =
    "Usage: tqbundle -t [options] archive_file ...\n"
    "Or:    tqbundle -u [options] archive_file ...\n"
    "Or:    tqbundle -x [options] archive_file [component ...]\n"
    "\nOptions are:\n"
    "-c control_file\t= control file; may be specified more than once\n"
    "-j catalogue_file\t= catalogue; append a JSON line for each component\n"
    "\t\t  (- is the standard output; the map then goes to standard error)\n"
    "-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n"
    "-k\t\t= keep what is there; a file already holding what would be\n"
    "\t\t  stored is counted as present, not written again\n"
    "-n\t\t= no map\n"
    "-t\t\t= table; just produce a map\n"
    "-u\t\t= unpack; replace archive by directory containing components\n"
    "-x\t\t= extract; put copies of components in current directory\n"
    "-U\t\t= UTF-8 names; characters from octal 200 up in host names, map and\n"
    "\t\t  catalogue as UTF-8, not as their Latin-1 bytes\n"
    "-z time_zone\t= zone the archive times were written in; such as Europe/Paris\n"
    "--help\t\t= print this text and exit\n"
    "--version\t= print the version and exit\n";

// Names in args are relative to the scratch directory, where the program runs, so messages and map
// show them without a prefix that changes from run to run.
RunResult run_in(const ScratchDir& dir, const std::vector<std::string>& args) {
    return run_program(TQBUNDLE_BIN, args, in_scratch(dir));
}

// The expected map line of a component. Mind the order: the time used comes before the time
// modified in the parameters, but entry_line takes the modified time first. Bits are rounded up to
// words, so 40 bits give (40 + 35) / 36 = 2 words, and map_records turns words into records.
std::string map_line(const std::string& ename, long bitcnt, const std::string& dtu_field,
                     const std::string& dtm_field) {
    return entry_line(ename, map_records((bitcnt + 35) / 36), utc_minutes(arc_time(dtm_field)),
                      utc_minutes(arc_time(dtu_field)));
}

std::string map_line(const ArchiveComponent& c) {
    // A bitcnt of 0 or more overrides the length of the contents, as in the test of odd bit
    // counts; with a negative one the contents' own length holds.
    long bitcnt = c.bitcnt >= 0 ? c.bitcnt : static_cast<long>(c.contents.bit_length());
    return map_line(c.name, bitcnt, c.time_used, c.time_modified);
}

// The times are in the text form of an archive header; used comes before modified, as in map_line.
ArchiveComponent text_comp(const std::string& name, const std::string& text, const std::string& used,
                           const std::string& modified) {
    ArchiveComponent c = text_component(name, text);
    c.time_used = used;
    c.time_modified = modified;
    return c;
}

// Binary contents: 9-bit characters above 255, and a bit count that is no
// multiple of 9.
ArchiveComponent binary_comp(const std::string& name) {
    ArchiveComponent c;
    c.name = name;
    // 9 + 9 + 9 + 13 = 40 bits, four more than a multiple of 9. 0x1FF and 0x1A5 are 511 and 421,
    // which do not fit an 8-bit character, so these contents are expected to be stored as 9bit.
    c.contents.bits(0x1FF, 9);
    c.contents.bits(0x1A5, 9);
    c.contents.bits(0x3F, 9);
    c.contents.bits(0x1FFF, 13);
    c.time_used = "10/01/86  0900.5";
    c.time_modified = "10/01/86  0830.0";
    return c;
}

// Text on both sides of a binary component shows that reading goes on at the right place after
// contents whose bits do not fill their last word.
std::vector<ArchiveComponent> sample_components() {
    return {text_comp("alpha.pl1", "alpha: proc;\nend alpha;\n", "07/04/85  1200.0", "06/30/85  0915.3"),
            binary_comp("beta.bin"),
            text_comp("gamma.incl.pl1", "dcl gamma fixed bin;\n", "12/24/84  2359.9", "01/02/84  0001.0")};
}

// The contents packed bit after bit into bytes, as a 9bit conversion is expected to store them.
std::string nine_bit_bytes(const ArchiveComponent& c) {
    BitWriter w = c.contents;
    return w.str();
}

}  // namespace

// The archives named here do not exist, yet no message about them is expected: a bad command line
// must be refused before an input is opened.
TEST(TqbundleUsage, BadCommandLinesGiveUsageAndStatus4) {
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
    } cases[] = {
        {{}, ""},
        {{"a.archive"}, ""},
        {{"-t"}, ""},
        {{"-t", "-u", "a.archive"}, ""},
        {{"-u", "-x", "a.archive"}, ""},
        {{"-r", "a.archive"}, std::string(TQBUNDLE_BIN) + ": illegal option -- r\n"},
        {{"-x", "-c"}, std::string(TQBUNDLE_BIN) + ": option requires an argument -- c\n"},
        {{"-t", "-c", "-", "-"}, "tqbundle:  The standard input (\"-\") may be named only once.\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunResult r = run_in(dir, c.args);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, c.prefix + kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(TqbundleUsage, MoreThanFiftyControlFilesAreRefused) {
    ScratchDir dir;
    // The control file exists and is empty, so the refusal can come from the count alone: it is
    // named 51 times, one above the limit.
    write_file(dir / "ctl", std::string(""));
    std::vector<std::string> args;
    for (int i = 0; i < 51; ++i) args.insert(args.end(), {"-c", "ctl"});
    args.insert(args.end(), {"-x", "a.archive"});
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tqbundle:  At most 50 control files may be given.\n" + kUsage);
}

TEST(TqbundleTable, ListsEveryComponentInBothForms) {
    ScratchDir dir;
    auto comps = sample_components();
    write_file(dir / "nine.archive", archive_9bit(comps).data());
    // beta.bin is left out because its characters above 255 have no place in a form that gives a
    // character one byte.
    std::vector<ArchiveComponent> texts = {comps[0], comps[2]};
    write_file(dir / "eight.archive", archive_8bit(texts));
    // Giving -t twice is accepted, unlike -t with -u. With two archives the listing has a heading
    // for each and an empty line before the second.
    RunResult r = run_in(dir, {"-t", "-t", "nine.archive", "eight.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "nine.archive\n" + map_line(comps[0]) + map_line(comps[1]) + map_line(comps[2]) +
                         "\neight.archive\n" + map_line(comps[0]) + map_line(comps[2]));
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"eight.archive", "nine.archive"}));
}

TEST(TqbundleTable, OneGoldenEntry) {
    ScratchDir dir;
    // Other tests build their expected lines with map_line; this one is written out, so that an
    // error in the helper itself would show. The archive times are local: 0800 in February becomes
    // 13:00, five hours on, and 1200 in July becomes 16:00, four hours on under daylight time. The
    // modified time comes first in the line.
    write_file(dir / "a.archive",
               archive_9bit({text_comp("x.pl1", "x\n", "07/04/85  1200.0", "02/03/85  0800.0")}).data());
    RunResult r = run_in(dir, {"-t", "a.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " x.pl1                             1 SEG    3 Feb 85 13:00    4 Jul 85 16:00\n");
}

// "-j -": the catalogue alone on the standard output, the listing and the
// components not found on standard error in their order.
TEST(TqbundleTable, CatalogueOnStandardOutput) {
    ScratchDir dir;
    auto comps = sample_components();
    write_file(dir / "a.archive", archive_9bit(comps).data());
    // The catalogue takes the standard output, so the map must move to standard error for the JSON
    // lines to stay readable by themselves.
    RunResult r = run_in(dir, {"-x", "-j", "-", "a.archive", "alpha.pl1", "nothere"});
    EXPECT_EQ(r.status, 0);
    // The first line of map_line is kept, up to and including its newline, and the lines that
    // follow are spelt out here instead of coming from text_loading.
    EXPECT_EQ(r.err, map_line(comps[0]).substr(0, map_line(comps[0]).find('\n') + 1) +
                         "                   Segment Type:    ascii\n"
                         "                   Conversion Type: 8bit\n"
                         "                   Loading Into:    alpha.pl1\n"
                         "Component not found: nothere\n");
    const std::vector<std::string> lines = lines_of(r.out);
    // One line for the run, one for the component extracted and one for the totals; nothere gets
    // none.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind("{\"kind\":\"run\"", 0), 0u);
    EXPECT_NE(lines[1].find("\"path\":\"alpha.pl1\""), std::string::npos);
    EXPECT_EQ(lines[2].rfind("{\"kind\":\"totals\"", 0), 0u);
    // The - must not be taken for a file name.
    EXPECT_FALSE(file_exists(dir / "-"));
}

TEST(TqbundleExtract, WritesEveryComponentWithItsConversion) {
    ScratchDir dir;
    auto comps = sample_components();
    write_file(dir / "a.archive", archive_9bit(comps).data());
    // No control file is given, so the conversions in the map are the defaults: 8bit for text and
    // 9bit for the component with characters above 255.
    RunResult r = run_in(dir, {"-x", "a.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, map_line(comps[0]) + text_loading("alpha.pl1") + map_line(comps[1]) +
                         conversion_lines("nonascii", "9bit", "beta.bin") + map_line(comps[2]) +
                         text_loading("gamma.incl.pl1"));
    // The times are the header's (looked at before reading moves the access time).
    struct stat st;
    ASSERT_EQ(stat((dir / "beta.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), arc_time(comps[1].time_modified));
    EXPECT_EQ(static_cast<uint32_t>(st.st_atime), arc_time(comps[1].time_used));
    EXPECT_EQ(read_file(dir / "alpha.pl1"), "alpha: proc;\nend alpha;\n");
    EXPECT_EQ(read_file(dir / "beta.bin"), nine_bit_bytes(comps[1]));
    EXPECT_EQ(read_file(dir / "beta.bin").size(), 5u);   // 40 bits
    EXPECT_EQ(read_file(dir / "gamma.incl.pl1"), "dcl gamma fixed bin;\n");

    // Extraction makes copies; the archive must stay where it was.
    EXPECT_TRUE(file_exists(dir / "a.archive"));
}

TEST(TqbundleExtract, SelectsNamedComponentsInBothForms) {
    auto comps = sample_components();
    std::vector<ArchiveComponent> texts = {comps[0], comps[2], comps[0]};   // alpha.pl1 twice
    for (bool eight : {false, true}) {
        SCOPED_TRACE(eight ? "8-bit form" : "9-bit form");
        ScratchDir dir;
        if (eight)
            write_file(dir / "a.archive", archive_8bit(texts));
        else
            write_file(dir / "a.archive", archive_9bit(texts).data());
        // A name given selects one component and is then used up. gamma.incl.pl1 is named twice
        // but lies in the archive once, so its second mention is reported as not found. The map
        // follows the order of the archive, not that of the arguments.
        RunResult r = run_in(dir, {"-x", "a.archive", "gamma.incl.pl1", "alpha.pl1", "missing", "gamma.incl.pl1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // alpha.pl1 was named once: its second copy in the archive is skipped.
        EXPECT_EQ(r.out, map_line(comps[0]) + text_loading("alpha.pl1") + map_line(comps[2]) +
                             text_loading("gamma.incl.pl1") +
                             "Component not found: missing\nComponent not found: gamma.incl.pl1\n");
        // A second alpha.pl1 would have been stored under a numbered name; the list shows that
        // none was.
        EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"a.archive", "alpha.pl1", "gamma.incl.pl1"}));
        EXPECT_EQ(read_file(dir / "alpha.pl1"), "alpha: proc;\nend alpha;\n");
    }
}

TEST(TqbundleExtract, CollidingNamesGetNumberedAlternatives) {
    ScratchDir dir;
    std::vector<ArchiveComponent> comps = {text_comp("same", "one\n", "07/04/85  1200.0", "07/04/85  1200.0"),
                                           text_comp("same", "two\n", "07/04/85  1200.0", "07/04/85  1200.0")};
    write_file(dir / "a.archive", archive_9bit(comps).data());
    // The name is taken before the run begins, so the first component already gets #1 and the
    // second #2, and what stood there must not be overwritten.
    write_file(dir / "same", std::string("mine\n"));
    RunResult r = run_in(dir, {"-x", "a.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "same"), "mine\n");
    EXPECT_EQ(read_file(dir / "same#1"), "one\n");
    EXPECT_EQ(read_file(dir / "same#2"), "two\n");
}

TEST(TqbundleExtract, NoMapStillReportsMissingComponents) {
    ScratchDir dir;
    write_file(dir / "a.archive", archive_9bit(sample_components()).data());
    RunResult r = run_in(dir, {"-n", "-x", "a.archive", "beta.bin", "nothere"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // -n silences the map but not this report, which stays on standard output.
    EXPECT_EQ(r.out, "Component not found: nothere\n");
    EXPECT_EQ(read_file(dir / "beta.bin"), nine_bit_bytes(sample_components()[1]));
}

TEST(TqbundleExtract, ControlFileConversionsApply) {
    ScratchDir dir;
    auto comps = sample_components();
    write_file(dir / "a.archive", archive_9bit(comps).data());
    // 8bit+9bit stores the text twice, as #A in 8bit and as #B in 9bit. The discarded binary
    // component must leave neither a file nor a map line, and although it was named it is not
    // reported as not found.
    write_file(dir / "ctl", std::string("Convert ascii 8bit+9bit;\nConvert nonascii discard;\n"));
    RunResult r = run_in(dir, {"-c", "ctl", "-x", "a.archive", "alpha.pl1", "beta.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, map_line(comps[0]) + conversion_lines("ascii", "8bit+9bit", "alpha.pl1#A") +
                         conversion_lines(nullptr, nullptr, "alpha.pl1#B"));
    EXPECT_EQ(read_file(dir / "alpha.pl1#A"), "alpha: proc;\nend alpha;\n");
    EXPECT_EQ(read_file(dir / "alpha.pl1#B"), nine_bit_bytes(comps[0]));
    EXPECT_FALSE(file_exists(dir / "beta.bin"));
}

TEST(TqbundleExtract, MessageSegmentsFollowTheirConversion) {
    ArchiveComponent ms;
    ms.name = "q.ms";
    ms.contents = message_segment({ms_message("queued\n")});
    struct Case {
        std::string control;
        int status;
        std::string err;
        bool stored;
    } cases[] = {
        {"", 0, "", false},   // message segments are discarded by default
        {"Convert ms 9bit;\n", 0, "", true},
        {"Convert ms unpack;\n", 4, "Conversion type unpack is not yet implemented for segment type ms.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        ScratchDir dir;
        write_file(dir / "a.archive", archive_9bit({ms}).data());
        // In the first case this file is empty, which is accepted and leaves the default
        // conversions in force.
        write_file(dir / "ctl", c.control);
        RunResult r = run_in(dir, {"-n", "-c", "ctl", "-x", "a.archive"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // The file must be absent both when it was discarded and when the run ended with 4.
        EXPECT_EQ(file_exists(dir / "q.ms"), c.stored);
        if (c.stored) {
            EXPECT_EQ(read_file(dir / "q.ms"), ms.contents.str());
        }
    }
}

TEST(TqbundleUnpack, ReplacesArchiveByDirectoryOfComponents) {
    ScratchDir dir;
    auto comps = sample_components();
    write_file(dir / "a.archive", archive_9bit(comps).data());
    RunResult r = run_in(dir, {"-u", "a.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, map_line(comps[0]) + text_loading("a.archive/alpha.pl1") + map_line(comps[1]) +
                         conversion_lines("nonascii", "9bit", "a.archive/beta.bin") + map_line(comps[2]) +
                         text_loading("a.archive/gamma.incl.pl1"));
    // The directory takes the very name of the archive, so the archive's file has to make way for
    // it; after a complete unpack it is not kept under another name either.
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"a.archive/", "a.archive/alpha.pl1",
                                                               "a.archive/beta.bin", "a.archive/gamma.incl.pl1"}));
    EXPECT_EQ(read_file(dir / "a.archive/gamma.incl.pl1"), "dcl gamma fixed bin;\n");
}

// The directory takes the archive's place in the directory that holds it,
// named in the entry's name style, and its paths are spelt as they are.
TEST(TqbundleUnpack, DirectoryInTheArchivesPlaceHasTheEntrysNameStyle) {
    ScratchDir dir;
    auto comps = sample_components();
    ASSERT_EQ(mkdir((dir / "Work").c_str(), 0777), 0);
    write_file(dir / "Work/a.archive", archive_9bit(comps).data());
    // With this name type a.archive becomes A.ARC and gamma.incl.pl1 becomes GAMMA.INC. The map
    // lines keep the Multics names, and Work, which was there before, keeps its spelling.
    write_file(dir / "ctl", std::string("Name_type MSDOS;\n"));
    RunResult r = run_in(dir, {"-c", "ctl", "-u", "Work/a.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, map_line(comps[0]) + text_loading("Work/A.ARC/ALPHA.PL1") + map_line(comps[1]) +
                         conversion_lines("nonascii", "9bit", "Work/A.ARC/BETA.BIN") + map_line(comps[2]) +
                         text_loading("Work/A.ARC/GAMMA.INC"));
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"Work/", "Work/A.ARC/", "Work/A.ARC/ALPHA.PL1",
                                                               "Work/A.ARC/BETA.BIN", "Work/A.ARC/GAMMA.INC", "ctl"}));
}

TEST(TqbundleUnpack, DamagedArchiveKeepsComponentsAndReportsTheMovedOriginal) {
    ScratchDir dir;
    auto comps = sample_components();
    // gamma.incl.pl1 cannot be extracted behind its damaged header. The two components before it
    // are kept, and the archive, which alone still holds the third, must be moved to a.archive#1
    // and not deleted.
    comps[2].end_marker = "damaged!";
    std::string bytes = archive_9bit(comps).str();
    write_file(dir / "a.archive", bytes);
    RunResult r = run_in(dir, {"-u", "a.archive"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Archive format error encountered in a.archive.\nOriginal archive is in a.archive#1\n");
    EXPECT_EQ(list_tree(dir.path()),
              (std::vector<std::string>{"a.archive#1", "a.archive/", "a.archive/alpha.pl1", "a.archive/beta.bin"}));
    // The archive is moved, not rewritten: its bytes must be the same as before.
    EXPECT_EQ(read_file(dir / "a.archive#1"), bytes);
}

TEST(TqbundleUnpack, NestedArchiveIsUnpackedInItsOwnDirectory) {
    ScratchDir dir;
    std::vector<ArchiveComponent> inner = {text_comp("in1", "inner one\n", "07/04/85  1200.0", "07/04/85  1200.0"),
                                           text_comp("in2", "inner two\n", "07/04/85  1200.0", "07/04/85  1200.0")};
    // The contents of this component are a whole 9-bit archive with headers of its own.
    ArchiveComponent nested;
    nested.name = "inner.archive";
    nested.contents = archive_9bit(inner);
    // after follows the nested archive to show that reading of the outer one resumes at the right
    // place.
    std::vector<ArchiveComponent> outer = {nested,
                                           text_comp("after", "after\n", "07/04/85  1200.0", "07/04/85  1200.0")};
    write_file(dir / "outer.archive", archive_9bit(outer).data());
    RunResult r = run_in(dir, {"-u", "outer.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(dir.path()),
              (std::vector<std::string>{"outer.archive/", "outer.archive/after", "outer.archive/inner.archive/",
                                        "outer.archive/inner.archive/in1", "outer.archive/inner.archive/in2"}));
    EXPECT_EQ(read_file(dir / "outer.archive/inner.archive/in2"), "inner two\n");
    // The inner components stand under the inner archive's heading; the
    // outer one after them under the empty directory of the outer archive.
    EXPECT_EQ(r.out, "inner.archive\n" + map_line(inner[0]) + text_loading("outer.archive/inner.archive/in1") +
                         map_line(inner[1]) + text_loading("outer.archive/inner.archive/in2") + "\n" +
                         map_line(outer[1]) + text_loading("outer.archive/after"));

    // Extracting flattens the nesting into the current directory.
    ScratchDir flat;
    write_file(flat / "outer.archive", archive_9bit(outer).data());
    RunResult x = run_program(TQBUNDLE_BIN, {"-n", "-x", "outer.archive"}, in_scratch(flat));
    EXPECT_EQ(x.status, 0);
    // With -x the nested archive is unpacked too but gets no directory, and the outer archive
    // stays.
    EXPECT_EQ(list_tree(flat.path()), (std::vector<std::string>{"after", "in1", "in2", "outer.archive"}));
}

TEST(TqbundleUnpack, DamagedNestedArchiveKeepsTheOuterOriginal) {
    ScratchDir dir;
    std::vector<ArchiveComponent> inner = {text_comp("in1", "inner one\n", "07/04/85  1200.0", "07/04/85  1200.0"),
                                           text_comp("in2", "inner two\n", "07/04/85  1200.0", "07/04/85  1200.0")};
    // The damaged header belongs to in2, so in1 is extracted and in2 is not. The headers of the
    // outer archive are whole, and reading still goes on to after.
    inner[1].begin_marker = "garbage!";
    ArchiveComponent nested;
    nested.name = "inner.archive";
    nested.contents = archive_9bit(inner);
    std::vector<ArchiveComponent> outer = {nested,
                                           text_comp("after", "after\n", "07/04/85  1200.0", "07/04/85  1200.0")};
    std::string bytes = archive_9bit(outer).str();
    write_file(dir / "outer.archive", bytes);
    RunResult r = run_in(dir, {"-n", "-u", "outer.archive"});
    EXPECT_EQ(r.status, 1);
    // The outer archive alone still holds in2: it must not be deleted.
    EXPECT_EQ(r.err, "Archive format error encountered unpacking >inner.archive.\n"
                     "Original archive is in outer.archiv#1\n");
    // outer.archive has 13 characters and loses its last letter before #1 is added, which makes a
    // name of 14; the shorter a.archive of other tests is kept whole.
    EXPECT_EQ(read_file(dir / "outer.archiv#1"), bytes);
    EXPECT_EQ(list_tree(dir.path()),
              (std::vector<std::string>{"outer.archiv#1", "outer.archive/", "outer.archive/after",
                                        "outer.archive/inner.archive/", "outer.archive/inner.archive/in1"}));
}

TEST(TqbundleUnpack, NestedArchiveInsideAnEightBitArchive) {
    ScratchDir dir;
    std::vector<ArchiveComponent> inner = {text_comp("in1", "inner one\n", "07/04/85  1200.0", "07/04/85  1200.0")};
    ArchiveComponent nested;
    nested.name = "inner.archive";
    nested.contents = archive_9bit(inner);
    // The outer archive is in the 8-bit form while the one inside it was built in the 9-bit form,
    // so the inner text must come through both.
    write_file(dir / "outer.archive", archive_8bit({nested}));
    // With text stored as 9-bit, the 8-bit form is still the only one there is.
    write_file(dir / "ctl", std::string("Convert ascii 9bit;\n"));
    RunResult r = run_in(dir, {"-c", "ctl", "-x", "outer.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "in1"), "inner one\n");
}

// Eight characters lie in each archive; the bit count keeps 7 of them and 0,
// 1, 5 or 8 bits of the eighth. The text holds the 7 whole characters, and
// the component after it is found where it lies.
TEST(TqbundleEightBit, ComponentsHoldWholeCharactersOfAnyBitCount) {
    for (long bitcnt : {63L, 64L, 68L, 71L}) {
        for (const char* mode : {"-x", "-u"}) {
            SCOPED_TRACE(std::to_string(bitcnt) + " " + mode);
            ScratchDir dir;
            ArchiveComponent odd = text_comp("odd", "abcdefgh", "07/04/85  1200.0", "07/04/85  1200.0");
            // The bit count claims less than the contents hold. With 68, 68 / 9 gives 7 characters
            // and 5 bits left over: seven characters are stored, but eight must be stepped over,
            // or the header of next would be missed.
            odd.bitcnt = bitcnt;
            ArchiveComponent next = text_comp("next", "after\n", "07/04/85  1200.0", "07/04/85  1200.0");
            write_file(dir / "t.archive", archive_8bit({odd, next}));
            RunResult r = run_in(dir, {mode, "t.archive"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            // -u puts the files in a directory named after the archive and -x in the current one;
            // the map and the contents must otherwise agree.
            const std::string at = std::string(mode) == "-u" ? "t.archive/" : "";
            EXPECT_EQ(r.out, map_line(odd) + text_loading(at + "odd") + map_line(next) + text_loading(at + "next"));
            EXPECT_EQ(read_file(dir / (at + "odd")), "abcdefg");
            EXPECT_EQ(read_file(dir / (at + "next")), "after\n");
        }
    }
}

TEST(TqbundleUnpack, MailboxInsideArchiveIsRepacked) {
    ScratchDir dir;
    ArchiveComponent box;
    box.name = "me.mbx";
    const MsegMessage hello = mail_message("Hello there.\n");
    const MsegMessage second = mail_message("Second note.\n", "Other.Proj.a");
    box.contents = message_segment({hello, second});
    write_file(dir / "a.archive", archive_9bit({box}).data());
    // repack makes one text of the whole mailbox, so me.mbx is expected as a single file and not
    // as a directory of messages.
    write_file(dir / "ctl", std::string("Convert mbx repack;\n"));
    RunResult r = run_in(dir, {"-c", "ctl", "-x", "a.archive"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"a.archive", "ctl", "me.mbx"}));

    // The same mailbox repacked by tqmail gives the same text.
    ScratchDir other;
    write_file(other / "me.mbx", box.contents.data());
    // tqmail reads the bare mailbox, without an archive around it. Equal files show that both
    // programs repack alike, and the check after that ties the text to the messages themselves.
    RunResult m = run_program(TQMAIL_BIN, {"-n", "-r", "me.mbx"}, in_scratch(other));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(read_file(dir / "me.mbx"), read_file(other / "me.mbx"));
    EXPECT_EQ(read_file(dir / "me.mbx"), expected_message_file(hello, "Hello there.\n", false) +
                                             expected_message_file(second, "Second note.\n", true));
}

TEST(TqbundleUnpack, UnsupportedConversionEndsTheRunAndNamesTheOriginal) {
    ScratchDir dir;
    ArchiveComponent box;
    box.name = "me.mbx";
    box.contents = message_segment({mail_message("Hello.\n")});
    // The component that cannot be converted stands between two plain ones: first must be stored
    // before it, and never must not be reached after it.
    std::vector<ArchiveComponent> comps = {
        text_comp("first", "first\n", "07/04/85  1200.0", "07/04/85  1200.0"), box,
        text_comp("never", "never\n", "07/04/85  1200.0", "07/04/85  1200.0")};
    std::string bytes = archive_9bit(comps).str();
    write_file(dir / "a.archive", bytes);
    write_file(dir / "ctl", std::string("Convert mbx unpack;\n"));
    RunResult r = run_in(dir, {"-c", "ctl", "-u", "a.archive"});
    // The status is 4 and not 1 because the run ends there. The archive has been moved aside by
    // then, so its new place must be named on this way out too.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err,
              "Conversion type unpack is not yet implemented for segment type mbx.\n"
              "Original archive is in a.archive#1\n");
    EXPECT_EQ(read_file(dir / "a.archive#1"), bytes);
    EXPECT_EQ(read_file(dir / "a.archive/first"), "first\n");
    EXPECT_FALSE(file_exists(dir / "a.archive/never"));
    // No temporary file is left behind.
    EXPECT_EQ(list_tree(dir.path()),
              (std::vector<std::string>{"a.archive#1", "a.archive/", "a.archive/first", "ctl"}));
}

TEST(TqbundleErrors, UnreadableInputsAreReportedAndTheNextOneRuns) {
    ScratchDir dir;
    write_file(dir / "text", std::string("just some text, no archive\n"));
    // Two bytes are too few for an archive header, while the file text is longer but has none;
    // both get the same message.
    write_file(dir / "short", std::string("\f\n"));
    write_file(dir / "good.archive", archive_9bit({sample_components()[0]}).data());
    RunResult r = run_in(dir, {"-t", "missing", "text", "short", "good.archive"});
    // An unreadable input makes the status 1 without keeping the inputs after it from being
    // listed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "missing: No such file or directory\n"
              "Cannot open Multics archive file missing.\n"
              "tqbundle:  text does not appear to be a Multics archive.\n"
              "tqbundle:  short does not appear to be a Multics archive.\n");
    // The empty line comes before the heading even though the inputs before it gave no listing.
    EXPECT_EQ(r.out, "\ngood.archive\n" + map_line(sample_components()[0]));
}

TEST(TqbundleSafety, ComponentNamesStayInsideTheTarget) {
    ScratchDir dir;
    // The programs run one level below the scratch directory, so a file that climbed out by one ..
    // would still land where list_tree finds it.
    mkdir((dir / "work").c_str(), 0777);
    std::vector<ArchiveComponent> comps;
    // The names cover the parent and the current directory, a path upwards, an absolute path, and
    // one that climbs out from inside a directory.
    for (const char* name : {"..", ".", "../escape", "/etc/passwd", "a/../../b"})
        comps.push_back(text_comp(name, std::string(name) + "\n", "07/04/85  1200.0", "07/04/85  1200.0"));
    write_file(dir / "work/a.archive", archive_9bit(comps).data());
    RunResult x = run_program(TQBUNDLE_BIN, {"-n", "-x", "a.archive"}, in_scratch(dir, "work"));
    EXPECT_EQ(x.status, 0);
    // The extraction has to come first, since -u replaces the archive that both runs read.
    RunResult u = run_program(TQBUNDLE_BIN, {"-n", "-u", "a.archive"}, in_scratch(dir, "work"));
    EXPECT_EQ(u.status, 0);
    std::vector<std::string> tree = list_tree(dir.path());
    for (const std::string& p : tree) EXPECT_EQ(p.rfind("work/", 0), 0u) << p;
    size_t n_files = 0;
    for (const std::string& p : tree)
        if (p.back() != '/') ++n_files;
    // Five components stored by two runs make 10 files; the archive itself is gone after -u. The
    // count also catches a component that was lost, overwritten or written outside the scratch
    // directory, which the loop over the tree could not show.
    EXPECT_EQ(n_files, 2 * comps.size());
}

TEST(TqbundleErrors, PathLongerThanNewPathIsRefusedAndLeftAlone) {
    ScratchDir dir;
    std::string path;
    // A round adds 11 characters and makes the directory before the slash is added, so the parent
    // of the next one exists. The loop ends at 16 * 11 = 176 characters, and the archive's name
    // brings the path to 185.
    while (path.size() < 170) {
        path += "dddddddddd";
        mkdir((dir / path).c_str(), 0777);
        path += "/";
    }
    path += "a.archive";
    write_file(dir / path, archive_9bit(sample_components()).data());
    std::string before = read_file(dir / path);
    RunResult r = run_in(dir, {"-n", "-u", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Archive path is too long: " + path + "\n");
    // The refusal must come before the archive is moved or changed.
    EXPECT_EQ(read_file(dir / path), before);
}

// Interrupting an unpack: the program is held mid-archive by a full map
// pipe that the test stops reading, then sent SIGINT. It must end with
// status 4, name where the original archive is, and leave it intact.
TEST(TqbundleInterrupt, InterruptedUnpackLeavesOriginalWhereItSays) {
    ScratchDir dir;
    std::vector<ArchiveComponent> comps;
    for (int i = 0; i < 3000; ++i)
        comps.push_back(text_comp("c" + std::to_string(i), "text\n", "07/04/85  1200.0", "07/04/85  1200.0"));
    std::string bytes = archive_9bit(comps).str();
    write_file(dir / "big.archive", bytes);

    // The first map bytes arrive only after the handler is installed and the
    // archive moved; the rest of the map (far more than a pipe holds) cannot.
    RunOptions options_run;
    options_run.cwd = dir.path();
    // TMP is the scratch directory itself, so a temporary file left by the interrupted run would
    // show up in the listing below.
    options_run.env = {{"TZ", "UTC"}, {"TMP", dir.path()}};
    options_run.interrupt_at_first_output = true;
    RunResult r = run_program(TQBUNDLE_BIN, {"-u", "big.archive"}, options_run);
    EXPECT_EQ(r.status, 4);
    const std::string err = r.err;
    EXPECT_EQ(err, "Original archive is in big.archive#1\ntqbundle: Interrupted.\n");
    // The moved archive must hold all its bytes, since the directory has just a part of the
    // components.
    EXPECT_EQ(read_file(dir / "big.archive#1"), bytes);
    std::vector<std::string> tree = list_tree(dir.path());
    size_t n_components = 0;
    for (const std::string& p : tree) {
        EXPECT_TRUE(p == "big.archive#1" || p.rfind("big.archive/", 0) == 0) << p;   // no temporary file left
        // The c after the slash keeps the directory's own line, big.archive/, out of the count.
        if (p.rfind("big.archive/c", 0) == 0) ++n_components;
    }
    // Some components but not all of them: the signal must have arrived in the middle of the
    // unpack, not before it began or after it was done.
    EXPECT_GT(n_components, 0u);
    EXPECT_LT(n_components, comps.size());
}

#endif  // TQBUNDLE_BIN
