/*
 * Compresses test data in memory with one of four libraries, each built in only when its TQ_HAVE_
 * macro is defined. The cases share one output buffer and return the part that was filled. A
 * missing library and a failed call both give an empty optional, so a caller cannot tell them
 * apart.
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
    // Half as much again plus 1024 bytes leaves room for data that does not shrink: 1000 bytes get
    // 2524. Each library is told the size, so too small a buffer gives an error and no overrun.
    std::vector<unsigned char> out(data.size() + data.size() / 2 + 1024);
    switch (packing) {
    case Packing::gzip: {
#ifdef TQ_HAVE_ZLIB
        // Zeroed so that the null allocator fields make zlib use its own.
        z_stream z{};
        // Adding 16 to the window bits of 15 asks for a gzip wrapper in place of the zlib one.
        if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&z, Z_FINISH);
        const size_t n = z.total_out;
        deflateEnd(&z);
        // With a single Z_FINISH call, anything but Z_STREAM_END means the stream is incomplete.
        if (rc != Z_STREAM_END) return std::nullopt;
        return std::string(out.begin(), out.begin() + static_cast<long>(n));
#else
        return std::nullopt;
#endif
    }
    case Packing::xz: {
#ifdef TQ_HAVE_LZMA
        // This is the write position: it goes in as 0 and comes out as the length.
        size_t n = 0;
        if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                    data.size(), out.data(), &n, out.size()) != LZMA_OK)
            return std::nullopt;
        return std::string(out.begin(), out.begin() + static_cast<long>(n));
#else
        return std::nullopt;
#endif
    }
    case Packing::bzip2: {
#ifdef TQ_HAVE_BZIP2
        // Here n goes in as the capacity and comes out as the length.
        unsigned n = static_cast<unsigned>(out.size());
        if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, const_cast<char*>(data.data()),
                                     static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
            return std::nullopt;
        return std::string(out.begin(), out.begin() + n);
#else
        return std::nullopt;
#endif
    }
    case Packing::zstd: {
#ifdef TQ_HAVE_ZSTD
        const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
        // The size and the error code share one return value, so it must be tested before it is
        // used as a length.
        if (ZSTD_isError(n)) return std::nullopt;
        return std::string(out.begin(), out.begin() + static_cast<long>(n));
#else
        return std::nullopt;
#endif
    }
    }
    return std::nullopt;
}

}  // namespace fixture
