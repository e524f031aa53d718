#include "timestr.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "tmchart.h"

namespace {

// Units of 2^20 microseconds from 1901-01-01 00:00 GMT to 1970-01-01 00:00 GMT.
constexpr uint32_t UNITS_BEFORE_1970 = 2076580810u;
constexpr double SECONDS_PER_UNIT = 1.048576;

// Two-digit years below this are read as 20xx.
constexpr int FIRST_TWENTIETH_CENTURY_YEAR = 70;
constexpr int MONTHS_BEFORE_1970 = 70 * 12;
constexpr int64_t SECONDS_PER_DAY = 86400;

constexpr int SHORT_TIME_SIZE = 20;

}  // namespace

uint32_t cvtqtime(const uint32_t long_pair[2]) {
    const uint32_t secs = (long_pair[0] << 28) | (long_pair[1] >> 4);
    if (secs <= UNITS_BEFORE_1970) return 0;
    return static_cast<uint32_t>((secs - UNITS_BEFORE_1970) * SECONDS_PER_UNIT);
}

const char* timestr(uint32_t time) {
    static char short_time[SHORT_TIME_SIZE];
    const std::time_t t = time;
    // localtime_r looks the time zone up once for the run, where ctime
    // would look at its file again for every time it prints.
    std::tm tm{};
    if (time == 0 || localtime_r(&t, &tm) == nullptr || tm.tm_mon < 0 || tm.tm_mon > 11) {
        std::strcpy(short_time, "ZERO");
        return short_time;
    }
    // As ctime's "Thu Jul  4 12:00:00 1985" becomes " 4 Jul 85 12:00".
    static constexpr char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const auto digit = [](int n) { return static_cast<char>('0' + n % 10); };
    const int year = (1900 + tm.tm_year) % 100;
    const char text[SHORT_TIME_SIZE] = {tm.tm_mday >= 10 ? digit(tm.tm_mday / 10) : ' ',
                                        digit(tm.tm_mday),
                                        ' ',
                                        MONTHS[3 * tm.tm_mon],
                                        MONTHS[3 * tm.tm_mon + 1],
                                        MONTHS[3 * tm.tm_mon + 2],
                                        ' ',
                                        digit(year / 10),
                                        digit(year),
                                        ' ',
                                        digit(tm.tm_hour / 10),
                                        digit(tm.tm_hour),
                                        ':',
                                        digit(tm.tm_min / 10),
                                        digit(tm.tm_min),
                                        '\0'};
    std::memcpy(short_time, text, sizeof text);
    return short_time;
}

int64_t encodetm(const std::tm* timeptr) {
    int64_t year = timeptr->tm_year;
    if (year < 0) return 0;
    if (year < FIRST_TWENTIETH_CENTURY_YEAR) year += 100;
    int64_t m = year * 12 + timeptr->tm_mon - MONTHS_BEFORE_1970;
    // A month before January 1970 has no table entry.
    if (m < 0) return 0;
    // Later dates count from the last month of the table.
    if (m > n_month_times - 1) m = n_month_times - 1;
    return timeptr->tm_mday * SECONDS_PER_DAY + month_times[m] + timeptr->tm_hour * int64_t{3600} +
           timeptr->tm_min * int64_t{60} + timeptr->tm_sec - SECONDS_PER_DAY;
}

std::string iso_8601_utc(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    char text[32] = "";
    if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}
