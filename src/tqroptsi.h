// The keyword tables of the control language. A table is a null-terminated
// array of value lists; a value list is a null-terminated array whose element
// 0 is the keyword, element 1 the default and the rest the other values. The
// position of a list in its table is the slot of its option in TQROPTS.
#pragma once

#include <cstring>

// Option values are compared by their text; a value not set (null) equals none.
inline bool same_value(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

using keyword_list = const char* const*;
using keyword_table = const keyword_list*;

inline constexpr const char* ascii_cv_values[] = {"ascii", "8bit", "8bit+9bit", "9bit", "discard", nullptr};
inline constexpr const char* nonascii_cv_values[] = {"nonascii", "9bit", "8bit", "8bit+9bit", "discard", nullptr};
inline constexpr const char* object_cv_values[] = {"object", "discard", "8bit", "8bit+9bit", "9bit", nullptr};
inline constexpr const char* ascii_archive_cv_values[] = {"ascii_archive", "unpack", "8bit", "9bit", "8bit+9bit", "discard", nullptr};
inline constexpr const char* nonascii_archive_cv_values[] = {"nonascii_archive", "9bit", "unpack", "8bit", "8bit+9bit", "discard", nullptr};
inline constexpr const char* mbx_cv_values[] = {"mbx", "9bit", "unpack", "repack", "8bit", "8bit+9bit", "discard", nullptr};
inline constexpr const char* ms_cv_values[] = {"ms", "discard", "8bit", "8bit+9bit", "9bit", "unpack", nullptr};

inline constexpr keyword_list file_cv_types[] = {
    ascii_cv_values, nonascii_cv_values, object_cv_values, ascii_archive_cv_values,
    nonascii_archive_cv_values, mbx_cv_values, ms_cv_values, nullptr};

// force_convert has no default: element 1 is a permitted value, the option starts null.
inline constexpr const char* force_convert_file_cv_types[] = {"force_convert", "8bit", "8bit+9bit", "9bit", "discard", nullptr};

inline constexpr const char* name_type_cv_values[] = {"name_type", "SysV", "BSD", "CMS", "MSDOS", nullptr};
inline constexpr const char* owner_cv_values[] = {"owner", "author", "bit_count_author", nullptr};
inline constexpr const char* group_cv_values[] = {"group", "author", "bit_count_author", nullptr};
inline constexpr const char* access_time_cv_values[] = {"access_time", "dtu", "now", nullptr};
inline constexpr const char* mod_time_cv_values[] = {"modification_time", "dtcm", "now", nullptr};

inline constexpr keyword_list attr_cv_types[] = {
    name_type_cv_values, owner_cv_values, group_cv_values, access_time_cv_values,
    mod_time_cv_values, nullptr};

inline constexpr const char* link_list_values[] = {"link", "none", "global", "local", nullptr};
inline constexpr const char* acl_list_values[] = {"acl", "none", "global", "local", nullptr};
inline constexpr const char* addname_list_values[] = {"addname", "none", "global", "local", nullptr};

inline constexpr keyword_list list_types[] = {link_list_values, acl_list_values, addname_list_values, nullptr};

// Table lookups (parsctl.cpp).
keyword_list get_keyword_values(keyword_table keyword_array, const char* keyword);
int count_keywords(keyword_table keyword_array);
int get_keyword_values_index(keyword_table keyword_array, const char* keyword);
// The table's own string equal to value, searched from element 1 on; or null.
const char* get_keyword_value(keyword_list keyword_values, const char* value);
