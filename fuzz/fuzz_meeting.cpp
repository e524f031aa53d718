// The forum meeting tool, whole: the input becomes a meeting directory and
// tqmeeting lists, unpacks, repacks or extracts it. Input layout: one byte
// that chooses the mode and the options (fuzz::tool_arguments), then
// pieces of a 3-byte big-endian length and that many bytes: the
// "Transactions" index, then "Proceedings.1", "Proceedings.2", ... (the
// last piece takes what is left).
// The program is compiled in with its main renamed tqmeeting_main and linked
// with exit wrapped, so that its exits unwind back here.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "program.h"
#include "support.h"

int tqmeeting_main(int argc, char** argv);

namespace {

constexpr size_t MAX_PIECES = 4;

size_t take_piece(const uint8_t*& data, size_t& size) {
    if (size < 3) {
        size_t n = size;
        return n;
    }
    size_t n = (size_t{data[0]} << 16) | (size_t{data[1]} << 8) | data[2];
    data += 3;
    size -= 3;
    return n < size ? n : size;
}

void body(const uint8_t* data, size_t size) {
    if (size == 0) return;
    static const char* const MODES[] = {"-t", "-u", "-r", "-x"};
    std::vector<std::string> args = fuzz::tool_arguments("tqmeeting", MODES, data[0]);
    ++data;
    --size;
    mkdir("forum", 0700);
    fuzz::write_input("forum/Attendees", data, 0);
    for (size_t piece = 0; piece < MAX_PIECES && size > 0; ++piece) {
        size_t n = piece + 1 < MAX_PIECES ? take_piece(data, size) : size;
        std::string name = piece == 0 ? "forum/Transactions" : "forum/Proceedings." + std::to_string(piece);
        fuzz::write_input(name, data, n);
        data += n;
        size -= n;
    }
    args.push_back("forum");
    fuzz::run_main(tqmeeting_main, args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
