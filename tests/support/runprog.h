// Running the real programs in end-to-end tests, and scratch directories.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

// Whether a program's peak memory tells of the program itself: under
// AddressSanitizer every allocation has its shadow and freed memory is held
// back, so bounds on it are not checked there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PEAK_MEMORY_MEASURED = false;
#else
constexpr bool PEAK_MEMORY_MEASURED = true;
#endif

// Expects a measured peak (in KiB) below bound_kib where it is measured.
inline void expect_peak_memory_below(long peak_kib, long bound_kib) {
    EXPECT_GT(peak_kib, 0);
    if (PEAK_MEMORY_MEASURED) {
        EXPECT_LT(peak_kib, bound_kib);
    }
}

struct RunResult {
    std::string out;   // standard output
    std::string err;   // standard error
    int status = -1;   // exit status, or 128 + signal number
    long peak_memory_kib = -1;  // with measure_peak_memory: the program's peak resident memory
};

struct RunOptions {
    std::string cwd;                           // empty: the current directory
    std::optional<std::string> stdin_data;     // fed through a pipe; none: /dev/null
    std::map<std::string, std::string> env;    // added to (or replacing in) the environment
    std::vector<std::string> unset_env;
    long file_size_limit = -1;                 // RLIMIT_FSIZE in bytes, -1 for none
    // RLIMIT_NOFILE, hard and soft (-1: as it is), with a lower soft limit
    // if open_files_soft_limit is set; the program then starts with the
    // standard streams alone open.
    long open_files_limit = -1;
    long open_files_soft_limit = -1;
    // Send SIGINT as soon as the first bytes of standard output arrive: a
    // program that writes more than a pipe holds is then still running.
    bool interrupt_at_first_output = false;
    int first_output_signal = 2;               // the signal it sends (SIGINT), set to its default in the program
    // Close the reading end of standard output as soon as its first bytes
    // arrive, as "| head -c N" does: later writes meet a pipe without a reader.
    bool close_output_at_first_output = false;
    // Signals set to be ignored (true) or to their default action (false)
    // when the program starts, after everything above.
    std::map<int, bool> ignored_at_start;
    // Standard input fed in two parts: after stdin_data the pipe stays open
    // until pause_until() holds (tested every few milliseconds, for 10
    // seconds at most), then stdin_after_pause follows. A test can so change
    // the host under a program that waits for the rest of its input.
    std::function<bool()> pause_until;
    std::string stdin_after_pause;
    // stdin_data written at most this many bytes at a time (0: as much as
    // the pipe takes), with a pause of a millisecond after every 16th piece,
    // so that the program finds its input coming in small pieces.
    size_t stdin_piece_size = 0;
    // Without stdin_data: standard input opened from this file (with these
    // open flags) instead of /dev/null.
    std::string stdin_file;
    int stdin_file_flags = 0;  // O_RDONLY
    // Standard output opened from this file for writing (such as /dev/full)
    // instead of the test's pipe; out stays empty.
    std::string stdout_file;
    // The program's peak resident memory measured (its own, not the test's:
    // it is started by a small process in between, which the interrupt
    // options would signal instead).
    bool measure_peak_memory = false;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});
// The same with standard output and standard error on one pseudo-terminal
// (its own session's controlling terminal, 80 columns); everything it showed
// is in out. stdin_data and interrupt_at_first_output are not used.
RunResult run_in_terminal(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Options for running in dir (or its subdirectory sub) with TZ=UTC and the
// temporary files in dir.
RunOptions in_scratch(const ScratchDir& dir, const std::string& sub = "");

void write_file(const std::string& path, const std::string& bytes);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The size of a file, or -1 when it cannot be looked at.
off_t file_size(const std::string& path);
// Every path below dir, relative and sorted, directories marked with a final "/".
std::vector<std::string> list_tree(const std::string& dir);

}  // namespace fixture
