// The message segment unpacker: the input as a mailbox unpacked and
// repacked and as a message segment unpacked, from a temporary file as the
// loader hands it over. The hooks read every message (and unpack archives
// and mailboxes that a message's name would make one).
#include "support.h"
#include "tqmseg.h"
#include "unpack_common.h"

namespace {

void body(const uint8_t* data, size_t size) {
    fuzz::quiet_settings();
    TQROPTS* opts = fuzz::default_options();
    struct Run {
        const char* ename;
        const char* seg_type;
        int repack;
    };
    for (const Run& r : {Run{"me.mbx", "mbx", 0}, Run{"me.mbx", "mbx", 1}, Run{"queue.ms", "ms", 0}}) {
        fuzz::Segment seg(r.ename, size);
        tqbitiobuf* f = fuzz::input_in_temp_file(data, size, "message segment");
        if (f == nullptr) return;
        tqmseg(f, &seg.preamble, opts, &seg.branch, r.repack, r.seg_type);
        release_temp_file(f, "message segment");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run(body, data, size);
    return 0;
}
