// The components of an archive, the messages of a mailbox and the
// transactions of a meeting are held in memory and written once, to their
// own host files: the directory TMP names sees its temporary files made and
// removed, but no byte written into them. Watched with inotify, which reports
// every write into a file of the directory.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "meetingbuilder.h"

using namespace fixture;

namespace {

// The writes into files of a directory, from the watch's start to its read.
struct WriteWatch {
    int fd = -1;
    explicit WriteWatch(const std::string& dir) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && inotify_add_watch(fd, dir.c_str(), IN_MODIFY) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~WriteWatch() {
        if (fd >= 0) close(fd);
    }
    // The names of the files written into since the last call.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                names.emplace_back(event->len > 0 ? event->name : "");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }
};

using Files = std::vector<std::pair<std::string, std::string>>;   // path, contents

// The files of a meeting in the directory "forum".
Files meeting_files(const MeetingSpec& desc) {
    const MeetingImage image = build_meeting(desc);
    Files files = {{"forum/Transactions", image.transactions_str()}, {"forum/Attendees", "attendee list\n"}};
    for (const auto& [segno, bytes] : image.proceedings)
        files.emplace_back("forum/Proceedings." + std::to_string(segno), bytes);
    return files;
}

TEST(WrittenOnce, ComponentsMessagesAndTransactionsNeverGoThroughTheTemporaryDirectory) {
    const std::string first = "first component\n";
    const std::string second = "second\ncomponent\n";
    const std::vector<ArchiveComponent> components = {text_component("one", first), text_component("two", second)};
    // One transaction in a 9-bit Proceedings file, one in an 8-bit one.
    MeetingSpec meeting;
    meeting.txns.resize(2);
    meeting.txns[0].subject = "nine";
    meeting.txns[0].text = first;
    meeting.txns[1].idx = 2;
    meeting.txns[1].segno = 2;
    meeting.txns[1].subject = "eight";
    meeting.txns[1].text = second;
    meeting.eight_bit_segnos = {2};
    const std::string txn1 = expected_txn_file(meeting, 0);
    const std::string txn2 = expected_txn_file(meeting, 1);
    const MsegMessage m1 = mail_message(first);
    const MsegMessage m2 = mail_message(second);
    const std::string mailbox = message_segment({m1, m2}).str();
    const std::string msg1 = expected_message_file(m1, first, false);
    const std::string msg2 = expected_message_file(m2, second, false);
    struct Case {
        const char* name;
        const char* program;
        Files inputs;
        std::vector<std::string> args;
        Files expected;   // stored file, its contents
    };
    const std::vector<Case> cases = {
        {"tqbundle -x, 9-bit archive", TQBUNDLE_BIN, {{"a.archive", archive_9bit(components).str()}},
         {"-x", "a.archive"}, {{"one", first}, {"two", second}}},
        {"tqbundle -x, 8-bit archive", TQBUNDLE_BIN, {{"a.archive", archive_8bit(components)}}, {"-x", "a.archive"},
         {{"one", first}, {"two", second}}},
        {"tqbundle -u", TQBUNDLE_BIN, {{"a.archive", archive_9bit(components).str()}}, {"-u", "a.archive"},
         {{"a.archive/one", first}, {"a.archive/two", second}}},
        {"tqmail -u", TQMAIL_BIN, {{"m.mbx", mailbox}}, {"-u", "m.mbx"},
         {{"m.mbx/0001.MSG", msg1}, {"m.mbx/0002.MSG", msg2}}},
        {"tqmail -x", TQMAIL_BIN, {{"m.mbx", mailbox}}, {"-x", "m.mbx"}, {{"0001.MSG", msg1}, {"0002.MSG", msg2}}},
        {"tqmeeting -t", TQMEETING_BIN, meeting_files(meeting), {"-t", "forum"}, {}},
        {"tqmeeting -x", TQMEETING_BIN, meeting_files(meeting), {"-x", "forum"},
         {{"0001.TXN", txn1}, {"0002.TXN", txn2}}},
        {"tqmeeting -u", TQMEETING_BIN, meeting_files(meeting), {"-u", "forum"},
         {{"forum/0001.TXN", txn1}, {"forum/0002.TXN", txn2}}},
        {"tqmeeting -r", TQMEETING_BIN, meeting_files(meeting), {"-r", "forum"},
         {{"forum/Proceedings", txn1 + "\f\n" + txn2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& [path, bytes] : c.inputs) write_file_in_tree(dir / ("run/" + path), bytes);
        write_file_in_tree(dir / "tmp/.keep", "");
        WriteWatch watch(dir / "tmp");
        if (watch.fd < 0) GTEST_SKIP() << "no inotify here";
        RunResult r = run_program(c.program, c.args, in_dir(dir / "run", {{"TMP", dir / "tmp"}, {"TZ", "UTC"}}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const auto& [path, bytes] : c.expected) EXPECT_EQ(read_file(dir / ("run/" + path)), bytes) << path;
        EXPECT_EQ(watch.written(), std::vector<std::string>{});
        // The watch does see a write into the directory.
        write_file(dir / "tmp/.keep", "x");
        EXPECT_EQ(watch.written(), std::vector<std::string>{".keep"});
    }
}

// A transaction file, or a repacked meeting, longer than the largest Multics
// segment goes on in its temporary file, and is stored whole from there.
TEST(WrittenOnce, TransactionsPastTheLargestSegmentGoThroughTheTemporaryDirectoryWhole) {
    MeetingSpec at_bound;
    at_bound.txns = {txn_of_file_size(1, 1, LARGEST_SEGMENT_BYTES)};
    at_bound.eight_bit_segnos = {1};
    // The first is one byte too long; the second is held in memory.
    MeetingSpec past_bound;
    past_bound.txns = {txn_of_file_size(1, 1, LARGEST_SEGMENT_BYTES + 1), txn_of_file_size(2, 2, 5000, 'A')};
    past_bound.eight_bit_segnos = {1};
    // Each is held in memory, but not both together.
    MeetingSpec two_halves;
    two_halves.txns = {txn_of_file_size(1, 1, LARGEST_SEGMENT_BYTES / 2 + 1),
                       txn_of_file_size(2, 2, LARGEST_SEGMENT_BYTES / 2, 'A')};
    two_halves.eight_bit_segnos = {2};
    const auto joined = [](const MeetingSpec& desc) {
        return expected_txn_file(desc, 0) + "\f\n" + expected_txn_file(desc, 1);
    };
    struct Case {
        const char* name;
        MeetingSpec desc;
        const char* mode;
        Files expected;
        bool through_tmp;
    };
    const std::vector<Case> cases = {
        {"-x, at the bound", at_bound, "-x", {{"0001.TXN", expected_txn_file(at_bound, 0)}}, false},
        {"-x, past the bound", past_bound, "-x",
         {{"0001.TXN", expected_txn_file(past_bound, 0)}, {"0002.TXN", expected_txn_file(past_bound, 1)}}, true},
        {"-r, a transaction past the bound", past_bound, "-r", {{"forum/Proceedings", joined(past_bound)}}, true},
        {"-r, a meeting past the bound", two_halves, "-r", {{"forum/Proceedings", joined(two_halves)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& [path, bytes] : meeting_files(c.desc)) write_file_in_tree(dir / ("run/" + path), bytes);
        write_file_in_tree(dir / "tmp/.keep", "");
        WriteWatch watch(dir / "tmp");
        if (watch.fd < 0) GTEST_SKIP() << "no inotify here";
        RunResult r = run_program(TQMEETING_BIN, {c.mode, "forum"},
                                  in_dir(dir / "run", {{"TMP", dir / "tmp"}, {"TZ", "UTC"}}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const auto& [path, text] : c.expected) EXPECT_EQ(read_file(dir / ("run/" + path)), text) << path;
        EXPECT_EQ(!watch.written().empty(), c.through_tmp);
        EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{".keep"});
    }
}

}  // namespace
