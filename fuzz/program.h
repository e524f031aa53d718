// Targets that run a whole program (its main renamed) are linked with
//   -Wl,--wrap=exit -Wl,--wrap=<open_tqbit_file> -Wl,--wrap=<close_tqbit_file>
// (the C++ names; fuzz/targets.sh and fuzz/CMakeLists.txt spell them out).
// While a target runs, the program's exit unwinds back into it; the bit
// files that the program opened by name and had not closed when it ended,
// and its map stream, are closed afterwards, so that nothing piles up from
// run to run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Runs a program's main on args (the program's name first) until it
// returns or exits, then closes what it left open.
void run_main(int (*main)(int, char**), std::vector<std::string> args);

// A companion tool's name and options, chosen by one byte of the input:
// bits 0-1 the mode (of modes), bit 2 -j "catalogue", bit 3 the map on the
// standard output (else -n), bit 7 -c "ctl", a control file it writes with
// defaults chosen by bits 4-6 (person and project translations, name
// styles, conversions, times, or an error); without -c, bit 4 gives -U.
std::vector<std::string> tool_arguments(const char* program, const char* const modes[4], unsigned char options);

// What a run meets besides its input, chosen by 4 bits of it: with
// ON_TERMINAL standard error (and standard output) is a terminal, with
// TEMP_DIR_MISSING no temporary file can be made, with HIDDEN_NAMES the
// stores go under hidden names; every other choice changes nothing.
constexpr unsigned ON_TERMINAL = 13;
constexpr unsigned TEMP_DIR_MISSING = 14;
constexpr unsigned HIDDEN_NAMES = 15;
struct Terminal;
struct RunConditions {
    explicit RunConditions(unsigned choice);
    ~RunConditions();
    unsigned choice;
    Terminal* terminal = nullptr;
};

// The standard input, while a program runs, is a pipe that holds data (at
// most PIPE_INPUT_MAX bytes: they must fit the pipe's buffer); what the
// run left unread is read afterwards, so that the next run starts afresh.
constexpr size_t PIPE_INPUT_MAX = 60000;
struct StandardInputFrom {
    StandardInputFrom(const uint8_t* data, size_t size);
    ~StandardInputFrom();
    int saved;
};

}  // namespace fuzz
