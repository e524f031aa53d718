// tqrestore end to end: an interrupt removes the temporary files and ends
// the run with status 4, unless the interrupt was ignored when it started.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e.h"

using namespace fixture;

namespace {

struct Child {
    pid_t pid = -1;
    int input = -1;  // the loader's standard input
};

// Starts the loader on a dump read from a pipe that the test feeds.
Child start_restore(const std::string& cwd, const std::string& tmp, bool ignore_interrupt) {
    int p[2];
    if (pipe(p) != 0) return {};
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(p[0], 0);
        close(p[0]);
        close(p[1]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        setenv("TMP", tmp.c_str(), 1);
        setenv("TZ", "UTC", 1);
        signal(SIGINT, ignore_interrupt ? SIG_IGN : SIG_DFL);
        execl(TQRESTORE_BIN, TQRESTORE_BIN, "-", ">a", "out", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[0]);
    child.input = p[1];
    return child;
}

void feed(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

// Waits until the loader has made its first temporary file (it then waits
// for more of the dump); false if that never happens.
bool wait_for_temporary_file(const std::string& tmp) {
    for (int i = 0; i < 2000; ++i) {
        if (!list_tree(tmp).empty()) return true;
        usleep(10000);
    }
    return false;
}

int exit_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(RestoreInterrupt, RemovesTemporaryFilesAndExits4) {
    ScratchDir dir, tmp;
    const std::string dump = dump_stream({segment_record(text_segment(">a", "x", "text\n"))}).str();
    Child child = start_restore(dir.path(), tmp.path(), false);
    ASSERT_GT(child.pid, 0);
    feed(child.input, dump.substr(0, 200));
    ASSERT_TRUE(wait_for_temporary_file(tmp.path()));
    kill(child.pid, SIGINT);
    EXPECT_EQ(exit_status(child.pid), 4);
    close(child.input);
    EXPECT_EQ(list_tree(tmp.path()), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(dir / "out"));
}

TEST(RestoreInterrupt, AnInterruptIgnoredAtStartStaysIgnored) {
    ScratchDir dir, tmp;
    const std::string dump = dump_stream({segment_record(text_segment(">a", "x", "text\n"))}).str();
    Child child = start_restore(dir.path(), tmp.path(), true);
    ASSERT_GT(child.pid, 0);
    feed(child.input, dump.substr(0, 200));
    ASSERT_TRUE(wait_for_temporary_file(tmp.path()));
    kill(child.pid, SIGINT);
    feed(child.input, dump.substr(200));
    close(child.input);
    EXPECT_EQ(exit_status(child.pid), 0);
    EXPECT_EQ(read_file(dir / "out/x"), "text\n");
    EXPECT_EQ(list_tree(tmp.path()), std::vector<std::string>{});
}
