// Multics clock values and host time strings.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// long_pair: the clock's 36 high-order bits as get_36_tqbit_integer splits them.
uint32_t cvtqtime(const uint32_t long_pair[2]);
// " 4 Jul 85 12:00", or "ZERO" for 0; the static buffer is overwritten by each call.
const char* timestr(uint32_t time);
// "1985-07-04T16:00:00Z" for a host time (0 is 1970-01-01T00:00:00Z).
std::string iso_8601_utc(int64_t seconds);
// A broken-down US Eastern date as archive headers carry it (tm_year 0-69 are
// 2000-2069); 0 when unconvertible. 64-bit because dates past January 2038
// lie beyond a signed 32-bit time; every result up to 2069 fits a host time.
int64_t encodetm(const std::tm* timeptr);
