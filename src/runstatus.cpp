#include "runstatus.h"

#include <csignal>

namespace {

// Set once; a plain flag a signal handler may also read.
volatile std::sig_atomic_t incomplete = 0;

bool totals_kept = false;
RunTotals totals;

}  // namespace

void note_incomplete() { incomplete = 1; }

int run_status() { return incomplete ? 1 : 0; }

void reset_run_status() { incomplete = 0; }

void keep_run_totals() { totals_kept = true; }

bool run_totals_kept() { return totals_kept; }

RunTotals& run_totals() { return totals; }
