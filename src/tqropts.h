// The retrieval entry: one file, directory or subtree selection with every
// option that governs how the segments it selects are stored.
#pragma once

constexpr int PATH_SIZE = 170;        // Multics and host paths of an entry, at most 169 characters
constexpr int N_ATTR_CV_TYPES = 5;    // name_type, owner, group, access_time, modification_time
constexpr int N_FILE_CV_TYPES = 7;    // ascii ... ms
constexpr int N_LIST_TYPES = 3;       // link, acl, addname

struct USER_TRANSLATION {
    char multics_name[24] = {};
    char unix_name[32] = {};
    int id = -1;
    int is_group = 0;
    USER_TRANSLATION* next = nullptr;
};

// Option values point at the keyword tables' own strings (tqroptsi.h).
struct TQROPTS {
    TQROPTS* next = nullptr;
    char path[PATH_SIZE] = {};
    const char* path_type = nullptr;
    char new_path[PATH_SIZE] = {};
    const char* attr_cv_values[N_ATTR_CV_TYPES] = {};
    const char* file_cv_values[N_FILE_CV_TYPES] = {};
    const char* list_values[N_LIST_TYPES] = {};
    const char* force_convert = nullptr;
    const char* access = nullptr;
    const char* reload = nullptr;
    const char* dataend = nullptr;
    int n_files_matched = 0;
    int n_files_loaded = 0;
    USER_TRANSLATION* user_translations = nullptr;
};
