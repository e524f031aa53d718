// The signals that end a run.
//
// The interrupt and its kin (SIGINT, SIGTERM, SIGHUP) ask the run to end at
// its next safe point (end_if_interrupted): what was stored before is then
// in the map and the catalogue, and the run says "PROGRAM: Interrupted.".
// A second one, SIGPIPE (the map's pipe closed), SIGXFSZ (a file over the
// size limit), an interrupt that no safe point answers within
// INTERRUPT_GRACE_MS, and an end that has not written out the map within
// INTERRUPTED_END_MS after that (a map pipe nobody reads) end the run at
// once, through the handler the program gives: it removes the temporary and
// hidden files, names a moved input and ends the process with status 4.
#pragma once

#include <signal.h>

#include <cstdio>

constexpr long INTERRUPT_GRACE_MS = 500;
constexpr long INTERRUPTED_END_MS = 1000;

// Installs the handling for each of them that is not ignored at start; one
// that is ignored stays ignored. program names the run in its last line.
// end_at_once may do only what is safe in a signal handler; the others are
// held back while it runs.
void catch_fatal_signals(const char* program, void (*end_at_once)(int));
// The program's name given to catch_fatal_signals.
const char* run_program_name();
// From here on they are ignored (and the grace ends): the exit has begun.
void ignore_fatal_signals();
// From here on a closed pipe no longer ends the run at once: the exit
// finds it (lost_to_closed_pipe).
void ignore_closed_pipes();
// Adds them (and the grace timer's SIGALRM) to set, for holding them back
// on threads and while a table the handler reads changes.
void add_fatal_signals(sigset_t* set);

// A safe point: after an interrupt the run ends here, through tqrexit(4).
void end_if_interrupted();
// Whether an interrupt waits for a safe point (for waits that look for it).
bool interrupt_pending();
// Whether the run is ending for an interrupt (end_if_interrupted began the end).
bool ending_for_interrupt();
// The run's end has begun on its own: it answers an interrupt that came or
// comes now, and has INTERRUPTED_END_MS for it as an interrupted end has.
void run_is_ending();
// The run's last line for an interrupt, "PROGRAM: Interrupted.", on stream.
void say_interrupted(std::FILE* stream);
// For end_at_once: the line that says why the run ends at once (an
// interrupt, the file size limit; nothing for a closed pipe), with a plain
// write, once.
void say_why_on_signal(int signal_number);

// A map stream that failed because its pipe has no reader any more ends the
// run through the handler, as SIGPIPE does, also when SIGPIPE is ignored.
void end_if_map_pipe_closed(std::FILE* map);
// Whether the standard streams' last write (a flush at the exit) failed on a
// pipe without a reader.
bool lost_to_closed_pipe(std::FILE* stream);
