// Preloaded into a program under test: someone else takes a name between the
// program's test of it and its use, once, at the moment of the use.
//   TQTEST_TAKE_NAME=N  a file is made under N just before the program links
//                       (or renames) a file to N
//   TQTEST_TAKE_DIR=N   a file is made under N just before the program makes
//                       the directory N
//   TQTEST_MAKE_DIR=N   the directory N is made just before the program makes it
//   TQTEST_SWAP_DIR=N   the directory N the program has just made is replaced
//                       by a file
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether name is the one variable names, the first time only.
bool first_time(const char* variable, const char* name, bool* done) {
    const char* wanted = getenv(variable);
    if (*done || wanted == nullptr || name == nullptr || strcmp(wanted, name) != 0) return false;
    *done = true;
    return true;
}

void make_file(int dir_fd, const char* name) {
    const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    (void)!write(fd, "taken\n", 6);
    close(fd);
}

template <typename F>
F real(const char* symbol) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" int linkat(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path, int flags) {
    static bool done = false;
    if (first_time("TQTEST_TAKE_NAME", new_path, &done)) make_file(new_dir_fd, new_path);
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(old_dir_fd, old_path, new_dir_fd,
                                                                           new_path, flags);
}

extern "C" int renameat2(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
                         unsigned flags) {
    static bool done = false;
    if (first_time("TQTEST_TAKE_NAME", new_path, &done)) make_file(new_dir_fd, new_path);
    return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(old_dir_fd, old_path,
                                                                                   new_dir_fd, new_path, flags);
}

extern "C" int mkdirat(int dir_fd, const char* path, mode_t mode) {
    static bool taken = false, made = false, swapped = false;
    const auto real_mkdirat = real<int (*)(int, const char*, mode_t)>("mkdirat");
    if (first_time("TQTEST_TAKE_DIR", path, &taken)) make_file(dir_fd, path);
    if (first_time("TQTEST_MAKE_DIR", path, &made)) real_mkdirat(dir_fd, path, mode);
    const int result = real_mkdirat(dir_fd, path, mode);
    if (result == 0 && first_time("TQTEST_SWAP_DIR", path, &swapped)) {
        unlinkat(dir_fd, path, AT_REMOVEDIR);
        make_file(dir_fd, path);
    }
    return result;
}
