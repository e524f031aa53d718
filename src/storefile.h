// Storing one host file as one self-contained step: the contents, the
// directory's descriptor, the name and the attributes go in; a stored file or
// a reported failure comes out. The file is written inside its directory as
// an unnamed file (O_TMPFILE; where the file system has none, under a hidden
// name made with exclusive creation), gets its times, permission bits and
// owner on its descriptor, and only then its name, never replacing anything.
// An interrupt, a full disk or a failed write leave nothing under the name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "tqbitio.h"

struct TQROPTS;
struct BRANCH_PREAMBLE;

// What the file gets besides its contents; a part not asked for is left as
// a newly created file has it (the current time, 0666 under the file-creation
// mask, the process's owner and group).
struct StoreAttributes {
    bool set_times = false;
    std::time_t access_time = 0;
    std::time_t modification_time = 0;
    bool set_mode = false;
    mode_t mode = 0;
    bool set_owner = false;
    uid_t uid = static_cast<uid_t>(-1);  // -1: left as it is
    gid_t gid = static_cast<gid_t>(-1);
};

// The contents: bytes in memory, or those of a bit file (read from its start,
// at most size of them; the file's pending bits are written out first). With
// nine_to_eight they are 9-bit characters, size is their bit count, and the
// low 8 bits of each character are stored.
struct StoreContents {
    const unsigned char* bytes = nullptr;
    tqbitiobuf* file = nullptr;
    long size = 0;
    bool nine_to_eight = false;
};

struct StoreResult {
    bool stored = false;
    std::string host_path;       // the path text of the file, as given
    uint64_t bytes_written = 0;  // the stored file's size
    int owner_errno = 0;         // the owner could not be set (the file is stored all the same)
    int error = 0;               // why it was not stored (0: no reason known)
    bool not_made = false;       // the file could not be made under its name
    bool no_unnamed_files = false;  // the directory's file system has no unnamed files
    bool name_taken = false;     // someone else took the name since it was chosen
    std::string sha256;          // of the bytes written, when a queued store was asked for it
    bool already_present = false;  // a file at host_path held the contents: nothing was written
};

// Where a file goes: its directory, its name there, and its path text (for
// messages and the result).
struct StoreTarget {
    int dir_fd = -1;
    std::string name;
    std::string path;
};
// Called on the run's thread when the target's name has been taken by
// someone else since it was chosen: sets the next target to try, chosen as a
// store begun now would choose it; false when there is none (the message has
// been written).
using ChooseAgain = std::function<bool(StoreTarget& target)>;

// Stores the file name in the directory dir_fd; path is the file's path text
// for messages and the result. A failure is reported on standard error with
// the path and the system's message.
StoreResult store_file_at(int dir_fd, const char* name, const char* path, const StoreContents& contents,
                          const StoreAttributes& attributes);
// The same on the run's thread, reporting nothing (report_store_failure
// gives the message): a name taken since it was chosen gives way to what
// choose_again (if any) chooses; observed: whether the store observer sees it.
StoreResult store_file_unreported(const StoreTarget& target, const StoreContents& contents,
                                  const StoreAttributes& attributes, const ChooseAgain& choose_again, bool observed);

// The store step alone, for a writer thread: nothing is reported or
// observed, no hidden name is used (where unnamed files cannot be had, the
// result says so and nothing is stored), and no descriptor is asked back
// when none is left (the result says so). When stop() turns true before the
// file is named, it is left unnamed (it vanishes).
StoreResult store_unnamed_file_at(int dir_fd, const char* name, const char* path, const StoreContents& contents,
                                  const StoreAttributes& attributes, bool (*stop)());
// The 8-bit text of bitcount bits of 9-bit characters at bytes, as a store
// with nine_to_eight writes it: handed to take a piece at a time, on the
// calling thread, until take returns false.
void text_in_pieces(const unsigned char* bytes, long bitcount,
                    const std::function<bool(const unsigned char*, size_t)>& take);
// Whether the file name in dir_fd is a regular file of one link (never a
// symbolic link) that holds exactly the bytes a store of contents would
// write: the size where it is known, then every byte. With its size and
// SHA-256 (hexadecimal) when it does. Nothing is written.
bool file_holds_contents(int dir_fd, const char* name, const StoreContents& contents, uint64_t* size,
                         std::string* sha256);
// The message of a store that failed, as store_file_at gives it.
void report_store_failure(const StoreResult& result);
// Whether stores go under hidden names only (use_hidden_names_for_stores).
bool stores_use_hidden_names();

// Sees every stored file: its bytes as they are written, then the result
// (also of a failed store): all the bytes of one store come before its
// result. One observer at a time; null to stop.
struct StoreObserver {
    void (*bytes)(void* context, const unsigned char* data, size_t n) = nullptr;
    void (*finished)(void* context, const StoreResult& result) = nullptr;
    void* context = nullptr;
};
void set_store_observer(const StoreObserver* observer);

// Access and modification times from the branch (dtu, dtm) or the current
// time, as the entry's access_time and modification_time values say.
void entry_file_times(const TQROPTS* retrieval_options_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr,
                      StoreAttributes* attributes);

// Stores under hidden names even where unnamed files can be had (for file
// systems that only seem to have them, and to test that way of storing).
void use_hidden_names_for_stores(bool on);

// The hidden names used where a file system has no unnamed files: a
// directory of a target never holds one after a store, and only for the
// length of a store while it runs.
constexpr const char* HIDDEN_NAME_PREFIX = ".tq-store-";
