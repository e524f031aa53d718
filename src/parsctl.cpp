#include "parsctl.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Keyword tables: lookups by exact, case-sensitive comparison of whole strings.

keyword_list get_keyword_values(keyword_table keyword_array, const char* keyword) {
    if (keyword_array == nullptr || keyword == nullptr) return nullptr;
    for (int i = 0; keyword_array[i] != nullptr; i++)
        if (std::strcmp(keyword_array[i][0], keyword) == 0) return keyword_array[i];
    return nullptr;
}

int count_keywords(keyword_table keyword_array) {
    int n = 0;
    if (keyword_array != nullptr)
        while (keyword_array[n] != nullptr) n++;
    return n;
}

int get_keyword_values_index(keyword_table keyword_array, const char* keyword) {
    if (keyword_array == nullptr || keyword == nullptr) return -1;
    for (int i = 0; keyword_array[i] != nullptr; i++)
        if (std::strcmp(keyword_array[i][0], keyword) == 0) return i;
    return -1;
}

const char* get_keyword_value(keyword_list keyword_values, const char* value) {
    if (keyword_values == nullptr || value == nullptr || keyword_values[0] == nullptr) return nullptr;
    // Element 0 is the keyword itself and never a value.
    for (int i = 1; keyword_values[i] != nullptr; i++)
        if (std::strcmp(keyword_values[i], value) == 0) return keyword_values[i];
    return nullptr;
}

const char* attr_value(const TQROPTS* opts, const char* keyword) {
    int idx = get_keyword_values_index(attr_cv_types, keyword);
    if (opts == nullptr || idx < 0 || idx >= N_ATTR_CV_TYPES) return nullptr;
    return opts->attr_cv_values[idx];
}

const char* file_cv_value(const TQROPTS* opts, const char* seg_type) {
    int idx = get_keyword_values_index(file_cv_types, seg_type);
    if (opts == nullptr || idx < 0 || idx >= N_FILE_CV_TYPES) return nullptr;
    return opts->file_cv_values[idx];
}

const char* list_value(const TQROPTS* opts, const char* keyword) {
    int idx = get_keyword_values_index(list_types, keyword);
    if (opts == nullptr || idx < 0 || idx >= N_LIST_TYPES) return nullptr;
    return opts->list_values[idx];
}
