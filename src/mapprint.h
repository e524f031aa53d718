// Map entries: what was loaded and from what, at three levels of detail.
#pragma once

#include <cstdint>

#include "preamble.h"

constexpr int ACCESS_CLASS_STRING_SIZE = 50;

void display_branch_preamble(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr);
void display_dirlist_preamble(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr);
void display_conversion_info(const char* newpath, const char* segtype, const char* conversion_type);
void format_access_class(const uint32_t access_class[4], char* access_class_string);
