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
        std::vector<unsigned char> buffer(600);
        for (size_t k = 0; f != nullptr && !eof_reached(f); ++k) {
            const long n = chunks[k % chunks.size()];
            const long got = get_tqbits(f, n, buffer.data());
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
