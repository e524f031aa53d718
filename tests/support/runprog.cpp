/*
 * Runs a program under test with controlled streams, environment and limits, and provides the
 * scratch directories and file helpers around such runs. Both runners fork, set up the child's
 * descriptors, and hand over to one shared function that applies the options and executes the
 * program. The parent collects output until the streams close and reaps the child after that, so a
 * child with much to print cannot block on a full buffer. A normal exit gives its own status and
 * death by a signal gives 128 plus the signal number.
 */
#include "runprog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fixture {

namespace {

// In the child: the working directory, environment and limits of options, then the program.
[[noreturn]] void exec_with_options(const std::string& program, const std::vector<std::string>& args,
                                    const RunOptions& options) {
    // Setup failures that are checked here end the child with 127, the status a shell gives when
    // it cannot find a command.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // This runs after the fork, so the test program's own environment is untouched. A name both
    // set and unset ends up unset.
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : options.unset_env) unsetenv(k.c_str());
    if (options.file_size_limit >= 0) {
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(options.file_size_limit);
        setrlimit(RLIMIT_FSIZE, &rl);
        // Going over the size limit would kill the program by SIGXFSZ; with the signal ignored,
        // its write fails with EFBIG instead. An ignored signal stays ignored across exec.
        signal(SIGXFSZ, SIG_IGN);
    }
    if (options.open_files_limit >= 0) {
        // The program starts with the standard streams alone, as from a shell.
        close_range(3, ~0U, 0);
        struct rlimit rl;
        rl.rlim_max = static_cast<rlim_t>(options.open_files_limit);
        // Without a soft limit of its own the soft limit equals the hard one. A soft limit above
        // the hard one makes setrlimit fail, and the child exits with 127.
        rl.rlim_cur = static_cast<rlim_t>(options.open_files_soft_limit >= 0 ? options.open_files_soft_limit
                                                                                : options.open_files_limit);
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(127);
    }
    // Comes after the size limit, so an entry for SIGXFSZ here overrides the setting made there.
    for (const auto& [sig, ignored] : options.ignored_at_start) signal(sig, ignored ? SIG_IGN : SIG_DFL);
    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once argv_store is complete; adding strings later could move them and
    // leave the pointers dangling.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and the stdio buffers copied from
    // the test program, which would otherwise be flushed twice.
    _exit(127);
}

int exit_status_of(pid_t pid) {
    int wstatus = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR repeats it. A child
    // killed by SIGKILL (9) yields 137.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

RunResult run_in_terminal(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("posix_openpt");
    // Copied at once, since ptsname returns a static buffer.
    std::string slave_name = ptsname(master);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // A new session has no controlling terminal, which TIOCSCTTY requires before it can make
        // the slave one.
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(127);
        ioctl(slave, TIOCSCTTY, 0);
        // A fixed size of 24 by 80 keeps output that depends on the window the same from run to
        // run.
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        ioctl(slave, TIOCSWINSZ, &size);
        // Bytes reach the test as written: no newline translation.
        struct termios modes {};
        if (tcgetattr(slave, &modes) == 0) {
            modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(slave, TCSANOW, &modes);
        }
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        close(devnull);
        dup2(slave, 1);
        dup2(slave, 2);
        close(slave);
        close(master);
        exec_with_options(program, args, options);
    }
    RunResult result;
    char buf[65536];
    // The parent does not open the slave, so the read fails as soon as the last holder in the
    // child's process tree has closed it.
    for (;;) {
        ssize_t r = read(master, buf, sizeof buf);
        if (r > 0) {
            result.out.append(buf, static_cast<size_t>(r));
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        break;  // EIO once the child and its descendants closed the terminal
    }
    close(master);
    result.status = exit_status_of(pid);
    return result;
}

// Feeds input and drains both outputs from one poll loop, because serving one stream at a time
// could leave parent and child each waiting for the other.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    // A descriptor of -1 marks a pipe that was not created or has been closed, and the later
    // checks rely on it.
    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1}, memory_pipe[2] = {-1, -1};
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    if (options.stdin_data && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
    if (options.measure_peak_memory && pipe(memory_pipe) != 0) throw std::runtime_error("pipe");

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (options.stdin_data) {
            dup2(in_pipe[0], 0);
            close(in_pipe[0]);
            // If the child kept this write end, it would hold its own input open and never see end
            // of file.
            close(in_pipe[1]);
        } else {
            int in = options.stdin_file.empty() ? open("/dev/null", O_RDONLY)
                                                : open(options.stdin_file.c_str(), options.stdin_file_flags);
            if (in < 0) _exit(127);
            dup2(in, 0);
            close(in);
        }
        if (options.stdout_file.empty()) {
            dup2(out_pipe[1], 1);
        } else {
            // The file must exist already: it is neither created nor truncated. The output pipe
            // then closes unused and result.out stays empty.
            int out = open(options.stdout_file.c_str(), O_WRONLY);
            if (out < 0) _exit(127);
            dup2(out, 1);
            close(out);
        }
        dup2(err_pipe[1], 2);
        close(out_pipe[0]); close(out_pipe[1]);
        close(err_pipe[0]); close(err_pipe[1]);
        // An ignored signal would survive exec and the later kill would have no effect, so the
        // default action is restored.
        if (options.interrupt_at_first_output) signal(options.first_output_signal, SIG_DFL);
        if (options.measure_peak_memory) {
            // The figure comes back on descriptor 3.
            close(memory_pipe[0]);
            // If the pipe already sits on descriptor 3, dup2 would do nothing and the close would
            // lose it.
            if (memory_pipe[1] != 3) {
                dup2(memory_pipe[1], 3);
                close(memory_pipe[1]);
            }
            // The measuring program runs in place of the tested one and gets the descriptor
            // number, the program and its arguments.
            std::vector<std::string> measured = {"3", program};
            measured.insert(measured.end(), args.begin(), args.end());
            exec_with_options(TQ_PEAKMEM_BIN, measured, options);
        }
        exec_with_options(program, args, options);
    }
    // As long as the parent held these write ends, the reads below would not reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (memory_pipe[1] >= 0) close(memory_pipe[1]);
    RunResult result;
    std::string input = options.stdin_data.value_or("");
    size_t written = 0;
    if (options.stdin_data) {
        close(in_pipe[0]);
        // A child that does not read its input would otherwise block the parent in write while the
        // child's output pipes fill up.
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        if (input.empty()) { close(in_pipe[1]); in_pipe[1] = -1; }
    }
    // A child may exit before reading its input; the write then fails with EPIPE instead of
    // killing the test program.
    signal(SIGPIPE, SIG_IGN);
    bool out_open = true, err_open = true;
    bool interrupted = false;
    // The second part of the input waits for pause_until.
    bool paused = false;
    bool second_part_due = static_cast<bool>(options.pause_until);
    const auto pause_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Returns true once, at the end of the first part, which keeps the input pipe open for the
    // second. The next call returns false and lets the pipe be closed.
    auto first_part_done = [&] {
        if (!second_part_due) return false;
        second_part_due = false;
        paused = true;
        return true;
    };
    if (in_pipe[1] < 0 && options.stdin_data && options.pause_until) {
        // an empty first part: the pipe was closed above; nothing waits
        second_part_due = false;
    }
    size_t pieces_written = 0;
    char buf[65536];
    // Ends when both outputs are closed, not when the child exits, so a descendant that still
    // holds one keeps the loop going.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        // After ten seconds the second part is sent even if the condition has not come true, so a
        // run cannot hang on it.
        if (paused && (options.pause_until() || std::chrono::steady_clock::now() > pause_deadline)) {
            paused = false;
            input += options.stdin_after_pause;
        }
        // While paused the pipe is left out, since a writable pipe would make poll return at once.
        // The 5 ms timeout then brings the loop back to test the condition again.
        if (in_pipe[1] >= 0 && !paused) fds[n++] = {in_pipe[1], POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), paused ? 5 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_pipe[1]) {
                size_t want = input.size() - written;
                // With a piece size of 4, an input of 10 bytes is offered as 4, 4 and 2.
                if (options.stdin_piece_size > 0) want = std::min(want, options.stdin_piece_size);
                ssize_t w = write(in_pipe[1], input.data() + written, want);
                if (w > 0) written += static_cast<size_t>(w);
                // A pause of 1 ms after every 16th piece gives the child time to read what is in
                // the pipe.
                if (w > 0 && options.stdin_piece_size > 0 && ++pieces_written % 16 == 0) usleep(1000);
                // A full pipe is tried again later; other errors count the remaining input as
                // written, so that the pipe gets closed.
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size() && !first_part_done()) { close(in_pipe[1]); in_pipe[1] = -1; }
                continue;
            }
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            std::string& dest = fds[i].fd == out_pipe[0] ? result.out : result.err;
            if (r > 0) {
                dest.append(buf, static_cast<size_t>(r));
                // Output on standard error does not trigger the signal, and the flag keeps it to a
                // single one.
                if (options.interrupt_at_first_output && !interrupted && &dest == &result.out) {
                    kill(pid, options.first_output_signal);
                    interrupted = true;
                }
                if (options.close_output_at_first_output && &dest == &result.out) {
                    close(out_pipe[0]);
                    // The child's next write to standard output finds no reader. Setting -1 keeps
                    // the close after the loop from hitting a reused number.
                    out_pipe[0] = -1;
                    out_open = false;
                }
            } else {
                if (fds[i].fd == out_pipe[0]) out_open = false; else err_open = false;
            }
        }
    }
    // A child can close its outputs and still be reading; without this close it might never exit
    // and the wait would hang.
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (memory_pipe[0] >= 0) {
        std::string figure;
        ssize_t r;
        // Reads to end of file. An empty figure leaves peak_memory_kib as it was.
        while ((r = read(memory_pipe[0], buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR))
            if (r > 0) figure.append(buf, static_cast<size_t>(r));
        close(memory_pipe[0]);
        if (!figure.empty()) result.peak_memory_kib = std::stol(figure);
    }
    return result;
}

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tqtest.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a closing
    // zero. An unset or empty TMPDIR falls back to /tmp.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    // The error_code forms are used because an exception leaving a destructor would end the test
    // program.
    std::error_code ec;
    // Restore write permission that a test may have taken away, then remove.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a directory on its next increment, so the permission is added just
        // in time. Symbolic links are skipped, as the change would apply to their targets.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// An empty file gives an empty string, while one that cannot be opened throws.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    // Looks at the link itself, so a dangling symbolic link counts as existing.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

off_t file_size(const std::string& path) {
    struct stat st {};
    // Follows symbolic links, and gives -1 when stat fails, which sets a missing file apart from
    // an empty one.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::vector<std::string> list_tree(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string rel = std::filesystem::relative(e.path(), dir).string();
        if (e.is_directory() && !e.is_symlink()) rel += "/";
        out.push_back(rel);
    }
    // Directory order is unspecified, so sorting makes the list comparable; "a/" comes before
    // "a/b".
    std::sort(out.begin(), out.end());
    return out;
}

RunOptions in_scratch(const ScratchDir& dir, const std::string& sub) {
    RunOptions options;
    options.cwd = sub.empty() ? dir.path() : dir / sub;
    // Matches the UTC times that utc_minutes produces, whatever the host's zone is.
    options.env["TZ"] = "UTC";
    // Temporary files go to the top of the scratch directory even when the program runs in sub.
    options.env["TMP"] = dir.path();
    return options;
}

}  // namespace fixture
