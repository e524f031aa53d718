#include "tempdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char DEFAULT_TEMP_DIR[] = "/tmp/";

bool temp_dir_chosen = false;
char temp_dir[TEMP_PATH_SIZE];

// The template path in the directory TMP names, for a report when it is too long.
std::string temp_dir_asked() {
    const char* tmp = std::getenv("TMP");
    std::string dir = tmp != nullptr ? tmp : "";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + TEMP_TEMPLATE;
}

}  // namespace

const char* temp_directory() {
    if (temp_dir_chosen) return temp_dir;
    const char* tmp = std::getenv("TMP");
    if (tmp != nullptr && tmp[0] != '\0') {
        size_t len = std::strlen(tmp);
        std::snprintf(temp_dir, sizeof temp_dir, "%s%s", tmp, tmp[len - 1] == '/' ? "" : "/");
        if (len + 1 >= sizeof temp_dir) temp_dir[0] = '\0';  // too long: every creation fails
    } else {
        std::snprintf(temp_dir, sizeof temp_dir, "%s", DEFAULT_TEMP_DIR);
    }
    temp_dir_chosen = true;
    return temp_dir;
}

void forget_temp_directory() { temp_dir_chosen = false; }

std::string temp_file_template_path() {
    const char* dir = temp_directory();
    return dir[0] != '\0' ? std::string(dir) + TEMP_TEMPLATE : temp_dir_asked();
}

std::FILE* open_unnamed_temp_stream() {
    const char* dir = temp_directory();
    if (dir[0] == '\0') {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // Without a name from the start where the system can; else named only
    // until the name is removed at once.
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        char path[TEMP_PATH_SIZE];
        if (std::snprintf(path, sizeof path, "%s%s", dir, TEMP_TEMPLATE) >= TEMP_PATH_SIZE) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        fd = mkstemp(path);
        if (fd < 0) return nullptr;
        unlink(path);
    }
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) close(fd);
    return stream;
}
