// The archive unpacker in both forms: the input as the 9-bit form and as the
// 8-bit form in a temporary file (as the loader hands an archive over), and
// as a 9-bit archive lying on the host (as tqbundle opens one). The hooks
// read every component and unpack archives and mailboxes found inside.
#include "support.h"
#include "tqdearc.h"
#include "unpack_common.h"

namespace {

void body(const uint8_t* data, size_t size) {
    fuzz::quiet_settings();
    TQROPTS* opts = fuzz::default_options();
    for (int is_ascii : {0, 1}) {
        fuzz::Segment seg("x.archive", size);
        tqbitiobuf* f = fuzz::input_in_temp_file(data, size, "archive");
        if (f == nullptr) return;
        tqdearc(f, &seg.preamble, opts, &seg.branch, is_ascii);
        release_temp_file(f, "archive");
    }
    fuzz::write_input("host.archive", data, size);
    tqbitiobuf* host = open_tqbit_file("host.archive", "r");
    if (host == nullptr) return;
    struct Guard {
        tqbitiobuf* f;
        ~Guard() { close_tqbit_file(f); }
    } guard{host};
    fuzz::Segment seg("host.archive", size);
    seg.preamble.dname[0] = '\0';
    tqdearc(host, &seg.preamble, opts, &seg.branch, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
