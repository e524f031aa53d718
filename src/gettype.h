// Segment types by name suffix and by content.
#pragma once

#include "preamble.h"
#include "tqbitio.h"

// "archive", "mbx", "ms" or null.
const char* get_type_by_name(const PREAMBLE* preamble_ptr);
// "ascii", "nonascii" or "object"; writes the 8-bit text into preconverted.
// With contents_copy, the copy kept while the contents were copied into
// contents_file (copy_and_keep), the contents are read from it where it
// holds them whole.
const char* get_type_by_content(tqbitiobuf* contents_file, long bitcount,
                                tqbitiobuf* preconverted_contents_file, const KeptCopy* contents_copy = nullptr);
// The same for contents held in memory (bitcount bits at bytes, at most the
// largest Multics segment); the 8-bit text examined is left in memory (*text,
// *n_chars characters, until the next call): for "ascii" the whole text.
const char* get_type_by_bytes(const unsigned char* bytes, long bitcount, const unsigned char** text, long* n_chars);
int is_object_seg(tqbitiobuf* infile, long bitcount);
