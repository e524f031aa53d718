// The table of temporary bit files. Files are created once and reused from
// one segment to the next, so that no more than ten exist at any time.
#include "tempfile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fatalsignals.h"
#include "openfiles.h"
#include "printname.h"
#include "tempdir.h"

namespace {

constexpr int COMMENT_SIZE = 32;

tqbitiobuf* tempfiles[N_TEMP_FILES];
int tempfile_open_and_available[N_TEMP_FILES];
char temppaths[N_TEMP_FILES][TEMP_PATH_SIZE];
char comments[N_TEMP_FILES][COMMENT_SIZE];

// Hidden files of stores in progress: a slot is in use while its directory
// descriptor is not -1 (set last, cleared first, with interrupts held).
constexpr int N_HIDDEN_FILES = 4;
struct HiddenFile {
    volatile int dir_fd = -1;
    char name[HIDDEN_NAME_SIZE] = {};
};
HiddenFile hidden_files[N_HIDDEN_FILES];
unsigned hidden_serial = 0;

// The template path of the last creation that failed, for its report.
std::string failed_temp_path;

// Creates a new file from the template with exclusive creation and opens it
// as a bit file; path receives its name. Null with errno set on failure.
tqbitiobuf* create_temp_file(const char* mode, char path[TEMP_PATH_SIZE]) {
    failed_temp_path = temp_file_template_path();
    const char* temp_dir = temp_directory();
    if (temp_dir[0] == '\0' ||
        std::snprintf(path, TEMP_PATH_SIZE, "%s%s", temp_dir, TEMP_TEMPLATE) >= TEMP_PATH_SIZE) {
        path[0] = '\0';
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // Tried again, from the template, when descriptors ran out and some
    // were given back.
    int fd = mkstemp(path);
    while (fd < 0 && is_out_of_descriptors(errno) && give_back_descriptors()) {
        if (std::snprintf(path, TEMP_PATH_SIZE, "%s%s", temp_dir, TEMP_TEMPLATE) >= TEMP_PATH_SIZE) break;
        fd = mkstemp(path);
    }
    if (fd < 0) {
        path[0] = '\0';
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        unlink(path);
        path[0] = '\0';
        errno = saved;
        return nullptr;
    }
    tqbitiobuf* f = open_tqbit_stream(stream, path, mode);
    if (f == nullptr) {
        unlink(path);
        path[0] = '\0';
        errno = ENOMEM;
    }
    return f;
}

// Holds the interrupt (and the signals handled as it is) back while the table changes: the handler must
// never meet a file that exists but is not yet (or no longer) in the table.
struct InterruptsHeld {
    sigset_t saved;
    InterruptsHeld() {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        add_fatal_signals(&interrupt);
        sigprocmask(SIG_BLOCK, &interrupt, &saved);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

// The failed call's path and reason, then the message.
void report_temp_failure() {
    report_path_error(failed_temp_path.c_str());
    std::fputs("Unable to open temporary file.\n", stderr);
}

int slot_of(const tqbitiobuf* f) {
    if (f == nullptr) return -1;
    for (int i = 0; i < N_TEMP_FILES; ++i)
        if (tempfiles[i] == f) return i;
    return -1;
}

void store_comment(int slot, const char* comment) {
    std::snprintf(comments[slot], COMMENT_SIZE, "%s", comment != nullptr ? comment : "");
}

}  // namespace

tqbitiobuf* get_temp_file(const char* mode, const char* comment) {
    for (int i = 0; i < N_TEMP_FILES; ++i) {
        if (tempfiles[i] != nullptr && tempfile_open_and_available[i]) {
            tempfile_open_and_available[i] = 0;
            store_comment(i, comment);
            rewind_tqbit_file(tempfiles[i], mode);
            return tempfiles[i];
        }
    }
    for (int i = 0; i < N_TEMP_FILES; ++i) {
        if (tempfiles[i] == nullptr) {
            InterruptsHeld held;
            tqbitiobuf* f = create_temp_file(mode, temppaths[i]);
            if (f == nullptr) {
                report_temp_failure();
                return nullptr;
            }
            tempfiles[i] = f;
            tempfile_open_and_available[i] = 0;
            store_comment(i, comment);
            return f;
        }
    }
    return nullptr;
}

void release_temp_file(tqbitiobuf* tempfile, const char* /*comment*/) {
    int slot = slot_of(tempfile);
    if (slot >= 0) tempfile_open_and_available[slot] = 1;
}

void replace_temp_file(tqbitiobuf* tempfile) {
    int slot = slot_of(tempfile);
    if (slot < 0) return;
    InterruptsHeld held;
    // The old file now lives under its final name: never unlink it later.
    close_tqbit_stream(tempfile);
    temppaths[slot][0] = '\0';
    tqbitiobuf* fresh = create_temp_file("wt", temppaths[slot]);
    if (fresh == nullptr) {
        report_temp_failure();
        // The holder's record stays valid but closed: reads end, writes fail.
        *tempfile = tqbitiobuf{};
        tempfile->write = 1;
        return;
    }
    take_over_tqbit_file(tempfile, fresh);
}

const char* temp_file_name(tqbitiobuf* tempfile) {
    int slot = slot_of(tempfile);
    if (slot < 0 || temppaths[slot][0] == '\0') return nullptr;
    return temppaths[slot];
}

void cleanup_temp_files() {
    InterruptsHeld held;
    for (int i = 0; i < N_TEMP_FILES; ++i) {
        if (tempfiles[i] == nullptr) continue;
        close_tqbit_file(tempfiles[i]);
        if (temppaths[i][0] != '\0') unlink(temppaths[i]);
        tempfiles[i] = nullptr;
        tempfile_open_and_available[i] = 0;
        temppaths[i][0] = '\0';
        comments[i][0] = '\0';
    }
    for (HiddenFile& hidden : hidden_files) {
        if (hidden.dir_fd != -1) unlinkat(hidden.dir_fd, hidden.name, 0);
        hidden.dir_fd = -1;
    }
    // Nothing is left, so the next request may choose the directory afresh.
    forget_temp_directory();
}

void remove_temp_files_on_signal() {
    for (int i = 0; i < N_TEMP_FILES; ++i)
        if (temppaths[i][0] != '\0') unlink(temppaths[i]);
    for (HiddenFile& hidden : hidden_files)
        if (hidden.dir_fd != -1) unlinkat(hidden.dir_fd, hidden.name, 0);
}

int create_hidden_file(int dir_fd, const char* prefix, char* name) {
    InterruptsHeld held;
    HiddenFile* slot = nullptr;
    for (HiddenFile& hidden : hidden_files)
        if (hidden.dir_fd == -1) {
            slot = &hidden;
            break;
        }
    if (slot == nullptr) {
        errno = EMFILE;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, HIDDEN_NAME_SIZE, "%s%ld-%u", prefix, static_cast<long>(getpid()), ++hidden_serial);
        int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::memcpy(slot->name, name, HIDDEN_NAME_SIZE);
            slot->dir_fd = dir_fd;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
}

void forget_hidden_file(int dir_fd, const char* name) {
    InterruptsHeld held;
    for (HiddenFile& hidden : hidden_files)
        if (hidden.dir_fd == dir_fd && std::strcmp(hidden.name, name) == 0) hidden.dir_fd = -1;
}

void remove_hidden_file(int dir_fd, const char* name) {
    InterruptsHeld held;
    unlinkat(dir_fd, name, 0);
    for (HiddenFile& hidden : hidden_files)
        if (hidden.dir_fd == dir_fd && std::strcmp(hidden.name, name) == 0) hidden.dir_fd = -1;
}

