// Stand-ins for what a program's driver supplies to the shared modules, for
// unit tests that link the library without a driver.
#pragma once

#include <functional>

#include "tqrargs.h"

namespace fixture {

// Thrown by the stand-in tqrexit so that a test can see a fatal exit.
struct TqrExit {
    int status;
};

// Set these to observe what the unpackers hand back; reset by reset_hooks().
extern std::function<void(tqbitiobuf*, BRANCH_PREAMBLE*, PREAMBLE*, TQROPTS*, int)> on_process_seg;
extern std::function<void(BRANCH_PREAMBLE*, tqbitiobuf*, PREAMBLE*, TQROPTS*)> on_process_ascii_seg;
void reset_hooks();

}  // namespace fixture
