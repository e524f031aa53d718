/*
 * Reads a bit file to its end for a test, cycling through the given chunk sizes, and returns the
 * bits with the captured output and any exit status. Capture starts before the file is opened and
 * ends after it is closed, so messages from both are kept.
 */
#include "bitfileread.h"

#include <gtest/gtest.h>

#include "stub_hooks.h"
#include "tqbitio.h"

namespace fixture {

BitFileRead read_bit_file(const std::string& path, const std::vector<long>& chunks) {
    BitFileRead run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tqbitiobuf* f = nullptr;
    try {
        f = open_tqbit_file(path.c_str(), "r");
        // Holds 4800 bits, the largest chunk allowed; chunks must not be empty, as its size is a
        // divisor below.
        std::vector<unsigned char> buffer(600);
        // Reading goes on over gaps of missing blocks, as if none had been held.
        for (size_t k = 0; f != nullptr; ++k) {
            if (eof_reached(f)) {
                if (!tape_gap_held(f)) break;
                pass_tape_gap(f);
                continue;
            }
            const long n = chunks[k % chunks.size()];
            long got = get_tqbits(f, n, buffer.data());
            // A loop, since one chunk may span several gaps.
            while (got < n && tape_gap_held(f)) {
                pass_tape_gap(f);
                long more_bits = got;
                // The rest of the chunk after the gap, bit by bit.
                for (; more_bits < n; ++more_bits) {
                    unsigned char bit = 0;
                    if (get_tqbits(f, 1, &bit) != 1) break;
                    // Zeros are written too, because the buffer still holds earlier chunks' bits.
                    // With 10 bits got, the next goes to byte 1 under mask 0x20.
                    if (bit) buffer[static_cast<size_t>(more_bits / 8)] |= static_cast<unsigned char>(0x80 >> (more_bits % 8));
                    else buffer[static_cast<size_t>(more_bits / 8)] &= static_cast<unsigned char>(~(0x80 >> (more_bits % 8)));
                }
                got = more_bits;
            }
            // Copied before the short-read test, so a partial last chunk is kept.
            for (long i = 0; i < got; ++i) run.data.bits((buffer[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1, 1);
            if (got < n) break;
        }
    } catch (const TqrExit& e) {
        run.exit_status = e.status;
    }
    close_tqbit_file(f);
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

}  // namespace fixture
