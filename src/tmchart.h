// Host time of 00:00 US Eastern local time on the first day of each month,
// indexed by 12 * (year - 1970) + (month - 1), January 1970 to December 2069.
#pragma once

#include <cstdint>

// 64-bit entries: the months after January 2038 lie beyond a signed 32-bit time.
extern const int64_t month_times[];
extern const int n_month_times;
