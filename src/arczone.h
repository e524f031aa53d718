// The time zone that the dates of archive component headers were written in.
// Multics writes them as local text of the archiving process's zone and
// records no zone. By default they are read as US Eastern time with the
// offset in force on the first of their month (encodetm); with a zone named,
// by that zone's own rules, as the C library knows them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The directory of the zone files: TZDIR, or /usr/share/zoneinfo.
std::string time_zone_directory();

// Takes the rules of the zone named as under the zone directory (such as
// "Europe/Paris" or "UTC"); null goes back to the default reading. false,
// with nothing changed, when there is no zone of that name. It sets TZ for
// a moment and puts it back, so it is called before any thread starts.
bool set_archive_time_zone(const char* zone_name);

// A broken-down header date (tm_year 0-69 are 2000-2069) as a host time; 0
// when unconvertible. A local time that a change of the clocks made occur
// twice, or skipped, is read with the offset in force before the change.
int64_t archive_time(const std::tm* timeptr);
