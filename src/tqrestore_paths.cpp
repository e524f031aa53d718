// Host paths of the loader beyond the shared path routines: the stand-in for
// a file entry without a host path, keeping segments off the side files'
// names, and the safe opening of side files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cvpath.h"
#include "openfiles.h"
#include "printname.h"
#include "runstatus.h"
#include "tqrestore.h"

namespace {

constexpr int MAX_ALTERNATIVES = 999;

bool exists_in(const char* dir, const char* entryname) {
    char path[HOST_PATH_SIZE];
    int n = dir[0] == '\0' ? std::snprintf(path, sizeof path, "%s", entryname)
                           : std::snprintf(path, sizeof path, "%s/%s", dir, entryname);
    if (n < 0 || n >= static_cast<int>(sizeof path)) return true;  // too long to use
    return host_path_taken(path);
}

// The first numbered alternative of entryname that is free in dir, as the
// shared unique-name search would pick after the plain name; 0, or -1 when
// none is free.
int numbered_alternative(const char* dir, const char* entryname, const char* name_type,
                         char* alternative) {
    for (int n = 1; n <= MAX_ALTERNATIVES; n++) {
        char candidate[HOST_PATH_SIZE];
        std::snprintf(candidate, sizeof candidate, "%s", entryname);
        tack_on_chars(candidate, std::to_string(n).c_str(), name_type);
        if (!exists_in(dir, candidate)) {
            std::snprintf(alternative, HOST_PATH_SIZE, "%s", candidate);
            return 0;
        }
    }
    return -1;
}

}  // namespace

const TQROPTS* path_options(const TQROPTS* retrieval_options_ptr, TQROPTS* scratch) {
    if (retrieval_options_ptr->path_type == nullptr ||
        std::strcmp(retrieval_options_ptr->path_type, "file") != 0 ||
        retrieval_options_ptr->new_path[0] != '\0')
        return retrieval_options_ptr;
    // Like a directory entry for the segment's own directory with no new_path.
    *scratch = *retrieval_options_ptr;
    scratch->path_type = "directory";
    scratch->reload = "flat";
    return scratch;
}

bool is_side_file_name(const char* entryname) {
    for (const char* name : {LOCAL_MAP_NAME, ACL_FILE_NAME, ADDNAME_FILE_NAME, LINKS_FILE_NAME})
        if (std::strcmp(entryname, name) == 0) return true;
    return false;
}

int make_segment_path(const char* dname, const char* ename, const TQROPTS* retrieval_options_ptr,
                      const char* add_chars, const char* name_type, char* new_path) {
    TQROPTS scratch;
    const TQROPTS* opts = path_options(retrieval_options_ptr, &scratch);
    if (make_new_path(dname, ename, opts, add_chars, name_type, new_path) != 0) return -1;

    char entryname[HOST_PATH_SIZE];
    get_entryname(new_path, entryname);
    if (!is_side_file_name(entryname)) return 0;

    char dir[HOST_PATH_SIZE], alternative[HOST_PATH_SIZE];
    get_directory(new_path, dir);
    if (numbered_alternative(dir, entryname, name_type, alternative) != 0) {
        std::fprintf(stderr, "No free name for %s; segment not loaded.\n", printable_name(new_path).c_str());
        return -1;
    }
    if (std::strlen(dir) + 1 + std::strlen(alternative) >= static_cast<size_t>(HOST_PATH_SIZE)) {
        std::fprintf(stderr, "No free name for %s; segment not loaded.\n", printable_name(new_path).c_str());
        return -1;
    }
    std::snprintf(new_path, HOST_PATH_SIZE, "%s", dir);
    add_entryname(new_path, alternative);
    return 0;
}

int open_side_file(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const int dir_fd = host_directory_fd(path);
    // Open while descriptors given back may have paths made meanwhile.
    const std::shared_ptr<void> directory_held = hold_last_path_directory();
    // A side file or local map that cannot be had leaves the run incomplete.
    if (dir_fd == -1) {
        errno = EBADF;
        report_path_error(path);
        note_incomplete();
        return -1;
    }
    // Non-blocking so that a FIFO in the way cannot hang the run; it is
    // refused below like anything else that is not a regular file.
    constexpr int SIDE_FILE_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(dir_fd, name, SIDE_FILE_FLAGS, 0666);
    while (fd < 0 && is_out_of_descriptors(errno) && give_back_descriptors()) fd = openat(dir_fd, name, SIDE_FILE_FLAGS, 0666);
    if (fd < 0) {
        report_path_error(path);
        note_incomplete();
        return -1;
    }
    struct stat st;
    const char* refusal = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = "is not a regular file";
    else if (st.st_nlink > 1)
        // Another name of the same file may be a restored one, or lie outside.
        refusal = "has more than one link";
    if (refusal != nullptr) {
        std::fprintf(stderr, "%s %s; nothing is appended to it.\n", printable_name(path).c_str(), refusal);
        note_incomplete();
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
