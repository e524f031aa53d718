// Tape image framing: block headers, trailers, labels and the end of reel.
#pragma once

#include "tqbitio.h"

constexpr uint64_t TAPE_HEADER_MAGIC = 0670314355245ULL;
constexpr uint64_t TAPE_TRAILER_MAGIC = 0107463422532ULL;

void read_tape_label(tqbitiobuf* tqbitfile);
void read_tape_record_header(tqbitiobuf* tqbitfile);
void read_tape_record_trailer(tqbitiobuf* tqbitfile);
