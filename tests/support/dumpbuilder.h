// Builds Multics backup dumps: backup logical records with full preambles
// (segment, directory and directory-list records), as the loader reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitwriter.h"

namespace fixture {

struct AclEntry {
    std::string access_name;   // Person.Project.tag
    unsigned mode = 0;         // three bits: r 4, e 2, w 1 (directories: s 4, m 2, a 1)
    unsigned ext_mode = 0;     // bits 0-15 of the extended-mode word, as a 16-bit value
};

// Times are host times (seconds since 1970); 0 writes a zero clock.
struct EntrySpec {
    std::string dname = ">udd>Proj";   // Multics directory path
    std::string ename = "x";
    std::vector<std::string> addnames;
    std::vector<AclEntry> acl;
    std::string author = "Person.Proj.a";
    std::string bitcount_author = "Person.Proj.a";
    int64_t dtu = 0, dtm = 0, dtd = 0, dtbm = 0;
    int64_t header_dtd = 0;            // the record header's date-time dumped
    uint64_t switches_word = 0;        // word 81 as written: safety is bit 0 (1 << 35)
    unsigned rings[3] = {4, 4, 4};
    uint32_t uid[2] = {0, 0};          // two 18-bit halves
    uint32_t access_class[4] = {0, 0, 0, 0};
    unsigned cur_length = 0;           // 9-bit page count
    // Record type; 19 segment, 20 directory (1 and 2 in dumps of the first format).
    int record_type = 19;
    // Contents and bit count of a segment record.
    BitWriter contents;                // the segment's bits; padded to whole words
    int64_t bitcnt = -1;               // -1: contents.bit_length()
    int64_t length_words = -1;         // -1: contents.word_length()
    // Overrides for damaged preambles (-1 keeps the computed value).
    int64_t dlen_override = -1, elen_override = -1, name_count_override = -1;
    int64_t aclc_override = -1, aclp_override = -1, namerp_override = -1, bp_override = -1;
};

struct LinkSpec {
    std::string ename;
    std::vector<std::string> addnames;
    int64_t dtu = 0, dtm = 0;
    std::string target;
};

struct DirlistSpec {
    std::string dname = ">udd>Proj";
    std::string ename;                 // usually empty for a directory list
    int64_t header_dtd = 0;
    std::vector<LinkSpec> links;
};

// A segment with text contents: 9-bit characters, bit count 9 per character.
EntrySpec text_segment(const std::string& dname, const std::string& ename, const std::string& text);
// A segment with any contents, its bit count their length.
EntrySpec segment_of(const std::string& dname, const std::string& ename, const BitWriter& contents);

// An object segment's contents: n_words words, each holding a character
// above 0377, with an object map (a word 2, then "obj_map ") at word
// map_offset, which the last word points to.
BitWriter object_contents(size_t n_words, size_t map_offset);

// The preamble words alone (word 0 = first word after the two length words).
BitWriter preamble_words(const EntrySpec& desc);
BitWriter dirlist_preamble_words(const DirlistSpec& desc);

// One whole backup logical record: sentinel, two length words, preamble,
// padding to 256 words, contents, padding to 256 words.
BitWriter segment_record(const EntrySpec& desc);
BitWriter dirlist_record(const DirlistSpec& desc);
// A record from explicit preamble words and contents (for damaged records).
BitWriter raw_record(const BitWriter& preamble, const BitWriter& contents, uint64_t segment_length_words);

// A plain dump: the records one after another.
std::vector<uint8_t> dump_bytes(const std::vector<BitWriter>& records);
BitWriter dump_stream(const std::vector<BitWriter>& records);

}  // namespace fixture
