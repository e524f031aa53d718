/*
 * Rewrites names so that control bytes show as octal escapes, with the bounded overload and the
 * error reporter both going through the string_view version.
 */
#include "printname.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char FIRST_PRINTABLE = 040;
constexpr unsigned char DELETE = 0177;

bool is_control(unsigned char c) { return c < FIRST_PRINTABLE || c == DELETE; }

}  // namespace

std::string printable_name(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!is_control(c)) {
            text += ch;
            continue;
        }
        text += '\\';
        // The digits hold bits 7-6, 5-3 and 2-0 of the byte: a newline, 10, comes out as \012.
        text += static_cast<char>('0' + (c >> 6));
        text += static_cast<char>('0' + ((c >> 3) & 7));
        text += static_cast<char>('0' + (c & 7));
    }
    return text;
}

std::string printable_name(const char* name, size_t size) {
    if (name == nullptr) return std::string();
    return printable_name(std::string_view(name, strnlen(name, size)));
}

void report_path_error(const char* path) {
    // Formatting and printing may change errno, so it is saved before either.
    const int saved = errno;
    std::fprintf(stderr, "%s: %s\n", printable_name(path != nullptr ? path : "").c_str(), std::strerror(saved));
    errno = saved;
}
