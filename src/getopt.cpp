#include "getopt.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

namespace tq {

int optind = 1;
int opterr = 1;
int optopt = 0;
char* optarg = nullptr;

namespace {

// Position of the next letter inside the argument being read, and that
// argument: a caller that resets optind or passes a new vector starts afresh
// instead of reading past the end of a shorter argument.
int letter_pos = 1;
const char* letter_arg = nullptr;

void report(const char* progname, const char* what, char letter) {
    if (opterr == 0) return;
    std::string line = progname != nullptr ? progname : "";
    line += what;
    line += letter;
    line += '\n';
    // Raw write: the message must not mix with buffered standard error output.
    ssize_t unused = write(2, line.data(), line.size());
    (void)unused;
}

void next_argument() {
    ++optind;
    letter_pos = 1;
    letter_arg = nullptr;
}

}  // namespace

int getopt(int argc, char* const argv[], const char* optstring) {
    if (optind < 1) optind = 1;
    if (optind >= argc || argv[optind] == nullptr) return -1;
    const char* arg = argv[optind];
    if (arg != letter_arg || std::strlen(arg) <= static_cast<size_t>(letter_pos)) {
        letter_pos = 1;
        letter_arg = nullptr;
    }
    if (letter_pos == 1) {
        if (arg[0] != '-' || arg[1] == '\0') return -1;
        if (std::strcmp(arg, "--") == 0) {
            next_argument();
            return -1;
        }
        for (auto [name, value] : {std::pair{"--help", HELP_OPTION}, std::pair{"--version", VERSION_OPTION}}) {
            if (std::strcmp(arg, name) == 0) {
                next_argument();
                return value;
            }
        }
        letter_arg = arg;
    }

    char letter = arg[letter_pos];
    optopt = static_cast<unsigned char>(letter);
    const char* letter_entry = (letter == ':') ? nullptr : std::strchr(optstring, letter);
    if (letter_entry == nullptr) {
        report(argv[0], ": illegal option -- ", letter);
        if (arg[++letter_pos] == '\0') next_argument();
        return '?';
    }

    if (letter_entry[1] == ':') {
        if (arg[letter_pos + 1] != '\0') {
            optarg = const_cast<char*>(arg + letter_pos + 1);
            next_argument();
        } else if (optind + 1 >= argc || argv[optind + 1] == nullptr) {
            report(argv[0], ": option requires an argument -- ", letter);
            next_argument();
            return '?';
        } else {
            optarg = argv[optind + 1];
            next_argument();
            ++optind;
        }
    } else {
        optarg = nullptr;
        if (arg[++letter_pos] == '\0') next_argument();
    }
    return static_cast<unsigned char>(letter);
}

}  // namespace tq
