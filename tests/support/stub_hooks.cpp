/*
 * Lets tests run code that exits or processes segments without leaving the test process. Segment
 * calls are forwarded to a global hook if one is set and otherwise do nothing; hooks persist until
 * reset_hooks clears them.
 */
#include "stub_hooks.h"

#include "tempfile.h"

TQRARGS tqrargs;

// Throwing keeps the promise not to return to the caller, and the test can catch the status.
// Temporary files go first, as at a real exit.
void tqrexit(int status) {
    cleanup_temp_files();
    throw fixture::TqrExit{status};
}

namespace fixture {
std::function<void(tqbitiobuf*, BRANCH_PREAMBLE*, PREAMBLE*, TQROPTS*, int)> on_process_seg;
std::function<void(BRANCH_PREAMBLE*, tqbitiobuf*, PREAMBLE*, TQROPTS*)> on_process_ascii_seg;

void reset_hooks() {
    on_process_seg = nullptr;
    on_process_ascii_seg = nullptr;
}
}  // namespace fixture

void process_seg(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                 TQROPTS* retrieval_options_ptr, int is_ascii) {
    if (fixture::on_process_seg)
        fixture::on_process_seg(infile, branch_preamble_ptr, preamble_ptr, retrieval_options_ptr, is_ascii);
}

void process_ascii_seg(BRANCH_PREAMBLE* branch_preamble_ptr, tqbitiobuf* contents_file,
                       PREAMBLE* preamble_ptr, TQROPTS* retrieval_options_ptr) {
    if (fixture::on_process_ascii_seg)
        fixture::on_process_ascii_seg(branch_preamble_ptr, contents_file, preamble_ptr, retrieval_options_ptr);
}
