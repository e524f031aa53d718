// Bit-level reading and writing of Multics data held in host files. The
// input's bytes come from the layers below: the raw input with its replay
// buffer (rawinput), the bytes a framing read gave back, the tape container
// stripper (tapecontainer) and the tape framing's data (multtape).
#include "tqbitio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decompress.h"
#include "multtape.h"
#include "ninebit.h"
#include "printname.h"
#include "rawinput.h"
#include "readahead.h"
#include "tapecontainer.h"

namespace {

constexpr int BITS_PER_BYTE = 8;
constexpr int BYTE_USED_UP = 8;             // byte_buffer_pos when reading is byte-aligned
constexpr int64_t LAST_SAVED_POS = SAVED_INPUT_SIZE - 1;
constexpr size_t STDIN_BUFFER_SIZE = 256 * 1024;
constexpr int INPUT_PIPE_SIZE = 1024 * 1024;  // the most an unprivileged process may ask by default

bool mode_has(const char* mode, char letter) { return mode != nullptr && std::strchr(mode, letter) != nullptr; }

bool is_standard_input(const tqbitiobuf* f) { return std::strcmp(f->path, "-") == 0; }

void print_premature_end(const tqbitiobuf* f) {
    if (!f->quiet_at_end) std::fprintf(stderr, "Premature end of file reading %s.\n", f->path);
}

// The message of a tape data byte that cannot be had.
void report_tape_input_end(const tqbitiobuf* f) {
    if (host_failed(f))
        report_host_error(f);
    else
        print_premature_end(f);
}

// No more tape data for now: the end of the reel, or a gap held.
bool tape_data_stopped(const tqbitiobuf* f) { return f->end_of_reel_reached || f->tape_gap_held; }

void finish_tape_block(tqbitiobuf* f) {
    read_tape_record_trailer(f);
    read_tape_record_header(f);
}

int first_bit_next_byte(tqbitiobuf* f) {
    int c = f->reading_tape_data ? next_tape_byte(f) : getcwrapper(f);
    if (c < 0) return -1;
    f->byte_buffer = static_cast<unsigned char>(c);
    f->byte_buffer_pos = 1;
    return c & 0x80;
}

// One bit: non-zero when set, 0 when clear, -1 at end of input.
int get_bit(tqbitiobuf* f) {
    if (f->byte_buffer_pos < BYTE_USED_UP) {
        int bit = f->byte_buffer & (0x80 >> f->byte_buffer_pos);
        ++f->byte_buffer_pos;
        return bit;
    }
    return first_bit_next_byte(f);
}

// Data bytes of a tape image, crossing block boundaries; one block read per
// block instead of one call per byte.
long read_tape_data_bytes(tqbitiobuf* f, unsigned char* dst, long n) {
    long done = 0;
    while (done < n) {
        if (tape_data_stopped(f)) return done;
        if (!f->reading_tape_data) {
            int c = next_tape_byte(f);
            if (c < 0) return done;
            dst[done++] = static_cast<unsigned char>(c);
            continue;
        }
        if (f->n_bytes_left_in_tape_block <= 0) {
            finish_tape_block(f);
            continue;
        }
        long chunk = std::min<long>(n - done, f->n_bytes_left_in_tape_block);
        long got = static_cast<long>(freadwrapper(dst + done, 1, static_cast<size_t>(chunk), f));
        f->n_bytes_left_in_tape_block -= static_cast<int32_t>(got);
        done += got;
        if (got < chunk) {
            report_tape_input_end(f);
            return done;
        }
    }
    return done;
}

// Whole bytes from a byte-aligned stream.
long read_aligned_bytes(tqbitiobuf* f, unsigned char* dst, long n) {
    if (!f->reading_tape_data) {
        long got = static_cast<long>(freadwrapper(dst, 1, static_cast<size_t>(n), f));
        if (got < n && !f->temp_file) print_premature_end(f);
        return got;
    }
    if (tape_data_stopped(f)) return 0;
    if (f->n_bytes_left_in_tape_block == 0) finish_tape_block(f);
    if (!tape_data_stopped(f) && n <= f->n_bytes_left_in_tape_block) {
        long got = static_cast<long>(freadwrapper(dst, 1, static_cast<size_t>(n), f));
        f->n_bytes_left_in_tape_block -= static_cast<int32_t>(got);
        if (got < n) print_premature_end(f);
        return got;
    }
    return read_tape_data_bytes(f, dst, n);
}

// Whole bytes from a stream that stands inside byte_buffer: every output byte
// takes the rest of the current byte and the top bits of the next, so a block
// read and a shift give what eight single-bit reads would.
long read_unaligned_bytes(tqbitiobuf* f, unsigned char* dst, long n, long* partial_bits) {
    const int used = f->byte_buffer_pos;
    const int left = BITS_PER_BYTE - used;
    unsigned prev = f->byte_buffer;
    // The rest of the current byte is taken here: a trailer met on the way
    // must start with the next byte.
    f->byte_buffer_pos = BYTE_USED_UP;
    long got = f->reading_tape_data ? read_tape_data_bytes(f, dst, n)
                                    : static_cast<long>(freadwrapper(dst, 1, static_cast<size_t>(n), f));
    for (long i = 0; i < got; ++i) {
        unsigned cur = dst[i];
        dst[i] = static_cast<unsigned char>((prev << used) | (cur >> left));
        prev = cur;
    }
    f->byte_buffer = static_cast<unsigned char>(prev);
    if (got < n) {
        // The input ended: the rest of the current byte is all that came.
        dst[got] = static_cast<unsigned char>(prev << used);
        *partial_bits = left;
    } else {
        f->byte_buffer_pos = used;
    }
    return got;
}

// Writes the byte waiting in byte_buffer, as closing does: a complete byte
// or a partial one, even when all of its filled bits are zero, since readers
// take (bits + 7) / 8 bytes and would otherwise find the file a bit short.
int write_waiting_byte(tqbitiobuf* f) {
    bool waiting = f->byte_buffer_pos > 0;
    int status = 0;
    if (waiting && (f->realfile == nullptr || std::putc(f->byte_buffer, f->realfile) == EOF)) status = -1;
    f->byte_buffer = 0;
    f->byte_buffer_pos = 0;
    return status;
}

int putbit(tqbitiobuf* f, int bit) {
    if (f->byte_buffer_pos >= BYTE_USED_UP) {
        if (f->realfile == nullptr || std::putc(f->byte_buffer, f->realfile) == EOF) return -1;
        f->byte_buffer = 0;
        f->byte_buffer_pos = 0;
    }
    if (bit) f->byte_buffer |= static_cast<unsigned char>(0x80 >> f->byte_buffer_pos);
    ++f->byte_buffer_pos;
    return 0;
}

bool write_bytes(tqbitiobuf* f, const unsigned char* bytes, size_t n) {
    return n == 0 || (f->realfile != nullptr && std::fwrite(bytes, 1, n, f->realfile) == n);
}

// Whole bytes while byte_buffer_pos is 1-7: each source byte completes the
// waiting byte and leaves its low bits waiting, as eight putbit calls would.
long put_unaligned_bytes(tqbitiobuf* f, const unsigned char* src, long n) {
    const int filled = f->byte_buffer_pos;
    const int rest = BITS_PER_BYTE - filled;
    unsigned char out[4096];
    long done = 0;
    while (done < n) {
        long piece = std::min<long>(n - done, static_cast<long>(sizeof out));
        unsigned waiting = f->byte_buffer;
        for (long i = 0; i < piece; ++i) {
            unsigned b = src[done + i];
            out[i] = static_cast<unsigned char>(waiting | (b >> filled));
            waiting = (b << rest) & 0xFF;
        }
        if (!write_bytes(f, out, static_cast<size_t>(piece))) return done;
        f->byte_buffer = static_cast<unsigned char>(waiting);
        done += piece;
    }
    return done;
}

// Starts a file open for writing afresh at its first byte. Bytes of earlier
// contents beyond what is written now are cut off when this writing ends
// (cut_at_written_end), not here: truncating a file to nothing makes some
// file systems write it out at close, which costs a disk write per segment.
void write_rewind(tqbitiobuf* f) {
    f->byte_buffer = 0;
    f->byte_buffer_pos = 0;
    if (f->realfile == nullptr) return;
    std::fflush(f->realfile);
    fseeko(f->realfile, 0, SEEK_SET);
    std::clearerr(f->realfile);
}

// Ends a stretch of writing: the waiting byte goes out, and a host file that
// is longer than what was written since the last rewind is cut there, so that
// it never ends in bytes of its earlier contents. 0, or -1 with errno set.
int cut_at_written_end(tqbitiobuf* f) {
    if (f->realfile == nullptr) {
        errno = EBADF;
        return -1;
    }
    int status = write_waiting_byte(f);
    if (std::fflush(f->realfile) != 0 || std::ferror(f->realfile)) return -1;
    if (is_standard_input(f)) return status;
    const off_t end = ftello(f->realfile);
    struct stat st {};
    if (end < 0 || fstat(fileno(f->realfile), &st) != 0) return -1;
    if (S_ISREG(st.st_mode) && st.st_size > end && ftruncate(fileno(f->realfile), end) != 0) return -1;
    return status;
}

void reset_reading_state(tqbitiobuf* f) {
    f->input_file_pos = 0;
    f->n_given_back = 0;
    f->given_back_pos = 0;
    f->byte_buffer = 0;
    f->byte_buffer_pos = BYTE_USED_UP;
    f->n_bytes_left_in_tape_block = 0;
    f->n_pad_bytes_in_tape_block = 0;
    f->next_tape_block_number = 0;
    f->end_of_reel_reached = 0;
    f->tape_gap_held = 0;
    f->tape_mult_sw = 0;
    f->reading_tape_data = 0;
    f->container_state = CONTAINER_BETWEEN_RECORDS;
    f->container_bytes_left = 0;
    f->container_record_length = 0;
    f->container_record_start = 0;
}

// Closes the record if the tape check ends the run by unwinding (tests do).
struct OpenGuard {
    tqbitiobuf* f;
    ~OpenGuard() {
        if (f != nullptr) close_tqbit_file(f);
    }
};

// A dump on a pipe arrives in pieces of up to 64 KiB (the pipe's default
// size), and the writer is woken for every piece taken; the default buffer
// would take it 4 KiB at a time. A larger pipe lets the writer run ahead and
// a larger buffer takes more at a time, so that reading a pipe costs about
// what reading a file costs. The buffer stays with the stream, which is
// never closed. Nothing else reads the standard input before the dump: a
// control file named "-" has been read to its end.
void enlarge_pipe(int fd) {
#ifdef F_SETPIPE_SZ
    // Where the system allows it; the pipe works as well without.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        const int size = fcntl(fd, F_GETPIPE_SZ);
        if (size >= 0 && size < INPUT_PIPE_SIZE) (void)fcntl(fd, F_SETPIPE_SZ, INPUT_PIPE_SIZE);
    }
#else
    (void)fd;
#endif
}

void give_standard_input_a_large_buffer() {
    static char buffer[STDIN_BUFFER_SIZE];
    static bool given = false;
    if (given) return;
    given = true;
    std::setvbuf(stdin, buffer, _IOFBF, sizeof buffer);
    enlarge_pipe(STDIN_FILENO);
}

bool is_update_stream(const tqbitiobuf* f) {
    if (f->realfile == nullptr || is_standard_input(f)) return false;
    int flags = fcntl(fileno(f->realfile), F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

int setup_reading(tqbitiobuf* f);

// A change of direction on a stream open for both (the temporary files):
// the same host file is kept instead of being closed and opened again by
// name, and the record ends as a fresh open would leave it.
void change_direction_in_place(tqbitiobuf* f, const char* mode, bool to_write) {
    if (f->write && cut_at_written_end(f) != 0) report_path_error(f->path);
    std::fflush(f->realfile);
    fseeko(f->realfile, 0, SEEK_SET);
    std::clearerr(f->realfile);
    release_replay_buffer(f);
    tqbitiobuf kept = *f;
    *f = tqbitiobuf{};
    f->realfile = kept.realfile;
    f->stream_buffer = kept.stream_buffer;
    std::memcpy(f->path, kept.path, sizeof f->path);
    f->temp_file = mode_has(mode, 't') ? 1 : 0;
    if (to_write)
        f->write = 1;
    else
        setup_reading(f);
}

// The reading side of opening: byte-aligned, and for a file that is not
// temporary the replay buffer and the tape check. -1 when the buffer
// cannot be had (reported).
int setup_reading(tqbitiobuf* f) {
    f->byte_buffer_pos = BYTE_USED_UP;
    if (f->temp_file) return 0;
    f->saved_input_ptr = static_cast<unsigned char*>(std::malloc(SAVED_INPUT_SIZE));
    if (f->saved_input_ptr == nullptr) {
        std::fputs("Error opening file.  No room to ", stderr);
        std::fputs("allocate saved input buffer.\n", stderr);
        return -1;
    }
    read_tape_label(f);
    return 0;
}

size_t given_back_left(const tqbitiobuf* f) { return static_cast<size_t>(f->n_given_back - f->given_back_pos); }

// Up to n of the bytes given back.
size_t take_given_back(tqbitiobuf* f, unsigned char* out, size_t n) {
    const size_t k = std::min(n, given_back_left(f));
    std::memcpy(out, f->given_back + f->given_back_pos, k);
    f->given_back_pos += static_cast<int32_t>(k);
    if (given_back_left(f) == 0) f->n_given_back = f->given_back_pos = 0;
    return k;
}

}  // namespace

namespace {

// open_tqbit_stream, for a stream whose bytes ahead (or null) reads ahead.
tqbitiobuf* open_stream_read_ahead(std::FILE* stream, const char* name, const char* mode, ReadAhead* ahead) {
    const bool reading = mode_has(mode, 'r');
    const bool standard_input = stream == stdin;
    auto* f = new (std::nothrow) tqbitiobuf{};
    if (f == nullptr) {
        std::fputs("Error opening file.  No room to ", stderr);
        std::fputs("allocate tqbitfile structure.\n", stderr);
        stop_read_ahead(ahead);
        if (!standard_input) std::fclose(stream);
        return nullptr;
    }
    f->realfile = stream;
    f->read_ahead = ahead;
    std::snprintf(f->path, sizeof f->path, "%s", name);
    f->temp_file = mode_has(mode, 't') ? 1 : 0;
    if (ahead != nullptr) {
        // The stream's own buffer is never read.
    } else if (!standard_input) {
        f->stream_buffer = new (std::nothrow) char[STREAM_BUFFER_SIZE];
        if (f->stream_buffer != nullptr) std::setvbuf(stream, f->stream_buffer, _IOFBF, STREAM_BUFFER_SIZE);
    } else {
        give_standard_input_a_large_buffer();
    }
    if (!reading) {
        f->write = 1;
        return f;
    }
    OpenGuard guard{f};
    if (setup_reading(f) != 0) return nullptr;
    guard.f = nullptr;
    return f;
}

}  // namespace

tqbitiobuf* open_tqbit_stream(std::FILE* stream, const char* name, const char* mode) {
    return open_stream_read_ahead(stream, name, mode, nullptr);
}

tqbitiobuf* open_tqbit_memory(const unsigned char* bytes, size_t size, const char* name) {
    if (size == 0) return nullptr;
    std::FILE* stream = fmemopen(const_cast<unsigned char*>(bytes), size, "rb");
    if (stream == nullptr) return nullptr;
    auto* f = new (std::nothrow) tqbitiobuf{};
    if (f == nullptr) {
        std::fclose(stream);
        return nullptr;
    }
    // Read as a temporary file is: no replay buffer, no tape check.
    f->realfile = stream;
    std::snprintf(f->path, sizeof f->path, "%s", name);
    f->temp_file = 1;
    f->byte_buffer_pos = BYTE_USED_UP;
    return f;
}

namespace {

// An input is read as a stream: a regular file, a pipe or a socket (some
// shells make pipes of sockets). A directory or a device is refused like an
// input that cannot be opened.
bool is_stream_input(std::FILE* stream, const char* name) {
    struct stat st {};
    if (fstat(fileno(stream), &st) != 0) {
        report_path_error(name);
        return false;
    }
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
    std::fprintf(stderr, "%s: %s\n", printable_name(name).c_str(),
                 S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file or a pipe");
    return false;
}

// inspect: an input named by a user, whose kind is checked and whose
// compressed data is read decompressed; not a file the system reopens.
// The host stream of name in the directory dir_fd (AT_FDCWD: name is a path).
std::FILE* open_host_stream(int dir_fd, const char* name, bool reading) {
    if (dir_fd == AT_FDCWD) return std::fopen(name, reading ? "rb" : "wb");
    const int fd = openat(dir_fd, name, reading ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, reading ? "rb" : "wb");
    if (stream == nullptr) close(fd);
    return stream;
}

// name is opened in dir_fd; path names it in messages.
tqbitiobuf* open_named(int dir_fd, const char* name, const char* path, const char* mode, bool inspect) {
    if (name == nullptr) return nullptr;
    const bool reading = mode_has(mode, 'r');
    if (!reading && !mode_has(mode, 'w')) return nullptr;
    const bool standard_input = dir_fd == AT_FDCWD && std::strcmp(name, "-") == 0;
    std::FILE* stream = standard_input ? stdin : open_host_stream(dir_fd, name, reading);
    name = path;
    if (stream == nullptr) {
        report_path_error(name);
        return nullptr;
    }
    ReadAhead* ahead = nullptr;
    if (reading && inspect) {
        if (standard_input) give_standard_input_a_large_buffer();
        if (!is_stream_input(stream, name)) {
            if (!standard_input) std::fclose(stream);
            return nullptr;
        }
        enlarge_pipe(fileno(stream));
        // A dump is read once from its start to its end (a rewind within its
        // first bytes excepted): it is read ahead. The inputs read as
        // temporary files are sought in.
        const bool random_access = mode_has(mode, 't');
        stream = open_decompressed_input(stream, name, random_access, random_access ? nullptr : &ahead);
        if (stream == nullptr) return nullptr;
    }
    return open_stream_read_ahead(stream, name, mode, ahead);
}

}  // namespace

tqbitiobuf* open_tqbit_file(const char* name, const char* mode) { return open_named(AT_FDCWD, name, name, mode, true); }

tqbitiobuf* open_tqbit_file_at(int dir_fd, const char* name, const char* path, const char* mode) {
    return open_named(dir_fd, name, path, mode, true);
}

int close_tqbit_stream(tqbitiobuf* f) {
    int status = 0;
    if (f->write && f->realfile != nullptr && cut_at_written_end(f) != 0) status = -1;
    drop_read_ahead(f);
    // The stream of a decompressed standard input is closed; the standard input never.
    if (f->realfile != nullptr && f->realfile != stdin && std::fclose(f->realfile) != 0) status = -1;
    f->realfile = nullptr;
    release_replay_buffer(f);
    delete[] f->stream_buffer;
    f->stream_buffer = nullptr;
    return status;
}

void close_tqbit_file(tqbitiobuf* f) {
    if (f == nullptr) return;
    close_tqbit_stream(f);
    delete f;
}

void take_over_tqbit_file(tqbitiobuf* holder, tqbitiobuf* fresh) {
    *holder = *fresh;
    delete fresh;
}

int flush_tqbit_file(tqbitiobuf* f) {
    if (f->realfile == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (f->write) return cut_at_written_end(f);
    return std::fflush(f->realfile) != 0 || std::ferror(f->realfile) ? -1 : 0;
}

void rewind_tqbit_file(tqbitiobuf* f, const char* mode) {
    const bool to_read = mode_has(mode, 'r');
    const bool to_write = !to_read && mode_has(mode, 'w');
    if (!to_read && !to_write) return;
    if (to_write && f->write) {
        write_rewind(f);
        return;
    }
    if (to_read && !f->write) {
        read_rewind(f);
        return;
    }
    if (is_update_stream(f)) {
        change_direction_in_place(f, mode, to_write);
        return;
    }
    char path[TQBIT_PATH_SIZE];
    std::memcpy(path, f->path, sizeof path);
    close_tqbit_stream(f);
    tqbitiobuf* fresh = open_named(AT_FDCWD, path, path, mode, false);
    if (fresh == nullptr) {
        // open_tqbit_file has reported the host error; the record stays
        // closed, so that reads find the end and writes fail.
        *f = tqbitiobuf{};
        std::memcpy(f->path, path, sizeof path);
        f->write = to_write ? 1 : 0;
        f->byte_buffer_pos = to_write ? 0 : BYTE_USED_UP;
        return;
    }
    take_over_tqbit_file(f, fresh);
}

int read_rewind(tqbitiobuf* f) {
    int status = 0;
    if (f->saved_input_ptr != nullptr && f->input_file_pos <= LAST_SAVED_POS) {
        // A second rewind inside the replay region must not forget the bytes
        // already taken from the host stream beyond the current position.
        f->reading_buffer_to_pos = std::max(f->reading_buffer_to_pos, f->input_file_pos);
    } else {
        // Once the host stream itself goes back, nothing is replayed.
        f->reading_buffer_to_pos = 0;
        if (f->realfile == nullptr || !seek_host(f, f->reel_start)) {
            if (f->realfile != nullptr) report_path_error(f->path);
            std::fprintf(stderr, "Error rewinding %s.\n", f->path);
            status = -1;
        }
    }
    reset_reading_state(f);
    return status;
}

long get_tqbits(tqbitiobuf* f, long count, unsigned char* string) {
    if (count <= 0) return 0;
    const long whole = count / BITS_PER_BYTE;
    const int extra = static_cast<int>(count % BITS_PER_BYTE);
    if (whole > 0) {
        long partial_bits = 0;
        long got = f->byte_buffer_pos >= BYTE_USED_UP ? read_aligned_bytes(f, string, whole)
                                                      : read_unaligned_bytes(f, string, whole, &partial_bits);
        if (got < whole) return got * BITS_PER_BYTE + partial_bits;
    }
    if (extra > 0) {
        string[whole] = 0;
        for (int i = 0; i < extra; ++i) {
            int bit = get_bit(f);
            if (bit == -1) return whole * BITS_PER_BYTE + i;
            if (bit) string[whole] |= static_cast<unsigned char>(0x80 >> i);
        }
    }
    return count;
}

long put_tqbits(tqbitiobuf* f, long count, const unsigned char* string) {
    if (count <= 0) return 0;
    const long whole = count / BITS_PER_BYTE;
    const int extra = static_cast<int>(count % BITS_PER_BYTE);
    if (whole > 0) {
        long written = 0;
        if (f->byte_buffer_pos == 0) {
            written = write_bytes(f, string, static_cast<size_t>(whole)) ? whole : 0;
        } else if (f->byte_buffer_pos >= BYTE_USED_UP) {
            // The waiting byte goes out, the last new byte waits in its place.
            if (f->realfile != nullptr && std::putc(f->byte_buffer, f->realfile) != EOF &&
                write_bytes(f, string, static_cast<size_t>(whole - 1))) {
                f->byte_buffer = string[whole - 1];
                written = whole;
            }
        } else {
            written = put_unaligned_bytes(f, string, whole);
        }
        if (written < whole) return written * BITS_PER_BYTE;
    }
    for (int i = 0; i < extra; ++i) {
        if (putbit(f, string[whole] & (0x80 >> i)) != 0) return whole * BITS_PER_BYTE + i;
    }
    return count;
}

int skip_tqbits(tqbitiobuf* f, long n_bits) {
    if (n_bits < 0) return -1;
    while (f->byte_buffer_pos < BYTE_USED_UP && n_bits > 0) {
        ++f->byte_buffer_pos;
        --n_bits;
    }
    long whole = n_bits / BITS_PER_BYTE;
    int extra = static_cast<int>(n_bits % BITS_PER_BYTE);
    // The last byte goes through the one-bit path, so that the skip ends with
    // the byte consumed and an input that ends exactly there is noticed.
    if (extra == 0 && whole > 0) {
        --whole;
        extra = BITS_PER_BYTE;
    }
    if (f->reading_tape_data && tape_data_stopped(f) && whole > 0) return -1;
    while (f->reading_tape_data && whole > f->n_bytes_left_in_tape_block) {
        if (fseekwrapper(f, f->n_bytes_left_in_tape_block) != 0) {
            std::fprintf(stderr, "Error reading tape file %s.\n", f->path);
            return -1;
        }
        whole -= f->n_bytes_left_in_tape_block;
        f->n_bytes_left_in_tape_block = 0;
        finish_tape_block(f);
        if (tape_data_stopped(f)) return -1;
    }
    if (whole > 0) {
        if (fseekwrapper(f, whole) != 0 && !f->temp_file) {
            if (!f->quiet_at_end) std::fprintf(stderr, "Error performing seek on file %s.\n", f->path);
            return -1;
        }
        if (f->reading_tape_data) f->n_bytes_left_in_tape_block -= static_cast<int32_t>(whole);
    }
    for (int i = 0; i < extra; ++i) {
        if (get_bit(f) == -1) return -1;
    }
    return 0;
}

int tqbit_pos(tqbitiobuf* f, long pos) {
    if (f->write) {
        f->byte_buffer = 0;
        f->byte_buffer_pos = 0;
        if (f->realfile == nullptr) return -1;
        std::fflush(f->realfile);
        return std::fseek(f->realfile, 0, SEEK_SET) == 0 ? 0 : -1;
    }
    // A temporary file moves forward without going back to its start first.
    if (f->temp_file && f->saved_input_ptr == nullptr && !f->tape_mult_sw && !f->reading_tape_data && pos >= 0) {
        const long here = static_cast<long>(f->input_file_pos) * 8 - (BYTE_USED_UP - f->byte_buffer_pos);
        if (pos >= here) return skip_tqbits(f, pos - here);
    }
    read_rewind(f);
    return skip_tqbits(f, pos);
}

int eof_reached(tqbitiobuf* f) {
    if (tape_data_stopped(f)) return 1;
    // Bits of the block's last byte still waiting are data: the trailer
    // comes only after them.
    if (f->reading_tape_data && f->n_bytes_left_in_tape_block == 0 && f->byte_buffer_pos >= BYTE_USED_UP) {
        finish_tape_block(f);
        if (tape_data_stopped(f)) return 1;
    }
    if (given_back_left(f) > 0) return 0;
    if (f->tape_container) return container_has_data(f) ? 0 : 1;
    if (in_replay_region(f)) return 0;
    if (f->realfile == nullptr) return 1;
    if (!host_at_end(f)) return 0;
    if (host_failed(f)) report_host_error(f);
    return 1;
}

int get_tqstring(tqbitiobuf* f, char* string, int len) {
    if (len < 0) return -1;
    // Groups are read several at a time: every name of every preamble comes here.
    constexpr int CHUNK_GROUPS = 8;
    unsigned char chunk[NINE_BIT_GROUP_BYTES * CHUNK_GROUPS];
    int k = 0;
    const int n_groups = len / NINE_BIT_GROUP_CHARS;
    for (int g = 0; g < n_groups; g += CHUNK_GROUPS) {
        const int wanted = std::min(CHUNK_GROUPS, n_groups - g);
        const long got = get_tqbits(f, static_cast<long>(wanted) * NINE_BIT_GROUP_BITS, chunk);
        const int whole = static_cast<int>(std::max(got, 0L) / NINE_BIT_GROUP_BITS);
        text_of_groups(chunk, whole, reinterpret_cast<unsigned char*>(string + k));
        k += whole * NINE_BIT_GROUP_CHARS;
        if (whole < wanted) return -1;
    }
    for (int r = 0; r < len % NINE_BIT_GROUP_CHARS; ++r) {
        unsigned char c = 0;
        if (skip_tqbits(f, 1) != 0 || get_tqbits(f, BITS_PER_BYTE, &c) != BITS_PER_BYTE) return -1;
        string[k++] = static_cast<char>(c);
    }
    int last = -1;
    for (int i = 0; i < len; ++i) {
        if (string[i] == '\0')
            string[i] = '-';
        else if (string[i] != ' ')
            last = i;
    }
    string[last + 1] = '\0';
    return len;
}

int get_9_tqbit_integer(tqbitiobuf* f) {
    int value = 0;
    for (int i = 0; i < 9; ++i) {
        int bit = get_bit(f);
        if (bit == -1) return -1;
        value = (value << 1) | (bit != 0 ? 1 : 0);
    }
    return value;
}

long get_18_tqbit_integer(tqbitiobuf* f) {
    unsigned char b[3] = {};
    get_tqbits(f, 18, b);
    return (static_cast<long>(b[0]) << 10) | (b[1] << 2) | (b[2] >> 6);
}

long get_24_tqbit_integer(tqbitiobuf* f) {
    unsigned char b[3] = {};
    get_tqbits(f, 24, b);
    return (static_cast<long>(b[0]) << 16) | (b[1] << 8) | b[2];
}

unsigned get_36_tqbit_integer(tqbitiobuf* f, uint32_t value[2]) {
    unsigned char b[5] = {};
    get_tqbits(f, 36, b);
    value[0] = b[0] >> 4;
    value[1] = (static_cast<uint32_t>(b[0] & 0x0F) << 28) | (static_cast<uint32_t>(b[1]) << 20) |
               (static_cast<uint32_t>(b[2]) << 12) | (static_cast<uint32_t>(b[3]) << 4) | (b[4] >> 4);
    return value[0];
}

int getcwrapper(tqbitiobuf* f) {
    if (f->n_given_back > 0) {
        unsigned char c;
        take_given_back(f, &c, 1);
        return c;
    }
    return f->tape_container ? container_getc(f) : raw_getc(f);
}

size_t freadwrapper(void* destination, size_t size, size_t nitems, tqbitiobuf* f) {
    if (size == 0 || nitems == 0 || nitems > SIZE_MAX / size) return 0;
    auto* out = static_cast<unsigned char*>(destination);
    const size_t total = size * nitems;
    size_t done = f->n_given_back > 0 ? take_given_back(f, out, total) : 0;
    if (done < total)
        done += f->tape_container ? container_read(f, out + done, total - done) : raw_read(f, out + done, total - done);
    return done / size;
}

int fseekwrapper(tqbitiobuf* f, long n) {
    if (n > 0 && f->n_given_back > 0) {
        unsigned char ignored[TAPE_FRAMING_BYTES];
        n -= static_cast<long>(take_given_back(f, ignored, static_cast<size_t>(std::min<long>(n, TAPE_FRAMING_BYTES))));
    }
    return f->tape_container ? container_skip(f, n) : raw_skip(f, n);
}

int next_tape_byte(tqbitiobuf* f) {
    if (tape_data_stopped(f)) return -1;
    while (f->reading_tape_data && f->n_bytes_left_in_tape_block <= 0) {
        finish_tape_block(f);
        if (tape_data_stopped(f)) return -1;
    }
    int c = getcwrapper(f);
    if (c < 0) {
        report_tape_input_end(f);
        return -1;
    }
    if (f->reading_tape_data) --f->n_bytes_left_in_tape_block;
    return c;
}

int64_t tape_data_bit_pos(const tqbitiobuf* f) {
    const int64_t bytes = f->tape_data_bytes_passed + f->tape_block_data_bytes - f->n_bytes_left_in_tape_block;
    return bytes * BITS_PER_BYTE - (BYTE_USED_UP - f->byte_buffer_pos);
}

bool tape_gap_held(const tqbitiobuf* f) { return f->tape_gap_held != 0; }

int64_t tape_gap_bit_pos(const tqbitiobuf* f) { return f->tape_data_bytes_passed * BITS_PER_BYTE; }

void pass_tape_gap(tqbitiobuf* f) {
    f->tape_gap_held = 0;
}


int restart_input_here(tqbitiobuf* f) {
    const int64_t here = f->input_file_pos;
    if (in_replay_region(f)) {
        // Bytes already taken from the host stream beyond here stay pending.
        const int64_t pending = f->reading_buffer_to_pos - here;
        std::memmove(f->saved_input_ptr, f->saved_input_ptr + here, static_cast<size_t>(pending));
        f->reading_buffer_to_pos = pending;
    } else {
        f->reading_buffer_to_pos = 0;
    }
    f->reel_start += here;
    f->input_file_pos = 0;
    f->n_given_back = 0;
    f->given_back_pos = 0;
    f->tape_container = 0;
    f->container_state = CONTAINER_BETWEEN_RECORDS;
    f->container_bytes_left = 0;
    if (f->saved_input_ptr == nullptr) {
        f->saved_input_ptr = static_cast<unsigned char*>(std::malloc(SAVED_INPUT_SIZE));
        if (f->saved_input_ptr == nullptr) {
            std::fputs("Error opening file.  No room to ", stderr);
            std::fputs("allocate saved input buffer.\n", stderr);
            return -1;
        }
    }
    return 0;
}

void give_back_bytes(tqbitiobuf* f, const unsigned char* bytes, size_t n) {
    n = std::min(n, static_cast<size_t>(TAPE_FRAMING_BYTES));
    std::memcpy(f->given_back, bytes, n);
    f->n_given_back = static_cast<int32_t>(n);
    f->given_back_pos = 0;
}
