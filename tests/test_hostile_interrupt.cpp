// An interrupt in the middle of a long restore, and the runs that do not
// answer one at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archivebuilder.h"
#include "catalogueread.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "maplines.h"
#include "meetingbuilder.h"

using namespace fixture;
using json = nlohmann::json;

namespace {

// Builds one dump in memory together with the bytes each host file should hold, then restores it
// three times in fresh scratch directories, interrupting each run at a different depth. The parent
// process polls the output tree to choose the moment, sends SIGINT and hands the wait status back
// to the test. What is left on disk is then compared with the expected map and with the loader's
// own map file. Each group yields four host files, so 120 groups make 480, well above the largest
// interruption point of 140.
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
        // Seven directories are shared in rotation: group 9 goes to >udd>P>d2, expected below d2/,
        // with a text of 20000 + 37 * 9 = 20333 characters.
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
        // An unpacked archive becomes a directory bearing its name, so the components are expected
        // and not the archive itself.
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

std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> files;
    for (const std::string& p : list_tree(dir))
        if (p.back() != '/') files.push_back(p);
    return files;
}

// The SHA-256 of each file below dir, by another program than the one under test.
std::map<std::string, std::string> sha256_of_files(const std::string& dir) {
    std::map<std::string, std::string> digests;
    std::vector<std::string> files = files_below(dir);
    if (files.empty()) return digests;
    RunOptions options;
    options.cwd = dir;
    RunResult r = run_program("/usr/bin/sha256sum", files, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string digest, path;
    while (in >> digest >> path) digests[path] = digest;
    return digests;
}

// The host files the catalogue names, below dir/, with their digests.
std::map<std::string, std::string> catalogued_files(const std::vector<json>& objects,
                                                    const std::string& dir = "out") {
    std::map<std::string, std::string> files;
    for (const json& o : objects) {
        if (o.at("kind") != "entry") continue;
        for (const json& f : o.at("files")) {
            std::string path = f.at("path");
            EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
            files[path.substr(dir.size() + 1)] = f.at("sha256");
        }
    }
    return files;
}

// The loader started in run/ with args, its standard error in run/err, its
// standard input and output pipes of the test's when asked.
struct Child {
    pid_t pid = -1;
    int input = -1;   // write end of its standard input
    int output = -1;  // read end of its standard output
};

Child start_loader(const ScratchDir& dir, const std::vector<std::string>& args, bool input_pipe = false,
                   bool output_pipe = false, bool grace_timer_ignored = false) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((input_pipe && pipe(in) != 0) || (output_pipe && pipe(out) != 0)) return {};
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        if (chdir((dir / "run").c_str()) != 0) _exit(127);
        setenv("TMP", (dir / "tmp").c_str(), 1);
        setenv("TZ", "UTC", 1);
        int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(err);
        if (input_pipe) dup2(in[0], 0);
        if (output_pipe) dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
        signal(SIGINT, SIG_DFL);
        signal(SIGALRM, grace_timer_ignored ? SIG_IGN : SIG_DFL);
        std::vector<char*> argv = {const_cast<char*>(TQRESTORE_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TQRESTORE_BIN, argv.data());
        _exit(127);
    }
    if (input_pipe) close(in[0]);
    if (output_pipe) close(out[1]);
    child.input = in[1];
    child.output = out[0];
    return child;
}

// Waits up to timeout for the child's end: its wait status, or -1 when it
// did not end (it is then left running).
int wait_for_end(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    do {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

void kill_for_good(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct Interrupted {
    int status = -1;            // the wait status; -1 when it had to be killed
    bool while_running = false; // the signal came before the run ended
    double seconds_to_end = 0;  // from the signal to the end
};

// Starts the loader, waits until `files_before` host files exist, and interrupts it.
Interrupted interrupt_after(const ScratchDir& dir, size_t files_before, const std::vector<std::string>& args) {
    const pid_t pid = start_loader(dir, args).pid;
    Interrupted result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &result.status, WNOHANG) == pid) return result;   // finished before
        if (files_below(dir / "run/out").size() >= files_before) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    result.while_running = true;
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    result.status = wait_for_end(pid, std::chrono::seconds(30));
    result.seconds_to_end = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (result.status == -1) kill_for_good(pid);
    return result;
}

// The last line of a map that ends at the end of an entry: its "Loading
// Into:" line (the map is not verbose).
bool ends_at_an_entry_end(const std::string& map) {
    if (map.empty()) return true;
    if (map.back() != '\n') return false;
    const size_t start = map.rfind('\n', map.size() - 2);
    const std::string last = map.substr(start == std::string::npos ? 0 : start + 1);
    return last.rfind(B19 + "Loading Into:    ", 0) == 0;
}

// At many moments of a long restore an interrupt ends the run soon, at the
// end of what it was doing: status 4, one line that says so, no temporary
// file left, every host file complete, and the map and the catalogue name
// every one of them, the catalogue with its true digest and its totals last.
TEST(HostileInterrupt, EndsSoonWithCompleteFilesAllInTheMapAndTheCatalogue) {
    static const LargeDump dump = large_dump();
    const std::string dump_bytes_str = [] {
        std::vector<uint8_t> b = dump_bytes(dump.records);
        return std::string(b.begin(), b.end());
    }();
    for (size_t files_before : {size_t{1}, size_t{3}, size_t{10}, size_t{25}, size_t{60}, size_t{140}, size_t{250}}) {
        SCOPED_TRACE("interrupted after " + std::to_string(files_before) + " files");
        // On a busy machine the run may outpace the test's look at its tree
        // and end before the signal is sent: it is run again then.
        std::optional<ScratchDir> scratch;
        Interrupted run;
        for (int attempt = 0; attempt < 5 && !run.while_running; ++attempt) {
            scratch.emplace();
            write_file_in_tree(*scratch / "run/d.dump", dump_bytes_str);
            write_file_in_tree(*scratch / "tmp/.keep", "");
            mkdir((*scratch / "run/out").c_str(), 0777);
            write_file(*scratch / "run/c.ctl", "subtree >udd>P; new_path out; convert nonascii_archive unpack;\n");
            run = interrupt_after(*scratch, files_before, {"-g", "map", "-j", "cat.jsonl", "-c", "c.ctl", "d.dump"});
        }
        const ScratchDir& dir = *scratch;
        ASSERT_TRUE(run.while_running) << "the restore ended before it could be interrupted, five times";
        ASSERT_NE(run.status, -1) << "the interrupted loader did not end";
        ASSERT_TRUE(WIFEXITED(run.status)) << "wait status " << run.status;
        // A run that had read its last record when the signal came ends as
        // it would have: it did everything.
        const bool ended_for_it = WEXITSTATUS(run.status) != 0;
        if (!ended_for_it) {
            EXPECT_EQ(files_below(dir / "run/out").size(), dump.expected.size());
        }
        EXPECT_EQ(WEXITSTATUS(run.status), ended_for_it ? 4 : 0);
        EXPECT_LT(run.seconds_to_end, 2.0);
        EXPECT_EQ(read_file(dir / "run/err"), ended_for_it ? "tqrestore: Interrupted.\n" : "");
        EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{".keep"});

        const std::vector<std::string> stored = files_below(dir / "run/out");
        EXPECT_GE(stored.size(), files_before);
        for (const std::string& p : stored) {
            auto it = dump.expected.find(p);
            ASSERT_NE(it, dump.expected.end()) << p;
            EXPECT_TRUE(read_file(dir / ("run/out/" + p)) == it->second) << p << " is not complete";
        }
        const std::string map = read_file(dir / "run/map");
        EXPECT_TRUE(ends_at_an_entry_end(map)) << map.substr(map.size() > 300 ? map.size() - 300 : 0);
        std::vector<std::string> listed = listed_paths(map);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, stored);

        const std::vector<json> catalogue = read_catalogue(dir / "run/cat.jsonl");
        ASSERT_FALSE(catalogue.empty());
        const json& totals = catalogue.back();
        EXPECT_EQ(totals.at("kind"), "totals");
        EXPECT_EQ(totals.at("exit_status"), ended_for_it ? 4 : 0);
        EXPECT_EQ(totals.value("interrupted", false), ended_for_it);
        EXPECT_EQ(totals.at("files_stored"), static_cast<long>(stored.size()));
        const std::map<std::string, std::string> digests = sha256_of_files(dir / "run/out");
        EXPECT_EQ(catalogued_files(catalogue), digests);
    }
}

// A rerun of the interrupted command with -k stores exactly the files that
// are missing and ends with 0, the tree then that of an uninterrupted run.
TEST(HostileInterrupt, ARerunThatKeepsWhatIsThereStoresOnlyWhatIsMissing) {
    static const LargeDump dump = large_dump();
    const std::string dump_bytes_str = [] {
        std::vector<uint8_t> b = dump_bytes(dump.records);
        return std::string(b.begin(), b.end());
    }();
    for (size_t files_before : {size_t{1}, size_t{25}, size_t{140}, size_t{250}}) {
        SCOPED_TRACE("interrupted after " + std::to_string(files_before) + " files");
        ScratchDir dir;
        write_file_in_tree(dir / "run/d.dump", dump_bytes_str);
        write_file_in_tree(dir / "tmp/.keep", "");
        mkdir((dir / "run/out").c_str(), 0777);
        write_file(dir / "run/c.ctl", "subtree >udd>P; new_path out; convert nonascii_archive unpack;\n");
        const std::vector<std::string> args = {"-g", "map", "-c", "c.ctl", "d.dump"};
        const Interrupted run = interrupt_after(dir, files_before, args);
        ASSERT_NE(run.status, -1) << "the interrupted loader did not end";
        const size_t stored_before = files_below(dir / "run/out").size();

        std::vector<std::string> keep_args = {"-k", "-j", "cat.jsonl"};
        keep_args.insert(keep_args.end(), args.begin(), args.end());
        const RunResult rerun = restore(keep_args, in_dir(dir / "run", {{"TMP", dir / "tmp"}}));
        EXPECT_EQ(rerun.status, 0);
        EXPECT_EQ(rerun.err, "");
        std::map<std::string, std::string> tree;
        for (const auto& [path, bytes] : tree_contents(dir / "run/out"))
            if (path.back() != '/') tree[path] = bytes;
        EXPECT_TRUE(tree == dump.expected) << tree.size() << " files, " << dump.expected.size() << " expected";
        const json totals = read_catalogue(dir / "run/cat.jsonl").back();
        EXPECT_EQ(totals.at("files_stored"), static_cast<long>(dump.expected.size() - stored_before));
        EXPECT_EQ(totals.at("files_present"), static_cast<long>(stored_before));
    }
}

// A dump whose verbose map is far more than a pipe holds.
std::string many_segments() {
    std::vector<BitWriter> records;
    for (int i = 0; i < 2000; ++i)
        records.push_back(segment_record(text_segment(">udd>P", "s" + std::to_string(i), "text\n")));
    return dump_stream(records).str();
}

// Starts a restore whose map goes to a pipe that nobody reads, and waits
// until the pipe is full: the run then waits in a write, where no safe point
// comes.
Child start_blocked_in_the_map(const ScratchDir& dir, bool grace_timer_ignored) {
    write_file_in_tree(dir / "run/d.dump", many_segments());
    write_file_in_tree(dir / "tmp/.keep", "");
    Child child = start_loader(dir, {"-v", "d.dump", ">udd>P", "out"}, false, true, grace_timer_ignored);
    // Blocked: the run's thread sits in a write and the pipe stays as full
    // (a busy machine may merely slow the run down, which is no wait).
    const std::string syscall_file = "/proc/" + std::to_string(child.pid) + "/syscall";
    int waiting = 0;
    int steady = 0;
    for (int i = 0; i < 10000 && steady < 10; ++i) {
        int before = waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (ioctl(child.output, FIONREAD, &waiting) != 0) break;
        std::istringstream call(read_file(syscall_file));
        long number = -1;
        call >> number;
        steady = waiting > 0 && waiting == before && number == SYS_write ? steady + 1 : 0;
    }
    return child;
}

TEST(HostileInterrupt, AnInterruptThatNoSafePointAnswersEndsTheRunWithinItsGrace) {
    ScratchDir dir;
    Child child = start_blocked_in_the_map(dir, false);
    ASSERT_GT(child.pid, 0);
    kill(child.pid, SIGINT);
    const int status = wait_for_end(child.pid, std::chrono::seconds(2));
    if (status == -1) kill_for_good(child.pid);
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(read_file(dir / "run/err"), "tqrestore: Interrupted.\n");
    EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{".keep"});
    close(child.output);
}

TEST(HostileInterrupt, ASecondInterruptEndsTheRunAtOnce) {
    ScratchDir dir;
    // Without the grace timer, only a second interrupt ends a run that waits.
    Child child = start_blocked_in_the_map(dir, true);
    ASSERT_GT(child.pid, 0);
    kill(child.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the first interrupt ended the run";
    kill(child.pid, SIGINT);
    const int status = wait_for_end(child.pid, std::chrono::seconds(2));
    if (status == -1) kill_for_good(child.pid);
    ASSERT_NE(status, -1) << "the second interrupt did not end the run";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(read_file(dir / "run/err"), "tqrestore: Interrupted.\n");
    EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{".keep"});
    for (const std::string& p : list_tree(dir / "run/out"))
        EXPECT_EQ(read_file(dir / ("run/out/" + p)), "text\n") << p;
    close(child.output);
}

// A run that waits for more of its dump on a pipe ends there, with what it
// stored in the map and the catalogue.
TEST(HostileInterrupt, AnInterruptEndsARunThatWaitsForItsInput) {
    ScratchDir dir;
    write_file_in_tree(dir / "tmp/.keep", "");
    mkdir((dir / "run").c_str(), 0777);
    const std::string first = dump_stream({segment_record(text_segment(">a", "x", "text\n"))}).str();
    const std::string next = dump_stream({segment_record(text_segment(">a", "y", "more\n"))}).str();
    Child child = start_loader(dir, {"-g", "map", "-j", "cat.jsonl", "-", ">a", "out"}, true);
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(write(child.input, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(write(child.input, next.data(), 200), 200);
    for (int i = 0; i < 5000 && !file_exists(dir / "run/out/x"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto sent = std::chrono::steady_clock::now();
    kill(child.pid, SIGINT);
    const int status = wait_for_end(child.pid, std::chrono::seconds(2));
    if (status == -1) kill_for_good(child.pid);
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    close(child.input);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(read_file(dir / "run/err"), "tqrestore: Interrupted.\n");
    EXPECT_EQ(list_tree(dir / "run/out"), std::vector<std::string>{"x"});
    EXPECT_EQ(listed_paths(read_file(dir / "run/map")), std::vector<std::string>{"x"});
    const std::vector<json> catalogue = read_catalogue(dir / "run/cat.jsonl");
    ASSERT_FALSE(catalogue.empty());
    EXPECT_EQ(catalogued_files(catalogue), sha256_of_files(dir / "run/out"));
    EXPECT_EQ(catalogue.back().at("kind"), "totals");
    EXPECT_EQ(catalogue.back().value("interrupted", false), true);
    EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{".keep"});
}

// The tools end between two entries too: every file they stored is in the
// catalogue with its digest, the map on the standard output ends at an
// entry's end, and the moved input is named.
TEST(HostileInterrupt, ToolsEndBetweenEntriesWithTheirRecordsComplete) {
    std::vector<ArchiveComponent> components;
    for (int i = 0; i < 3000; ++i) components.push_back(text_component("c" + std::to_string(i), "text\n"));
    std::vector<MsegMessage> messages;
    for (int i = 0; i < 1500; ++i) messages.push_back(mail_message("note " + std::to_string(i) + "\n"));
    MsegOptions small_blocks;
    small_blocks.block_size = 64;
    MeetingSpec meeting;
    for (unsigned i = 1; i <= 1500; ++i) {
        MeetingTxn txn;
        txn.idx = i;
        txn.subject = "subject";
        txn.text = "text " + std::to_string(i) + "\n";
        meeting.txns.push_back(txn);
    }
    struct Tool {
        const char* name;
        std::string binary;
        std::string input;     // what it works on, below run/
        std::string err;       // the whole of standard error
        std::function<void(const std::string&)> write_input;
    };
    const std::vector<Tool> tools = {
        {"tqbundle", TQBUNDLE_BIN, "big.archive", "Original archive is in big.archive#1\ntqbundle: Interrupted.\n",
         [&](const std::string& path) { write_file(path, archive_9bit(components).str()); }},
        {"tqmail", TQMAIL_BIN, "big.mbx", "Original mailbox is in big.mbx#1\ntqmail: Interrupted.\n",
         [&](const std::string& path) { write_file(path, message_segment(messages, small_blocks).str()); }},
        {"tqmeeting", TQMEETING_BIN, "forum", "tqmeeting: Interrupted.\n",
         [&](const std::string& path) { write_meeting(path, build_meeting(meeting)); }},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name);
        ScratchDir dir;
        write_file_in_tree(dir / "tmp/.keep", "");
        mkdir((dir / "run").c_str(), 0777);
        t.write_input(dir / ("run/" + t.input));
        RunOptions options = in_dir(dir / "run", {{"TMP", dir / "tmp"}, {"TZ", "UTC"}});
        options.interrupt_at_first_output = true;
        const RunResult r = run_program(t.binary, {"-j", "cat.jsonl", "-u", t.input}, options);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, t.err);
        EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{".keep"});
        EXPECT_TRUE(ends_at_an_entry_end(r.out)) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        const std::vector<json> catalogue = read_catalogue(dir / "run/cat.jsonl");
        ASSERT_FALSE(catalogue.empty());
        EXPECT_EQ(catalogue.back().value("interrupted", false), true);
        std::map<std::string, std::string> stored = sha256_of_files(dir / ("run/" + t.input));
        // A meeting's own files stay beside the transactions.
        std::erase_if(stored, [](const auto& f) { return f.first.find(".TXN") == std::string::npos &&
                                                         f.first.find(".MSG") == std::string::npos &&
                                                         f.first[0] != 'c'; });
        EXPECT_FALSE(stored.empty());
        EXPECT_EQ(catalogued_files(catalogue, t.input), stored);
    }
}

}  // namespace
