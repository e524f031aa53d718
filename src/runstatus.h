// The run's exit status: 0 when everything asked for was done, 1 once a
// selected entry (segment, component, message, transaction) could not be
// put on the host whole, or an unpacking, extraction or repacking asked for
// fell back to the whole segment or stopped at a format error. Skipped bytes,
// missing tape blocks, renamed names and unmatched statements leave it at 0.
// Status 4 (a run that could not go on) is the exit's own, never set here.
#pragma once

// Called where the failure is found, after its message.
void note_incomplete();

// 0, or 1 after note_incomplete: what a run that reached its end exits with.
int run_status();

// Back to a clean run (for programs that run several times in one process).
void reset_run_status();
