// Copying bits between bit files and host files, and converting 9-bit text
// to 8-bit text.
#include "copybits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "printname.h"

namespace {

constexpr long BIG_BUFFER_BITS = 36864;            // one block of 1024 words
constexpr size_t BIG_BUFFER_SIZE = BIG_BUFFER_BITS / 8;
constexpr long COPY_BITS_CHUNK = 8000;

constexpr long GROUPS_PER_READ = BIG_BUFFER_BITS / NINE_BIT_GROUP_BITS;

unsigned char big_buffer[BIG_BUFFER_SIZE];

// Input without tape framing is copied 32 blocks of 1024 words (144 KiB)
// at a time: more than a host stream's buffer holds, so that the bytes go
// from the input straight into this buffer and from it to the output
// without passing through the streams' buffers (147456 bytes are also a
// whole number of 4096-byte blocks).
constexpr long PLAIN_COPY_BITS = 32 * BIG_BUFFER_BITS;
unsigned char plain_copy_buffer[PLAIN_COPY_BITS / 8];

// The one copy kept in memory (copy_and_keep): 256 blocks of 1024 words,
// more than the 255 of the largest Multics segment.
constexpr size_t KEPT_COPY_SIZE = 256 * BIG_BUFFER_SIZE;
unsigned char kept_copy_bytes[KEPT_COPY_SIZE];

void report_write_failure(const char* name) {
    if (name != nullptr)
        report_path_error(name);
    else
        perror("");
}

// Closes a host output stream; a full disk may show only here.
int finish_output(std::FILE* outfile, bool write_failed, const char* name) {
    int saved_errno = errno;
    bool flush_failed = std::fflush(outfile) != 0 || std::ferror(outfile);
    if (flush_failed) saved_errno = errno;
    bool close_failed = std::fclose(outfile) != 0;
    if (close_failed && !flush_failed) saved_errno = errno;
    if (write_failed || flush_failed || close_failed) {
        errno = saved_errno;
        report_write_failure(name);
        return -1;
    }
    return 0;
}

int copy_8bit_to_stream(tqbitiobuf* contents_file, std::FILE* outfile, long bitcount, const char* name) {
    bool write_failed = false;
    unsigned char text[GROUPS_PER_READ * NINE_BIT_GROUP_CHARS];
    text_of_bit_file(contents_file, bitcount, big_buffer, text, GROUPS_PER_READ, missing_text::as_nul,
                     [&](const unsigned char* piece, size_t n) {
                         write_failed = std::fwrite(piece, 1, n, outfile) != n;
                         return !write_failed;
                     });
    return finish_output(outfile, write_failed, name);
}

// The bits straight into the kept bytes, a tape block or 32 blocks of 1024
// words at a time, as copy_to_empty_file reads them; 0, or -1 when the input
// ended first (what came is kept). *kept_bits: the bits that came.
int copy_into_memory(tqbitiobuf* infile, long n_bits, long* kept_bits) {
    const long total_bits = n_bits;
    size_t kept_bytes = 0;
    while (n_bits > 0) {
        long chunk = PLAIN_COPY_BITS;
        if (infile->reading_tape_data) {
            chunk = BIG_BUFFER_BITS;
            if (infile->n_bytes_left_in_tape_block > 0)
                chunk = std::min(chunk, static_cast<long>(infile->n_bytes_left_in_tape_block) * 8);
        }
        chunk = std::min(chunk, n_bits);
        const long got = get_tqbits(infile, chunk, kept_copy_bytes + kept_bytes);
        if (got < chunk) {
            *kept_bits = total_bits - n_bits + std::max(0L, got);
            return -1;
        }
        kept_bytes += static_cast<size_t>((chunk + 7) / 8);
        n_bits -= chunk;
    }
    *kept_bits = total_bits;
    return 0;
}

// copy_to_empty_file, the bytes kept in memory as well with keeps (then
// *kept_bits: the bits that came; -1 when outfile could not be written).
int copy_out(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits, bool keeps, long* kept_bits) {
    rewind_tqbit_file(outfile, "w");
    const long total_bits = n_bits;
    size_t kept_bytes = 0;
    int write_errno = 0;
    while (n_bits > 0) {
        long chunk = PLAIN_COPY_BITS;
        unsigned char* buffer = plain_copy_buffer;
        if (infile->reading_tape_data) {
            // Every read stays inside one tape block, so it is one block read.
            chunk = BIG_BUFFER_BITS;
            buffer = big_buffer;
            if (infile->n_bytes_left_in_tape_block > 0)
                chunk = std::min(chunk, static_cast<long>(infile->n_bytes_left_in_tape_block) * 8);
        }
        chunk = std::min(chunk, n_bits);
        if (keeps) buffer = kept_copy_bytes + kept_bytes;
        const long got = get_tqbits(infile, chunk, buffer);
        if (got < chunk) {
            // The input ended: what came is written and kept, for a reader
            // that keeps what a cut left (*kept_bits tells its bits).
            const long came = std::max(0L, got);
            const size_t n_came = static_cast<size_t>((came + 7) / 8);
            if (write_errno == 0 && n_came > 0 && outfile->realfile != nullptr)
                (void)!std::fwrite(buffer, 1, n_came, outfile->realfile);
            if (keeps) *kept_bits = total_bits - n_bits + came;
            return -1;
        }
        size_t n_bytes = static_cast<size_t>((chunk + 7) / 8);
        if (keeps) kept_bytes += n_bytes;
        // After a failed write the input is still read to the end of the
        // bits, so that it stays in step.
        if (write_errno == 0 &&
            (outfile->realfile == nullptr || std::fwrite(buffer, 1, n_bytes, outfile->realfile) != n_bytes))
            write_errno = outfile->realfile == nullptr ? EBADF : errno;
        n_bits -= chunk;
    }
    // A full disk or a file size limit may show only when the stream's
    // buffer is written out.
    if (write_errno == 0 && flush_tqbit_file(outfile) != 0) write_errno = errno;
    if (write_errno != 0) {
        errno = write_errno;
        report_write_failure(outfile->path);
        if (keeps) *kept_bits = -1;
        return -2;
    }
    if (keeps) *kept_bits = total_bits;
    return 0;
}

}  // namespace

int copy_to_empty_file(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits) {
    return copy_out(infile, outfile, n_bits, false, nullptr);
}

int copy_and_keep(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits, bool only_in_memory, KeptCopy* kept) {
    *kept = KeptCopy{};
    // Kept in memory: the chunks are read straight into the kept bytes, one
    // after the other (every chunk but the last is whole bytes).
    if (n_bits < 0 || static_cast<unsigned long>(n_bits) > KEPT_COPY_SIZE * 8)
        return copy_out(infile, outfile, n_bits, false, nullptr);
    long kept_bits = -1;
    // Only in memory: the file is left alone (it does not hold these contents).
    const int copied = only_in_memory ? copy_into_memory(infile, n_bits, &kept_bits)
                                      : copy_out(infile, outfile, n_bits, true, &kept_bits);
    if (kept_bits >= 0) *kept = KeptCopy{kept_copy_bytes, kept_bits};
    return copied;
}

long copy_bits(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits) {
    unsigned char buffer[COPY_BITS_CHUNK / 8];
    long copied = 0;
    while (copied < n_bits) {
        long chunk = std::min(COPY_BITS_CHUNK, n_bits - copied);
        long got = get_tqbits(infile, chunk, buffer);
        long put = got > 0 ? put_tqbits(outfile, got, buffer) : 0;
        copied += put;
        if (got < chunk || put < got) return copied;
    }
    return n_bits > 0 ? n_bits : 0;
}

int copy_8bit_to_file(tqbitiobuf* contents_file, std::FILE* outfile, long bitcount) {
    return copy_8bit_to_stream(contents_file, outfile, bitcount, nullptr);
}

void text_of_bit_file(tqbitiobuf* file, long bitcount, unsigned char* groups, unsigned char* text, long piece_groups,
                      missing_text missing, const std::function<bool(const unsigned char*, size_t)>& take) {
    rewind_tqbit_file(file, "rt");
    if (bitcount < 0) bitcount = 0;
    const long n_chars = bitcount / BITS_PER_CHAR;
    long n_groups = bitcount / NINE_BIT_GROUP_BITS;
    const long n_left_over = n_chars - n_groups * NINE_BIT_GROUP_CHARS;
    bool ended = false;
    while (n_groups > 0 && !ended) {
        const long asked = std::min(n_groups, piece_groups);
        const long got = get_tqbits(file, asked * NINE_BIT_GROUP_BITS, groups);
        const long complete = std::max(0L, got) / NINE_BIT_GROUP_BITS;
        ended = complete < asked;
        if (complete == 0) break;
        text_of_groups(groups, complete, text);
        if (!take(text, static_cast<size_t>(complete * NINE_BIT_GROUP_CHARS))) return;
        n_groups -= complete;
    }
    if (ended && missing == missing_text::stops) return;
    size_t n = 0;
    for (long i = 0; i < n_left_over; ++i) {
        unsigned char c = 0;
        skip_tqbits(file, 1);
        if (get_tqbits(file, 8, &c) < 8 && missing == missing_text::stops) break;
        text[n++] = c;
    }
    if (n > 0) take(text, n);
}
