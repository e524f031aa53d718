#include "cataloguefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "printname.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether an argument other than the -j one names the catalogue; "-" names
// standard input.
bool is_an_input(const struct stat& catalogue_st, const char* path, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // The -j argument itself ("-j path" or "-jpath").
        if (path >= argv[i] && path <= argv[i] + std::strlen(argv[i])) continue;
        struct stat st {};
        const bool found = std::strcmp(argv[i], "-") == 0 ? fstat(STDIN_FILENO, &st) == 0 : stat(argv[i], &st) == 0;
        if (found && S_ISREG(st.st_mode) && same_file(st, catalogue_st)) return true;
    }
    return false;
}

// The bytes written of lines end in the middle of a line: the file is cut
// back to the end of the last whole one, unless another writer has appended
// since.
void cut_back_to_whole_line(int fd, const std::string& lines, size_t written) {
    const size_t last_newline = lines.rfind('\n', written - 1);
    const size_t partial = last_newline == std::string::npos ? written : written - 1 - last_newline;
    if (partial == 0) return;
    struct stat st {};
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != end) return;
    (void)!ftruncate(fd, end - static_cast<off_t>(partial));
}

// The standard output as it was when the catalogue claimed it.
int claimed_standard_output = -1;

}  // namespace

bool claim_standard_output_for_catalogue() {
    if (claimed_standard_output >= 0) return true;
    std::fflush(stdout);
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return false;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(fd);
        return false;
    }
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    claimed_standard_output = fd;
    return true;
}

int open_catalogue_file(const char* path, const char* program, int argc, char** argv) {
    const bool standard_output = std::strcmp(path, "-") == 0;
    // The standard output is written as it was opened (its flags are the caller's).
    const int fd = !standard_output ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666)
                   : claim_standard_output_for_catalogue() ? fcntl(claimed_standard_output, F_DUPFD_CLOEXEC, 3)
                                                           : -1;
    if (fd < 0) {
        report_path_error(standard_output ? "standard output" : path);
        return -1;
    }
    struct stat catalogue_st {};
    if (fstat(fd, &catalogue_st) != 0 || (!standard_output && fcntl(fd, F_SETFL, O_APPEND) != 0)) {
        report_path_error(path);
        close(fd);
        return -1;
    }
    if (is_an_input(catalogue_st, path, argc, argv)) {
        std::fprintf(stderr, "%s:  The catalogue file %s is also an input.\n", program, printable_name(path).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

int append_lines(int fd, const std::string& lines) {
    size_t written = 0;
    while (written < lines.size()) {
        const ssize_t n = write(fd, lines.data() + written, lines.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            if (written > 0) cut_back_to_whole_line(fd, lines, written);
            return error;
        }
        written += static_cast<size_t>(n);
    }
    return 0;
}
