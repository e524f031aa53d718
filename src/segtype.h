// The type of a segment as the drivers decide it before converting it: by
// its name and, where the name gives no type or says archive, by its
// contents, which are read for that (held in memory where they fit).
#pragma once

#include "preamble.h"
#include "tqbitio.h"

// A segment's contents held in memory while it is converted (its contents
// file does not hold them then): the bytes as read, and their 8-bit text
// when the type test found it whole. The bytes stay until the next copy is
// kept (copy_and_keep), the text until the next get_type_by_bytes.
struct SegmentInMemory {
    const unsigned char* bytes = nullptr;  // null: the contents are not in memory
    const unsigned char* text = nullptr;   // null: no whole text
    long text_chars = 0;
};

struct SegmentTyping {
    const char* seg_type = nullptr;        // null: the contents could not be read
    bool contents_read = false;            // the contents are read (into the file, or in memory)
    SegmentInMemory in_memory;
};

// "mbx" and "ms" by name alone; otherwise the contents at infile are read
// into contents_file, a segment that is no archive held in memory (its
// contents file is then not written, unless it is larger than the largest
// Multics segment), and the type is the content's ("ascii", "nonascii",
// "object"), or "ascii_archive" or "nonascii_archive" for an archive by
// name. Where the contents are not in memory, the text of a text segment
// goes to preconverted_file.
SegmentTyping type_segment(tqbitiobuf* infile, PREAMBLE* preamble_ptr, tqbitiobuf* contents_file,
                           tqbitiobuf* preconverted_file);
