/*
 * Formats expected map text from fixed column layouts, with the lines for a text file built by the
 * general conversion line function.
 */
#include "maplines.h"

#include <cstdio>
#include <ctime>

namespace fixture {

std::string utc_minutes(uint32_t host_time) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (host_time == 0) return "ZERO";
    std::time_t t = host_time;
    std::tm tm{};
    // gmtime_r ignores the TZ of the test process, so the result is the same on every host.
    gmtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2d %s %02d %02d:%02d", tm.tm_mday, months[tm.tm_mon], tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

// Rounds up to whole pages: 1024 words give 2047 >> 10 = 1, 1025 give 2, and 0 stays 0.
long map_records(long n_words) { return (n_words + 1023) >> 10; }

std::string entry_line(const std::string& name, long records, const std::string& dtm, const std::string& dtu) {
    char line[128];
    // The widths are minimums: a name over 32 characters pushes the later columns right.
    std::snprintf(line, sizeof line, " %-32s%3ld SEG   ", name.c_str(), records);
    return line + dtm + "   " + dtu + "\n";
}

std::string text_loading(const std::string& path) { return conversion_lines("ascii", "8bit", path); }

std::string conversion_lines(const char* type, const char* conversion, const std::string& path) {
    std::string lines;
    if (type != nullptr) lines += B19 + "Segment Type:    " + type + "\n";
    if (conversion != nullptr) lines += B19 + "Conversion Type: " + conversion + "\n";
    return lines + B19 + "Loading Into:    " + path + "\n";
}

}  // namespace fixture
