// The raw bytes of a bit file's input, the lowest layer of reading: the
// host stream (or the thread that reads it ahead, readahead) and the replay
// buffer, which keeps every byte taken at its position below 10000 so that
// a rewind can take them again from memory (a pipe cannot seek).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tqbitiobuf.h"

// The next byte (0-255), or -1 at the end of the input.
int raw_getc(tqbitiobuf* tqbitfile);
// Up to total bytes; fewer only at the end of the input or a read error.
size_t raw_read(tqbitiobuf* tqbitfile, unsigned char* out, size_t total);
// 0, or -1 when the input ends first.
int raw_skip(tqbitiobuf* tqbitfile, long n);

// Whether the next bytes come from the replay buffer.
bool in_replay_region(const tqbitiobuf* tqbitfile);
void release_replay_buffer(tqbitiobuf* tqbitfile);

// Whether the host stream has no byte left (none is taken), whether it
// ended on a read error, and that error's report ("PATH: REASON", then
// "Error reading PATH.").
bool host_at_end(tqbitiobuf* tqbitfile);
bool host_failed(const tqbitiobuf* tqbitfile);
void report_host_error(const tqbitiobuf* tqbitfile);
// Stops the reader ahead, if any.
void drop_read_ahead(tqbitiobuf* tqbitfile);
// Moves the host stream to offset; false with errno set when it cannot go
// there (a pipe). A reader ahead is stopped first and started again there.
bool seek_host(tqbitiobuf* tqbitfile, int64_t offset);

// The offset in the whole input of the next raw byte (reel_start counted).
int64_t input_offset(const tqbitiobuf* tqbitfile);
