// Bit-level reading and writing of Multics data held in host files.
//
// A Multics word stream lies in a host file as one contiguous big-endian bit
// stream: two 36-bit words in nine bytes. A bit file hides the host bytes,
// removes tape framing on input (multtape) and keeps a replay buffer so that
// a non-seekable input (a pipe) can be rewound within its first bytes.
//
// The input of a dump is read in layers: the host stream and the replay
// buffer (rawinput), the tape container stripper (tapecontainer: records
// framed by their lengths, as in ".tap" files), the tape framing (multtape)
// and the bits (here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tqbitiobuf.h"

// Mode strings: 'r' read (tested first), 'w' write, 't' temporary file.
tqbitiobuf* open_tqbit_file(const char* name, const char* mode);
// The same for the file name in the directory dir_fd (AT_FDCWD: name is a
// path, as open_tqbit_file takes it); path names the file in messages and
// in the record.
tqbitiobuf* open_tqbit_file_at(int dir_fd, const char* name, const char* path, const char* mode);
void rewind_tqbit_file(tqbitiobuf* tqbitfile, const char* mode);
// Flushes a waiting byte, closes the host stream (never the standard input),
// releases the replay buffer and frees the record.
void close_tqbit_file(tqbitiobuf* tqbitfile);

// The steps of opening and closing around a host stream the caller already
// holds (the temporary files create theirs with mkstemp): open_tqbit_stream
// takes the stream over, closing it itself on failure; close_tqbit_stream
// releases the stream and replay buffer but keeps the record, which
// take_over_tqbit_file then fills from a fresh one (the fresh record is freed).
tqbitiobuf* open_tqbit_stream(std::FILE* stream, const char* name, const char* mode);
int close_tqbit_stream(tqbitiobuf* tqbitfile);
// A bit file that reads size bytes held in memory (which must outlive it),
// as a temporary file is read (mode "rt"); name is its path for messages.
// Null when size is 0 or no stream can be had. Closed with close_tqbit_file.
tqbitiobuf* open_tqbit_memory(const unsigned char* bytes, size_t size, const char* name);
void take_over_tqbit_file(tqbitiobuf* holder, tqbitiobuf* fresh);
// Writes a waiting byte as closing would, flushes the host stream and cuts
// off any bytes of earlier contents beyond what was written since the last
// rewind, so that the file holds exactly its own contents and a write
// failure shows before it is moved; 0, or -1 with errno set. Later bits
// start a new byte.
int flush_tqbit_file(tqbitiobuf* tqbitfile);

// Bits are delivered and taken left-justified: the first bit is 0x80 of string[0].
long get_tqbits(tqbitiobuf* tqbitfile, long count, unsigned char* string);
long put_tqbits(tqbitiobuf* tqbitfile, long count, const unsigned char* string);
int skip_tqbits(tqbitiobuf* tqbitfile, long n_bits);
int tqbit_pos(tqbitiobuf* tqbitfile, long pos);
int eof_reached(tqbitiobuf* tqbitfile);
int read_rewind(tqbitiobuf* tqbitfile);

// Reads len 9-bit characters, keeps the low 8 bits of each, turns NULs into
// '-', drops trailing blanks and terminates; string needs len + 1 bytes.
int get_tqstring(tqbitiobuf* tqbitfile, char* string, int len);
int get_9_tqbit_integer(tqbitiobuf* tqbitfile);
long get_18_tqbit_integer(tqbitiobuf* tqbitfile);
long get_24_tqbit_integer(tqbitiobuf* tqbitfile);
// value[0] receives the top 4 bits, value[1] the low 32 bits; returns value[0].
unsigned get_36_tqbit_integer(tqbitiobuf* tqbitfile, uint32_t value[2]);

// The only routines that take bytes from a dump's host stream (replay buffer).
int getcwrapper(tqbitiobuf* tqbitfile);
size_t freadwrapper(void* destination, size_t size, size_t nitems, tqbitiobuf* tqbitfile);
int fseekwrapper(tqbitiobuf* tqbitfile, long n);

// Next data byte of a tape image, crossing block boundaries; -1 at the end.
int next_tape_byte(tqbitiobuf* tqbitfile);

// Bits of dump data taken from a tape image so far (its framing not
// counted); positions of the same input compare.
int64_t tape_data_bit_pos(const tqbitiobuf* tqbitfile);
// Whether reading stands at a gap of missing tape blocks, and the dump data
// position (in bits) where the gap lies; pass_tape_gap goes on after it.
bool tape_gap_held(const tqbitiobuf* tqbitfile);
int64_t tape_gap_bit_pos(const tqbitiobuf* tqbitfile);
void pass_tape_gap(tqbitiobuf* tqbitfile);

// Makes the current position the start of the input, as if it had been
// opened here: input_file_pos 0, a replay buffer from here on, no container.
// For the next reel of a dump set. 0, or -1 when no replay buffer can be had
// (reported).
int restart_input_here(tqbitiobuf* tqbitfile);
// Gives back the n bytes (at most TAPE_FRAMING_BYTES) that the last read
// took, after it has taken all that were given back before.
void give_back_bytes(tqbitiobuf* tqbitfile, const unsigned char* bytes, size_t n);
