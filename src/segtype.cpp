#include "segtype.h"

#include <cstring>

#include "copybits.h"
#include "gettype.h"
#include "rdbkrcd.h"
#include "tqroptsi.h"
#include "wordbits.h"

namespace {


}  // namespace

SegmentTyping type_segment(tqbitiobuf* infile, PREAMBLE* preamble_ptr, tqbitiobuf* contents_file,
                           tqbitiobuf* preconverted_file) {
    SegmentTyping typing;
    const char* name_type = get_type_by_name(preamble_ptr);
    if (same_value(name_type, "mbx") || same_value(name_type, "ms")) {
        typing.seg_type = name_type;
        return typing;
    }
    const bool archive = same_value(name_type, "archive");
    const bool in_memory = !archive && preamble_ptr->length > 0;
    // Also an archive's copy is kept (its file written as well): a cut by
    // missing tape blocks is then measured by what the copy holds.
    KeptCopy copy;
    if (rdseg(infile, contents_file, preamble_ptr, &copy, in_memory) != 0) return typing;
    // Taken after the copy: a cut by missing tape blocks lowers it.
    const long bitcount = static_cast<long>(preamble_ptr->adjusted_bitcnt);
    typing.contents_read = true;
    const unsigned char* bytes = in_memory ? kept_bytes_of(copy, bitcount) : nullptr;
    typing.in_memory.bytes = bytes;
    const unsigned char* text = nullptr;
    long n_chars = 0;
    const char* content_type = bytes != nullptr ? get_type_by_bytes(bytes, bitcount, &text, &n_chars)
                                                : get_type_by_content(contents_file, bitcount, preconverted_file);
    // Text found whole is stored as it stands.
    if (bytes != nullptr && same_value(content_type, "ascii") && n_chars == bitcount / BITS_PER_CHAR) {
        typing.in_memory.text = text;
        typing.in_memory.text_chars = n_chars;
    }
    typing.seg_type = !archive ? content_type : same_value(content_type, "ascii") ? "ascii_archive" : "nonascii_archive";
    return typing;
}
