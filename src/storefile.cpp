// Storing one host file: written complete inside its directory under no name
// (or a hidden one), its attributes set on its descriptor, then linked or
// renamed to its final name without ever replacing anything.
#include "storefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "copybits.h"
#include "openfiles.h"
#include "parsctl.h"
#include "preamble.h"
#include "printname.h"
#include "sha256pieces.h"
#include "tempfile.h"
#include "tqropts.h"

namespace {

constexpr long CHAR_BITS = 9;
constexpr long GROUP_BITS = 72;  // eight 9-bit characters in nine bytes
constexpr long GROUP_CHARS = NINE_BIT_GROUP_CHARS;
constexpr long GROUP_BYTES = NINE_BIT_GROUP_BYTES;
// Output is written in pieces of this size (a whole number of groups of
// 9-bit input, and of 4096-byte blocks).
constexpr size_t PIECE_GROUPS = 16384;
constexpr size_t PIECE_SIZE = PIECE_GROUPS * GROUP_CHARS;  // 128 KiB of text
// One of each for every thread that stores, made at its first store: the
// threads that never store (readers, digesters) hold no room for them.
struct PieceBuffers {
    unsigned char piece[PIECE_GROUPS * GROUP_BYTES];
    unsigned char text[PIECE_SIZE];
};

PieceBuffers& piece_buffers() {
    thread_local const std::unique_ptr<PieceBuffers> buffers(new PieceBuffers);
    return *buffers;
}

const StoreObserver* observer = nullptr;
bool hidden_names_only = false;

// The file being written: everything goes through put, which remembers the
// first failure (later writes are then not tried).
struct Output {
    int fd;
    bool observed;
    uint64_t written = 0;
    int error = 0;
    // Set: the bytes are compared with those read from fd (and digested), not written.
    std::vector<unsigned char>* compared = nullptr;

    bool put(const unsigned char* data, size_t n) {
        if (error != 0) return false;
        if (compared != nullptr) return compare(data, n);
        if (observed && observer != nullptr && observer->bytes != nullptr) observer->bytes(observer->context, data, n);
        while (n > 0) {
            ssize_t w = write(fd, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = w < 0 ? errno : ENOSPC;
                return false;
            }
            data += w;
            n -= static_cast<size_t>(w);
            written += static_cast<uint64_t>(w);
        }
        return true;
    }

    bool compare(const unsigned char* data, size_t n) {
        while (n > 0) {
            const size_t want = std::min(n, compared->size());
            ssize_t got = read(fd, compared->data(), want);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || std::memcmp(compared->data(), data, static_cast<size_t>(got)) != 0 ||
                !sha256_add(data, static_cast<size_t>(got))) {
                error = got < 0 ? errno : EEXIST;
                return false;
            }
            data += got;
            n -= static_cast<size_t>(got);
            written += static_cast<uint64_t>(got);
        }
        return true;
    }
};

void put_text_of(Output& out, const unsigned char* bytes, long bitcount) {
    text_in_pieces(bytes, bitcount, [&out](const unsigned char* text, size_t n) { return out.put(text, n); });
}

// The same read from a bit file.
void put_text_from_file(Output& out, tqbitiobuf* file, long bitcount) {
    text_of_bit_file(file, bitcount, piece_buffers().piece, piece_buffers().text, PIECE_GROUPS, missing_text::stops,
                     [&out](const unsigned char* text, size_t n) { return out.put(text, n); });
}

// At most size bytes of a bit file, from its start.
void put_bytes_from_file(Output& out, tqbitiobuf* file, long size) {
    if (file->write && flush_tqbit_file(file) != 0) {
        out.error = errno != 0 ? errno : EIO;
        return;
    }
    if (file->realfile == nullptr) return;
    const int in = fileno(file->realfile);
    unsigned char* const piece = piece_buffers().piece;
    constexpr long PIECE_BYTES = sizeof PieceBuffers::piece;
    off_t offset = 0;
    if (in < 0) {
        // A bit file in memory has no descriptor: its stream is read.
        if (fseeko(file->realfile, 0, SEEK_SET) != 0) return;
        while (offset < size && out.error == 0) {
            const size_t want = static_cast<size_t>(std::min<long>(size - offset, PIECE_BYTES));
            const size_t got = std::fread(piece, 1, want, file->realfile);
            if (got == 0) return;
            out.put(piece, got);
            offset += static_cast<off_t>(got);
        }
        return;
    }
    while (offset < size && out.error == 0) {
        const size_t want = static_cast<size_t>(std::min<long>(size - offset, PIECE_BYTES));
        ssize_t got = pread(in, piece, want, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        out.put(piece, static_cast<size_t>(got));
        offset += got;
    }
}

void put_contents(Output& out, const StoreContents& contents) {
    const long size = std::max(0L, contents.size);
    if (contents.nine_to_eight) {
        if (contents.bytes != nullptr)
            put_text_of(out, contents.bytes, size);
        else if (contents.file != nullptr)
            put_text_from_file(out, contents.file, size);
    } else if (contents.bytes != nullptr) {
        if (size > 0) out.put(contents.bytes, static_cast<size_t>(size));
    } else if (contents.file != nullptr) {
        put_bytes_from_file(out, contents.file, size);
    }
}

void apply_attributes(int fd, const StoreAttributes& attributes, StoreResult& result) {
    if (attributes.set_times) {
        struct timespec times[2] = {};
        times[0].tv_sec = attributes.access_time;
        times[1].tv_sec = attributes.modification_time;
        (void)futimens(fd, times);
    }
    if (attributes.set_mode) (void)fchmod(fd, attributes.mode);
    if (attributes.set_owner && fchown(fd, attributes.uid, attributes.gid) != 0) result.owner_errno = errno;
}

bool no_unnamed_files(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}
bool is_move_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// Whether linkat may name a descriptor itself (AT_EMPTY_PATH, which needs a
// privilege); found out at the first store (of any thread).
enum class EmptyPathLinks { unknown, allowed, refused };
std::atomic<EmptyPathLinks> empty_path_links{EmptyPathLinks::unknown};

// Gives the unnamed file fd the name; 0, or -1 with errno set. Naming the
// descriptor itself spares the lookup of its /proc path.
int link_unnamed(int fd, int dir_fd, const char* name) {
    if (empty_path_links != EmptyPathLinks::refused) {
        if (linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) {
            empty_path_links = EmptyPathLinks::allowed;
            return 0;
        }
        if (empty_path_links == EmptyPathLinks::allowed || (errno != ENOENT && errno != EPERM)) return -1;
        empty_path_links = EmptyPathLinks::refused;
    }
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc_path, dir_fd, name, AT_SYMLINK_FOLLOW);
}

// Moves the hidden file to its name (in to_dir_fd), never replacing; 0, or
// -1 with errno set.
int rename_hidden(int dir_fd, const char* hidden, int to_dir_fd, const char* name) {
    if (renameat2(dir_fd, hidden, to_dir_fd, name, RENAME_NOREPLACE) == 0) return 0;
    if (!is_move_unsupported(errno)) return -1;
    if (linkat(dir_fd, hidden, to_dir_fd, name, 0) != 0) return -1;
    unlinkat(dir_fd, hidden, 0);
    return 0;
}

// How many times a name taken since it was chosen gives way, at most.
constexpr int MAX_CHOICES_AGAIN = 1000;

// Opens the file to write: unnamed, or under a hidden name (in hidden) when
// hidden names are asked for or the file system has no unnamed files and
// on_run_thread; -1 with errno set. On the run's thread a want of
// descriptors gives back what can be given and tries again.
int open_file_to_write(int dir_fd, bool on_run_thread, char* hidden, StoreResult& result) {
    const bool hidden_only = on_run_thread && hidden_names_only;
    for (;;) {
        int fd = hidden_only ? -1 : openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && !hidden_only && no_unnamed_files(errno)) {
            if (!on_run_thread) {
                result.no_unnamed_files = true;
                return -1;
            }
            fd = create_hidden_file(dir_fd, HIDDEN_NAME_PREFIX, hidden);
        } else if (fd < 0 && hidden_only) {
            fd = create_hidden_file(dir_fd, HIDDEN_NAME_PREFIX, hidden);
        }
        if (fd >= 0 || !on_run_thread || !is_out_of_descriptors(errno)) return fd;
        const int error = errno;
        if (!give_back_descriptors()) {
            errno = error;
            return -1;
        }
    }
}

// The file could not be made in its directory (the reason, if any, in error).
void report_not_made(const std::string& path, int error) {
    if (error != 0) {
        errno = error;
        report_path_error(path.c_str());
    }
    std::fprintf(stderr, "Cannot open file %s for writing.\n", printable_name(path).c_str());
}

StoreResult finished(StoreResult result) {
    if (observer != nullptr && observer->finished != nullptr) observer->finished(observer->context, result);
    return result;
}

StoreResult not_made(StoreResult result, int error) {
    result.not_made = true;
    result.error = error;
    return result;
}

// Writes the file inside the target's directory and names it; what failed is
// in the result, nothing is reported. Hidden names and descriptors given
// back are the run's thread's; so is choose_again, asked when the name was
// taken since it was chosen.
StoreResult write_and_name(const StoreTarget& target, const StoreContents& contents,
                           const StoreAttributes& attributes, bool on_run_thread, bool observed, bool (*stop)(),
                           const ChooseAgain* choose_again) {
    StoreResult result;
    result.host_path = target.path;
    const int dir_fd = target.dir_fd;
    if (dir_fd == -1) return not_made(result, EBADF);
    char hidden[HIDDEN_NAME_SIZE] = "";
    const int fd = open_file_to_write(dir_fd, on_run_thread, hidden, result);
    if (fd < 0) return result.no_unnamed_files ? result : not_made(result, errno);
    Output out{fd, observed};
    put_contents(out, contents);
    if (out.error == 0 && stop != nullptr && stop()) out.error = EINTR;
    StoreTarget named_as = target;
    bool named = false;
    bool no_choice_left = false;
    if (out.error == 0) {
        apply_attributes(fd, attributes, result);
        for (int choice = 0;; ++choice) {
            if ((hidden[0] != '\0' ? rename_hidden(dir_fd, hidden, named_as.dir_fd, named_as.name.c_str())
                                   : link_unnamed(fd, named_as.dir_fd, named_as.name.c_str())) == 0) {
                out.error = 0;
                named = true;
                break;
            }
            out.error = errno;
            if (out.error != EEXIST || choose_again == nullptr || !*choose_again || choice >= MAX_CHOICES_AGAIN) break;
            if (!(*choose_again)(named_as)) {
                no_choice_left = true;
                break;
            }
            result.host_path = named_as.path;
        }
    }
    // A file system that writes late may show a full disk only here.
    if (close(fd) != 0 && named && errno != EINTR) {
        out.error = errno;
        named = false;
        unlinkat(named_as.dir_fd, named_as.name.c_str(), 0);
    }
    if (hidden[0] != '\0') {
        if (named)
            forget_hidden_file(dir_fd, hidden);
        else
            remove_hidden_file(dir_fd, hidden);
    }
    // The path routine has said why no other name could be had.
    if (no_choice_left) return not_made(result, 0);
    // A name taken since it was chosen is reported as a name taken at creation is.
    if (out.error == EEXIST) {
        result.name_taken = true;
        return not_made(result, EEXIST);
    }
    result.error = out.error;
    result.stored = out.error == 0;
    if (result.stored) result.bytes_written = out.written;
    return result;
}

}  // namespace

void text_in_pieces(const unsigned char* bytes, long bitcount,
                    const std::function<bool(const unsigned char*, size_t)>& take) {
    unsigned char* const text = piece_buffers().text;
    const long n_chars = bitcount / CHAR_BITS;
    const long n_groups = bitcount / GROUP_BITS;
    for (long done = 0; done < n_groups;) {
        const long now = std::min(n_groups - done, static_cast<long>(PIECE_GROUPS));
        for (long g = 0; g < now; ++g) text_of_group(bytes + (done + g) * GROUP_BYTES, text + g * GROUP_CHARS);
        if (!take(text, static_cast<size_t>(now * GROUP_CHARS))) return;
        done += now;
    }
    // The characters after the last whole group.
    size_t n = 0;
    for (long i = n_groups * GROUP_CHARS; i < n_chars; ++i) {
        const long bit = i * CHAR_BITS + 1;
        const unsigned char* b = bytes + bit / 8;
        const int skip = static_cast<int>(bit % 8);
        text[n++] = static_cast<unsigned char>((b[0] << skip) | (skip == 0 ? 0 : b[1] >> (8 - skip)));
    }
    if (n > 0) take(text, n);
}

void report_store_failure(const StoreResult& result) {
    if (result.stored) return;
    if (result.not_made) {
        report_not_made(result.host_path, result.error);
    } else if (result.error != 0) {
        errno = result.error;
        report_path_error(result.host_path.c_str());
    }
}

StoreResult store_file_at(int dir_fd, const char* name, const char* path, const StoreContents& contents,
                          const StoreAttributes& attributes) {
    StoreTarget target{dir_fd, name != nullptr ? name : "", path != nullptr ? path : ""};
    StoreResult result = write_and_name(target, contents, attributes, true, true, nullptr, nullptr);
    report_store_failure(result);
    return finished(result);
}

StoreResult store_file_unreported(const StoreTarget& target, const StoreContents& contents,
                                  const StoreAttributes& attributes, const ChooseAgain& choose_again, bool observed) {
    StoreResult result = write_and_name(target, contents, attributes, true, observed, nullptr, &choose_again);
    return observed ? finished(result) : result;
}

StoreResult store_unnamed_file_at(int dir_fd, const char* name, const char* path, const StoreContents& contents,
                                  const StoreAttributes& attributes, bool (*stop)()) {
    StoreTarget target{dir_fd, name != nullptr ? name : "", path != nullptr ? path : ""};
    return write_and_name(target, contents, attributes, false, false, stop, nullptr);
}

bool file_holds_contents(int dir_fd, const char* name, const StoreContents& contents, uint64_t* size,
                         std::string* sha256) {
    // Looked at before it is opened: a FIFO or a device is never opened.
    struct stat before {};
    if (fstatat(dir_fd, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1)
        return false;
    const long given = std::max(0L, contents.size);
    if (contents.bytes != nullptr && before.st_size != (contents.nine_to_eight ? given / CHAR_BITS : given))
        return false;
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::vector<unsigned char> compared(PIECE_SIZE);
    bool same = fstat(fd, &st) == 0 && st.st_dev == before.st_dev && st.st_ino == before.st_ino &&
                S_ISREG(st.st_mode) && st.st_nlink == 1 && sha256_begin();
    if (same) {
        Output out{fd, false};
        out.compared = &compared;
        put_contents(out, contents);
        unsigned char md[SHA256_BYTES];
        unsigned char past_end = 0;
        // Every byte compared, and nothing after them.
        same = sha256_end(md) && out.error == 0 && read(fd, &past_end, 1) == 0;
        if (same) {
            *size = out.written;
            *sha256 = hex_text(md, sizeof md);
        }
    }
    close(fd);
    return same;
}

bool stores_use_hidden_names() { return hidden_names_only; }

void use_hidden_names_for_stores(bool on) { hidden_names_only = on; }

void set_store_observer(const StoreObserver* new_observer) { observer = new_observer; }

void entry_file_times(const TQROPTS* retrieval_options_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr,
                      StoreAttributes* attributes) {
    const std::time_t now = std::time(nullptr);
    const char* access = retrieval_options_ptr != nullptr ? attr_value(retrieval_options_ptr, "access_time") : nullptr;
    const char* modification =
        retrieval_options_ptr != nullptr ? attr_value(retrieval_options_ptr, "modification_time") : nullptr;
    const bool use_dtu = branch_preamble_ptr != nullptr && access != nullptr && std::strcmp(access, "dtu") == 0;
    const bool use_dtm =
        branch_preamble_ptr != nullptr && modification != nullptr && std::strcmp(modification, "dtcm") == 0;
    attributes->set_times = true;
    attributes->access_time = use_dtu ? static_cast<std::time_t>(branch_preamble_ptr->dtu) : now;
    attributes->modification_time = use_dtm ? static_cast<std::time_t>(branch_preamble_ptr->dtm) : now;
}
