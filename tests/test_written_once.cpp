// The components of an archive and the messages of a mailbox are held in
// memory and written once, to their own host files: the directory TMP names
// sees its temporary files made and removed, but no byte written into them.
// Watched with inotify, which reports every write into a file of the
// directory.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"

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

TEST(WrittenOnce, ComponentsAndMessagesNeverGoThroughTheTemporaryDirectory) {
    const std::string first = "first component\n";
    const std::string second = "second\ncomponent\n";
    const std::vector<ArchiveComponent> components = {text_component("one", first), text_component("two", second)};
    struct Case {
        const char* name;
        const char* program;
        std::string input_name;
        std::string input;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> expected;   // stored file, contents found in it
    };
    const std::vector<Case> cases = {
        {"tqbundle -x, 9-bit archive", TQBUNDLE_BIN, "a.archive", archive_9bit(components).str(), {"-x", "a.archive"},
         {{"one", first}, {"two", second}}},
        {"tqbundle -x, 8-bit archive", TQBUNDLE_BIN, "a.archive", archive_8bit(components), {"-x", "a.archive"},
         {{"one", first}, {"two", second}}},
        {"tqbundle -u", TQBUNDLE_BIN, "a.archive", archive_9bit(components).str(), {"-u", "a.archive"},
         {{"a.archive/one", first}, {"a.archive/two", second}}},
        {"tqmail -u", TQMAIL_BIN, "m.mbx", message_segment({mail_message(first), mail_message(second)}).str(),
         {"-u", "m.mbx"}, {{"m.mbx/0001.MSG", first}, {"m.mbx/0002.MSG", second}}},
        {"tqmail -x", TQMAIL_BIN, "m.mbx", message_segment({mail_message(first), mail_message(second)}).str(),
         {"-x", "m.mbx"}, {{"0001.MSG", first}, {"0002.MSG", second}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file_in_tree(dir / "run/" + c.input_name, c.input);
        write_file_in_tree(dir / "tmp/.keep", "");
        WriteWatch watch(dir / "tmp");
        if (watch.fd < 0) GTEST_SKIP() << "no inotify here";
        RunResult r = run_program(c.program, c.args, in_dir(dir / "run", {{"TMP", dir / "tmp"}, {"TZ", "UTC"}}));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [path, text] : c.expected)
            EXPECT_NE(read_file(dir / ("run/" + path)).find(text), std::string::npos) << path;
        EXPECT_EQ(watch.written(), std::vector<std::string>{});
        // The watch does see a write into the directory.
        write_file(dir / "tmp/.keep", "x");
        EXPECT_EQ(watch.written(), std::vector<std::string>{".keep"});
    }
}

}  // namespace
