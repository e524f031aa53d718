// Tape containers (".tap" files of tape simulators): every tape record
// between two copies of its length, a 32-bit little-endian number (a record
// of odd length is followed by one byte of padding, not counted); two
// lengths stand alone as markers. The stripper sits between the raw input
// and the tape framing, which sees only the records' data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tqbitiobuf.h"

// Turns the stripper on at the start of the input (multtape recognises a container).
void start_tape_container(tqbitiobuf* tqbitfile);
// Reads the padding and trailing length of a record whose data has been
// taken: 0, or -1 when they are damaged (reported) and the input ends.
int finish_tape_container_record(tqbitiobuf* tqbitfile);

// The records' data, as raw_getc, raw_read and raw_skip give the input's bytes.
// Whether a data byte follows (a used-up record is finished and the next begun).
bool container_has_data(tqbitiobuf* tqbitfile);
int container_getc(tqbitiobuf* tqbitfile);
size_t container_read(tqbitiobuf* tqbitfile, unsigned char* out, size_t total);
int container_skip(tqbitiobuf* tqbitfile, long n);
