#include "optptr.h"

#include <cstring>
#include <string>
#include <string_view>

#include "starname.h"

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

// A path split at its last ">": the directory (">" for the root) and the name.
struct SplitPath {
    std::string_view directory;
    std::string_view name;
};

SplitPath split_path(std::string_view path) {
    const size_t last = path.rfind(MULTICS_DIR_SEPARATOR);
    return {directory_of_star_path(path), last == std::string_view::npos ? path : path.substr(last + 1)};
}

// The names of the entry matched against a star name: its primary name and,
// when the branch is given, its additional names.
struct EntryNames {
    std::string_view primary;
    const BRANCH_PREAMBLE* branch = nullptr;
};

bool any_name_matches(std::string_view star_name, const EntryNames& names) {
    if (star_name_matches(star_name, names.primary)) return true;
    if (names.branch == nullptr || names.branch->addnames == nullptr) return false;
    for (uint32_t i = 0; i < names.branch->naddnames; i++)
        if (star_name_matches(star_name, field(names.branch->addnames + i * ADDNAME_SLOT_SIZE, ADDNAME_SLOT_SIZE)))
            return true;
    return false;
}

// A star name as the path's last name selects by the shape of the name that
// stands there: a file statement the entries of that name (primary or
// additional), a directory statement the entries directly in directories of
// that name, a subtree statement both the entries of that name and
// everything below directories of that name.
bool entry_fits_star_name(char path_type, const SplitPath& pattern, std::string_view dname,
                          const std::string& full_path, const EntryNames& names) {
    const SplitPath entry = split_path(full_path);
    const bool named = entry.directory == pattern.directory &&
                       (entry.name == names.primary ? any_name_matches(pattern.name, names)
                                                    : star_name_matches(pattern.name, entry.name));
    switch (path_type) {
    case 'f': return named;
    case 'd': {
        const SplitPath holder = split_path(dname);
        return holder.directory == pattern.directory && star_name_matches(pattern.name, holder.name);
    }
    case 's': {
        if (named && !names.primary.empty()) return true;
        std::string prefix(pattern.directory);
        if (prefix != ">") prefix += MULTICS_DIR_SEPARATOR;
        if (dname.size() <= prefix.size() || dname.compare(0, prefix.size(), prefix) != 0) return false;
        std::string_view below = dname.substr(prefix.size());
        return star_name_matches(pattern.name, below.substr(0, below.find(MULTICS_DIR_SEPARATOR)));
    }
    default: return false;
    }
}

bool entry_fits(const TQROPTS* opts, std::string_view dname, const std::string& full_path, const EntryNames& names) {
    std::string_view path = field(opts->path, PATH_SIZE);
    const char path_type = opts->path_type != nullptr ? opts->path_type[0] : '\0';
    const SplitPath pattern = split_path(path);
    if (is_star_name(pattern.name)) return entry_fits_star_name(path_type, pattern, dname, full_path, names);
    switch (path_type) {
    case 'f': return path == full_path;
    case 'd': return path == dname;
    case 's': return is_in_subtree(dname, path);
    default: return false;
    }
}

}  // namespace

TQROPTS* get_options_ptr(const PREAMBLE* preamble_ptr, TQROPTS* retrieval_list_ptr,
                         const BRANCH_PREAMBLE* branch_preamble_ptr) {
    if (preamble_ptr == nullptr) return nullptr;
    std::string_view dname = field(preamble_ptr->dname, DNAME_SIZE);
    const EntryNames names{field(preamble_ptr->ename, ENAME_SIZE), branch_preamble_ptr};
    std::string full_path = full_multics_path(dname, names.primary);
    for (TQROPTS* opts = retrieval_list_ptr; opts != nullptr; opts = opts->next)
        if (entry_fits(opts, dname, full_path, names)) return opts;
    return nullptr;
}

bool may_select_by_additional_name(const PREAMBLE* preamble_ptr, const TQROPTS* retrieval_list_ptr) {
    if (preamble_ptr == nullptr) return false;
    std::string_view dname = field(preamble_ptr->dname, DNAME_SIZE);
    for (const TQROPTS* opts = retrieval_list_ptr; opts != nullptr; opts = opts->next) {
        if (opts->path_type == nullptr || (opts->path_type[0] != 'f' && opts->path_type[0] != 's')) continue;
        const SplitPath pattern = split_path(field(opts->path, PATH_SIZE));
        if (is_star_name(pattern.name) && pattern.directory == dname) return true;
    }
    return false;
}
