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
// one is refused with a message and nothing is stored. Under -U the Multics
// names are spelt in UTF-8 before anything else is done to them, and the
// cuts of the name styles (limits of bytes) never fall inside a character.

#include "cvpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dirsep.h"
#include "preamble.h"
#include "printname.h"
#include "openfiles.h"
#include "starname.h"
#include "utf8names.h"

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
constexpr int ABSENT_DIRECTORY = -300;  // a directory known by its path text alone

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
    if (!suffix.empty()) name.resize(character_cut(name, cut_length(SYSV_SUFFIXED_NAME_MAX, suffix.size())));
    return with_suffix(name, suffix);
}

std::string bsd_name(const std::string& entryname, const std::string& suffix) {
    return with_suffix(quotes_replaced(entryname), suffix);
}

// Name part before the first dot and extension after it (up to a second dot),
// upper-cased, as the short-name systems want them.
std::string short_name(const std::string& entryname, const std::string& suffix, bool msdos) {
    size_t dot = entryname.find('.');
    std::string name_part = entryname.substr(0, character_cut(entryname, std::min(dot, SHORT_NAME_PART_MAX)));
    if (msdos && dot == 0) name_part = std::string(1, REPLACEMENT);
    std::string extension;
    if (dot != std::string::npos) {
        size_t end = entryname.find('.', dot + 1);
        size_t limit = msdos ? MSDOS_EXTENSION_MAX : CMS_EXTENSION_MAX;
        extension = entryname.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
        extension.resize(character_cut(extension, limit));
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
        name_part.resize(character_cut(name_part, cut_length(SHORT_SUFFIXED_PART_MAX, suffix.size())));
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

// The paths of stores handed to the queue whose follow-ups have not run,
// and how to wait for them: such a name is looked at once they have ended,
// as a store that failed leaves its name free.
std::unordered_multiset<std::string> pending_store_paths;
void (*wait_for_pending_stores)() = nullptr;

void wait_if_store_pending(const std::string& path) {
    if (!pending_store_paths.empty() && wait_for_pending_stores != nullptr && pending_store_paths.count(path) != 0)
        wait_for_pending_stores();
}

// What a dry run took as made; Kind::none for anything else. Waits first
// for a pending store of that path.
Kind waited_dry_run_kind(const std::string& path) {
    wait_if_store_pending(path);
    if (!dry_run) return Kind::none;
    auto made = dry_run_made.find(path);
    return made != dry_run_made.end() ? made->second : Kind::none;
}

bool is_free_in(int dir_fd, const std::string& dir, const std::string& name) {
    if (waited_dry_run_kind(joined(dir, name)) != Kind::none) return false;
    if (dir_fd == ABSENT_DIRECTORY) return true;  // a dry run below a directory not made
    struct stat st;
    return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

// The first of entryname and its alternatives that is free in the directory
// dir_fd (dir: its path text), or the last alternative when none before it
// is; *found_free tells whether the name returned was tested and found free.
std::string unique_name(int dir_fd, const std::string& dir, const std::string& entryname,
                        const std::string& add_chars, const char* type, bool* found_free = nullptr,
                        std::vector<std::string>* taken = nullptr) {
    std::string candidate = styled_name(entryname, add_chars, type);
    bool free = false;
    for (int n = 1; n <= MAX_ALTERNATIVES + 1; n++) {
        if (is_free_in(dir_fd, dir, candidate)) {
            free = true;
            break;
        }
        if (taken != nullptr) taken->push_back(joined(dir, candidate));
        if (n > MAX_ALTERNATIVES) break;
        candidate = styled_name(entryname, add_chars + std::to_string(n), type);
    }
    if (found_free != nullptr) *found_free = free;
    return candidate;
}

void copy_out(const std::string& text, char* out) {
    size_t n = std::min(text.size(), HOST_PATH_MAX);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool too_long(const std::string& path) {
    if (path.size() <= HOST_PATH_MAX) return false;
    std::fprintf(stderr, "Host path %s is too long; the limit is %zu characters.\n", printable_name(path).c_str(),
                 HOST_PATH_MAX);
    return true;
}

// Directories are reached through descriptors: each one is opened (O_PATH)
// from its parent's descriptor, never by a path, and below the user's own
// part of the path (new_path) without following a symbolic link. The
// descriptors of the directories a run has reached are kept in a small cache
// keyed by the path as asked (before alternatives) and how much of it is the
// user's; the least recently used one is let go to make room. A descriptor
// keeps naming the directory it was opened on, so whatever is later put in
// its place under its name is never written into. The run's directory and
// "/" are the roots; the end of a run empties the cache
// (forget_made_directories), as a later run may find the tree changed or
// another current directory.
//
// The cache keeps as many descriptors as the open-files limit leaves room
// for, and lets them all go when an open finds no descriptor left. A
// directory in use (by a walk, or as the directory of the path made last)
// stays open until its last holder lets it go, whatever the cache does.
constexpr size_t DIR_CACHE_FEWEST = 2;
constexpr size_t DIR_CACHE_MOST = 48;
constexpr size_t DIR_CACHE_SHARE = 8;  // of the descriptors the limit leaves
constexpr int DIR_OPEN_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
// How often a name is looked at again when someone else changes it between
// a look and a use (makes it, replaces it) before that is taken as a failure.
constexpr int MAX_LOOKS_AGAIN = 100;

// An open directory, closed when its last holder lets it go; AT_FDCWD and
// ABSENT_DIRECTORY stand for the current directory and one not made.
struct OpenDir {
    int fd;
    explicit OpenDir(int descriptor) : fd(descriptor) {}
    ~OpenDir() {
        if (fd >= 0) close(fd);
    }
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;
};
using DirRef = std::shared_ptr<OpenDir>;

struct CachedDir {
    std::string asked;       // the leading part of a converted path
    size_t trusted = 0;      // how much of it was the user's (links followed there)
    std::string reached;     // the directory's path text, with alternatives
    DirRef dir;
    unsigned long used = 0;
};

std::vector<CachedDir> dir_cache;  // sized at its first use in a run
unsigned long dir_cache_clock = 0;
DirRef root_dir;
// The directory of the path made last, and its path text (host_directory_fd).
DirRef last_path_dir;
std::string last_path_dir_text;

// A directory whose place a companion tool takes over (pin_host_directory):
// its path text as the converted paths spell it, its path text as it is
// (the paths below it are spelt so), and its descriptor (the caller's, never
// closed here).
std::string pinned_dir;
std::string pinned_dir_reached;
DirRef pinned_dir_ref;

std::string without_final_slashes(const char* path) {
    std::string text = path != nullptr ? path : "";
    while (text.size() > 1 && text.back() == HOST_DIRSEP) text.pop_back();
    return text;
}

bool is_below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == HOST_DIRSEP;
}

// Lets the cached directories at dir and below it go.
void forget_cached_dirs_at(const std::string& dir) {
    for (CachedDir& slot : dir_cache)
        if (slot.dir && (slot.asked == dir || is_below(slot.asked, dir))) slot = CachedDir{};
}

const DirRef& current_directory() {
    static const DirRef cwd = std::make_shared<OpenDir>(AT_FDCWD);
    return cwd;
}

const DirRef& absent_directory() {
    static const DirRef absent = std::make_shared<OpenDir>(ABSENT_DIRECTORY);
    return absent;
}

// Lets every cached directory go; whether a descriptor was closed.
bool give_back_cached_dirs() {
    bool closed = false;
    for (CachedDir& slot : dir_cache) {
        if (slot.dir && slot.dir.use_count() == 1 && slot.dir->fd >= 0) closed = true;
        slot = CachedDir{};
    }
    return closed;
}

std::vector<CachedDir>& cache_slots() {
    if (dir_cache.empty()) {
        dir_cache.resize(descriptors_to_keep(DIR_CACHE_FEWEST, DIR_CACHE_MOST, DIR_CACHE_SHARE));
        on_out_of_descriptors(give_back_cached_dirs);
    }
    return dir_cache;
}

// openat, tried again when descriptors ran out and some were given back.
int open_retrying(int dir_fd, const char* name, int flags) {
    for (;;) {
        const int fd = openat(dir_fd, name, flags);
        if (fd >= 0 || !is_out_of_descriptors(errno)) return fd;
        const int error = errno;
        if (!give_back_descriptors()) {
            errno = error;
            return -1;
        }
    }
}

DirRef root_directory() {
    if (!root_dir) {
        const int fd = open_retrying(AT_FDCWD, "/", DIR_OPEN_FLAGS);
        if (fd >= 0) root_dir = std::make_shared<OpenDir>(fd);
    }
    return root_dir;
}

CachedDir* cached_dir(std::string_view asked, size_t trusted) {
    for (CachedDir& slot : cache_slots())
        if (slot.dir && slot.trusted == trusted && slot.asked == asked) {
            slot.used = ++dir_cache_clock;
            return &slot;
        }
    return nullptr;
}

void cache_dir(std::string asked, size_t trusted, std::string reached, DirRef dir) {
    std::vector<CachedDir>& slots = cache_slots();
    CachedDir* victim = &slots[0];
    for (CachedDir& slot : slots) {
        if (!slot.dir) {
            victim = &slot;
            break;
        }
        if (slot.used < victim->used) victim = &slot;
    }
    victim->asked = std::move(asked);
    victim->trusted = trusted;
    victim->reached = std::move(reached);
    victim->dir = std::move(dir);
    victim->used = ++dir_cache_clock;
}

enum class Found { directory, taken, missing, failed };

// What the name holds in the directory parent: a directory (its descriptor
// in *fd), a name taken by anything else, or nothing. In the user's part a
// symbolic link to a directory is followed, and only a regular file counts
// as taken (anything else there blocks the path).
Found look_up_dir(int parent, const std::string& name, bool trusted, int* fd) {
    *fd = open_retrying(parent, name.c_str(), DIR_OPEN_FLAGS | (trusted ? 0 : O_NOFOLLOW));
    if (*fd >= 0) {
        if (!trusted) return Found::directory;
        // A link followed in the user's part must have led to a directory.
        struct stat st;
        if (fstat(*fd, &st) == 0 && S_ISDIR(st.st_mode)) return Found::directory;
        close(*fd);
        *fd = -1;
        errno = ENOTDIR;
        return Found::failed;
    }
    if (errno == ENOENT) return Found::missing;
    if (errno != ENOTDIR && errno != ELOOP) return Found::failed;
    if (!trusted) return Found::taken;
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) return Found::taken;
    errno = ENOTDIR;
    return Found::failed;
}

// The directory for one name of the path below parent (dir: its path text),
// under an alternative name where the name is taken, made when missing; null
// after a message. A name that someone else makes or replaces between its
// look and its use is looked at again: a directory made by another is used,
// anything else there is a taken name.
DirRef reach_dir(int parent, const std::string& dir, const std::string& name, bool trusted, const char* type,
                 const std::string& path, std::string& reached) {
    std::string candidate = styled_name(name, "", type);
    int n = 1;
    int looks = 0;
    for (;;) {
        reached = joined(dir, candidate);
        int fd = -1;
        Found found = Found::missing;
        if (Kind made = waited_dry_run_kind(reached); made != Kind::none)
            found = made == Kind::directory ? Found::directory : Found::taken;
        else if (parent != ABSENT_DIRECTORY)
            found = look_up_dir(parent, candidate, trusted, &fd);
        if (found == Found::directory) {
            DirRef reached_dir = fd == -1 ? absent_directory() : std::make_shared<OpenDir>(fd);
            return too_long(reached) ? nullptr : reached_dir;
        }
        if (found == Found::missing) {
            if (too_long(reached)) return nullptr;
            if (dry_run) {
                dry_run_made[reached] = Kind::directory;
                return absent_directory();
            }
            if (mkdirat(parent, candidate.c_str(), 0777) == 0) {
                fd = open_retrying(parent, candidate.c_str(), DIR_OPEN_FLAGS | O_NOFOLLOW);
                if (fd >= 0) return std::make_shared<OpenDir>(fd);
                // Replaced since it was made.
                if ((errno == ENOENT || errno == ENOTDIR || errno == ELOOP) && ++looks <= MAX_LOOKS_AGAIN) continue;
                found = Found::failed;
            } else if (errno == EEXIST && ++looks <= MAX_LOOKS_AGAIN) {
                continue;  // made since it was looked at
            } else {
                found = Found::failed;
            }
        }
        if (found != Found::taken || n > MAX_ALTERNATIVES) {
            // A call that failed is reported with its reason; names all taken have none.
            if (found != Found::taken) report_path_error(reached.c_str());
            std::fprintf(stderr, "Unable to create directory %s for file %s\n", printable_name(reached).c_str(),
                         printable_name(path).c_str());
            return nullptr;
        }
        candidate = styled_name(name, std::to_string(n++), type);
        looks = 0;
    }
}

// The directories of path, made where missing and under alternative names
// where a name is taken: the directory of the last name (kept in the cache,
// or the current directory, or ABSENT_DIRECTORY) and the path to use, or -1
// after a message. The names are first taken as they stand while they name
// existing directories; from the first that does not on, each name is
// styled. Within the first trusted_length characters (the user's part) links
// are followed.
int make_dirs(const std::string& path, size_t trusted_length, const char* type, std::string& newpath,
              DirRef& last_dir) {
    const bool absolute = !path.empty() && path[0] == HOST_DIRSEP;
    std::string current = absolute ? std::string(1, HOST_DIRSEP) : "";
    size_t pos = absolute ? 1 : 0;
    DirRef dir = absolute ? root_directory() : current_directory();
    if (!dir) {
        report_path_error(current.c_str());
        std::fprintf(stderr, "Unable to create directory %s for file %s\n", printable_name(current).c_str(),
                     printable_name(path).c_str());
        return -1;
    }
    // A pinned directory is reached through its descriptor, never by its
    // path; only directories below it come from the cache.
    size_t cache_floor = 0;
    if (pinned_dir_ref && is_below(path, pinned_dir)) {
        current = pinned_dir_reached;
        dir = pinned_dir_ref;
        pos = pinned_dir.size() + 1;
        cache_floor = pinned_dir.size();
    }
    for (size_t slash = path.rfind(HOST_DIRSEP); slash != std::string::npos && slash >= 1 && slash > cache_floor;
         slash = path.rfind(HOST_DIRSEP, slash - 1)) {
        if (CachedDir* slot = cached_dir(std::string_view(path).substr(0, slash), std::min(slash, trusted_length))) {
            current = slot->reached;
            dir = slot->dir;
            pos = slash + 1;
            break;
        }
    }
    bool as_they_stand = true;
    for (size_t slash = path.find(HOST_DIRSEP, pos); slash != std::string::npos; slash = path.find(HOST_DIRSEP, pos)) {
        const std::string name = path.substr(pos, slash - pos);
        const bool trusted = slash <= trusted_length;
        std::string reached;
        DirRef next;
        if (name.empty()) {
            // "a//b" in the user's part: the same directory
            current = path.substr(0, slash);
            pos = slash + 1;
            continue;
        }
        int fd = -1;
        if (as_they_stand && waited_dry_run_kind(path.substr(0, slash)) == Kind::directory) {
            reached = path.substr(0, slash);
            next = absent_directory();
        } else if (as_they_stand && dir->fd != ABSENT_DIRECTORY &&
                   look_up_dir(dir->fd, name, trusted, &fd) == Found::directory) {
            reached = path.substr(0, slash);
            next = std::make_shared<OpenDir>(fd);
        } else {
            as_they_stand = false;
            next = reach_dir(dir->fd, current, name, trusted, type, path, reached);
            if (!next) return -1;
        }
        // A dry run keeps the directories it took as made too: they hold
        // nothing but what it lists, and walking to them again for every
        // entry would cost more than the listing.
        if (next->fd != ABSENT_DIRECTORY || dry_run)
            cache_dir(path.substr(0, slash), std::min(slash, trusted_length), reached, next);
        dir = std::move(next);
        current = std::move(reached);
        pos = slash + 1;
    }
    newpath = joined(current, path.substr(pos));
    last_dir = std::move(dir);
    return too_long(newpath) ? -1 : 0;
}

// The names found taken before the free one, for the last few paths made:
// a local map's path may be made between a file's path and its store.
struct TakenAlternatives {
    std::string path;
    std::vector<std::string> taken;
};
constexpr size_t TAKEN_ALTERNATIVES_KEPT = 4;
std::vector<TakenAlternatives> taken_alternatives;

void remember_taken_alternatives(const std::string& path, std::vector<std::string> taken) {
    if (taken_alternatives.size() >= TAKEN_ALTERNATIVES_KEPT) taken_alternatives.erase(taken_alternatives.begin());
    taken_alternatives.push_back(TakenAlternatives{path, std::move(taken)});
}

// cvpath after the style conversion: directories, then a free entry name.
int place_converted_path(const std::string& converted, size_t trusted_length, const char* add_chars,
                         const char* type, char* new_path) {
    new_path[0] = '\0';
    last_path_dir.reset();
    last_path_dir_text.clear();
    if (too_long(converted)) return -1;
    std::string path;
    DirRef dir_fd;
    if (make_dirs(converted, trusted_length, type, path, dir_fd) != 0) return -1;
    std::string dir = directory_of(path);
    bool found_free = false;
    std::vector<std::string> taken;
    std::string result = joined(dir, unique_name(dir_fd->fd, dir, entryname_of(path), add_chars ? add_chars : "",
                                                 type, &found_free, &taken));
    if (too_long(result)) return -1;
    remember_taken_alternatives(result, std::move(taken));
    if (!found_free) {
        std::fprintf(stderr, "No unused name for %s: it and its %d alternatives exist.\n", printable_name(path).c_str(),
                     MAX_ALTERNATIVES);
        return -1;
    }
    copy_out(result, new_path);
    last_path_dir = std::move(dir_fd);
    last_path_dir_text = directory_of(result);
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
    std::string path = bounded(opts.path, PATH_SIZE);
    // A star name stands for many entries: the new_path is their directory's.
    const bool by_star_name = ends_in_star_name(path);
    if (by_star_name) path = directory_of_star_path(path);
    if (equals(opts.path_type, "file") && !by_star_name) return names;
    if (!equals(opts.reload, "flat")) {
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
    std::string name = host_spelling(multics_name);
    for (char& c : name)
        if (c == HOST_DIRSEP) c = HOST_SLASH_REPLACEMENT;
    std::string styled = path_name(name, type);
    if (!leaves_its_place(name) && !leaves_its_place(styled)) return styled;
    std::string harmless = path_name(HARMLESS_PREFIX + name, type);
    std::fprintf(stderr, "Multics name \"%s\" in %s cannot be used on the host; stored as \"%s\".\n",
                 printable_name(multics_name).c_str(), printable_name(full_path).c_str(),
                 printable_name(harmless).c_str());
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
        std::fprintf(stderr, "No host path given for %s; not stored.\n",
                     printable_name(multics_path(directory, entry)).c_str());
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

void forget_made_directories() {
    dir_cache.clear();
    root_dir.reset();
    last_path_dir.reset();
    last_path_dir_text.clear();
}

int host_directory_fd(const char* host_path) {
    std::string dir = directory_of(host_path != nullptr ? host_path : "");
    if (pinned_dir_ref && dir == pinned_dir_reached) return pinned_dir_ref->fd;
    if (dir.empty()) return AT_FDCWD;
    if (dir.size() == 1 && dir[0] == HOST_DIRSEP) {
        const DirRef root = root_directory();
        return root ? root->fd : -1;
    }
    if (last_path_dir && last_path_dir->fd >= 0 && dir == last_path_dir_text) return last_path_dir->fd;
    CachedDir* found = nullptr;
    for (CachedDir& slot : dir_cache)
        if (slot.dir && slot.dir->fd >= 0 && slot.reached == dir && (found == nullptr || slot.used > found->used))
            found = &slot;
    if (found == nullptr) return -1;
    found->used = ++dir_cache_clock;
    return found->dir->fd;
}

std::shared_ptr<void> hold_last_path_directory() { return last_path_dir; }

std::vector<std::string> alternatives_taken_before(const char* host_path) {
    for (auto made = taken_alternatives.rbegin(); made != taken_alternatives.rend(); ++made)
        if (made->path == host_path) return made->taken;
    return {};
}

void pin_host_directory(const char* path, const char* reached, int fd) {
    unpin_host_directory();
    pinned_dir = without_final_slashes(path);
    pinned_dir_reached = without_final_slashes(reached);
    if (pinned_dir.empty() || pinned_dir_reached.empty() || fd < 0) return;
    forget_cached_dirs_at(pinned_dir);
    // The caller's descriptor: let go, never closed, when the pin ends.
    pinned_dir_ref = DirRef(new OpenDir(fd), [](OpenDir* dir) {
        dir->fd = -1;
        delete dir;
    });
}

void unpin_host_directory() {
    if (pinned_dir_ref) forget_cached_dirs_at(pinned_dir);
    if (last_path_dir && last_path_dir == pinned_dir_ref) {
        last_path_dir.reset();
        last_path_dir_text.clear();
    }
    pinned_dir.clear();
    pinned_dir_reached.clear();
    pinned_dir_ref.reset();
}

void set_host_paths_dry_run(bool on) {
    dry_run = on;
    dry_run_made.clear();
    forget_made_directories();
}

void note_listed_file(const char* path) {
    if (dry_run && path != nullptr) dry_run_made[path] = Kind::regular;
}

bool host_path_taken(const char* path) {
    const std::string text = path != nullptr ? path : "";
    if (waited_dry_run_kind(text) != Kind::none) return true;
    const int dir_fd = host_directory_fd(text.c_str());
    // A directory a dry run took as made holds nothing; one not known is
    // taken as full, as nothing may be looked up by its path.
    if (dir_fd == -1) return !dry_run;
    struct stat st;
    return fstatat(dir_fd, entryname_of(text).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void note_pending_store_path(const char* path) { pending_store_paths.insert(path); }

void forget_pending_store_path(const char* path) {
    if (auto at = pending_store_paths.find(path); at != pending_store_paths.end()) pending_store_paths.erase(at);
}

void set_pending_store_waiter(void (*wait)()) { wait_for_pending_stores = wait; }

void add_entryname(char* dir, const char* entry) {
    copy_out(joined(dir, entry), dir);
}
