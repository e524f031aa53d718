// Compressed input, read through the libraries of the formats this build
// found (TQ_HAVE_ZLIB, TQ_HAVE_LZMA, TQ_HAVE_BZIP2, TQ_HAVE_ZSTD). The
// decompressed bytes are a stdio stream of their own (fopencookie), so that
// every layer above reads them as it reads a file.
//
// Members written one after another (cat a.gz b.gz) are one stream of bytes,
// as the formats' own commands read them; anything else after a member is
// passed over with a message.
//
// A decoder's memory is bounded: a member whose window or dictionary needs
// more than the limit is refused before the decoder takes it.

#include "decompress.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#ifdef TQ_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef TQ_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef TQ_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef TQ_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

#include "fatalsignals.h"
#include "helperthread.h"
#include "printname.h"
#include "readahead.h"
#include "runstatus.h"
#include "tempdir.h"
#include "tqrargs.h"

namespace {

constexpr size_t MAGIC_BYTES = 6;          // the longest signature (xz)
constexpr size_t INPUT_BUFFER_SIZE = 64 * 1024;
constexpr size_t COPY_BUFFER_SIZE = 64 * 1024;
#ifdef TQ_HAVE_ZSTD
constexpr size_t ZSTD_FRAME_HEADER_MAX = 18;
#endif

uint64_t decoder_memory_limit = DEFAULT_DECODER_MEMORY_LIMIT;

constexpr uint64_t KIB = 1024;

// A size as -M takes it, rounded up to the unit: "128M", "1G", "1537M".
std::string memory_size_text(uint64_t bytes) {
    static const struct {
        uint64_t unit;
        char letter;
    } units[] = {{KIB * KIB * KIB, 'G'}, {KIB * KIB, 'M'}, {KIB, 'K'}};
    for (const auto& u : units) {
        // The largest unit that divides it, else megabytes rounded up.
        if (bytes >= u.unit && (bytes % u.unit == 0 || u.letter == 'M'))
            return std::to_string((bytes + u.unit - 1) / u.unit) + u.letter;
    }
    return std::to_string(bytes);
}

bool starts_with(const unsigned char* data, size_t n, const unsigned char* magic, size_t m) {
    return n >= m && std::memcmp(data, magic, m) == 0;
}

// The state of one format's decoder for the current member.
struct Codec {
#ifdef TQ_HAVE_ZLIB
    z_stream z{};
#endif
#ifdef TQ_HAVE_LZMA
    lzma_stream x = LZMA_STREAM_INIT;
#endif
#ifdef TQ_HAVE_BZIP2
    bz_stream b{};
#endif
#ifdef TQ_HAVE_ZSTD
    ZSTD_DStream* zs = nullptr;
#endif
    bool started = false;
};

enum class Step { more, member_end, damaged, refused };

struct Source {
    std::FILE* stream = nullptr;              // read through its descriptor, never its buffer
    int fd = -1;
    bool owned = false;                       // closed with the decoder
    bool seekable = false;                    // a file: decompressing again from its start works
    off_t start = 0;                          // where the input began in it
    Compression kind = Compression::none;
    char path[200] = {};
    // The first bytes, taken to recognise the format, come first.
    unsigned char head[MAGIC_BYTES] = {};
    size_t n_head = 0;
    size_t head_pos = 0;
    // Compressed bytes waiting for the decoder.
    unsigned char* in = nullptr;
    size_t in_pos = 0;
    size_t in_len = 0;
    bool input_ended = false;
    bool output_ended = false;
    bool reported = false;                    // a message is given once, not again after a rewind
    bool failed = false;                      // the bytes ended at damage, a cut or a refusal
    bool refused = false;                     // a member needed more memory than the limit
    uint64_t memory_needed = 0;               // by the member refused
    bool member_checked = false;              // the current member's window was weighed
    bool one_thread = false;                  // one segment (a tool's input): no decoder threads
    char reason[80] = {};                     // the decoder's words for the damage, or empty
    // The first decompressed byte, taken at open to see whether the first
    // member is refused; given out first.
    unsigned char primed = 0;
    bool has_primed = false;
    // The input read ahead on a thread (or null: read here), and the piece of
    // it being taken.
    ReadAhead* ahead = nullptr;
    const unsigned char* piece = nullptr;
    size_t piece_length = 0;
    size_t piece_taken = 0;
    int64_t position = 0;                     // decompressed bytes given out
    Codec codec;
    Source* next_open = nullptr;
};

// The decoders whose streams are open. A stream left open until the process
// exits (the dump) is so still known to be in use.
Source* open_sources = nullptr;

void forget_source(Source* s) {
    for (Source** p = &open_sources; *p != nullptr; p = &(*p)->next_open) {
        if (*p == s) {
            *p = s->next_open;
            return;
        }
    }
}

void report_once(Source* s, const char* format) {
    if (s->reported) return;
    s->reported = true;
    std::fprintf(stderr, format, compression_name(s->kind), s->path);
}

// The bytes end here short of the input's end: the run did not get it all.
void report_failure(Source* s, Step step) {
    s->failed = true;
    s->refused = s->refused || step == Step::refused;
    s->output_ended = true;
    note_incomplete();
    if (s->reported) return;
    s->reported = true;
    const char* name = compression_name(s->kind);
    if (step == Step::refused) {
        const std::string limit = memory_size_text(decoder_memory_limit);
        const std::string needed = memory_size_text(s->memory_needed);
        std::fprintf(stderr,
                     "The %s data in %s needs %s of memory to be decompressed, more than the %s allowed "
                     "(-M %s allows it).\n",
                     name, s->path, needed.c_str(), limit.c_str(), needed.c_str());
    } else if (step == Step::damaged && s->reason[0] != '\0') {
        std::fprintf(stderr, "Damaged %s data in %s (%s); the rest of it is not read.\n", name, s->path, s->reason);
    } else if (step == Step::damaged) {
        std::fprintf(stderr, "Damaged %s data in %s; the rest of it is not read.\n", name, s->path);
    } else {
        std::fprintf(stderr, "The %s data in %s is cut short.\n", name, s->path);
    }
}

void set_reason(Source* s, const char* reason) {
    std::snprintf(s->reason, sizeof s->reason, "%s", reason != nullptr ? reason : "");
    // Within the sentence: "incorrect data check", not "Incorrect ...".
    if (s->reason[0] >= 'A' && s->reason[0] <= 'Z' && s->reason[1] >= 'a' && s->reason[1] <= 'z')
        s->reason[0] = static_cast<char>(s->reason[0] - 'A' + 'a');
}

// One read of the input's descriptor: what a pipe has now, at least a byte
// unless the input has ended. 0 at the end (or on a read error).
size_t read_some(Source* s, unsigned char* out, size_t n) {
    if (s->ahead != nullptr) {
        if (s->piece_taken == s->piece_length) {
            s->piece_length = next_read_ahead(s->ahead, s->piece_length, 1, &s->piece);
            s->piece_taken = 0;
            if (s->piece_length == 0) {
                if (const int error = read_ahead_error(s->ahead)) {
                    errno = error;
                    std::perror(s->path);
                }
                return 0;
            }
        }
        const size_t got = std::min(n, s->piece_length - s->piece_taken);
        std::memcpy(out, s->piece + s->piece_taken, got);
        s->piece_taken += got;
        return got;
    }
    for (;;) {
        const ssize_t got = read(s->fd, out, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) {
            std::perror(s->path);
            return 0;
        }
    }
}

// Makes at least want compressed bytes wait (fewer when the input ends),
// reading no more often than that needs.
void fill_input(Source* s, size_t want) {
    if (s->in_len - s->in_pos >= want) return;
    std::memmove(s->in, s->in + s->in_pos, s->in_len - s->in_pos);
    s->in_len -= s->in_pos;
    s->in_pos = 0;
    while (s->in_len < want && !s->input_ended) {
        size_t got = 0;
        if (s->head_pos < s->n_head) {
            got = std::min(s->n_head - s->head_pos, INPUT_BUFFER_SIZE - s->in_len);
            std::memcpy(s->in + s->in_len, s->head + s->head_pos, got);
            s->head_pos += got;
        } else {
            got = read_some(s, s->in + s->in_len, INPUT_BUFFER_SIZE - s->in_len);
            if (got == 0) s->input_ended = true;
        }
        s->in_len += got;
    }
}

size_t waiting(const Source* s) { return s->in_len - s->in_pos; }

#ifdef TQ_HAVE_ZSTD
// The library's own bound on a frame's window, the power of two at or above
// the limit, so that it refuses no window that the limit allows.
int zstd_window_log_max() {
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (uint64_t{1} << log) < decoder_memory_limit) ++log;
    return log;
}

// The window that a zstd frame header at data (n bytes) asks for, or 0 when
// the header is not all there or not valid. A frame in one segment has its
// content size as its window.
uint64_t zstd_frame_window(const unsigned char* data, size_t n) {
    // A header with its reserved bit set is damage, for the decoder to report.
    if (n < 6 || (data[4] & 0x08) != 0) return 0;
    const unsigned descriptor = data[4];
    const unsigned size_flag = descriptor >> 6;
    const bool single_segment = (descriptor >> 5) & 1;
    static const size_t dictionary_id_bytes[] = {0, 1, 2, 4};
    size_t pos = 5;
    if (!single_segment) {
        const unsigned exponent = data[5] >> 3, mantissa = data[5] & 7;
        const uint64_t base = uint64_t{1} << (10 + exponent);
        return base + base / 8 * mantissa;
    }
    pos += dictionary_id_bytes[descriptor & 3];
    static const size_t size_bytes[] = {1, 2, 4, 8};
    const size_t length = size_bytes[size_flag];
    if (n < pos + length) return 0;
    uint64_t size = 0;
    for (size_t i = length; i-- > 0;) size = size << 8 | data[pos + i];
    return length == 2 ? size + 256 : size;
}
#endif

#ifdef TQ_HAVE_LZMA
// What the first block of the xz stream at data (n bytes) needs to be
// decoded, when its header is all there, valid and tells the block's sizes
// (as xz -T writes every block's): the blocks can then be decoded on
// threads. 0 otherwise.
uint64_t xz_first_block_memory(const unsigned char* data, size_t n) {
    constexpr size_t STREAM_HEADER_BYTES = 12;
    lzma_stream_flags flags{};
    if (n <= STREAM_HEADER_BYTES || lzma_stream_header_decode(&flags, data) != LZMA_OK) return 0;
    const unsigned char* header = data + STREAM_HEADER_BYTES;
    if (header[0] == 0) return 0;  // the index: no block
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(header[0]);
    if (n < STREAM_HEADER_BYTES + block.header_size || lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
        return 0;
    uint64_t needed = 0;
    if (block.compressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != LZMA_VLI_UNKNOWN)
        needed = std::max<uint64_t>(lzma_raw_decoder_memusage(filters), 1);
    for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) free(filters[i].options);
    return needed;
}

// An xz stream whose blocks tell their sizes is decoded on as many threads
// as the processors this run may use and three quarters of the memory limit
// leave room for (liblzma's own count leaves out some of its buffers: with
// the whole limit the process took 175 MiB under the default 128M, with three
// quarters 122-135 MiB), each block's bytes given out in order; a block that
// needs more is decoded alone, up to the whole limit. liblzma starts its
// threads with every signal blocked.
bool start_threaded_xz_decoder(lzma_stream* x, unsigned threads) {
    lzma_mt options{};
    options.threads = threads;
    options.memlimit_stop = std::max<uint64_t>(decoder_memory_limit, 1);
    options.memlimit_threading = std::max<uint64_t>(options.memlimit_stop / 4 * 3, 1);
    return lzma_stream_decoder_mt(x, &options) == LZMA_OK;
}
#endif

// Weighs the current member's window before the decoder allocates it (the
// single-threaded xz decoder does so itself): Step::refused when it needs
// more than the limit. An xz stream in blocks is handed to the threaded
// decoder here.
Step check_member(Source* s) {
    s->member_checked = true;
#ifdef TQ_HAVE_ZSTD
    if (s->kind == Compression::zstd) {
        fill_input(s, ZSTD_FRAME_HEADER_MAX);
        const uint64_t window = zstd_frame_window(s->in + s->in_pos, waiting(s));
        if (window > decoder_memory_limit) {
            s->memory_needed = window;
            return Step::refused;
        }
    }
#endif
#ifdef TQ_HAVE_LZMA
    // The first block is weighed here, so that a refusal names what it
    // needs whichever decoder takes the stream.
    constexpr unsigned MOST_XZ_THREADS = 16;
    constexpr size_t LARGEST_XZ_HEADERS = 12 + 1024;
    const unsigned threads = s->one_thread ? 1 : std::min(usable_processors(), MOST_XZ_THREADS);
    if (s->kind == Compression::xz && threads > 1) {
        fill_input(s, LARGEST_XZ_HEADERS);
        const uint64_t needed = xz_first_block_memory(s->in + s->in_pos, waiting(s));
        if (needed > decoder_memory_limit) {
            s->memory_needed = needed;
            return Step::refused;
        }
        if (needed > 0) {
            lzma_end(&s->codec.x);
            s->codec.x = LZMA_STREAM_INIT;
            if (!start_threaded_xz_decoder(&s->codec.x, threads)) {
                s->codec.x = LZMA_STREAM_INIT;
                s->codec.started = lzma_stream_decoder(&s->codec.x, decoder_memory_limit, 0) == LZMA_OK;
            }
        }
    }
#endif
    (void)s;
    return Step::more;
}

void end_codec(Source* s) {
    Codec& c = s->codec;
    if (!c.started) return;
    c.started = false;
    switch (s->kind) {
#ifdef TQ_HAVE_ZLIB
    case Compression::gzip: inflateEnd(&c.z); break;
#endif
#ifdef TQ_HAVE_LZMA
    case Compression::xz: lzma_end(&c.x); break;
#endif
#ifdef TQ_HAVE_BZIP2
    case Compression::bzip2: BZ2_bzDecompressEnd(&c.b); break;
#endif
#ifdef TQ_HAVE_ZSTD
    case Compression::zstd: ZSTD_freeDStream(c.zs); c.zs = nullptr; break;
#endif
    default: break;
    }
}

bool start_codec(Source* s) {
    Codec& c = s->codec;
    end_codec(s);
    bool ok = false;
    switch (s->kind) {
#ifdef TQ_HAVE_ZLIB
    case Compression::gzip:
        c.z = z_stream{};
        ok = inflateInit2(&c.z, 15 + 16) == Z_OK;  // gzip wrapper only
        break;
#endif
#ifdef TQ_HAVE_LZMA
    case Compression::xz:
        c.x = LZMA_STREAM_INIT;
        ok = lzma_stream_decoder(&c.x, std::max<uint64_t>(decoder_memory_limit, 1), 0) == LZMA_OK;
        break;
#endif
#ifdef TQ_HAVE_BZIP2
    case Compression::bzip2:
        c.b = bz_stream{};
        ok = BZ2_bzDecompressInit(&c.b, 0, 0) == BZ_OK;
        break;
#endif
#ifdef TQ_HAVE_ZSTD
    case Compression::zstd:
        c.zs = ZSTD_createDStream();
        ok = c.zs != nullptr && !ZSTD_isError(ZSTD_initDStream(c.zs)) &&
             !ZSTD_isError(ZSTD_DCtx_setParameter(c.zs, ZSTD_d_windowLogMax, zstd_window_log_max()));
        break;
#endif
    default: break;
    }
    c.started = ok;
    s->member_checked = false;
    return ok;
}

#ifdef TQ_HAVE_LZMA
const char* xz_reason(lzma_ret rc) {
    switch (rc) {
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported type of integrity check";
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    default: return nullptr;
    }
}
#endif

// One decoding step over the waiting input into out; *produced bytes came.
Step decode(Source* s, unsigned char* out, size_t n, size_t* produced) {
    Codec& c = s->codec;
    unsigned char* in = s->in + s->in_pos;
    const size_t avail = waiting(s);
    size_t used = 0;
    Step step = Step::more;
    *produced = 0;
    switch (s->kind) {
#ifdef TQ_HAVE_ZLIB
    case Compression::gzip: {
        c.z.next_in = in;
        c.z.avail_in = static_cast<uInt>(std::min<size_t>(avail, UINT32_MAX));
        c.z.next_out = out;
        c.z.avail_out = static_cast<uInt>(std::min<size_t>(n, UINT32_MAX));
        const uInt in_before = c.z.avail_in, out_before = c.z.avail_out;
        const int rc = inflate(&c.z, Z_NO_FLUSH);
        used = in_before - c.z.avail_in;
        *produced = out_before - c.z.avail_out;
        if (rc == Z_STREAM_END) {
            step = Step::member_end;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            step = Step::damaged;
            // The trailer's check is read at the member's end: "incorrect data check".
            const char* reason = c.z.msg;
            if (reason == nullptr && rc == Z_NEED_DICT) reason = "a preset dictionary is needed";
            set_reason(s, reason);
        }
        break;
    }
#endif
#ifdef TQ_HAVE_LZMA
    case Compression::xz: {
        c.x.next_in = in;
        c.x.avail_in = avail;
        c.x.next_out = out;
        c.x.avail_out = n;
        const lzma_ret rc = lzma_code(&c.x, LZMA_RUN);
        used = avail - c.x.avail_in;
        *produced = n - c.x.avail_out;
        if (rc == LZMA_STREAM_END) {
            step = Step::member_end;
        } else if (rc == LZMA_MEMLIMIT_ERROR) {
            step = Step::refused;
            // The threaded decoder counts only what it holds, not the block
            // it refused: the figure is then at least the limit's next byte.
            s->memory_needed = std::max(lzma_memusage(&c.x), decoder_memory_limit + 1);
        } else if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) {
            step = Step::damaged;
            set_reason(s, xz_reason(rc));
        }
        break;
    }
#endif
#ifdef TQ_HAVE_BZIP2
    case Compression::bzip2: {
        c.b.next_in = reinterpret_cast<char*>(in);
        c.b.avail_in = static_cast<unsigned>(std::min<size_t>(avail, UINT32_MAX));
        c.b.next_out = reinterpret_cast<char*>(out);
        c.b.avail_out = static_cast<unsigned>(std::min<size_t>(n, UINT32_MAX));
        const unsigned in_before = c.b.avail_in, out_before = c.b.avail_out;
        const int rc = BZ2_bzDecompress(&c.b);
        used = in_before - c.b.avail_in;
        *produced = out_before - c.b.avail_out;
        if (rc == BZ_STREAM_END) {
            step = Step::member_end;
        } else if (rc != BZ_OK) {
            step = Step::damaged;
            // Each block's check is read at the block's end.
            set_reason(s, rc == BZ_DATA_ERROR ? "data integrity error"
                          : rc == BZ_DATA_ERROR_MAGIC ? "bad magic number"
                          : rc == BZ_MEM_ERROR ? "out of memory" : nullptr);
        }
        break;
    }
#endif
#ifdef TQ_HAVE_ZSTD
    case Compression::zstd: {
        ZSTD_inBuffer ib{in, avail, 0};
        ZSTD_outBuffer ob{out, n, 0};
        const size_t rc = ZSTD_decompressStream(c.zs, &ob, &ib);
        used = ib.pos;
        *produced = ob.pos;
        if (ZSTD_isError(rc) && ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
            step = Step::refused;
            s->memory_needed = std::max(zstd_frame_window(in, avail), decoder_memory_limit + 1);
        } else if (ZSTD_isError(rc)) {
            step = Step::damaged;
            set_reason(s, ZSTD_getErrorName(rc));
        } else if (rc == 0) {
            step = Step::member_end;
        }
        break;
    }
#endif
    default:
        step = Step::damaged;
        break;
    }
    s->in_pos += used;
    return step;
}

// After a member: the next one if its signature follows, else the end of the
// bytes (with a message when something else follows).
void next_member(Source* s) {
    fill_input(s, MAGIC_BYTES);
    if (waiting(s) == 0) {
        s->output_ended = true;
        return;
    }
    if (compression_of(s->in + s->in_pos, waiting(s)) == s->kind && start_codec(s)) return;
    report_once(s, "Data after the %s data in %s was ignored.\n");
    s->output_ended = true;
}

// Decompressed bytes into out; 0 at their end.
size_t read_decompressed(Source* s, unsigned char* out, size_t n) {
    size_t done = 0;
    bool stalled = false;
    if (s->has_primed && n > 0) {
        s->has_primed = false;
        out[0] = s->primed;
        s->position += 1;
        return 1;
    }
    while (done < n && !s->output_ended) {
        // What has come is given at once rather than waiting on a pipe for more.
        const bool would_read = waiting(s) == 0 && s->head_pos == s->n_head;
        if (done > 0 && would_read) break;
        if (s->kind == Compression::none) {
            // Uncompressed bytes from a pipe: the head, then the input itself.
            size_t got = 0;
            if (!would_read) {
                fill_input(s, 1);
                got = std::min(n - done, waiting(s));
                std::memcpy(out + done, s->in + s->in_pos, got);
                s->in_pos += got;
            } else {
                got = read_some(s, out + done, n - done);
            }
            if (got == 0) s->output_ended = true;
            done += got;
            continue;
        }
        // A decoder that took nothing and gave nothing is given more input.
        if (waiting(s) == 0 || stalled) fill_input(s, std::min(INPUT_BUFFER_SIZE, waiting(s) + 1));
        if (!s->member_checked && check_member(s) == Step::refused) {
            report_failure(s, Step::refused);
            break;
        }
        const size_t before = s->in_pos;
        const size_t had = waiting(s);
        size_t produced = 0;
        const Step step = decode(s, out + done, n - done, &produced);
        done += produced;
        const bool no_progress = step == Step::more && produced == 0 && s->in_pos == before;
        if (step == Step::damaged || step == Step::refused) {
            report_failure(s, step);
        } else if (step == Step::member_end) {
            next_member(s);
        } else if (no_progress && (had == 0 || (stalled && (s->input_ended || had == INPUT_BUFFER_SIZE)))) {
            report_failure(s, Step::more);
        }
        stalled = no_progress;
    }
    s->position += static_cast<int64_t>(done);
    return done;
}

ssize_t cookie_read(void* cookie, char* buffer, size_t size) {
    return static_cast<ssize_t>(read_decompressed(static_cast<Source*>(cookie), reinterpret_cast<unsigned char*>(buffer), size));
}

void stop_reading_ahead(Source* s) {
    stop_read_ahead(s->ahead);
    s->ahead = nullptr;
    s->piece = nullptr;
    s->piece_length = s->piece_taken = 0;
}

// Back to the first decompressed byte: the input from its start again.
bool restart(Source* s) {
    if (!s->seekable) return false;
    // The reader moves the descriptor's offset: it stops before the seek.
    const bool reading_ahead = s->ahead != nullptr;
    stop_reading_ahead(s);
    if (lseek(s->fd, s->start, SEEK_SET) < 0) return false;
    if (reading_ahead) s->ahead = start_read_ahead(s->fd);
    s->head_pos = s->n_head = 0;
    s->in_pos = s->in_len = 0;
    s->input_ended = s->output_ended = false;
    s->has_primed = false;
    s->position = 0;
    return s->kind == Compression::none || start_codec(s);
}

bool skip_decompressed(Source* s, int64_t n) {
    unsigned char discard[COPY_BUFFER_SIZE];
    while (n > 0) {
        const size_t got = read_decompressed(s, discard, static_cast<size_t>(std::min<int64_t>(n, sizeof discard)));
        if (got == 0) return false;
        n -= static_cast<int64_t>(got);
    }
    return true;
}

// Going forward reads on; going back decompresses again from the start, which
// a pipe cannot do.
int cookie_seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<Source*>(cookie);
    int64_t target = *offset;
    if (whence == SEEK_CUR) target += s->position;
    if (whence == SEEK_END) {
        skip_decompressed(s, INT64_MAX);
        target += s->position;
    }
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    if (target < s->position && !restart(s)) {
        errno = ESPIPE;
        return -1;
    }
    // Beyond the end the position is the end, as a short read leaves it.
    if (target > s->position) skip_decompressed(s, target - s->position);
    *offset = s->position;
    return 0;
}

int cookie_close(void* cookie) {
    auto* s = static_cast<Source*>(cookie);
    forget_source(s);
    end_codec(s);
    stop_reading_ahead(s);
    int status = 0;
    if (s->owned && std::fclose(s->stream) != 0) status = -1;
    delete[] s->in;
    delete s;
    return status;
}

std::FILE* decompressed_stream(Source* s) {
    cookie_io_functions_t functions{cookie_read, nullptr, cookie_seek, cookie_close};
    std::FILE* stream = fopencookie(s, "rb", functions);
    if (stream == nullptr) {
        cookie_close(s);
        return nullptr;
    }
    s->next_open = open_sources;
    open_sources = s;
    return stream;
}

// A stream of bytes held in memory that fstat sees as a file of their size:
// an anonymous memory file, or where the system has none an unnamed
// temporary file. Null when neither can be had (errno set).
std::FILE* open_memory_file() {
    const int fd = memfd_create("tqdecompressed", MFD_CLOEXEC);
    if (fd < 0) return open_unnamed_temp_stream();
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) close(fd);
    return stream;
}

// Every decompressed byte of s, at most LARGEST_SEGMENT_BYTES, in a memory
// file positioned at its start. Null after a message when the data is
// damaged, cut short, refused or larger. Closes s.
std::FILE* decompressed_into_memory(Source* s) {
    std::FILE* copy = open_memory_file();
    if (copy == nullptr) {
        report_path_error(temp_file_template_path().c_str());
        std::fprintf(stderr, "No temporary file for the decompressed contents of %s.\n", s->path);
        cookie_close(s);
        return nullptr;
    }
    unsigned char buffer[COPY_BUFFER_SIZE];
    size_t total = 0;
    size_t got;
    bool ok = true;
    while (ok && total <= LARGEST_SEGMENT_BYTES && (got = read_decompressed(s, buffer, sizeof buffer)) > 0) {
        total += got;
        ok = total <= LARGEST_SEGMENT_BYTES && std::fwrite(buffer, 1, got, copy) == got;
    }
    bool failed = s->failed;
    if (!failed && total > LARGEST_SEGMENT_BYTES) {
        std::fprintf(stderr,
                     "The %s data in %s decompresses to more than %zu bytes, the most a Multics segment holds.\n",
                     compression_name(s->kind), s->path, LARGEST_SEGMENT_BYTES);
        failed = true;
    } else if (!failed && (!ok || std::fflush(copy) != 0 || fseeko(copy, 0, SEEK_SET) != 0)) {
        report_path_error(temp_file_template_path().c_str());
        std::fprintf(stderr, "No temporary file for the decompressed contents of %s.\n", s->path);
        failed = true;
    }
    cookie_close(s);
    if (failed) {
        std::fclose(copy);
        return nullptr;
    }
    return copy;
}

void close_unless_standard_input(std::FILE* stream) {
    if (stream != stdin) std::fclose(stream);
}

const char* program_name() { return program_invocation_short_name; }

}  // namespace

Compression compression_of(const unsigned char* data, size_t n) {
    static const unsigned char gzip[] = {0x1f, 0x8b};
    static const unsigned char xz[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
    static const unsigned char bzip2[] = {'B', 'Z', 'h'};
    static const unsigned char zstd[] = {0x28, 0xb5, 0x2f, 0xfd};
    if (starts_with(data, n, gzip, sizeof gzip)) return Compression::gzip;
    if (starts_with(data, n, xz, sizeof xz)) return Compression::xz;
    // The block size digit follows the bzip2 signature.
    if (starts_with(data, n, bzip2, sizeof bzip2) && n > 3 && data[3] >= '1' && data[3] <= '9')
        return Compression::bzip2;
    if (starts_with(data, n, zstd, sizeof zstd)) return Compression::zstd;
    return Compression::none;
}

const char* compression_name(Compression kind) {
    switch (kind) {
    case Compression::gzip: return "gzip";
    case Compression::xz: return "xz";
    case Compression::bzip2: return "bzip2";
    case Compression::zstd: return "zstd";
    case Compression::none: break;
    }
    return "uncompressed";
}

bool can_decompress(Compression kind) {
    switch (kind) {
#ifdef TQ_HAVE_ZLIB
    case Compression::gzip: return true;
#endif
#ifdef TQ_HAVE_LZMA
    case Compression::xz: return true;
#endif
#ifdef TQ_HAVE_BZIP2
    case Compression::bzip2: return true;
#endif
#ifdef TQ_HAVE_ZSTD
    case Compression::zstd: return true;
#endif
    case Compression::none: return true;
    default: return false;
    }
}

std::string decompressors_line() {
    std::string formats;
    auto add = [&formats](const char* format, const char* library, std::string version) {
        version = version.substr(0, version.find(','));  // libbz2 adds its date after a comma
        formats += std::string(formats.empty() ? " " : ", ") + format + " (" + library + " " + version + ")";
    };
#ifdef TQ_HAVE_ZLIB
    add("gzip", "zlib", zlibVersion());
#endif
#ifdef TQ_HAVE_LZMA
    add("xz", "liblzma", lzma_version_string());
#endif
#ifdef TQ_HAVE_BZIP2
    add("bzip2", "libbz2", BZ2_bzlibVersion());
#endif
#ifdef TQ_HAVE_ZSTD
    add("zstd", "libzstd", ZSTD_versionString());
#endif
    (void)add;
    return "Compressed input:" + (formats.empty() ? std::string(" none") : formats);
}

std::FILE* open_decompressed_input(std::FILE* stream, const char* path, bool random_access, ReadAhead** ahead) {
    if (ahead != nullptr) *ahead = nullptr;
    auto* s = new (std::nothrow) Source{};
    unsigned char* in = new (std::nothrow) unsigned char[INPUT_BUFFER_SIZE];
    if (s == nullptr || in == nullptr) {
        delete s;
        delete[] in;
        std::fprintf(stderr, "%s:  Out of memory.\n", program_name());
        close_unless_standard_input(stream);
        return nullptr;
    }
    s->in = in;
    s->stream = stream;
    s->owned = stream != stdin;
    std::snprintf(s->path, sizeof s->path, "%s", path);
    s->fd = fileno(stream);
    struct stat st {};
    s->start = ftello(stream);
    s->seekable = fstat(s->fd, &st) == 0 && S_ISREG(st.st_mode) && s->start >= 0;
    if (s->seekable) {
        // A file is looked at without moving it; its stream is used as it is
        // when it holds no compressed data.
        const ssize_t got = pread(s->fd, s->head, MAGIC_BYTES, s->start);
        s->n_head = got > 0 ? static_cast<size_t>(got) : 0;
        if (lseek(s->fd, s->start, SEEK_SET) < 0) s->seekable = false;
    } else if (ahead != nullptr && (s->ahead = start_read_ahead(s->fd)) != nullptr) {
        // The first bytes are looked at where the reader holds them: they
        // are read from it again, from the start.
        const unsigned char* first = nullptr;
        s->n_head = std::min(next_read_ahead(s->ahead, 0, MAGIC_BYTES, &first), MAGIC_BYTES);
        std::memcpy(s->head, first, s->n_head);
        s->head_pos = s->n_head;
    } else {
        while (s->n_head < MAGIC_BYTES) {
            const size_t got = read_some(s, s->head + s->n_head, MAGIC_BYTES - s->n_head);
            if (got == 0) break;
            s->n_head += got;
        }
    }
    s->kind = compression_of(s->head, s->n_head);
    if (s->seekable) s->head_pos = s->n_head;  // read again from the file itself

    if (s->kind == Compression::none && (s->seekable || s->ahead != nullptr)) {
        // Read as it stands, ahead when asked.
        if (ahead != nullptr) *ahead = s->ahead != nullptr ? s->ahead : start_read_ahead(s->fd);
        s->ahead = nullptr;
        s->owned = false;
        cookie_close(s);
        return stream;
    }
    if (s->kind == Compression::none) return decompressed_stream(s);
    // Compressed bytes are read ahead too, and decompressed here.
    if (ahead != nullptr && s->ahead == nullptr && s->seekable) s->ahead = start_read_ahead(s->fd);

    if (!can_decompress(s->kind)) {
        std::fprintf(stderr, "%s:  %s is compressed with %s; this build cannot read it (pipe it through %s -dc).\n",
                     program_name(), path, compression_name(s->kind), compression_name(s->kind));
        cookie_close(s);
        tqrexit(4);
    }
    // A segment is too small for threads to pay, and they would take the
    // memory the decoder limit allows.
    s->one_thread = random_access;
    if (!start_codec(s)) {
        std::fprintf(stderr, "%s:  Out of memory.\n", program_name());
        cookie_close(s);
        return nullptr;
    }
    // An input sought in is one segment, decompressed whole into memory.
    if (random_access) return decompressed_into_memory(s);
    // The first byte is taken now, so that a first member that needs more
    // memory than allowed is an input that cannot be had.
    s->has_primed = read_decompressed(s, &s->primed, 1) == 1;
    // Given out only when read: the stream is still at its start.
    if (s->has_primed) s->position -= 1;
    if (s->refused) {
        cookie_close(s);
        return nullptr;
    }
    return decompressed_stream(s);
}

bool parse_memory_size(const char* text, uint64_t* bytes) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    int shift = 0;
    switch (*p) {
    case '\0': break;
    case 'k': case 'K': shift = 10; ++p; break;
    case 'm': case 'M': shift = 20; ++p; break;
    case 'g': case 'G': shift = 30; ++p; break;
    default: return false;
    }
    if (*p != '\0' || value == 0 || value > (UINT64_MAX >> shift)) return false;
    *bytes = value << shift;
    return true;
}

void set_decoder_memory_limit(uint64_t bytes) { decoder_memory_limit = bytes; }

bool take_memory_limit_option(const char* program, const char* size) {
    uint64_t bytes = 0;
    if (!parse_memory_size(size, &bytes)) {
        std::fprintf(stderr, "%s:  -M takes a size such as 128M or 1G, not \"%s\".\n", program, size);
        return false;
    }
    set_decoder_memory_limit(bytes);
    return true;
}

void check_compressed_inputs_left_open() {
    constexpr uint64_t CHECKED_BYTES = uint64_t{1} << 30;
    unsigned char discard[COPY_BUFFER_SIZE];
    for (Source* s = open_sources; s != nullptr; s = s->next_open) {
        if (s->kind == Compression::none) continue;
        uint64_t checked = 0;
        size_t got = 1;
        while (checked < CHECKED_BYTES && got > 0 && !interrupt_pending()) {
            got = read_decompressed(s, discard, sizeof discard);
            checked += got;
        }
    }
}
