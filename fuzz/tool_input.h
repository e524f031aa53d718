// The input of the archive and mailbox tool targets: one byte of options
// (fuzz::tool_arguments), one that names more inputs and chooses a command
// line the tool refuses or the conditions of the run, then the contents of
// the file the tool reads. run_tool runs it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "program.h"
#include "support.h"

namespace fuzz {

// Command lines that a tool refuses or answers at once, by a choice of 1 to
// 9 (path names the input); 10 gives more control files than may be given,
// 11 a decompressor's memory too small, 12 the zone of archive times.
inline std::vector<std::string> odd_tool_arguments(const char* program, unsigned choice, const std::string& path) {
    const std::vector<std::string> lines[] = {
        {"--help"},
        {"--version"},
        {"-t", "-u", path},
        {"-q", path},
        {"-M", "lots", "-t", path},
        {"-t", "-", "-"},
        {"-j", "nodir/catalogue", "-t", path},
        {"-j", path, "-t", path},
        {"-z", "No/Such_Zone", "-t", path},
        {},
        {"-M", "4K", "-x", path},
        {"-z", "Europe/Paris", "-x", path},
    };
    std::vector<std::string> args = {program};
    if (choice == 10) {
        for (int i = 0; i <= 50; ++i) args.insert(args.end(), {"-c", "ctl"});
        args.insert(args.end(), {"-t", path});
    } else {
        args.insert(args.end(), lines[choice - 1].begin(), lines[choice - 1].end());
    }
    return args;
}

// Runs the tool's main on the input: bit 0 of the second byte names the file
// twice (after an unpack, the second is the directory that took its place),
// bit 1 names a file that is not there too, bit 2 names the file by a path
// through "." and a subdirectory, bit 3 names "read.me", "data.bin" and
// "absent" after it (components to extract, with -x of tqbundle); bits 4-7
// choose an odd command line (1 to 12) or the conditions of the run
// (fuzz::RunConditions).
inline void run_tool(int (*main)(int, char**), const char* program, const char* const modes[4], const char* name,
                     const uint8_t* data, size_t size) {
    const unsigned char options = size > 0 ? data[0] : 0;
    const unsigned char inputs = size > 1 ? data[1] : 0;
    const size_t skip = size < 2 ? size : 2;
    std::string path = name;
    if (inputs & 4) {
        mkdir("sub", 0700);
        path = "./sub/" + path;
    }
    write_input(path, data + skip, size - skip);
    const unsigned choice = inputs >> 4;
    const RunConditions conditions(choice);
    static_assert(12 < ON_TERMINAL);
    if (choice >= 1 && choice <= 12) {
        const StandardInputFrom nothing(data, 0);
        run_main(main, odd_tool_arguments(program, choice, path));
        return;
    }
    std::vector<std::string> args = tool_arguments(program, modes, options);
    args.push_back(path);
    if (inputs & 1) args.push_back(path);
    if (inputs & 2) args.push_back("absent");
    if (inputs & 8) args.insert(args.end(), {"read.me", "data.bin", "absent"});
    run_main(main, args);
}

}  // namespace fuzz
