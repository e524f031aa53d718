// An interrupt in the middle of a long restore: status 4, no temporary file
// left behind, and every host file that exists (in particular every one the
// map lists before the last) complete, whatever the loader was doing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"

using namespace fixture;

namespace {

constexpr int N_GROUPS = 120;

struct LargeDump {
    std::vector<BitWriter> records;
    std::map<std::string, std::string> expected;   // host path below out/ -> bytes
};

// Text segments (stored by renaming their temporary file), binary segments
// stored as 9-bit data and as 8-bit text (written straight to their path),
// and archives unpacked into components.
LargeDump large_dump() {
    LargeDump d;
    for (int g = 0; g < N_GROUPS; ++g) {
        std::string dir = ">udd>P>d" + std::to_string(g % 7);
        std::string host = "d" + std::to_string(g % 7) + "/";
        std::string n = std::to_string(g);
        std::string text = text_of(20000 + 37 * g, g);
        d.records.push_back(segment_record(text_segment(dir, "t" + n, text)));
        d.expected[host + "t" + n] = text;

        EntrySpec bin;
        bin.dname = dir;
        bin.ename = "b" + n;
        bin.contents = binary_of(16000 + g, g);
        d.records.push_back(segment_record(bin));
        d.expected[host + "b" + n] = bin.contents.str();

        EntrySpec arc;
        arc.dname = dir;
        arc.ename = "a" + n + ".archive";
        std::string c1 = text_of(5000, g + 1), c2 = text_of(7000, g + 2);
        arc.contents = archive_9bit({text_component("c1", c1), text_component("c2", c2)});
        d.records.push_back(segment_record(arc));
        d.expected[host + "a" + n + ".archive/c1"] = c1;
        d.expected[host + "a" + n + ".archive/c2"] = c2;
    }
    return d;
}

// Host paths the map lists ("Loading Into:"), relative to out/, in order.
std::vector<std::string> listed_paths(const std::string& map) {
    std::vector<std::string> paths;
    std::istringstream in(map);
    std::string line;
    const std::string key = "Loading Into:    out/";
    while (std::getline(in, line)) {
        size_t at = line.find(key);
        if (at != std::string::npos) paths.push_back(line.substr(at + key.size()));
    }
    return paths;
}

size_t count_files(const std::string& dir) {
    size_t n = 0;
    for (const std::string& p : list_tree(dir))
        if (p.back() != '/') ++n;
    return n;
}

// Starts the loader in run/, waits until `files_before` host files exist,
// interrupts it and returns its wait status (or -1 when it had to be killed).
int interrupt_after(const ScratchDir& dir, size_t files_before, bool* interrupted_while_running) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir((dir / "run").c_str()) != 0) _exit(127);
        setenv("TMP", (dir / "tmp").c_str(), 1);
        setenv("TZ", "UTC", 1);
        int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(err);
        signal(SIGINT, SIG_DFL);
        execl(TQRESTORE_BIN, TQRESTORE_BIN, "-g", "map", "-c", "c.ctl", "d.dump", static_cast<char*>(nullptr));
        _exit(127);
    }
    *interrupted_while_running = false;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;   // finished before
        if (count_files(dir / "run/out") >= files_before) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    *interrupted_while_running = true;
    kill(pid, SIGINT);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST(HostileInterrupt, LeavesNoTemporaryFileAndOnlyCompleteHostFiles) {
    static const LargeDump dump = large_dump();
    const std::string dump_bytes_str = [] {
        std::vector<uint8_t> b = dump_bytes(dump.records);
        return std::string(b.begin(), b.end());
    }();
    for (size_t files_before : {size_t{1}, size_t{25}, size_t{140}}) {
        SCOPED_TRACE("interrupted after " + std::to_string(files_before) + " files");
        ScratchDir dir;
        write_file_in_tree(dir / "run/d.dump", dump_bytes_str);
        write_file_in_tree(dir / "tmp/.keep", "");
        mkdir((dir / "run/out").c_str(), 0777);
        write_file(dir / "run/c.ctl", "subtree >udd>P; new_path out; convert nonascii_archive unpack;\n");
        bool interrupted = false;
        int status = interrupt_after(dir, files_before, &interrupted);
        ASSERT_TRUE(interrupted) << "the restore ended before it could be interrupted";
        ASSERT_NE(status, -1) << "the interrupted loader did not end";
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 4);
        EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{".keep"});

        size_t n_complete = 0;
        for (const std::string& p : list_tree(dir / "run/out")) {
            if (p.back() == '/') continue;
            auto it = dump.expected.find(p);
            ASSERT_NE(it, dump.expected.end()) << p;
            EXPECT_TRUE(read_file(dir / ("run/out/" + p)) == it->second) << p << " is not complete";
            ++n_complete;
        }
        EXPECT_GE(n_complete, files_before > 1 ? files_before - 1 : 0);
        std::vector<std::string> listed = listed_paths(read_file(dir / "run/map"));
        for (size_t i = 0; i + 1 < listed.size(); ++i)
            EXPECT_TRUE(file_exists(dir / ("run/out/" + listed[i]))) << listed[i] << " is listed but missing";
    }
}

}  // namespace
