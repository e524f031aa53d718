// Host files that cannot be written completely (a file-size limit standing
// in for a full disk), for the loader and the three tools: the failing path
// and the system's message on standard error, no truncated file passed off
// as a restored one, and the next segment, component, message or
// transaction stored whole.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "meetingbuilder.h"

using namespace fixture;

namespace {

constexpr long LIMIT = 16384;   // bytes any one file of the run may hold

const std::string BIG_TEXT = text_of(3 * LIMIT, 0);
const std::string SMALL_TEXT = "after the failure\n";

// A run in dir/run with its temporary files in dir/tmp, under the limit.
struct Limited {
    ScratchDir dir;
    Limited() {
        write_file_in_tree(dir / "run/.keep", "");
        write_file_in_tree(dir / "tmp/.keep", "");
    }
    RunOptions options() const {
        RunOptions o = in_dir(dir / "run", {{"TMP", dir / "tmp"}, {"TZ", "UTC"}});
        o.file_size_limit = LIMIT;
        return o;
    }
    std::string run(const std::string& rel) const { return dir / ("run/" + rel); }
    // Nothing but the placeholder is left in TMP.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> left;
        for (const std::string& p : list_tree(dir / "tmp"))
            if (p != ".keep") left.push_back(p);
        return left;
    }
};

// The message of a failed write: a path ending in the failing file's name
// (temporary files are named tqXXXXXX) and the system's text.
const std::string TOO_LARGE = ": File too large\n";
bool reports_failed_write(const std::string& err, const std::string& path_pattern) {
    return std::regex_search(err, std::regex("(^|\n)" + path_pattern + TOO_LARGE));
}
const std::string TEMP_PATH = "/[^\n]*/tmp/tq[A-Za-z0-9]{6}";

TEST(HostileWrite, LoaderReportsTheFailureStoresNothingTruncatedAndGoesOn) {
    BitWriter small_binary = binary_of(40, 0);
    ArchiveComponent big_component = text_component("big.txt", BIG_TEXT);
    // A segment is held in memory and fails as it is stored (it has been
    // listed then, and nothing is left under its name); an archive to be
    // unpacked goes through a temporary file, which fails first.
    struct Case {
        const char* name;
        EntrySpec failing;
        std::string control;   // empty: the command-line pair alone
        std::string failing_path;  // a pattern
    };
    std::vector<Case> cases = {
        {"8bit text", text_segment(">udd>P", "big", BIG_TEXT), "", "out/big"},
        {"9bit data", segment_of(">udd>P", "big", binary_of(3 * LIMIT, 0)), "", "out/big"},
        {"8bit+9bit", text_segment(">udd>P", "big", BIG_TEXT), "subtree >udd>P; new_path out; convert ascii 8bit+9bit;\n",
         "out/big#A"},
        {"unpacked archive",
         segment_of(">udd>P", "big.archive",
                        archive_9bit({text_component("first", "first\n"), big_component})),
         "", TEMP_PATH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Limited l;
        write_dump(l.run("d.dump"), {segment_record(c.failing), segment_record(text_segment(">udd>P", "small", SMALL_TEXT)),
                                     segment_record(segment_of(">udd>P", "data", small_binary))});
        std::vector<std::string> args = {"d.dump", ">udd>P", "out"};
        if (!c.control.empty()) {
            write_file(l.run("c.ctl"), c.control);
            args = {"-c", "c.ctl", "d.dump"};
        }
        RunResult r = restore(args, l.options());
        EXPECT_EQ(r.status, 1);  // a selected segment is missing
        EXPECT_TRUE(reports_failed_write(r.err, c.failing_path)) << r.err;
        const bool through_temp_file = c.failing_path == TEMP_PATH;
        EXPECT_EQ(r.err.find("Cannot copy temp file for segment contents of >udd>P>big.archive from d.dump.\n") !=
                      std::string::npos,
                  through_temp_file)
            << r.err;
        // The failing segment is not stored; the next ones are whole.
        std::vector<std::string> tree = list_tree(l.run("out"));
        bool both = c.control.find("8bit+9bit") != std::string::npos;
        const std::vector<std::string> expected =
            both ? std::vector<std::string>{"data", "small#A", "small#B"} : std::vector<std::string>{"data", "small"};
        EXPECT_EQ(tree, expected);
        EXPECT_EQ(read_file(l.run(both ? "out/small#A" : "out/small")), SMALL_TEXT);
        EXPECT_EQ(read_file(l.run("out/data")), small_binary.str());
        EXPECT_EQ(r.out.find(" big") == std::string::npos, through_temp_file) << r.out;
        EXPECT_NE(r.out.find(" small "), std::string::npos) << r.out;
        EXPECT_EQ(l.temp_files(), std::vector<std::string>{});
    }
}

// Without a map nothing waits for a store to end before the next entry is
// read: the failure of a store still comes before what the entries after it
// print, the statements' counts and the status take it in, and a later entry
// of the same name finds the name free, as it is.
TEST(HostileWrite, LoaderFailureWithoutAMapKeepsTheOrderOfTheMessages) {
    Limited l;
    write_dump(l.run("d.dump"), {segment_record(text_segment(">udd>P", "big", BIG_TEXT)),
                                 segment_record(text_segment(">udd>P", "..", SMALL_TEXT)),
                                 segment_record(text_segment(">udd>P", "big", SMALL_TEXT)),
                                 segment_record(text_segment(">udd>P", "after", SMALL_TEXT))});
    RunResult r = restore({"-n", "d.dump", ">udd>P", "out"}, l.options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out/big" + TOO_LARGE +
                         "Multics name \"..\" in >udd>P>.. cannot be used on the host; stored as \"_..\".\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_tree(l.run("out")), (std::vector<std::string>{"_..", "after", "big"}));
    EXPECT_EQ(read_file(l.run("out/big")), SMALL_TEXT);
    EXPECT_EQ(l.temp_files(), std::vector<std::string>{});
}

std::vector<std::string> without_keep(std::vector<std::string> tree) {
    std::erase(tree, ".keep");
    return tree;
}

TEST(HostileWrite, ToolsReportTheFailureGoOnAndKeepTheOriginal) {
    const std::string archive = archive_9bit({text_component("big", BIG_TEXT), text_component("small", SMALL_TEXT)}).str();
    {
        SCOPED_TRACE("tqbundle -x");
        Limited l;
        write_file(l.run("a.archive"), archive);
        RunResult r = run_program(TQBUNDLE_BIN, {"-x", "a.archive"}, l.options());
        EXPECT_EQ(r.status, 1);
        // A component is held in memory and fails as it is stored.
        EXPECT_EQ(r.err, "big" + TOO_LARGE);
        EXPECT_EQ(without_keep(list_tree(l.run(""))), (std::vector<std::string>{"a.archive", "small"}));
        EXPECT_EQ(read_file(l.run("small")), SMALL_TEXT);
        EXPECT_EQ(l.temp_files(), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("tqbundle -u");
        Limited l;
        write_file(l.run("a.archive"), archive);
        RunResult r = run_program(TQBUNDLE_BIN, {"-u", "a.archive"}, l.options());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(reports_failed_write(r.err, "a.archive/big")) << r.err;
        EXPECT_NE(r.err.find("Original archive is in a.archive#1\n"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(l.run("a.archive#1")), archive);
        EXPECT_EQ(list_tree(l.run("a.archive")), std::vector<std::string>{"small"});
        EXPECT_EQ(read_file(l.run("a.archive/small")), SMALL_TEXT);
    }
    const MsegMessage small_message = mail_message(SMALL_TEXT);
    const std::string mailbox = message_segment({mail_message(BIG_TEXT), small_message}).str();
    {
        SCOPED_TRACE("tqmail -x");
        Limited l;
        write_file(l.run("m.mbx"), mailbox);
        RunResult r = run_program(TQMAIL_BIN, {"-x", "m.mbx"}, l.options());
        EXPECT_EQ(r.status, 1);
        // A message is held in memory and fails as it is stored.
        EXPECT_EQ(r.err, "0001.MSG" + TOO_LARGE);
        EXPECT_EQ(without_keep(list_tree(l.run(""))), (std::vector<std::string>{"0002.MSG", "m.mbx"}));
        EXPECT_EQ(read_file(l.run("0002.MSG")), expected_message_file(small_message, SMALL_TEXT, false));
        EXPECT_EQ(l.temp_files(), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("tqmail -r");
        Limited l;
        write_file(l.run("m.mbx"), mailbox);
        RunResult r = run_program(TQMAIL_BIN, {"-r", "m.mbx"}, l.options());
        EXPECT_EQ(r.status, 1);
        // The messages are whole in memory; the repacked mailbox, which goes
        // through a temporary file, fails there.
        EXPECT_TRUE(reports_failed_write(r.err, TEMP_PATH)) << r.err;
        EXPECT_NE(r.err.find("Cannot copy temp file for segment contents.\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Original mailbox is in m.mbx#1\n"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(l.run("m.mbx#1")), mailbox);
    }
    MeetingSpec desc;
    MeetingTxn big;
    big.idx = 1;
    big.subject = "big";
    big.text = BIG_TEXT;
    MeetingTxn small;
    small.idx = 2;
    small.subject = "small";
    small.text = SMALL_TEXT;
    small.segno = 2;
    desc.txns = {big, small};
    // A transaction too long to be held in memory goes through its
    // temporary file, which fails first.
    MeetingSpec huge_desc = desc;
    huge_desc.txns[0] = txn_of_file_size(1, 1, LARGEST_SEGMENT_BYTES + 1);
    // A repacked meeting too long to be held in memory, of transactions that are.
    MeetingSpec halves_desc = desc;
    halves_desc.txns[0] = txn_of_file_size(1, 1, LARGEST_SEGMENT_BYTES / 2 + 1);
    halves_desc.txns[1] = txn_of_file_size(2, 2, LARGEST_SEGMENT_BYTES / 2);
    struct MeetingCase {
        const char* name;
        const MeetingSpec* desc;
        const char* mode;
        std::string failure;   // a pattern of the whole of standard error
        const char* stored;    // the second transaction's file; null when nothing is stored
    };
    const std::vector<MeetingCase> meeting_cases = {
        // Held in memory, the transaction fails as it is stored.
        {"tqmeeting -x", &desc, "-x", "0001\\.TXN" + TOO_LARGE, "0002.TXN"},
        {"tqmeeting -u", &desc, "-u", "forum/0001\\.TXN" + TOO_LARGE, "forum/0002.TXN"},
        {"tqmeeting -x, past the largest segment", &huge_desc, "-x",
         TEMP_PATH + TOO_LARGE + "Cannot write transaction 0001\\.\n", "0002.TXN"},
        {"tqmeeting -r, past the largest segment", &halves_desc, "-r",
         TEMP_PATH + TOO_LARGE + "Cannot write the repacked meeting forum\\.\n", nullptr},
    };
    for (const MeetingCase& c : meeting_cases) {
        SCOPED_TRACE(c.name);
        Limited l;
        const MeetingImage meeting = build_meeting(*c.desc);
        write_meeting(l.run("forum"), meeting);
        RunResult r = run_program(TQMEETING_BIN, {c.mode, "forum"}, l.options());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.failure))) << r.err;
        EXPECT_FALSE(file_exists(l.run("0001.TXN")));
        EXPECT_FALSE(file_exists(l.run("forum/0001.TXN")));
        EXPECT_FALSE(file_exists(l.run("forum/Proceedings")));
        if (c.stored != nullptr) {
            EXPECT_EQ(read_file(l.run(c.stored)), expected_txn_file(*c.desc, 1));
        }
        // The meeting's own files stay: not every transaction was written.
        EXPECT_EQ(read_file(l.run("forum/Transactions")), meeting.transactions_str());
        EXPECT_EQ(read_file(l.run("forum/Proceedings.1")), meeting.proceedings.at(1));
        EXPECT_EQ(l.temp_files(), std::vector<std::string>{});
    }
}

// Without a map nothing waits for a store before the next entry: a last
// entry that fails as it is stored still keeps the input it came from.
TEST(HostileWrite, ToolsWithoutAMapKeepTheOriginalWhenTheLastEntryFails) {
    const std::string archive = archive_9bit({text_component("small", SMALL_TEXT), text_component("big", BIG_TEXT)}).str();
    const std::string mailbox = message_segment({mail_message(SMALL_TEXT), mail_message(BIG_TEXT)}).str();
    MeetingSpec desc;
    MeetingTxn small;
    small.idx = 1;
    small.subject = "small";
    small.text = SMALL_TEXT;
    MeetingTxn big;
    big.idx = 2;
    big.subject = "big";
    big.text = BIG_TEXT;
    big.segno = 2;
    desc.txns = {small, big};
    const MeetingImage meeting = build_meeting(desc);
    struct Case {
        const char* program;
        const char* input;
        std::string err;        // the whole of standard error
        const char* kept;       // the input as it was kept
        const char* stored;     // the first entry's file
    };
    const std::vector<Case> cases = {
        {TQBUNDLE_BIN, "a.archive", "a.archive/big" + TOO_LARGE + "Original archive is in a.archive#1\n",
         "a.archive#1", "a.archive/small"},
        {TQMAIL_BIN, "m.mbx", "m.mbx/0002.MSG" + TOO_LARGE + "Original mailbox is in m.mbx#1\n", "m.mbx#1",
         "m.mbx/0001.MSG"},
        {TQMEETING_BIN, "forum", "forum/0002.TXN" + TOO_LARGE, "forum/Transactions", "forum/0001.TXN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Limited l;
        const std::string input = std::string(c.program) == TQBUNDLE_BIN ? archive : mailbox;
        if (std::string(c.program) == TQMEETING_BIN)
            write_meeting(l.run("forum"), meeting);
        else
            write_file(l.run(c.input), input);
        RunResult r = run_program(c.program, {"-n", "-u", c.input}, l.options());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        if (std::string(c.program) == TQMEETING_BIN) {
            EXPECT_EQ(read_file(l.run(c.kept)), meeting.transactions_str());
            EXPECT_EQ(read_file(l.run(c.stored)), expected_txn_file(desc, 0));
        } else {
            EXPECT_EQ(read_file(l.run(c.kept)), input);
            EXPECT_FALSE(read_file(l.run(c.stored)).empty());
        }
        EXPECT_EQ(l.temp_files(), std::vector<std::string>{});
    }
}

}  // namespace

// A preamble that cannot be written leaves the rest of the dump unread: that
// is a failure (status 4 with a message), never a dump read to its end.
// A preamble is held in memory; one longer than the largest Multics segment
// (a damaged length) goes through a temporary file, which can fail.
TEST(HostileWrite, LoaderStopsWithStatus4WhenAPreambleCannotBeWritten) {
    Limited l;
    EntrySpec seg = text_segment(">s", "a", SMALL_TEXT);
    BitWriter long_preamble = preamble_words(seg);
    while (long_preamble.word_length() < 256 * 1024 + 1) long_preamble.word(0);
    BitWriter contents = seg.contents;
    contents.pad_to_words(1);
    write_dump(l.run("d.dump"), {raw_record(long_preamble, contents, contents.word_length())});
    RunOptions o = l.options();
    o.file_size_limit = 100;   // below one preamble's bytes
    RunResult r = restore({"-n", "d.dump", ">s", "out"}, o);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(reports_failed_write(r.err, ".*/tq[A-Za-z0-9]{6}")) << r.err;
    EXPECT_NE(r.err.find("tqrestore:  The rest of d.dump was not read: a preamble could not be written.\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(l.run("out/a")));
    EXPECT_TRUE(l.temp_files().empty());
}
