/*
 * Compresses test data in memory, and makes streams whose headers claim more memory than their
 * data needs. compressed() works on a buffer sized beforehand; zero_member() and zstd_frame() feed
 * the library piece by piece and collect its output through a small buffer, so that the size of
 * the input hardly matters. compressed_zeros() strings such members together. The claiming
 * functions first make an ordinary stream, then rewrite one header field and, for xz, the checksum
 * over it. A library error gives an empty optional.
 */
#include "compress.h"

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
#endif

#include <algorithm>
#include <vector>

namespace fixture {

const char* packing_name(Packing packing) {
    switch (packing) {
    case Packing::gzip: return "gzip";
    case Packing::xz: return "xz";
    case Packing::bzip2: return "bzip2";
    case Packing::zstd: return "zstd";
    }
    return "";
}

std::optional<std::string> compressed(const std::string& data, Packing packing) {
    // Half as much again plus 1024 bytes leaves room for input that does not shrink; should the
    // result still not fit, the library's return code leads to an empty optional.
    std::vector<unsigned char> out(data.size() + data.size() / 2 + 1024);
    switch (packing) {
    case Packing::gzip: {
#ifdef TQ_HAVE_ZLIB
        z_stream z{};
        // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its
        // own.
        if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&z, Z_FINISH);
        const size_t n = z.total_out;
        deflateEnd(&z);
        if (rc != Z_STREAM_END) return std::nullopt;
        return std::string(out.begin(), out.begin() + static_cast<long>(n));
#else
        return std::nullopt;
#endif
    }
    case Packing::xz: {
#ifdef TQ_HAVE_LZMA
        size_t n = 0;
        if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                    data.size(), out.data(), &n, out.size()) != LZMA_OK)
            return std::nullopt;
        return std::string(out.begin(), out.begin() + static_cast<long>(n));
#else
        return std::nullopt;
#endif
    }
    case Packing::bzip2: return bzip2_compressed(data, 9);
    case Packing::zstd: {
#ifdef TQ_HAVE_ZSTD
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        if (cctx == nullptr) return std::nullopt;
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
        const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
        ZSTD_freeCCtx(cctx);
        if (ZSTD_isError(n)) return std::nullopt;
        return std::string(out.begin(), out.begin() + static_cast<long>(n));
#else
        return std::nullopt;
#endif
    }
    }
    return std::nullopt;
}

std::optional<std::string> bzip2_compressed(const std::string& data, int level) {
#ifdef TQ_HAVE_BZIP2
    std::vector<char> out(data.size() + data.size() / 50 + 1024);
    unsigned n = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                                 level, 0, 0) != BZ_OK)
        return std::nullopt;
    return std::string(out.begin(), out.begin() + n);
#else
    (void)data;
    (void)level;
    return std::nullopt;
#endif
}

namespace {

constexpr uint64_t ZERO_MEMBER_BYTES = uint64_t{64} << 20;

// A zstd frame of n bytes, piece (of piece_size bytes) given again and again,
// claiming a window of 2^window_log bytes; its blocks reach back at most
// 2^20, so that it decodes under any larger window.
std::optional<std::string> zstd_frame(const unsigned char* piece, size_t piece_size, uint64_t n, int window_log) {
#ifdef TQ_HAVE_ZSTD
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (cctx == nullptr) return std::nullopt;
    // The real window stays at or below 2^20 even when a larger one is to be claimed, which keeps
    // the encoder's memory small and every back reference inside the claimed window.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, std::min(window_log, 20));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    // Leaving out the content size stops the encoder from writing a single-segment frame, which
    // would have no window descriptor to patch.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    std::string out;
    std::vector<char> buffer(1 << 16);
    // Starts nonzero so that the loop runs even for n 0, which still yields a finished frame.
    size_t rc = 1;
    for (uint64_t left = n; rc != 0;) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(left, piece_size));
        ZSTD_inBuffer in{piece, size, 0};
        left -= size;
        do {
            ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
            // The last piece ends the frame; ZSTD_e_end returns 0 only once everything has been
            // flushed, so the inner loop goes on until then.
            rc = ZSTD_compressStream2(cctx, &o, &in, left == 0 ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(rc)) {
                ZSTD_freeCCtx(cctx);
                return std::nullopt;
            }
            out.append(buffer.data(), o.pos);
        } while (in.pos < in.size || (left == 0 && rc != 0));
        // Between pieces 0 only says that nothing is left to flush, so it is overwritten while
        // input remains and the outer loop goes on.
        if (left > 0) rc = 1;
    }
    ZSTD_freeCCtx(cctx);
    // A frame of unknown size has its window descriptor after the frame
    // header descriptor: the exponent above 2^10 in its top 5 bits.
    if (out.size() < 6 || (static_cast<unsigned char>(out[4]) & 0xE0) != 0) return std::nullopt;
    // A 2^27 window gives 17 << 3, or 0x88, with the low three mantissa bits zero. The frame
    // checksum covers the content alone, so it stays valid.
    out[5] = static_cast<char>((window_log - 10) << 3);
    return out;
#else
    (void)piece;
    (void)piece_size;
    (void)n;
    (void)window_log;
    return std::nullopt;
#endif
}

// One member of n zeros, compressed in pieces.
std::optional<std::string> zero_member(uint64_t n, Packing packing, int window_log) {
    static const std::vector<unsigned char> zeros(1 << 20);
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    switch (packing) {
    case Packing::gzip: {
#ifdef TQ_HAVE_ZLIB
        z_stream z{};
        // Z_RLE looks only for matches at distance one, which is fast and is all that a run of
        // zeros needs.
        if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_RLE) != Z_OK) return std::nullopt;
        int rc = Z_OK;
        for (uint64_t left = n; rc != Z_STREAM_END;) {
            const uInt piece = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
            z.next_in = const_cast<Bytef*>(zeros.data());
            z.avail_in = piece;
            left -= piece;
            do {
                z.next_out = buffer.data();
                z.avail_out = static_cast<uInt>(buffer.size());
                // The piece that brings left to 0 is given with Z_FINISH, and the inner loop then
                // repeats until Z_STREAM_END; before that it repeats only while the output buffer
                // comes back full.
                rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
                out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
            } while (rc == Z_OK && (z.avail_out == 0 || left == 0));
            if (rc != Z_OK && rc != Z_STREAM_END) {
                deflateEnd(&z);
                return std::nullopt;
            }
        }
        deflateEnd(&z);
        return out;
#else
        return std::nullopt;
#endif
    }
    case Packing::xz: {
#ifdef TQ_HAVE_LZMA
        lzma_stream x = LZMA_STREAM_INIT;
        if (lzma_easy_encoder(&x, 0, LZMA_CHECK_CRC64) != LZMA_OK) return std::nullopt;
        lzma_ret rc = LZMA_OK;
        for (uint64_t left = n; rc != LZMA_STREAM_END;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            x.next_in = zeros.data();
            x.avail_in = piece;
            left -= piece;
            do {
                x.next_out = buffer.data();
                x.avail_out = buffer.size();
                rc = lzma_code(&x, left == 0 ? LZMA_FINISH : LZMA_RUN);
                out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - x.avail_out);
            } while (rc == LZMA_OK && (x.avail_out == 0 || x.avail_in > 0 || left == 0));
            if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
                lzma_end(&x);
                return std::nullopt;
            }
        }
        lzma_end(&x);
        return out;
#else
        return std::nullopt;
#endif
    }
    case Packing::bzip2: {
#ifdef TQ_HAVE_BZIP2
        bz_stream b{};
        if (BZ2_bzCompressInit(&b, 9, 0, 0) != BZ_OK) return std::nullopt;
        int rc = BZ_RUN_OK;
        for (uint64_t left = n; rc != BZ_STREAM_END;) {
            const unsigned piece = static_cast<unsigned>(std::min<uint64_t>(left, zeros.size()));
            b.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(zeros.data()));
            b.avail_in = piece;
            left -= piece;
            do {
                b.next_out = reinterpret_cast<char*>(buffer.data());
                b.avail_out = static_cast<unsigned>(buffer.size());
                rc = BZ2_bzCompress(&b, left == 0 ? BZ_FINISH : BZ_RUN);
                out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - b.avail_out);
            } while (rc >= 0 && rc != BZ_STREAM_END && (b.avail_in > 0 || b.avail_out == 0 || left == 0));
            if (rc < 0) {
                BZ2_bzCompressEnd(&b);
                return std::nullopt;
            }
        }
        BZ2_bzCompressEnd(&b);
        return out;
#else
        return std::nullopt;
#endif
    }
    case Packing::zstd: return zstd_frame(zeros.data(), zeros.size(), n, window_log);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> compressed_zeros(uint64_t n, Packing packing, int window_log) {
    std::optional<std::string> whole = std::string();
    std::optional<std::string> full_member;
    // zstd in one frame, so that its window fills.
    if (packing == Packing::zstd) return zero_member(n, packing, window_log);
    // 150 MiB is split into 64, 64 and 22: the first member is compressed and kept, the second
    // copied from it, the third compressed by itself. For n 0 the loop does not run and the result
    // is an empty string.
    for (uint64_t left = n; left > 0;) {
        const uint64_t piece = std::min(left, ZERO_MEMBER_BYTES);
        left -= piece;
        if (piece == ZERO_MEMBER_BYTES && full_member) {
            *whole += *full_member;
            continue;
        }
        std::optional<std::string> member = zero_member(piece, packing, window_log);
        if (!member) return std::nullopt;
        *whole += *member;
        if (piece == ZERO_MEMBER_BYTES) full_member = std::move(member);
    }
    return whole;
}

std::optional<std::string> zstd_claiming_window(const std::string& data, int window_log) {
    return zstd_frame(reinterpret_cast<const unsigned char*>(data.data()), data.size(), data.size(), window_log);
}

std::optional<std::string> xz_claiming_dictionary(const std::string& data, uint64_t dictionary_bytes) {
#ifdef TQ_HAVE_LZMA
    // The LZMA2 property byte: code c stands for (2 | (c & 1)) << (c / 2 + 11).
    int code = 0;
    while (code < 40 && (uint64_t{2} | (code & 1)) << (code / 2 + 11) != dictionary_bytes) ++code;
    // 64 MiB stops the search at code 28, as 2 << 25 is 2^26, and 96 MiB at 29 with 3 << 25; a
    // size that no code below 40 stands for ends here.
    if (code == 40) return std::nullopt;
    std::optional<std::string> xz = compressed(data, Packing::xz);
    if (!xz || xz->size() < 16) return std::nullopt;
    // The block header after the 12 bytes of the stream header: its size,
    // its flags, the sizes the flags announce, then the filter: LZMA2's id
    // 0x21, one byte of properties, the dictionary's code.
    auto* header = reinterpret_cast<unsigned char*>(xz->data() + 12);
    // The first header byte counts four-byte units less one, and the size includes the CRC32 in
    // the last four bytes.
    const size_t header_size = (static_cast<size_t>(header[0]) + 1) * 4;
    size_t pos = 2;
    for (int size_field = 0; size_field < 2; ++size_field) {
        // Flag 0x40 announces the compressed size and 0x80 the uncompressed one; each is a
        // variable-length integer whose bytes have the top bit set except for the last, so the
        // scan stops at a byte below 0x80.
        if (!(header[1] & (0x40 << size_field))) continue;
        while (header[pos] & 0x80) ++pos;
        ++pos;
    }
    if (header[pos] != 0x21 || header[pos + 1] != 0x01) return std::nullopt;
    header[pos + 2] = static_cast<unsigned char>(code);
    // The header's own CRC has to follow the changed byte, or a decoder refuses the block; it
    // covers everything before itself and is stored little-endian. The check over the data is not
    // affected.
    const uint32_t crc = lzma_crc32(header, header_size - 4, 0);
    for (int i = 0; i < 4; ++i) header[header_size - 4 + i] = static_cast<unsigned char>(crc >> (8 * i));
    return xz;
#else
    (void)data;
    (void)dictionary_bytes;
    return std::nullopt;
#endif
}

std::optional<std::string> xz_in_blocks(const std::string& data, uint64_t block_bytes) {
#ifdef TQ_HAVE_LZMA
    lzma_mt options{};
    // The threaded encoder is what puts the sizes into each block header, so it is used even for
    // small input.
    options.threads = 2;
    options.block_size = block_bytes;
    options.preset = 6;
    options.check = LZMA_CHECK_CRC64;
    lzma_stream x = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&x, &options) != LZMA_OK) return std::nullopt;
    // Sized once, since the loop below never gives more room; any code but LZMA_OK leaves that
    // loop, and only LZMA_STREAM_END counts as a whole stream.
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    x.next_in = reinterpret_cast<const uint8_t*>(data.data());
    x.avail_in = data.size();
    x.next_out = reinterpret_cast<uint8_t*>(out.data());
    x.avail_out = out.size();
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK) rc = lzma_code(&x, LZMA_FINISH);
    out.resize(x.total_out);
    lzma_end(&x);
    if (rc != LZMA_STREAM_END) return std::nullopt;
    return out;
#else
    (void)data;
    (void)block_bytes;
    return std::nullopt;
#endif
}

}  // namespace fixture
