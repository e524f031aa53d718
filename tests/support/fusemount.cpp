/*
 * Runs a mounting program as a child process and follows it from start to exit. The constructor
 * forks, then polls the device number of the mount point until it changes or the child ends.
 * unmount and wait_for_exit collect the child and keep its status; a positive pid_ means it is
 * still to be collected, so later calls just return the stored status.
 */
#include "fusemount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "programs.h"
#include "runprog.h"

namespace fixture {

namespace {

dev_t device_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A death by signal gives 128 plus its number, as shells report it: SIGTERM, 15, becomes 143.
int decoded(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::string fuse_unavailable_reason(const std::string& tqmount_binary) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing";
    if (find_on_path("fusermount3").empty()) return "fusermount3 is missing";
    ScratchDir dir;
    mkdir((dir / "mnt").c_str(), 0755);
    write_file(dir / "empty", "");
    // Declared after dir, so it is destroyed first and the mount is gone before its directory is.
    FuseMount probe(tqmount_binary, {"empty"}, dir.path(), dir / "mnt", dir.path());
    if (!probe.mounted()) return "a FUSE file system cannot be mounted here: " + probe.err();
    return "";
}

FuseMount::FuseMount(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& mountpoint, const std::string& tmp)
    : mountpoint_(mountpoint), err_path_(mountpoint + ".err") {
    // Must be read before the fork, or a quick mount could be taken for the starting state.
    const dev_t before = device_of(mountpoint);
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        setenv("TMP", tmp.c_str(), 1);
        setenv("TZ", "UTC", 1);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(open("/dev/null", O_WRONLY), 1);  // the tape volume lines
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        std::vector<std::string> words = {binary, "-f"};
        words.insert(words.end(), args.begin(), args.end());
        words.push_back(mountpoint);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test process.
        _exit(127);
    }
    // Waits about 20 seconds, 2000 rounds of 10 ms. After that pid_ stays set and mounted_ false,
    // so unmount ends the child with SIGTERM.
    for (int i = 0; i < 2000 && pid_ > 0; ++i) {
        if (device_of(mountpoint) != before) {
            mounted_ = true;
            return;
        }
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = decoded(status);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FuseMount::~FuseMount() {
    unmount();
    unlink(err_path_.c_str());
}

int FuseMount::unmount() {
    if (pid_ > 0) {
        if (mounted_) {
            const RunResult r = run_program(find_on_path("fusermount3"), {"-u", mountpoint_});
            if (r.status != 0) kill(pid_, SIGTERM);
        } else {
            kill(pid_, SIGTERM);
        }
        wait_for_exit();
    }
    mounted_ = false;
    return status_;
}

int FuseMount::wait_for_exit() {
    int status;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) status_ = decoded(status);
    pid_ = -1;
    mounted_ = false;
    return status_;
}

std::string FuseMount::err() const { return read_file(err_path_); }

}  // namespace fixture
