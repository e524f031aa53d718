/*
 * Gives a target a private directory tree and runs one input at a time in it. set_up makes the
 * tree once, on first need, with separate work and tmp directories, and registers its removal at
 * process exit. run then enters the work directory, calls the body with in_target set, has the
 * temporary files cleaned up, checks both levels for strays and empties the work directory. A
 * stray file or a failed set-up aborts, so that the fuzzer reports it.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cvpath.h"
#include "tempfile.h"

namespace fuzz {

bool in_target = false;

namespace {

// Unset until set_up has run; set_up and remove_scratch both test it for that.
std::string base_dir;
std::string work_dir;
std::string tmp_dir;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    // Make every directory searchable and writable again before descending
    // order reaches it (a run may chmod what it restores).
    return remove(path);
}

void remove_tree(const std::string& dir, bool keep_top) {
    DIR* d = opendir(dir.c_str());
    if (d != nullptr) {
        chmod(dir.c_str(), 0700);
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::string p = dir + "/" + e->d_name;
            struct stat st;
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                chmod(p.c_str(), 0700);
                // Deleting an entry needs write and search rights on its directory, so this first
                // walk, parents before contents, restores them; the second deletes contents before
                // parents. FTW_PHYS keeps both from following symbolic links out of the tree.
                nftw(p.c_str(), [](const char* path, const struct stat* sb, int flag, struct FTW*) {
                    if (flag == FTW_D || flag == FTW_DP) chmod(path, 0700);
                    (void)sb;
                    return 0;
                }, 16, FTW_PHYS);
                nftw(p.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
            } else {
                unlink(p.c_str());
            }
        }
        closedir(d);
    }
    if (!keep_top) rmdir(dir.c_str());
}

void remove_scratch() {
    if (base_dir.empty()) return;
    remove_tree(base_dir, false);
}

void set_up() {
    if (!base_dir.empty()) return;
    const char* parent = std::getenv("TMPDIR");
    std::string templ = std::string(parent != nullptr && parent[0] != '\0' ? parent : "/tmp") + "/tqfuzz.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
    char* made = mkdtemp(templ.data());
    if (made == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    base_dir = made;
    work_dir = base_dir + "/work";
    tmp_dir = base_dir + "/tmp";
    if (mkdir(work_dir.c_str(), 0700) != 0 || mkdir(tmp_dir.c_str(), 0700) != 0) {
        std::perror("mkdir");
        std::abort();
    }
    setenv("TMP", tmp_dir.c_str(), 1);
    std::atexit(remove_scratch);
}

}  // namespace

// A directory that cannot be opened counts as holding nothing else, and an empty list allows no
// entry at all. The scan goes on after a stray so that each one is printed.
bool holds_only(const std::string& dir, std::initializer_list<const char*> names) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return true;
    bool only = true;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool named = false;
        for (const char* name : names) named = named || std::strcmp(e->d_name, name) == 0;
        if (!named) {
            std::fprintf(stderr, "fuzz: %s/%s\n", dir.c_str(), e->d_name);
            only = false;
        }
    }
    closedir(d);
    return only;
}

const std::string& scratch_dir() {
    set_up();
    return work_dir;
}

const std::string& temp_dir() {
    set_up();
    return tmp_dir;
}

// The tree must exist already. Calls come in pairs, since a rename that fails, such as hiding
// twice, aborts.
void hide_temp_dir(bool hidden) {
    const std::string away = tmp_dir + ".away";
    if (hidden ? rename(tmp_dir.c_str(), away.c_str()) : rename(away.c_str(), tmp_dir.c_str())) {
        std::perror(tmp_dir.c_str());
        std::abort();
    }
}

void write_input(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void run(void (*body)(const uint8_t*, size_t), const uint8_t* data, size_t size) {
    set_up();
    // Done for each input, because the body may have changed the working directory.
    if (chdir(work_dir.c_str()) != 0) {
        std::perror(work_dir.c_str());
        std::abort();
    }
    in_target = true;
    try {
        body(data, size);
    } catch (const Exit&) {
    }
    in_target = false;
    std::fflush(stdout);
    // Must come before the check of tmp_dir, so that what is found there is a file the table no
    // longer knew.
    cleanup_temp_files();
    forget_made_directories();
    if (!holds_only(base_dir, {"work", "tmp"})) {
        std::fprintf(stderr, "fuzz: a run wrote beside its working directory\n");
        std::abort();
    }
    if (!holds_only(tmp_dir, {})) {
        std::fprintf(stderr, "fuzz: a temporary file outlived its table\n");
        std::abort();
    }
    // The directory itself stays, because the next run enters it again without making it.
    remove_tree(work_dir, true);
}

}  // namespace fuzz
