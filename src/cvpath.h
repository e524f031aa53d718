// Host paths for Multics locations: name styles, directory creation and
// numbered alternatives, so that no existing host file is ever written over.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tqropts.h"

constexpr int HOST_PATH_SIZE = 400;   // host paths of up to 399 characters
constexpr int RAW_HOST_PATH_MAX = 169;  // what new_path and a Multics path usually make; longer ones are accepted up to 399

// Every output buffer of this module (paths, and names, which may carry
// suffixes or come from a long new_path) holds HOST_PATH_SIZE characters.

// 0 on success; non-zero when a directory cannot be created or the path
// cannot be made (the message has been written, and new_path is empty).
// Multics names that are empty, "." or ".." are stored as "_" followed by
// the name, with a message; symbolic links below new_path are not followed.
int make_new_path(const char* dname, const char* ename, const TQROPTS* retrieval_options_ptr,
                  const char* add_chars, const char* name_type, char* new_path);
int cvpath(const char* path, const char* add_chars, const char* type, char* new_path);
void get_entryname(const char* path, char* entry);
void get_directory(const char* path, char* directory);

// Name styles and unique names.
void change_names(const char* path, const char* type, char* corrected_path);
void make_sysv_name(const char* entryname, char* corrected_entryname, const char* addchars);
void make_bsd_name(const char* entryname, char* corrected_entryname, const char* addchars);
void make_cms_name(const char* entryname, char* corrected_entryname, const char* addchars);
void make_msdos_name(const char* entryname, char* corrected_entryname, const char* addchars);
void tack_on_chars(char* name, const char* chars, const char* type);
void add_entryname(char* dir, const char* entry);

// Directories below the root of a target (new_path, or the current
// directory) are reached through descriptors, each opened from its parent's
// without following a symbolic link, and made with mkdirat; a link, file or
// anything else in the way of a directory is a taken name. The descriptors
// stay open in a small cache while the run lasts.
//
// The descriptor of the directory of a host path that make_new_path or
// cvpath has just returned (AT_FDCWD when it has no directory part), owned by
// the cache and good until the next path is made; -1 when it is not known.
int host_directory_fd(const char* host_path);
// Keeps the directory of the path made last open while the hold lasts,
// whatever paths are made meanwhile.
std::shared_ptr<void> hold_last_path_directory();
// The paths of the names found taken, in the order they were tried, before
// the free name of a host path that make_new_path or cvpath returned lately
// (the first, and its numbered alternatives up to the free one).
std::vector<std::string> alternatives_taken_before(const char* host_path);
// A listing that writes nothing (tqrestore -t) makes its host paths as a
// restore would without touching the host: a missing directory is taken as
// made (no descriptor is had for it), and the paths that note_listed_file
// names count as taken files, so that two entries of one name are listed as
// the restore would name them. Both are forgotten when the dry run is
// switched off.
void set_host_paths_dry_run(bool on);
void note_listed_file(const char* path);
// Whether anything is at path (not following a final symbolic link),
// counting what a dry run has taken as made.
bool host_path_taken(const char* path);

// While a directory is pinned, the host paths below it (path as the
// converted paths spell it, in a name style) are reached through fd, never
// by its path text, so that whatever is put in its place under its name is
// never written into, and are spelt below reached, the directory's path as
// it is; fd stays the caller's. One at a time; a new pin replaces the old.
void pin_host_directory(const char* path, const char* reached, int fd);
void unpin_host_directory();

// The paths of stores handed on (queued) whose follow-ups have not run count
// as taken. A path routine that meets one first calls the waiter, which
// waits for the stores handed on: a store that fails leaves its name free.
void note_pending_store_path(const char* path);
void forget_pending_store_path(const char* path);
void set_pending_store_waiter(void (*wait)());

// Closes the directories the run has reached; the end of a run calls it.
void forget_made_directories();
