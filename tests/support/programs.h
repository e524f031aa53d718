// The programs of this build tree, the options their usage texts list, and
// tools looked up on PATH.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace fixture {

struct BuiltProgram {
    std::string name;
    std::string binary;  // the program in the build tree
};

// Inline: the binaries are named by definitions of the test program itself.
inline std::vector<BuiltProgram> built_programs() {
    return {
#ifdef TQRESTORE_BIN
        {"tqrestore", TQRESTORE_BIN},
#endif
#ifdef TQBUNDLE_BIN
        {"tqbundle", TQBUNDLE_BIN},
#endif
#ifdef TQMAIL_BIN
        {"tqmail", TQMAIL_BIN},
#endif
#ifdef TQMEETING_BIN
        {"tqmeeting", TQMEETING_BIN},
#endif
#ifdef TQMOUNT_BIN
        {"tqmount", TQMOUNT_BIN},
#endif
    };
}

// The four programs, and tqmount where libfuse3 was found.
#ifdef TQMOUNT_BIN
inline constexpr size_t N_PROGRAMS_BUILT = 5;
#else
inline constexpr size_t N_PROGRAMS_BUILT = 4;
#endif

// The full path of an executable found on PATH, or "" when there is none.
std::string find_on_path(const std::string& name);

std::vector<std::string> lines_of(const std::string& text);

// The options a usage text lists at the start of its lines: "-b" from
// "-b\t\t= ...", "-c" from "-c control_file\t= ...", and long ones such as
// "--help".
std::set<std::string> usage_options(const std::string& usage);

}  // namespace fixture
