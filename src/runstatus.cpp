#include "runstatus.h"

#include <csignal>

namespace {

// Set once; a plain flag a signal handler may also read.
volatile std::sig_atomic_t incomplete = 0;

}  // namespace

void note_incomplete() { incomplete = 1; }

int run_status() { return incomplete ? 1 : 0; }

void reset_run_status() { incomplete = 0; }
