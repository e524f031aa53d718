// Copy routines between bit files and host files.
#pragma once

#include <cstdio>

#include "ninebit.h"
#include "tqbitio.h"

// The text of one group, byte by byte (text_of_groups converts many faster).
inline void text_of_group(const unsigned char* nine_bytes, unsigned char* eight_chars) {
    for (int j = 0; j < NINE_BIT_GROUP_CHARS - 1; ++j)
        eight_chars[j] = static_cast<unsigned char>((nine_bytes[j] << (j + 1)) | (nine_bytes[j + 1] >> (7 - j)));
    eight_chars[NINE_BIT_GROUP_CHARS - 1] = nine_bytes[NINE_BIT_GROUP_BYTES - 1];
}

// 0; -1 when the input ended early (outfile holds the bits that came, and
// kept_copy_of tells how many when the copy was kept); -2 when outfile could not be written (reported with its
// path; the input has still been read past the bits).
int copy_to_empty_file(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits);
long copy_bits(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits);
// The next copy_to_empty_file into outfile keeps its bytes in memory as well
// (up to the size of the largest Multics segment), so that the type test
// right after it (get_type_by_content) need not read them back.
// With only_in_memory the file itself is not written when the copy fits:
// its contents are then the kept bytes alone, until the next copy.
void keep_next_copy(tqbitiobuf* outfile, bool only_in_memory = false);
// The bytes of the last complete copy into file, when it was kept and was of
// exactly n_bits bits (its last byte padded with zero bits); else null.
const unsigned char* kept_copy(const tqbitiobuf* file, long n_bits);
// The same for whatever length it had: its bytes, and its bits in *n_bits.
const unsigned char* kept_copy_of(const tqbitiobuf* file, long* n_bits);
void forget_kept_copy();
// The 8-bit text of bitcount bits of 9-bit characters, written to outfile
// (closed here); 0, or -1 after reporting a write failure.
int copy_8bit_to_file(tqbitiobuf* contents_file, std::FILE* outfile, long bitcount);
