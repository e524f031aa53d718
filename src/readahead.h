// Reading an input ahead on a thread of its own, so that the read system
// calls leave the thread that decodes the input. The bytes are taken in the
// order they were read, in pieces that stay in place until they are given up.
//
// The reader holds at most READ_AHEAD_RING_SIZE bytes that have not been
// taken; it ends at the input's end or at its first read error, which is
// then told when the bytes before it have been taken.
#pragma once

#include <cstddef>

// Small, so that the bytes read stay in the cache until they are taken: a
// ring of 2 MiB made each byte go out to memory and back, and took a pipe at
// half the speed. The kernel reads a file ahead on its own; a pipe is given
// a larger buffer of its own.
constexpr size_t READ_AHEAD_RING_SIZE = 128 * 1024;
constexpr size_t READ_AHEAD_PIECE_SIZE = 64 * 1024;  // the largest piece given, and read at a time

struct ReadAhead;

// Starts reading fd from its offset on a thread that takes no signals. Null
// when no thread or memory can be had: the caller then reads fd itself.
ReadAhead* start_read_ahead(int fd);

// Gives up the first release bytes of the piece last given and waits for
// the bytes after them: *bytes points at them and their number is returned,
// at least at_least of them unless the input ends first. 0 at the end of the
// input (read_ahead_error tells whether a read failed). at_least may exceed
// 1 only at the start, before anything has been given up.
size_t next_read_ahead(ReadAhead* ahead, size_t release, size_t at_least, const unsigned char** bytes);

// The errno of the read that ended the input, or 0 when it simply ended (or
// has not ended yet).
int read_ahead_error(ReadAhead* ahead);

// Ends the thread (waking it when it waits for a pipe) and frees the reader.
// fd stays open, its offset past whatever was read ahead.
void stop_read_ahead(ReadAhead* ahead);
