// The input of the archive and mailbox tool targets: one byte of options
// (fuzz::tool_arguments), one that names more inputs, then the contents of
// the file the tool reads.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "program.h"
#include "support.h"

namespace fuzz {

// The tool's arguments, with the contents written to the host file name:
// bit 0 of the second byte names the file twice (after an unpack, the second
// is the directory that took its place), bit 1 names a file that is not there
// too, bit 2 names the file by a path through "." and a subdirectory. With
// -x, the names of the second byte's bit 3 follow (components to extract).
inline std::vector<std::string> tool_input(const char* program, const char* const modes[4], const char* name,
                                           const uint8_t* data, size_t size) {
    const unsigned char options = size > 0 ? data[0] : 0;
    const unsigned char inputs = size > 1 ? data[1] : 0;
    const size_t skip = size < 2 ? size : 2;
    std::vector<std::string> args = tool_arguments(program, modes, options);
    std::string path = name;
    if (inputs & 4) {
        mkdir("sub", 0700);
        path = "./sub/" + path;
    }
    write_input(path, data + skip, size - skip);
    args.push_back(path);
    if (inputs & 1) args.push_back(path);
    if (inputs & 2) args.push_back("absent");
    if (inputs & 8) args.insert(args.end(), {"read.me", "data.bin", "absent"});
    return args;
}

}  // namespace fuzz
