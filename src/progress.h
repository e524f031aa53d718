// The progress line of a long run and its closing summary, on standard
// error and only when standard error is a terminal: one line kept up to date
// at most four times a second (input bytes read, of how many and what share
// when the size is known, entries stored, throughput), erased when the run
// ends and followed by one line of the run's totals (runstatus). When
// standard error is not a terminal nothing here writes anything.
//
// While the line is shown, every message written to standard error (and
// the map written to standard output when it is a terminal) must first
// erase it: the driver puts line_erasing_stream in their place. The next
// update draws the line again.
#pragma once

#include <cstdio>

#include "tqbitio.h"

// Starts when standard error is a terminal (true), again after the summary. singular and plural name
// the entries ("segment", "segments"); with statements the summary says how
// many retrieval statements matched nothing.
bool progress_start(const char* program, const char* singular, const char* plural, bool statements);
// A stream that writes to stream's descriptor and erases the line before
// every write (stream is flushed first); stream itself when none can be had.
std::FILE* line_erasing_stream(std::FILE* stream);
// The input now read: its bytes taken are watched, its size added to the
// total when it is known (a regular file). Null when the input is done and
// about to be closed.
void progress_input(const tqbitiobuf* input);
// Draws the line again when a quarter of a second has passed since it was last drawn.
void progress_tick();
// Erases the line and writes the summary; does nothing the second time.
void progress_finish();
// For a signal handler: erases the line with a single write.
void progress_erase_on_signal();
