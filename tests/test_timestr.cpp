// Multics clock conversion, map time strings and archive-header dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "bitwriter.h"
#include "timestr.h"
#include "tmchart.h"

namespace {

// The 36 high-order clock bits, split as get_36_tqbit_integer splits them.
uint32_t convert_clock(uint64_t microseconds) {
    // Drops the 16 low bits. Of the 36 that remain, the upper word gets the top 4 and the lower
    // word the other 32.
    const uint64_t high36 = microseconds >> 16;
    const uint32_t pair[2] = {static_cast<uint32_t>(high36 >> 32), static_cast<uint32_t>(high36 & 0xFFFFFFFFu)};
    return cvtqtime(pair);
}

constexpr uint64_t UNIT = 1ULL << 20;             // microseconds
// 2076580810 units of 1.048576 s make 2177452799.4 s, just under the 2177452800 s from 1901 to
// 1970, so 1970 begins inside the unit that follows.
constexpr uint64_t UNITS_BEFORE_1970 = 2076580810;

TEST(Cvtqtime, ClocksUpTo1970AreZero) {
    EXPECT_EQ(convert_clock(0), 0u);
    EXPECT_EQ(convert_clock(fixture::multics_clock(0)), 0u);
    // The last microsecond of the unit in which 1970 begins still counts as no whole unit past the
    // base.
    EXPECT_EQ(convert_clock(UNITS_BEFORE_1970 * UNIT + UNIT - 1), 0u);
}

TEST(Cvtqtime, CountsUnitsOfTwoToTheTwentyMicroseconds) {
    EXPECT_EQ(convert_clock((UNITS_BEFORE_1970 + 1) * UNIT), 1u);
    EXPECT_EQ(convert_clock((UNITS_BEFORE_1970 + 10) * UNIT), 10u);  // 10.48576
    // The 16 low clock bits are not seen, the rest of the unit is dropped.
    EXPECT_EQ(convert_clock((UNITS_BEFORE_1970 + 10) * UNIT + UNIT - 1), 10u);
}

TEST(Cvtqtime, KnownDatesAndTheLargestClock) {
    // Whole units are counted first and then turned into seconds, so the result can fall short by
    // a second: 953674316 units give 999999999.57, cut to 999999999.
    EXPECT_EQ(convert_clock(fixture::multics_clock(1000000000)), 999999999u);
    EXPECT_EQ(convert_clock(fixture::multics_clock(489297600)), 489297599u);
    // The top 4 of the 36 bits come from long_pair[0].
    const uint32_t all_ones[2] = {0xF, 0xFFFFFFFF};
    // All 36 bits set are 4294967295 whole units; less the base that is 2218386485, or
    // 2326146826.9 s. This is above the signed 32-bit range, so the result must stay unsigned.
    EXPECT_EQ(cvtqtime(all_ones), 2326146826u);
}

class Timestr : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // The C library takes up a changed TZ for certain only after tzset. The setting outlives
        // the test, so each test of this fixture sets it again.
        tzset();
    }
};

// Time 0 is a special case and gives a word, while 1 is already a date. Seconds are dropped, and
// the year has two digits, so 2065 prints as 65.
TEST_F(Timestr, Formats) {
    struct Case {
        uint32_t time;
        const char* text;
    } cases[] = {
        {0, "ZERO"},
        {489326400, " 4 Jul 85 12:00"},   // days 1-9 get a blank, not a zero
        {1000000000, " 9 Sep 01 01:46"},
        {1, " 1 Jan 70 00:00"},
        {31535999, "31 Dec 70 23:59"},
        {3000000000u, "24 Jan 65 05:20"}, // past the signed 32-bit range
    };
    for (const Case& c : cases) EXPECT_STREQ(timestr(c.time), c.text) << c.time;
}

TEST_F(Timestr, FollowsTheHostTimeZone) {
    // The rule is spelled out, so no zone database is needed: daylight time runs from the first
    // Sunday of April to the last of October, and 12:00 UTC in July becomes 08:00.
    setenv("TZ", "EST5EDT,M4.1.0,M10.5.0", 1);
    tzset();
    EXPECT_STREQ(timestr(489326400), " 4 Jul 85 08:00");
}

// The month is given as 1 to 12 and stored as 0 to 11. The year goes into tm_year unchanged, so 16
// and 116 can both be tried, and nothing is normalized.
std::tm broken_down(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
    std::tm t{};
    t.tm_year = year;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

// The expected sums show the method: the month's table entry plus days, hours, minutes and
// seconds. The offset is the one in force on the first, so 15 March 2016 counts from midnight EST.
// No time zone is set here, so the results must not depend on TZ.
TEST(Encodetm, Examples) {
    struct Case {
        std::tm date;
        int64_t time;
    } cases[] = {
        {broken_down(71, 1, 1), 31554000},
        {broken_down(85, 7, 4, 12), 489038400 + 3 * 86400 + 12 * 3600},
        {broken_down(70, 6, 15), 14 * 86400},           // 1970 counts from 0
        {broken_down(99, 12, 31, 23, 59, 59), 944024400 + 30 * 86400 + 86399},
        // Two-digit years 00-69 are this century.
        {broken_down(16, 3, 15, 10, 30, 6), 1456808400 + 14 * 86400 + 10 * 3600 + 30 * 60 + 6},
        {broken_down(116, 3, 15, 10, 30, 6), 1456808400 + 14 * 86400 + 10 * 3600 + 30 * 60 + 6},
        {broken_down(0, 1, 1), 946702800},
        {broken_down(7, 3, 1), 1172725200},              // EST before the second Sunday of March
        {broken_down(7, 11, 1), 1193889600},             // EDT until the first Sunday of November
        {broken_down(69, 12, 1), 3153099600},
        // Beyond the table: counted from December 2069.
        {broken_down(171, 1, 1), 3153099600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodetm(&c.date), c.time) << c.date.tm_year << "-" << c.date.tm_mon + 1 << "-" << c.date.tm_mday;
}

TEST(Encodetm, UnconvertibleDatesGiveZero) {
    const std::tm negative_year = broken_down(-1, 6, 1);
    EXPECT_EQ(encodetm(&negative_year), 0);
    // A month before January 1970 has no table entry.
    const std::tm before_table = broken_down(70, 0, 1);
    // Month 0 is stored as tm_mon -1, which makes the table index 12 * 0 - 1 = -1.
    EXPECT_EQ(encodetm(&before_table), 0);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, y is 1969, era 4 and doe 135080; 584388
    // + 135080 - 719468 = 0.
    return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

int weekday(int y, int m, int d) {  // 0 Sunday
    // Day 0 was a Thursday, and 11 % 7 = 4. Using 11 instead of 4 keeps the sum positive when the
    // remainder is negative, down to -6.
    return static_cast<int>(((days_from_civil(y, m, d) % 7) + 11) % 7);
}

int nth_sunday(int y, int m, int n) {
    // The outer % 7 matters when the first is itself a Sunday: it gives 1, not 8. In March 2007
    // the first is a Thursday, so the Sundays begin on the 4th and the second is the 11th.
    int first = 1 + (7 - weekday(y, m, 1)) % 7;
    return first + 7 * (n - 1);
}

int last_sunday(int y, int m) {
    // February is given 28 days whatever the year; the callers ask only for April and October.
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = month_days[m - 1];
    return last - weekday(y, m, last);
}

// Whether 00:00 on the first of the month is daylight-saving time, by the US
// rules of the year (changes take effect at 02:00).
bool first_is_dst(int y, int m) {
    int start_m, start_d, end_m, end_d;
    if (y == 1974) {
        start_m = 1, start_d = 6, end_m = 10, end_d = 27;
    } else if (y == 1975) {
        start_m = 2, start_d = 23, end_m = 10, end_d = 26;
    } else if (y <= 1986) {
        start_m = 4, start_d = last_sunday(y, 4), end_m = 10, end_d = last_sunday(y, 10);
    } else if (y <= 2006) {
        start_m = 4, start_d = nth_sunday(y, 4, 1), end_m = 10, end_d = last_sunday(y, 10);
    } else {
        start_m = 3, start_d = nth_sunday(y, 3, 2), end_m = 11, end_d = nth_sunday(y, 11, 1);
    }
    const int64_t day = days_from_civil(y, m, 1);
    // At 00:00 the change at 02:00 is still to come, so the starting day is standard time and the
    // ending day is daylight time. 1 April 2001 was the starting Sunday and counts as standard.
    return day > days_from_civil(y, start_m, start_d) && day <= days_from_civil(y, end_m, end_d);
}

TEST(MonthTimes, EveryEntryIsEasternMidnightOnTheFirst) {
    ASSERT_EQ(n_month_times, 1200);
    // The entries for 1970 are zero, not Eastern midnights, so the loop over the computed dates
    // starts at index 12.
    for (int m = 0; m < 12; ++m) EXPECT_EQ(month_times[m], 0) << m;
    EXPECT_EQ(month_times[12], 31554000);
    EXPECT_EQ(month_times[16], 41918400);
    EXPECT_EQ(month_times[186], 489038400);
    EXPECT_EQ(month_times[359], 944024400);
    for (int m = 12; m < n_month_times; ++m) {
        const int y = 1970 + m / 12, mon = m % 12 + 1;
        // Eastern midnight is 05:00 UTC in standard time and 04:00 in daylight time. Index 186 is
        // 15 * 12 + 6, July 1985, and gets 4 hours.
        const int64_t expected = days_from_civil(y, mon, 1) * 86400 + (first_is_dst(y, mon) ? 4 : 5) * 3600;
        EXPECT_EQ(month_times[m], expected) << y << "-" << mon;
    }
}

TEST(MonthTimes, DaylightSavingMonthsOfTheTwentiethCentury) {
    for (int y = 1971; y <= 1999; ++y) {
        std::string months;
        for (int mon = 1; mon <= 12; ++mon) {
            const int m = 12 * (y - 1970) + mon - 1;
            // Reads the offset back from the table itself, so this test does not rely on
            // first_is_dst.
            const bool dst = (month_times[m] - days_from_civil(y, mon, 1) * 86400) == 4 * 3600;
            months += dst ? 'D' : '-';
        }
        // One character per month, January first. April stays standard because the change comes on
        // or after the 1st; the early starts of 6 January 1974 and 23 February 1975 first show in
        // February and March.
        const char* expected = y == 1974 ? "-DDDDDDDDD--" : y == 1975 ? "--DDDDDDDD--" : "----DDDDDD--";
        EXPECT_EQ(months, expected) << y;
    }
}

}  // namespace
