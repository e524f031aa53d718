#include "optptr.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char MULTICS_DIR_SEPARATOR = '>';

// Fields read up to their NUL, never beyond their size.
std::string_view field(const char* s, size_t size) { return std::string_view(s, strnlen(s, size)); }

// dname, then ">" and ename unless ename is empty; no ">" after the root.
// Built whole: a damaged dump's over-long path then matches no shorter entry.
std::string full_multics_path(std::string_view dname, std::string_view ename) {
    std::string full(dname);
    if (!ename.empty()) {
        if (dname.size() != 1) full += MULTICS_DIR_SEPARATOR;
        full += ename;
    }
    return full;
}

// dname is path itself or a directory below it, by whole names.
bool is_in_subtree(std::string_view dname, std::string_view path) {
    if (path == ">") return true;
    if (dname == path) return true;
    return dname.size() > path.size() && dname.compare(0, path.size(), path) == 0 &&
           dname[path.size()] == MULTICS_DIR_SEPARATOR;
}

bool entry_fits(const TQROPTS* opts, std::string_view dname, const std::string& full_path) {
    std::string_view path = field(opts->path, PATH_SIZE);
    switch (opts->path_type != nullptr ? opts->path_type[0] : '\0') {
    case 'f': return path == full_path;
    case 'd': return path == dname;
    case 's': return is_in_subtree(dname, path);
    default: return false;
    }
}

}  // namespace

TQROPTS* get_options_ptr(const PREAMBLE* preamble_ptr, TQROPTS* retrieval_list_ptr) {
    if (preamble_ptr == nullptr) return nullptr;
    std::string_view dname = field(preamble_ptr->dname, DNAME_SIZE);
    std::string full_path = full_multics_path(dname, field(preamble_ptr->ename, ENAME_SIZE));
    for (TQROPTS* opts = retrieval_list_ptr; opts != nullptr; opts = opts->next)
        if (entry_fits(opts, dname, full_path)) return opts;
    return nullptr;
}
