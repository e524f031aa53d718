// Map entries: what was loaded and from what, at three levels of detail.
#pragma once

#include <cstdint>
#include <string>

#include "preamble.h"

constexpr int ACCESS_CLASS_STRING_SIZE = 50;

// The branch switches by their names, in the order the map lists them.
struct SwitchName {
    int32_t bit;
    const char* name;
};
inline constexpr SwitchName SWITCH_NAMES[] = {
    {SWITCH_SAFETY, "safety"}, {SWITCH_GATE, "gate"},           {SWITCH_SOOS, "soos"},
    {SWITCH_AUDIT, "audit"},   {SWITCH_MULTICLASS, "multiclass"}, {SWITCH_MDIR, "mdir"},
};

// Bits 0 to 6 of an ACL entry's extended-mode word as digits; trailing zeros
// are not written.
std::string extended_mode_digits(unsigned char ext_mode);

void display_branch_preamble(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr);
void display_dirlist_preamble(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr);
void display_conversion_info(const char* newpath, const char* segtype, const char* conversion_type);
void format_access_class(const uint32_t access_class[4], char* access_class_string);
