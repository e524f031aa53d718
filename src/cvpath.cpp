// Host paths for Multics locations. Everything is decided from what exists on
// the host at the time of the call; nothing that exists is ever chosen as the
// name of a new file.
//
// Names that come from a dump are outside input: a Multics name that is empty,
// "." or "..", or that a name style turns into one of these, would let the
// path leave the entry's new_path, so it is stored as "_" followed by the name
// (styled) and reported. Within the part of the path that comes from the dump,
// existing entries are tested with lstat: a symbolic link there is never
// followed; it counts as taken for a file and blocks a directory. The
// directories of new_path itself, given by the user, are followed normally.
//
// Host paths may be up to 399 characters, raw or with alternatives; a longer
// one is refused with a message and nothing is stored.

#include "cvpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dirsep.h"
#include "preamble.h"

namespace {

constexpr size_t HOST_PATH_MAX = HOST_PATH_SIZE - 1;
constexpr int MAX_ALTERNATIVES = 999;

constexpr size_t SYSV_SUFFIXED_NAME_MAX = 13;   // plus the "#": 14 characters
constexpr size_t SHORT_NAME_PART_MAX = 8;       // MSDOS and CMS
constexpr size_t SHORT_SUFFIXED_PART_MAX = 7;   // plus the "#"
constexpr size_t MSDOS_EXTENSION_MAX = 3;
constexpr size_t CMS_EXTENSION_MAX = 8;
constexpr char SUFFIX_MARK = '#';
constexpr char REPLACEMENT = '-';
constexpr const char* HARMLESS_PREFIX = "_";

enum class Style { sysv, bsd, cms, msdos };

// The default style stands in for a missing one (a record with empty fields).
Style style_of(const char* type) {
    if (type == nullptr) return Style::sysv;
    if (std::strcmp(type, "MSDOS") == 0) return Style::msdos;
    if (std::strcmp(type, "SysV") == 0) return Style::sysv;
    if (std::strcmp(type, "CMS") == 0) return Style::cms;
    return Style::bsd;
}

bool is_bsd(const char* type) { return type != nullptr && std::strcmp(type, "BSD") == 0; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

size_t cut_length(size_t limit, size_t suffix_length) {
    return suffix_length >= limit ? 0 : limit - suffix_length;
}

std::string with_suffix(std::string name, const std::string& suffix) {
    if (!suffix.empty()) name += SUFFIX_MARK + suffix;
    return name;
}

std::string quotes_replaced(std::string name) {
    for (char& c : name)
        if (c == '\'' || c == '"') c = REPLACEMENT;
    return name;
}

std::string sysv_name(const std::string& entryname, const std::string& suffix) {
    std::string name = quotes_replaced(entryname);
    if (!suffix.empty()) name.resize(std::min(name.size(), cut_length(SYSV_SUFFIXED_NAME_MAX, suffix.size())));
    return with_suffix(name, suffix);
}

std::string bsd_name(const std::string& entryname, const std::string& suffix) {
    return with_suffix(quotes_replaced(entryname), suffix);
}

// Name part before the first dot and extension after it (up to a second dot),
// upper-cased, as the short-name systems want them.
std::string short_name(const std::string& entryname, const std::string& suffix, bool msdos) {
    size_t dot = entryname.find('.');
    std::string name_part = entryname.substr(0, std::min(dot, SHORT_NAME_PART_MAX));
    if (msdos && dot == 0) name_part = std::string(1, REPLACEMENT);
    std::string extension;
    if (dot != std::string::npos) {
        size_t end = entryname.find('.', dot + 1);
        size_t limit = msdos ? MSDOS_EXTENSION_MAX : CMS_EXTENSION_MAX;
        extension = entryname.substr(dot + 1, std::min(end == std::string::npos ? std::string::npos : end - dot - 1, limit));
    }
    auto convert = [msdos](std::string& s) {
        for (char& c : s) {
            if (msdos && (c == '"' || c == ':')) c = REPLACEMENT;
            c = upper(c);
        }
    };
    convert(name_part);
    convert(extension);
    if (!suffix.empty())
        name_part.resize(std::min(name_part.size(), cut_length(SHORT_SUFFIXED_PART_MAX, suffix.size())));
    std::string result = with_suffix(name_part, suffix);
    if (!extension.empty()) result += "." + extension;
    return result;
}

std::string styled_name(const std::string& name, const std::string& suffix, const char* type) {
    switch (style_of(type)) {
        case Style::msdos: return short_name(name, suffix, true);
        case Style::cms: return short_name(name, suffix, false);
        case Style::sysv: return sysv_name(name, suffix);
        case Style::bsd: break;
    }
    return bsd_name(name, suffix);
}

// One name of a path as change_names converts it.
std::string path_name(const std::string& name, const char* type) {
    return is_bsd(type) ? name : styled_name(name, "", type);
}

std::string changed_path(const std::string& path, const char* type) {
    if (is_bsd(type)) return path;
    size_t start = path.find_first_not_of("/.");
    if (start == std::string::npos) return path;
    std::string result = path.substr(0, start);
    for (size_t pos = start;;) {
        size_t slash = path.find(HOST_DIRSEP, pos);
        result += path_name(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos), type);
        if (slash == std::string::npos) break;
        result += HOST_DIRSEP;
        pos = slash + 1;
    }
    return result;
}

std::string joined(const std::string& dir, const std::string& entry) {
    std::string result = dir;
    if (!result.empty() && result.back() != HOST_DIRSEP) result += HOST_DIRSEP;
    return result + entry;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind(HOST_DIRSEP);
    if (slash == std::string::npos) return "";
    if (slash == 0) return std::string(1, HOST_DIRSEP);
    return path.substr(0, slash);
}

std::string entryname_of(const std::string& path) {
    size_t slash = path.rfind(HOST_DIRSEP);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

enum class Kind { none, regular, directory, other };

// What a dry run has taken as made, by path as the path routines spell it.
bool dry_run = false;
std::unordered_map<std::string, Kind> dry_run_made;

Kind kind_of(const std::string& path, bool follow_links) {
    if (dry_run) {
        auto made = dry_run_made.find(path);
        if (made != dry_run_made.end()) return made->second;
    }
    struct stat st;
    int rc = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (rc != 0) return Kind::none;
    if (S_ISREG(st.st_mode)) return Kind::regular;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    return Kind::other;
}

// The first of entryname and its alternatives that is free in dir, or the
// last alternative when none before it is; *found_free tells whether the
// name returned was tested and found free.
std::string unique_name(const std::string& dir, const std::string& entryname,
                        const std::string& add_chars, const char* type, bool* found_free = nullptr) {
    std::string candidate = styled_name(entryname, add_chars, type);
    bool free = false;
    for (int n = 1; n <= MAX_ALTERNATIVES + 1; n++) {
        if (kind_of(joined(dir, candidate), false) == Kind::none) {
            free = true;
            break;
        }
        if (n > MAX_ALTERNATIVES) break;
        candidate = styled_name(entryname, add_chars + std::to_string(n), type);
    }
    if (found_free != nullptr) *found_free = free;
    return candidate;
}

// 1 when the chosen name is an existing directory, 0 when it is to be created.
int renamed_dir(const std::string& dir, const std::string& entryname, const char* type, std::string& changed) {
    changed = styled_name(entryname, "", type);
    Kind kind = kind_of(joined(dir, changed), false);
    for (int n = 1; n <= MAX_ALTERNATIVES && kind == Kind::regular; n++) {
        changed = styled_name(entryname, std::to_string(n), type);
        kind = kind_of(joined(dir, changed), false);
    }
    return kind == Kind::directory ? 1 : 0;
}

void copy_out(const std::string& text, char* out) {
    size_t n = std::min(text.size(), HOST_PATH_MAX);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool too_long(const std::string& path) {
    if (path.size() <= HOST_PATH_MAX) return false;
    std::fprintf(stderr, "Host path %s is too long; the limit is %zu characters.\n", path.c_str(), HOST_PATH_MAX);
    return true;
}

// Directories this run has made, so that the paths of later entries below
// them need not be tested again part by part. A directory made here is a
// directory and not a link, and the directories above it were found to be
// directories (or made) then; nothing in the run removes a directory. Each
// one keeps the trusted length of the path it was made for: a leading part
// within it may have been taken through a link, so it serves a later path
// only if that path trusts at least as much. A small table indexed by the
// path's hash bounds the memory; a newer directory takes the place of an
// older one with the same index. A relative path is kept with the current
// directory in front. Emptied at the end of a run (forget_made_directories),
// as a later run may find the tree changed.
constexpr size_t MADE_DIR_SLOTS = 1024;

struct MadeDir {
    std::string path;
    size_t trusted_length = 0;
};

MadeDir made_dirs[MADE_DIR_SLOTS];

size_t made_dir_slot(std::string_view path) { return std::hash<std::string_view>{}(path) % MADE_DIR_SLOTS; }

// What a path is known by in the table: itself when absolute, else the
// current directory, "/" and the path; empty when the current directory
// cannot be had (nothing is then remembered or found).
std::string made_dir_prefix(const std::string& path) {
    if (!path.empty() && path[0] == HOST_DIRSEP) return "";
    char cwd[HOST_PATH_SIZE * 4];
    if (getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != HOST_DIRSEP) return "";
    std::string prefix = cwd;
    if (prefix.back() != HOST_DIRSEP) prefix += HOST_DIRSEP;
    return prefix;
}

bool usable_prefix(const std::string& path, const std::string& prefix) {
    return !prefix.empty() || (!path.empty() && path[0] == HOST_DIRSEP);
}

void remember_made_dir(const std::string& prefix, const std::string& path, size_t trusted_length) {
    if (!usable_prefix(path, prefix)) return;
    std::string key = prefix + path;
    MadeDir& slot = made_dirs[made_dir_slot(key)];
    slot.path = std::move(key);
    slot.trusted_length = trusted_length;
}

// key is the prefix followed by the leading part of a path.
bool is_made_dir(std::string_view key, size_t trusted_length) {
    const MadeDir& slot = made_dirs[made_dir_slot(key)];
    return !slot.path.empty() && slot.path == key && slot.trusted_length <= trusted_length;
}

// The deepest leading directory of path that exists, and where the names
// after it begin. Leading parts within the first trusted_length characters
// (the user's own directories) may be symbolic links; later ones may not.
// The test starts below the deepest leading directory this run has made
// (prefix: what made_dir_prefix gives for path).
void get_existing_dir(const std::string& path, size_t trusted_length, const std::string& prefix,
                      std::string& deepest_dir, size_t& rest) {
    bool absolute = !path.empty() && path[0] == HOST_DIRSEP;
    deepest_dir = absolute ? std::string(1, HOST_DIRSEP) : "";
    rest = absolute ? 1 : 0;
    size_t first = 1;
    if (usable_prefix(path, prefix)) {
        const std::string key = prefix + path;
        for (size_t slash = path.rfind(HOST_DIRSEP); slash != std::string::npos && slash >= 1;
             slash = path.rfind(HOST_DIRSEP, slash - 1)) {
            if (is_made_dir(std::string_view(key).substr(0, prefix.size() + slash), trusted_length)) {
                deepest_dir = path.substr(0, slash);
                rest = slash + 1;
                first = slash + 1;
                break;
            }
        }
    }
    for (size_t slash = path.find(HOST_DIRSEP, first); slash != std::string::npos; slash = path.find(HOST_DIRSEP, slash + 1)) {
        std::string part = path.substr(0, slash);
        if (kind_of(part, slash <= trusted_length) != Kind::directory) break;
        deepest_dir = part;
        rest = slash + 1;
    }
}

// Creates the missing directories of path, under alternative names where a
// regular file is in the way; the path to use, or -1 after a message.
int make_dirs(const std::string& path, size_t trusted_length, const char* type, std::string& newpath) {
    std::string current;
    size_t pos;
    const std::string prefix = made_dir_prefix(path);
    get_existing_dir(path, trusted_length, prefix, current, pos);
    for (size_t slash = path.find(HOST_DIRSEP, pos); slash != std::string::npos; slash = path.find(HOST_DIRSEP, pos)) {
        std::string changed;
        int exists = renamed_dir(current, path.substr(pos, slash - pos), type, changed);
        current = joined(current, changed);
        if (too_long(current)) return -1;
        if (!exists && dry_run) {
            dry_run_made[current] = Kind::directory;
        } else if (!exists) {
            if (mkdir(current.c_str(), 0777) != 0) {
                std::fprintf(stderr, "Unable to create directory %s for file %s\n", current.c_str(), path.c_str());
                return -1;
            }
            remember_made_dir(prefix, current, trusted_length);
        }
        pos = slash + 1;
    }
    newpath = joined(current, path.substr(pos));
    return too_long(newpath) ? -1 : 0;
}

// cvpath after the style conversion: directories, then a free entry name.
int place_converted_path(const std::string& converted, size_t trusted_length, const char* add_chars,
                         const char* type, char* new_path) {
    new_path[0] = '\0';
    if (too_long(converted)) return -1;
    std::string path;
    if (make_dirs(converted, trusted_length, type, path) != 0) return -1;
    std::string dir = directory_of(path);
    bool found_free = false;
    std::string result =
        joined(dir, unique_name(dir, entryname_of(path), add_chars ? add_chars : "", type, &found_free));
    if (too_long(result)) return -1;
    if (!found_free) {
        std::fprintf(stderr, "No unused name for %s: it and its %d alternatives exist.\n", path.c_str(),
                     MAX_ALTERNATIVES);
        return -1;
    }
    copy_out(result, new_path);
    return 0;
}

std::string bounded(const char* text, size_t size) {
    return text == nullptr ? std::string() : std::string(text, strnlen(text, size));
}

bool equals(const char* value, const char* text) { return value != nullptr && std::strcmp(value, text) == 0; }

std::string multics_path(const std::string& dname, const std::string& ename) {
    if (dname.empty()) return ename;
    if (dname.size() == 1 && dname[0] == MULTICS_DIRSEP) return dname + ename;
    return dname + MULTICS_DIRSEP + ename;
}

// The names of the Multics part: those of dname below the entry's path, and
// ename; none for a file entry.
std::vector<std::string> multics_names(const std::string& dname, const std::string& ename, const TQROPTS& opts) {
    std::vector<std::string> names;
    if (equals(opts.path_type, "file")) return names;
    if (!equals(opts.reload, "flat")) {
        std::string path = bounded(opts.path, PATH_SIZE);
        std::string below;
        if (dname.size() > path.size()) {
            if (path.empty())
                below = dname[0] == MULTICS_DIRSEP ? dname.substr(1) : dname;
            else if (path.size() == 1 && path[0] == MULTICS_DIRSEP)
                below = dname.substr(1);
            else
                below = dname.substr(path.size() + 1);
        }
        if (!below.empty()) {
            for (size_t pos = 0;;) {
                size_t sep = below.find(MULTICS_DIRSEP, pos);
                names.push_back(below.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos));
                if (sep == std::string::npos) break;
                pos = sep + 1;
            }
        }
    }
    names.push_back(ename);
    return names;
}

bool leaves_its_place(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// One Multics name as it goes into the host path, styled; a name that would
// climb out of (or vanish from) the path is replaced and reported.
std::string host_name_for(const std::string& multics_name, const std::string& full_path, const char* type) {
    std::string name = multics_name;
    for (char& c : name)
        if (c == HOST_DIRSEP) c = HOST_SLASH_REPLACEMENT;
    std::string styled = path_name(name, type);
    if (!leaves_its_place(name) && !leaves_its_place(styled)) return styled;
    std::string harmless = path_name(HARMLESS_PREFIX + name, type);
    std::fprintf(stderr, "Multics name \"%s\" in %s cannot be used on the host; stored as \"%s\".\n",
                 multics_name.c_str(), full_path.c_str(), harmless.c_str());
    return harmless;
}

}  // namespace

int make_new_path(const char* dname, const char* ename, const TQROPTS* retrieval_options_ptr,
                  const char* add_chars, const char* name_type, char* new_path) {
    new_path[0] = '\0';
    const TQROPTS no_options;
    const TQROPTS& opts = retrieval_options_ptr != nullptr ? *retrieval_options_ptr : no_options;
    std::string directory = bounded(dname, DNAME_SIZE);
    std::string entry = bounded(ename, ENAME_SIZE);
    std::string host_part = bounded(opts.new_path, PATH_SIZE);
    std::vector<std::string> names = multics_names(directory, entry, opts);
    if (names.empty() && host_part.empty()) {
        std::fprintf(stderr, "No host path given for %s; not stored.\n", multics_path(directory, entry).c_str());
        return -1;
    }

    std::string converted = changed_path(host_part, name_type);
    size_t trusted_length = converted.size();
    for (const std::string& name : names) {
        if (!converted.empty()) converted += HOST_DIRSEP;
        converted += host_name_for(name, multics_path(directory, entry), name_type);
    }
    return place_converted_path(converted, trusted_length, add_chars, name_type, new_path);
}

int cvpath(const char* path, const char* add_chars, const char* type, char* new_path) {
    std::string converted = changed_path(path != nullptr ? path : "", type);
    return place_converted_path(converted, converted.size(), add_chars, type, new_path);
}

void get_entryname(const char* path, char* entry) {
    std::string name = entryname_of(path);
    std::memcpy(entry, name.c_str(), name.size() + 1);
}

void get_directory(const char* path, char* directory) {
    std::string dir = directory_of(path);
    std::memcpy(directory, dir.c_str(), dir.size() + 1);
}

void change_names(const char* path, const char* type, char* corrected_path) {
    copy_out(changed_path(path, type), corrected_path);
}

void make_sysv_name(const char* entryname, char* corrected_entryname, const char* addchars) {
    copy_out(sysv_name(entryname, addchars ? addchars : ""), corrected_entryname);
}

void make_bsd_name(const char* entryname, char* corrected_entryname, const char* addchars) {
    copy_out(bsd_name(entryname, addchars ? addchars : ""), corrected_entryname);
}

void make_cms_name(const char* entryname, char* corrected_entryname, const char* addchars) {
    copy_out(short_name(entryname, addchars ? addchars : "", false), corrected_entryname);
}

void make_msdos_name(const char* entryname, char* corrected_entryname, const char* addchars) {
    copy_out(short_name(entryname, addchars ? addchars : "", true), corrected_entryname);
}

void tack_on_chars(char* name, const char* chars, const char* type) {
    copy_out(styled_name(name, chars ? chars : "", type), name);
}

void make_unique_entryname(const char* dir, const char* entryname, char* unique_entryname,
                           const char* add_chars, const char* type) {
    copy_out(unique_name(dir, entryname, add_chars ? add_chars : "", type), unique_entryname);
}

int make_or_find_renamed_dir(const char* dir, const char* entryname, char* changed_entryname,
                             const char* type) {
    std::string changed;
    int exists = renamed_dir(dir, entryname, type, changed);
    copy_out(changed, changed_entryname);
    return exists;
}

void set_host_paths_dry_run(bool on) {
    dry_run = on;
    dry_run_made.clear();
    forget_made_directories();
}

void note_listed_file(const char* path) {
    if (dry_run && path != nullptr) dry_run_made[path] = Kind::regular;
}

bool host_path_taken(const char* path) { return kind_of(path != nullptr ? path : "", false) != Kind::none; }

void forget_made_directories() {
    for (MadeDir& slot : made_dirs) {
        slot.path.clear();
        slot.path.shrink_to_fit();
    }
}

void add_entryname(char* dir, const char* entry) {
    copy_out(joined(dir, entry), dir);
}
