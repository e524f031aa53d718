// Tape image framing: block headers, trailers, labels and the end of reel.
#pragma once

#include "tqbitio.h"

constexpr uint64_t TAPE_HEADER_MAGIC = 0670314355245ULL;
constexpr uint64_t TAPE_TRAILER_MAGIC = 0107463422532ULL;

// The driver's hooks: before_message runs before each message of the
// framing (so that the driver's own messages so far come first), volume with
// the volume identifier of every tape label read. Either may be null.
using TapeMessageHook = void (*)();
using TapeVolumeHook = void (*)(const char* volume_id);
void set_tape_message_hooks(TapeMessageHook before_message, TapeVolumeHook volume);

void read_tape_label(tqbitiobuf* tqbitfile);
void read_tape_record_header(tqbitiobuf* tqbitfile);
void read_tape_record_trailer(tqbitiobuf* tqbitfile);
