// The decompressed stream itself: going back to its start before anything
// was read works on a pipe too, and sizes for -M.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "compress.h"
#include "decompress.h"

namespace {

// A stream that reads bytes from a pipe (they must fit in it).
std::FILE* pipe_holding(const std::string& bytes) {
    // The write comes before anyone reads, so bytes beyond the pipe's capacity would block here
    // for good.
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return nullptr;
    // With the write end closed, the reader meets end of file after the last byte; left open,
    // read_all would wait forever.
    close(fds[1]);
    return fdopen(fds[0], "rb");
}

std::string read_all(std::FILE* stream) {
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) out.append(buffer, got);
    return out;
}

TEST(DecompressedStream, FromAPipeGoesBackToItsStartBeforeAnythingIsRead) {
    const std::string text = "the words of the dump\n";
    for (fixture::Packing packing : fixture::all_packings) {
        const std::optional<std::string> packed = fixture::compressed(text, packing);
        // A packing the fixture gives no bytes for is skipped, not failed.
        if (!packed) continue;
        SCOPED_TRACE(fixture::packing_name(packing));
        std::FILE* stream = open_decompressed_input(pipe_holding(*packed), "p", false);
        ASSERT_NE(stream, nullptr);
        // A pipe itself cannot seek (ESPIPE), so success has to come from the stream wrapped
        // around it.
        EXPECT_EQ(fseeko(stream, 0, SEEK_SET), 0);
        EXPECT_EQ(ftello(stream), 0);
        EXPECT_EQ(read_all(stream), text);
        std::fclose(stream);
    }
}

TEST(MemorySize, NumbersWithAUnitOf1024) {
    // 3 << 30 is 3221225472, too large for a 32-bit int, hence the uint64_t operands.
    const std::pair<const char*, uint64_t> good[] = {
        {"1", 1}, {"64K", 64 << 10}, {"128M", 128 << 20}, {"128m", 128 << 20}, {"1G", uint64_t{1} << 30},
        {"3g", uint64_t{3} << 30}};
    for (const auto& [text, bytes] : good) {
        uint64_t got = 0;
        EXPECT_TRUE(parse_memory_size(text, &got)) << text;
        EXPECT_EQ(got, bytes) << text;
    }
    // The last number fits 64 bits by itself and overflows only when multiplied by 1024^3.
    for (const char* bad : {"", "0", "0M", "K", "1KB", "1 M", "-1", "1.5G", "18446744073709551615G"}) {
        // The 7 shows that a refused text leaves the caller's value untouched.
        uint64_t got = 7;
        EXPECT_FALSE(parse_memory_size(bad, &got)) << bad;
        EXPECT_EQ(got, 7u) << bad;
    }
}

}  // namespace
