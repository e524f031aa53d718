/*
 * Looks up executables and picks apart program output, splitting text with getline in each case.
 */
#include "programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace fixture {

// The first match in PATH order wins. Only regular files count, since a directory can have execute
// permission too.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir.empty() ? std::string(".") : dir;  // an empty entry is "."
        candidate += '/';
        candidate += name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    // A final newline adds no empty line, but blank lines inside the text are kept.
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

std::set<std::string> usage_options(const std::string& usage) {
    std::set<std::string> out;
    // The option must be followed by a tab, a blank or the line's end, so "-bc" is not taken for
    // "-b".
    static const std::regex option_line(R"(^(-[A-Za-z]|--[a-z][a-z-]*)([\t ]|$))");
    for (const auto& line : lines_of(usage)) {
        std::smatch m;
        if (std::regex_search(line, m, option_line)) out.insert(m[1].str());
    }
    return out;
}

}  // namespace fixture
