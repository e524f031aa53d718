/*
 * Builds the expected map lines as plain strings, each ended by a newline, so that tests can
 * compare them directly with program output.
 */
#include "maplines.h"

#include <cstdio>

namespace fixture {

// Rounds up: 1024 words give 1 record, 1025 give 2, and 0 give 0.
long map_records(long n_words) { return (n_words + 1023) >> 10; }

std::string entry_line(const std::string& name, long records, const std::string& dtm, const std::string& dtu) {
    char line[128];
    std::snprintf(line, sizeof line, " %-32s%3ld SEG   ", name.c_str(), records);
    return line + dtm + "   " + dtu + "\n";
}

std::string conversion_lines(const char* type, const char* conversion, const std::string& path) {
    std::string lines;
    if (type != nullptr) lines += B19 + "Segment Type:    " + type + "\n";
    if (conversion != nullptr) lines += B19 + "Conversion Type: " + conversion + "\n";
    return lines + B19 + "Loading Into:    " + path + "\n";
}

}  // namespace fixture
