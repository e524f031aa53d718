// The run's exit status and its totals.
//
// The status: 0 when everything asked for was done, 1 once a selected entry
// (segment, component, message, transaction) could not be put on the host
// whole, or an unpacking, extraction or repacking asked for fell back to the
// whole segment or stopped at a format error, or the catalogue could not be
// written, or tape blocks were missing (they held dump data), or the input
// held no backup record. Skipped bytes, renamed names and unmatched
// statements leave it at 0. Status 4 (a run that could not go on) is the
// exit's own, never set here.
//
// The totals are kept by the catalogue's bookkeeping of the entries, and
// only when something shows them (the catalogue, the progress summary);
// both read them here.
#pragma once

#include <cstdint>

// Called where the failure is found, after its message.
void note_incomplete();

// 0, or 1 after note_incomplete: what a run that reached its end exits with.
int run_status();

// Back to a clean run (for programs that run several times in one process).
void reset_run_status();

// What the run has stored so far.
struct RunTotals {
    long entries_stored = 0;     // entries with at least one host file
    long files_stored = 0;
    int64_t bytes_stored = 0;
    long entries_not_stored = 0; // selected, not discarded, and no host file
    long entries_listed = 0;     // entries of a listing (nothing stored)
    long unmatched_statements = 0;
    // -k: what was found already there (counted apart from the above), and
    // whether the run looks for it (the catalogue and summary show these then).
    bool keeping_present = false;
    long entries_present = 0;    // entries whose host files were all already there
    long files_present = 0;
    int64_t bytes_present = 0;
};

// From now on the totals are kept.
void keep_run_totals();
bool run_totals_kept();
// For the bookkeeping of the entries (the run's thread only).
RunTotals& run_totals();
