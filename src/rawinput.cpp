// The raw bytes of a bit file's input: the host stream, or the thread that
// reads it ahead, and the replay buffer that keeps the first 10000 bytes so
// that a pipe can be read again from its start.
#include "rawinput.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "printname.h"
#include "readahead.h"

namespace {

constexpr int64_t LAST_SAVED_POS = SAVED_INPUT_SIZE - 1;
constexpr long SKIP_PIECE_SIZE = 512;       // forward skips read and discard this much at a time

// Keeps bytes taken from the host stream at their positions below 10000.
void save_bytes(tqbitiobuf* f, const unsigned char* bytes, size_t n) {
    if (f->saved_input_ptr == nullptr || f->input_file_pos > LAST_SAVED_POS) return;
    size_t room = static_cast<size_t>(SAVED_INPUT_SIZE - f->input_file_pos);
    std::memcpy(f->saved_input_ptr + f->input_file_pos, bytes, std::min(n, room));
}

// The host stream's bytes: taken from the reader when the dump is read
// ahead, else through realfile (which must be open).

// The next piece from the reader, the piece held having been taken whole.
bool next_ahead_piece(tqbitiobuf* f) {
    const unsigned char* bytes = nullptr;
    const size_t n = next_read_ahead(f->read_ahead, static_cast<size_t>(f->ahead_end - f->ahead_piece), 1, &bytes);
    f->ahead_piece = f->ahead_next = bytes;
    f->ahead_end = bytes + n;
    if (n == 0) f->ahead_error = read_ahead_error(f->read_ahead);
    return n > 0;
}

int host_getc(tqbitiobuf* f) {
    if (f->read_ahead == nullptr) {
        const int c = std::getc(f->realfile);
        return c == EOF ? -1 : c;
    }
    if (f->ahead_next == f->ahead_end && !next_ahead_piece(f)) return -1;
    return *f->ahead_next++;
}

// As fread: fewer than n bytes only at the end of the input or a read error.
size_t host_read(tqbitiobuf* f, unsigned char* out, size_t n) {
    if (f->read_ahead == nullptr) return std::fread(out, 1, n, f->realfile);
    size_t done = 0;
    while (done < n && (f->ahead_next < f->ahead_end || next_ahead_piece(f))) {
        const size_t k = std::min(n - done, static_cast<size_t>(f->ahead_end - f->ahead_next));
        std::memcpy(out + done, f->ahead_next, k);
        f->ahead_next += k;
        done += k;
    }
    return done;
}

}  // namespace

bool in_replay_region(const tqbitiobuf* f) {
    return f->saved_input_ptr != nullptr && f->input_file_pos < f->reading_buffer_to_pos;
}

void release_replay_buffer(tqbitiobuf* f) {
    std::free(f->saved_input_ptr);
    f->saved_input_ptr = nullptr;
    f->reading_buffer_to_pos = 0;
}

// Whether no byte follows, without taking one.
bool host_at_end(tqbitiobuf* f) {
    if (f->read_ahead != nullptr) return f->ahead_next == f->ahead_end && !next_ahead_piece(f);
    const int c = std::getc(f->realfile);
    if (c == EOF) return true;
    std::ungetc(c, f->realfile);
    return false;
}

bool host_failed(const tqbitiobuf* f) {
    return f->ahead_error != 0 || (f->realfile != nullptr && std::ferror(f->realfile));
}

void report_host_error(const tqbitiobuf* f) {
    if (f->ahead_error != 0) errno = f->ahead_error;
    report_path_error(f->path);
    std::fprintf(stderr, "Error reading %s.\n", f->path);
}

void drop_read_ahead(tqbitiobuf* f) {
    stop_read_ahead(f->read_ahead);
    f->read_ahead = nullptr;
    f->ahead_piece = f->ahead_next = f->ahead_end = nullptr;
    f->ahead_error = 0;
}

// Moves the host stream to offset; false with errno set when it cannot go
// there (a pipe). A reader ahead is stopped first and started again there.
bool seek_host(tqbitiobuf* f, int64_t offset) {
    if (f->read_ahead == nullptr) return fseeko(f->realfile, static_cast<off_t>(offset), SEEK_SET) == 0;
    const int fd = fileno(f->realfile);
    if (lseek(fd, 0, SEEK_CUR) < 0) return false;  // what was read ahead stays
    drop_read_ahead(f);
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    f->read_ahead = start_read_ahead(fd);
    return true;
}

int64_t input_offset(const tqbitiobuf* f) { return f->reel_start + f->input_file_pos; }

// The raw bytes of the input: the replay region first, then the host stream,
// every byte kept in the replay buffer at its position below 10000.

int raw_getc(tqbitiobuf* f) {
    if (in_replay_region(f)) return f->saved_input_ptr[f->input_file_pos++];
    if (f->realfile == nullptr) return -1;
    int c = host_getc(f);
    if (c < 0) return -1;
    unsigned char byte = static_cast<unsigned char>(c);
    save_bytes(f, &byte, 1);
    ++f->input_file_pos;
    return c;
}

size_t raw_read(tqbitiobuf* f, unsigned char* out, size_t total) {
    size_t done = 0;
    if (in_replay_region(f)) {
        done = std::min(total, static_cast<size_t>(f->reading_buffer_to_pos - f->input_file_pos));
        std::memcpy(out, f->saved_input_ptr + f->input_file_pos, done);
        f->input_file_pos += static_cast<int64_t>(done);
    }
    if (done < total) {
        const size_t want = total - done;
        // A block that would end beyond the buffer gives it up for good.
        if (f->saved_input_ptr != nullptr &&
            f->input_file_pos + static_cast<int64_t>(want) > LAST_SAVED_POS)
            release_replay_buffer(f);
        size_t got = f->realfile != nullptr ? host_read(f, out + done, want) : 0;
        save_bytes(f, out + done, got);
        f->input_file_pos += static_cast<int64_t>(got);
        done += got;
    }
    return done;
}

int raw_skip(tqbitiobuf* f, long n) {
    if (n < 0) return -1;
    if (in_replay_region(f)) {
        long replayed = static_cast<long>(std::min<int64_t>(n, f->reading_buffer_to_pos - f->input_file_pos));
        f->input_file_pos += replayed;
        n -= replayed;
    }
    if (n == 0) return 0;
    if (f->realfile == nullptr) return -1;
    if (f->temp_file && f->saved_input_ptr == nullptr && n > static_cast<long>(STREAM_BUFFER_SIZE)) {
        // Temporary files are regular files of the system's own: a long skip
        // is a real seek. Short ones read from the stream's buffer instead,
        // as every seek costs a system call.
        if (fseeko(f->realfile, static_cast<off_t>(n), SEEK_CUR) != 0) return -1;
        f->input_file_pos += n;
        return 0;
    }
    unsigned char piece[SKIP_PIECE_SIZE];
    while (n > 0) {
        size_t want = static_cast<size_t>(std::min(n, SKIP_PIECE_SIZE));
        size_t got = host_read(f, piece, want);
        save_bytes(f, piece, got);
        f->input_file_pos += static_cast<int64_t>(got);
        if (got < want) return -1;
        n -= static_cast<long>(got);
    }
    return 0;
}
