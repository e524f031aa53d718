// Copy routines between bit files and host files, and placing a finished
// temporary file at its host path.
#pragma once

#include <cstdio>

#include "tqbitio.h"

struct TQROPTS;
struct BRANCH_PREAMBLE;

// 0; -1 when the input ended early; -2 when outfile could not be written
// (reported with its path; the input has still been read past the bits).
int copy_to_empty_file(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits);
long copy_bits(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits);
// The next copy_to_empty_file into outfile keeps its bytes in memory as well
// (up to the size of the largest Multics segment), so that the type test
// right after it (get_type_by_content) need not read them back.
void keep_next_copy(tqbitiobuf* outfile);
// The bytes of the last complete copy into file, when it was kept and was of
// exactly n_bits bits (its last byte padded with zero bits); else null.
const unsigned char* kept_copy(const tqbitiobuf* file, long n_bits);
// The same for whatever length it had: its bytes, and its bits in *n_bits.
const unsigned char* kept_copy_of(const tqbitiobuf* file, long* n_bits);
void forget_kept_copy();
// The three writers below create new_path (never over an existing file) and
// return 0, or -1 after reporting the failing path on standard error.
int copy_8bit(tqbitiobuf* contents_file, const char* new_path, long bitcount);
int copy_8bit_to_file(tqbitiobuf* contents_file, std::FILE* outfile, long bitcount);
int copy_file(tqbitiobuf* contents_file, const char* new_path, int is_ascii, long char_count);
// Moves the temporary file to new_path (copying when renaming fails) and
// gives its slot a fresh file; 0 or -1 as above.
int put_in_place(tqbitiobuf* contents_file, const char* new_path, int is_ascii, long charcount);
// Access and modification times from the branch (dtu, dtm) or the current
// time, as the entry's access_time and modification_time values say.
void set_file_times(const char* new_path, const TQROPTS* retrieval_options_ptr,
                    const BRANCH_PREAMBLE* branch_preamble_ptr);
