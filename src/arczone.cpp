// The rules of the named zone are read once, through the C library: with TZ
// set to the zone, localtime_r tells the offset from UTC at every instant of
// the years a two-digit archive date can name, and every change of it is
// kept. TZ is then put back, so that the map goes on showing host times in
// the host's own zone, and no thread ever sees TZ change.

#include "arczone.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "timestr.h"

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;
// Two-digit years below this are read as 20xx.
constexpr int FIRST_TWENTIETH_CENTURY_YEAR = 70;

// Every offset change from a few days before 1970 to a few days after 2069.
// No zone changes its clocks twice within a step.
constexpr int64_t SCAN_START = -3 * SECONDS_PER_DAY;
constexpr int64_t SCAN_END = 3155760000 + 3 * SECONDS_PER_DAY;   // 2070-01-01 00:00 UTC, and three days
constexpr int64_t SCAN_STEP = 6 * 3600;

struct OffsetChange {
    int64_t at;       // the first second of the new offset, UTC
    int32_t offset;   // seconds east of UTC from then on
};

struct ZoneRules {
    int32_t first_offset = 0;
    std::vector<OffsetChange> changes;
};

// The zone named with -z; none: the default reading.
std::optional<ZoneRules> archive_zone;

// Days from 1970-01-01 to the first of a month (proleptic Gregorian).
int64_t days_to_first_of_month(int64_t year, int month) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// A name under the zone directory that holds a zone file: no way out of the
// directory, a regular file, and the zone files' magic at its start.
bool is_zone_name(const char* zone_name) {
    if (zone_name[0] == '\0' || zone_name[0] == '/') return false;
    for (const char* part = zone_name; part != nullptr;) {
        const char* slash = std::strchr(part, '/');
        const size_t length = slash ? static_cast<size_t>(slash - part) : std::strlen(part);
        if (length == 0 || (length <= 2 && std::strncmp(part, "..", length) == 0)) return false;
        part = slash ? slash + 1 : nullptr;
    }
    const std::string path = time_zone_directory() + "/" + zone_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char magic[4] = {};
    const bool zone_file = std::fread(magic, 1, sizeof magic, file) == sizeof magic &&
                           std::memcmp(magic, "TZif", sizeof magic) == 0;
    std::fclose(file);
    return zone_file;
}

int32_t offset_in_current_zone(int64_t t) {
    const std::time_t at = static_cast<std::time_t>(t);
    std::tm broken_down{};
    if (localtime_r(&at, &broken_down) == nullptr) return 0;
    return static_cast<int32_t>(broken_down.tm_gmtoff);
}

// The offsets of the zone TZ names now.
ZoneRules rules_of_current_zone() {
    ZoneRules rules;
    rules.first_offset = offset_in_current_zone(SCAN_START);
    int32_t offset = rules.first_offset;
    for (int64_t t = SCAN_START + SCAN_STEP; t <= SCAN_END; t += SCAN_STEP) {
        const int32_t here = offset_in_current_zone(t);
        if (here == offset) continue;
        // The first second of the new offset lies in (t - step, t].
        int64_t before = t - SCAN_STEP, after = t;
        while (after - before > 1) {
            const int64_t middle = before + (after - before) / 2;
            (offset_in_current_zone(middle) == offset ? before : after) = middle;
        }
        rules.changes.push_back({after, here});
        offset = here;
    }
    return rules;
}

int32_t offset_at(const ZoneRules& rules, int64_t t) {
    auto later = std::upper_bound(rules.changes.begin(), rules.changes.end(), t,
                                  [](int64_t at, const OffsetChange& change) { return at < change.at; });
    return later == rules.changes.begin() ? rules.first_offset : std::prev(later)->offset;
}

// The UTC instant of a local time (its seconds counted as if it were UTC).
int64_t utc_of_local(const ZoneRules& rules, int64_t local) {
    // Offsets never reach two days, so only the changes within two days of
    // the local time bear on it: the spans of the offsets around it.
    const int64_t window = 2 * SECONDS_PER_DAY;
    struct Span {
        int64_t start;
        int32_t offset;
    };
    std::vector<Span> spans = {{INT64_MIN, offset_at(rules, local - window)}};
    for (const OffsetChange& change : rules.changes)
        if (change.at > local - window && change.at <= local + window) spans.push_back({change.at, change.offset});
    // The earliest span that holds the local time read with its offset:
    // when the clocks went back, the first of the two readings.
    for (size_t i = 0; i < spans.size(); ++i) {
        const int64_t utc = local - spans[i].offset;
        const int64_t end = i + 1 < spans.size() ? spans[i + 1].start : INT64_MAX;
        if (utc >= spans[i].start && utc < end) return utc;
    }
    // Skipped when the clocks went forward: read with the offset before.
    for (size_t i = 1; i < spans.size(); ++i)
        if (local - spans[i - 1].offset >= spans[i].start && local - spans[i].offset < spans[i].start)
            return local - spans[i - 1].offset;
    return local - spans.back().offset;
}

}  // namespace

std::string time_zone_directory() {
    const char* tzdir = std::getenv("TZDIR");
    return tzdir != nullptr && tzdir[0] != '\0' ? tzdir : "/usr/share/zoneinfo";
}

bool set_archive_time_zone(const char* zone_name) {
    if (zone_name == nullptr) {
        archive_zone.reset();
        return true;
    }
    if (!is_zone_name(zone_name)) return false;
    const char* host_zone = std::getenv("TZ");
    const std::optional<std::string> saved = host_zone ? std::optional<std::string>(host_zone) : std::nullopt;
    setenv("TZ", zone_name, 1);
    tzset();
    archive_zone = rules_of_current_zone();
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return true;
}

int64_t archive_time(const std::tm* timeptr) {
    if (!archive_zone) return encodetm(timeptr);
    int64_t year = timeptr->tm_year;
    if (year < 0) return 0;
    if (year < FIRST_TWENTIETH_CENTURY_YEAR) year += 100;
    // Counted from the first of the month as encodetm counts, so that a day
    // beyond the month's end runs on into the next.
    const int64_t local = (days_to_first_of_month(1900 + year, timeptr->tm_mon + 1) + timeptr->tm_mday - 1) *
                              SECONDS_PER_DAY +
                          timeptr->tm_hour * int64_t{3600} + timeptr->tm_min * int64_t{60} + timeptr->tm_sec;
    return utc_of_local(*archive_zone, local);
}
