// Host time of 00:00 US Eastern local time on the first day of each month,
// indexed by 12 * (year - 1970) + (month - 1).
#pragma once

#include <cstdint>

extern const int32_t month_times[];
extern const int n_month_times;
