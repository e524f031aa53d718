// The signals that end a run as the interrupt does: SIGINT, SIGTERM, SIGHUP,
// SIGPIPE (the map's pipe closed) and SIGXFSZ (a file over the size limit).
// Their handler removes the temporary and hidden files, names a moved input
// and ends the process with status 4.
#pragma once

#include <signal.h>

#include <cstdio>

// Installs handler for each of them that is not ignored at start; one that
// is ignored stays ignored. The others are held back while it runs.
void catch_fatal_signals(void (*handler)(int));
// From here on they are ignored: the exit has begun.
void ignore_fatal_signals();
// Adds them to set, for holding them back while a table the handler reads changes.
void add_fatal_signals(sigset_t* set);
// A map stream that failed because its pipe has no reader any more ends the
// run through the handler, as SIGPIPE does, also when SIGPIPE is ignored.
void end_if_map_pipe_closed(std::FILE* map);
// Whether the standard streams' last write (a flush at the exit) failed on a
// pipe without a reader.
bool lost_to_closed_pipe(std::FILE* stream);
