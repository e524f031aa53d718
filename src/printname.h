// Names and host paths from the input as they are printed in the map, in
// listings and in messages, and the report of a failed system call on a
// host path.
#pragma once

#include <string>
#include <string_view>

// The name with every control character (below 040, and 0177) written as a
// backslash and three octal digits, so that a name from the input can
// neither forge a line of the map nor send a control sequence to a terminal.
// Other characters are left as they are: names without control characters
// print unchanged.
std::string printable_name(std::string_view name);

// The bounded form for fixed-size fields that a damaged record may leave
// unterminated; null prints as the empty string.
std::string printable_name(const char* name, size_t size);

// "PATH: REASON" on standard error for the failed call on path (the path as
// given to the call, printed as printable_name prints it; REASON from
// errno). errno is kept.
void report_path_error(const char* path);
