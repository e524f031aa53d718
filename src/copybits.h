// Copy routines between bit files and host files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

#include "ninebit.h"
#include "tqbitio.h"

// The text of one group, byte by byte (text_of_groups converts many faster).
inline void text_of_group(const unsigned char* nine_bytes, unsigned char* eight_chars) {
    for (int j = 0; j < NINE_BIT_GROUP_CHARS - 1; ++j)
        eight_chars[j] = static_cast<unsigned char>((nine_bytes[j] << (j + 1)) | (nine_bytes[j + 1] >> (7 - j)));
    eight_chars[NINE_BIT_GROUP_CHARS - 1] = nine_bytes[NINE_BIT_GROUP_BYTES - 1];
}

// A copy held in memory by copy_and_keep: its bytes (the last one padded
// with zero bits) and the bits that came. There is one such copy at a time:
// the bytes stay until the next copy_and_keep.
struct KeptCopy {
    const unsigned char* bytes = nullptr;  // null: not kept (too large, or outfile could not be written)
    long n_bits = 0;
};

// 0; -1 when the input ended early (outfile holds the bits that came); -2
// when outfile could not be written (reported with its path; the input has
// still been read past the bits).
int copy_to_empty_file(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits);
// copy_to_empty_file that also keeps the bytes in memory (up to the size of
// the largest Multics segment), so that the readers right after it need not
// read them back; *kept tells them, also what came when the input ended
// early. With only_in_memory the file itself is not written when the copy
// fits: its contents are then the kept bytes alone.
int copy_and_keep(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits, bool only_in_memory, KeptCopy* kept);
// The bytes of kept when it holds exactly n_bits bits (a complete copy of that length); else null.
inline const unsigned char* kept_bytes_of(const KeptCopy& kept, long n_bits) {
    return kept.bytes != nullptr && n_bits >= 0 && kept.n_bits == n_bits ? kept.bytes : nullptr;
}
long copy_bits(tqbitiobuf* infile, tqbitiobuf* outfile, long n_bits);
// The 8-bit text of bitcount bits of 9-bit characters, written to outfile
// (closed here); 0, or -1 after reporting a write failure.
int copy_8bit_to_file(tqbitiobuf* contents_file, std::FILE* outfile, long bitcount);

// How a text copy ends when the file holds fewer bits than it is to convert.
enum class missing_text { stops, as_nul };
// The 8-bit text of bitcount bits of 9-bit characters of file, read from its
// start, handed to take piece by piece (take returns false to stop). At most
// piece_groups groups are read at a time into groups, their text made in
// text (room for as many groups and their characters). When the file ends
// early, the text of the whole groups that came is handed on; with as_nul
// the characters after the groups follow, their missing bits 0.
void text_of_bit_file(tqbitiobuf* file, long bitcount, unsigned char* groups, unsigned char* text, long piece_groups,
                      missing_text missing, const std::function<bool(const unsigned char*, size_t)>& take);
