/*
 * Builds backup records word by word from the description of an entry. A preamble starts as a
 * fixed header; the variable parts follow it, and header and branch words hold their word offsets
 * and counts. raw_record() puts the sentinel, two lengths and the preamble before the contents and
 * fills both to whole 256-word blocks, which lets dump_stream() join records without losing block
 * alignment. Overrides in the description replace computed lengths, offsets and counts in the
 * words written but never move the data, so a test can make a preamble that contradicts itself.
 */
#include "dumpbuilder.h"

#include <algorithm>

namespace fixture {

namespace {

// Header words of every preamble.
constexpr size_t HEADER_WORDS = 128;
// Word offsets from the start of the preamble. Text takes a word for every four characters, so the
// 168 of the field at word 1 reach through word 42.
constexpr size_t W_DLEN = 0;
constexpr size_t W_DNAME = 1;
constexpr size_t W_ELEN = 43;
constexpr size_t W_ENAME = 44;
constexpr size_t W_BITCNT = 52;
constexpr size_t W_RECORD_TYPE = 53;
constexpr size_t W_HEADER_DTD = 54;
constexpr size_t W_BP = 64;
constexpr size_t W_LP = 66;
constexpr size_t W_LC = 67;
constexpr size_t W_ACLP = 68;
constexpr size_t W_ACLC = 69;
constexpr size_t W_AUTHOR = 72;
constexpr size_t W_SWITCHES = 81;
constexpr size_t W_ACCESS_CLASS = 82;
constexpr size_t W_BITCOUNT_AUTHOR = 120;

constexpr size_t DNAME_CHARS = 168;
constexpr size_t NAME_CHARS = 32;

// Branch words, relative to bp.
constexpr size_t BRANCH_WORDS = 20;
constexpr size_t B_UID = 0;
constexpr size_t B_DTU = 2;
constexpr size_t B_DTM = 4;
constexpr size_t B_DTD = 6;
constexpr size_t B_DTBM = 8;
constexpr size_t B_CUR_LENGTH = 13;
constexpr size_t B_RINGS = 16;
constexpr size_t B_NAMERP = 17;
constexpr size_t B_NAME_COUNT = 18;

// A name-list entry: one unused word, then the name.
constexpr size_t NAME_ENTRY_WORDS = 9;
constexpr size_t SEGMENT_ACL_WORDS = 11;
constexpr size_t DIRECTORY_ACL_WORDS = 10;
constexpr size_t LINK_ENTRY_WORDS = 10;
// A link target: nine unused words, then 168 characters.
constexpr size_t TARGET_SKIP_WORDS = 9;
constexpr size_t TARGET_WORDS = TARGET_SKIP_WORDS + DNAME_CHARS / 4;

constexpr size_t RECORD_BLOCK_WORDS = 256;
constexpr const char* SENTINEL_MIDDLE = "This is the beginning of a backup logical record.       ";

constexpr uint64_t HALF_MASK = 0777777;

uint64_t upper(uint64_t v) { return (v & HALF_MASK) << 18; }
uint64_t lower(uint64_t v) { return v & HALF_MASK; }
// Host time 0 is written as an all-zero clock, not as the clock of 1970.
uint64_t clock_of(int64_t host_time) { return host_time == 0 ? 0 : multics_clock(host_time); }

// A preamble under construction, addressed by word like the readers do.
class Words {
public:
    explicit Words(size_t n) { w_.zero_words(n); }
    size_t size() const { return w_.word_length(); }
    void grow_to(size_t n) { while (size() < n) w_.word(0); }
    void word(size_t at, uint64_t value) { grow_to(at + 1); w_.put_word_at(at, value); }
    // Replaces just the n bits from first_bit on and leaves the rest of the word, so that several
    // fields can share one word; old bits in that range are overwritten, not combined.
    void or_word(size_t at, uint64_t value, int first_bit, int n) {
        grow_to(at + 1);
        w_.put_at(at * 36 + static_cast<size_t>(first_bit), value, n);
    }
    // Blank-padded 9-bit characters, as the name and path fields hold them.
    void chars(size_t at, const std::string& text, size_t n_chars) {
        grow_to(at + (n_chars + 3) / 4);
        for (size_t i = 0; i < n_chars; ++i) {
            unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
            w_.put_at(at * 36 + i * 9, c, 9);
        }
    }
    // The 52-bit clock stands in bits 20-71 of the pair.
    void clock(size_t at, int64_t host_time) {
        const uint64_t c = clock_of(host_time);
        grow_to(at + 2);
        w_.put_at(at * 36, 0, 20);
        w_.put_at(at * 36 + 20, c >> 32, 20);
        w_.put_at(at * 36 + 40, c & 0xFFFFFFFFu, 32);
    }
    const BitWriter& writer() const { return w_; }

private:
    BitWriter w_;
};

// Any negative value means no override, so 0 can be forced as a length or a count.
int64_t or_default(int64_t override_value, int64_t computed) {
    return override_value >= 0 ? override_value : computed;
}

void write_header(Words& p, const std::string& dname, const std::string& ename, uint64_t bitcnt,
                  int record_type, int64_t header_dtd, int64_t dlen, int64_t elen) {
    p.word(W_DLEN, lower(static_cast<uint64_t>(dlen)));
    p.chars(W_DNAME, dname, DNAME_CHARS);
    p.word(W_ELEN, lower(static_cast<uint64_t>(elen)));
    p.chars(W_ENAME, ename, NAME_CHARS);
    p.word(W_BITCNT, bitcnt & 0777777777777ULL);
    p.word(W_RECORD_TYPE, lower(static_cast<uint64_t>(record_type)));
    p.clock(W_HEADER_DTD, header_dtd);
}

void write_name_list(Words& p, size_t at, const std::string& primary, const std::vector<std::string>& addnames) {
    p.chars(at + 1, primary, NAME_CHARS);
    for (size_t i = 0; i < addnames.size(); ++i)
        p.chars(at + (i + 1) * NAME_ENTRY_WORDS + 1, addnames[i], NAME_CHARS);
}

}  // namespace

EntrySpec text_segment(const std::string& dname, const std::string& ename, const std::string& text) {
    return segment_of(dname, ename, text9(text));
}

EntrySpec segment_of(const std::string& dname, const std::string& ename, const BitWriter& contents) {
    EntrySpec desc;
    desc.dname = dname;
    desc.ename = ename;
    desc.contents = contents;
    return desc;
}

// Every word gets a filler pattern and its own index, so that words can be told apart. Word
// map_offset then becomes 2, the next two hold the eight characters, and the upper half of the
// last word points back to map_offset. The map has to end before the last word, so n_words must be
// at least map_offset + 4; otherwise the words overwrite each other or put_at() throws.
BitWriter object_contents(size_t n_words, size_t map_offset) {
    BitWriter bw;
    for (size_t i = 0; i < n_words; i++) bw.word(0x1FF000000ull | i);
    bw.put_at(map_offset * 36, 2, 36);
    for (int c = 0; c < 8; c++) bw.put_at(map_offset * 36 + 36 + 9 * c, static_cast<unsigned char>("obj_map "[c]), 9);
    bw.put_at((n_words - 1) * 36, uint64_t(map_offset) << 18, 36);
    return bw;
}

BitWriter preamble_words(const EntrySpec& desc) {
    Words p(HEADER_WORDS);
    const bool segment = desc.record_type == 19 || desc.record_type == 1;  // 1: a segment of the first format
    // Counted before any padding to words: ten 9-bit characters give 90 here, though
    // segment_record() gives their length as 3 words.
    uint64_t bitcnt = desc.bitcnt >= 0 ? static_cast<uint64_t>(desc.bitcnt) : desc.contents.bit_length();
    write_header(p, desc.dname, desc.ename, bitcnt, desc.record_type, desc.header_dtd,
                 or_default(desc.dlen_override, static_cast<int64_t>(std::min(desc.dname.size(), DNAME_CHARS))),
                 or_default(desc.elen_override, static_cast<int64_t>(std::min(desc.ename.size(), NAME_CHARS))));

    // The parts stand end to end: the branch at 128, the names at 148 and, with one added name,
    // the ACL at 148 + 2 * 9 = 166.
    const size_t bp = HEADER_WORDS;
    const size_t namerp = bp + BRANCH_WORDS;
    const size_t n_names = desc.addnames.size() + 1;
    const size_t aclp = namerp + n_names * NAME_ENTRY_WORDS;
    const size_t acl_entry_words = segment ? SEGMENT_ACL_WORDS : DIRECTORY_ACL_WORDS;

    p.word(W_BP, upper(static_cast<uint64_t>(or_default(desc.bp_override, static_cast<int64_t>(bp)))));
    p.word(W_ACLP, upper(static_cast<uint64_t>(or_default(desc.aclp_override, static_cast<int64_t>(aclp)))));
    p.word(W_ACLC, lower(static_cast<uint64_t>(or_default(desc.aclc_override, static_cast<int64_t>(desc.acl.size())))));
    p.chars(W_AUTHOR, desc.author, NAME_CHARS);
    p.word(W_SWITCHES, desc.switches_word & 0777777777777ULL);
    p.word(W_ACCESS_CLASS, upper(desc.access_class[0]) | lower(desc.access_class[1]));
    p.word(W_ACCESS_CLASS + 1, upper(desc.access_class[2]) | lower(desc.access_class[3]));
    p.chars(W_BITCOUNT_AUTHOR, desc.bitcount_author, NAME_CHARS);

    // The unique identifier stands in bits 2-37 of the branch's first pair.
    p.or_word(bp + B_UID, desc.uid[0] & HALF_MASK, 2, 18);
    p.or_word(bp + B_UID, (desc.uid[1] & HALF_MASK) >> 2, 20, 16);
    p.or_word(bp + B_UID + 1, desc.uid[1] & 3u, 0, 2);
    p.clock(bp + B_DTU, desc.dtu);
    p.clock(bp + B_DTM, desc.dtm);
    p.clock(bp + B_DTD, desc.dtd);
    p.clock(bp + B_DTBM, desc.dtbm);
    p.or_word(bp + B_CUR_LENGTH, desc.cur_length & 0777u, 18, 9);
    // Three six-bit numbers share the upper half: rings 1, 5, 5 give 010505 there.
    p.word(bp + B_RINGS, upper(((desc.rings[0] & 077u) << 12) | ((desc.rings[1] & 077u) << 6) | (desc.rings[2] & 077u)));
    p.word(bp + B_NAMERP, lower(static_cast<uint64_t>(or_default(desc.namerp_override, static_cast<int64_t>(namerp)))));
    p.word(bp + B_NAME_COUNT, lower(static_cast<uint64_t>(or_default(desc.name_count_override, static_cast<int64_t>(n_names)))));
    p.grow_to(bp + BRANCH_WORDS);

    write_name_list(p, namerp, desc.ename, desc.addnames);
    p.grow_to(aclp);
    for (size_t i = 0; i < desc.acl.size(); ++i) {
        const size_t at = aclp + i * acl_entry_words;
        p.chars(at, desc.acl[i].access_name, NAME_CHARS);
        // The eight words of the name come first, then the mode in the top three bits; only a
        // segment's entry also has ext_mode, in the next word.
        p.or_word(at + 8, desc.acl[i].mode & 7u, 0, 3);
        if (segment) p.or_word(at + 9, desc.acl[i].ext_mode & 0xFFFFu, 0, 16);
        // Fills the entry up to its full size, so that the last one counts in the preamble's
        // length too.
        p.grow_to(at + acl_entry_words);
    }
    return p.writer();
}

BitWriter dirlist_preamble_words(const DirlistSpec& desc) {
    Words p(HEADER_WORDS);
    write_header(p, desc.dname, desc.ename, 0, 3, desc.header_dtd,
                 static_cast<int64_t>(std::min(desc.dname.size(), DNAME_CHARS)),
                 static_cast<int64_t>(std::min(desc.ename.size(), NAME_CHARS)));
    const size_t lp = HEADER_WORDS;
    p.word(W_LP, upper(lp));
    p.word(W_LC, lower(desc.links.size()));

    // Fixed-size entries come first and the parts of varying length after them. Two links put this
    // at 148; a first link without added names has its target at 148 and its names at 148 + 51 =
    // 199, and the next link's target starts at 208.
    size_t next = lp + desc.links.size() * LINK_ENTRY_WORDS;
    p.grow_to(next);
    for (size_t i = 0; i < desc.links.size(); ++i) {
        const LinkSpec& link = desc.links[i];
        const size_t entry = lp + i * LINK_ENTRY_WORDS;
        const size_t target = next;
        const size_t names = target + TARGET_WORDS;
        next = names + (link.addnames.size() + 1) * NAME_ENTRY_WORDS;

        p.clock(entry + 2, link.dtu);
        p.clock(entry + 4, link.dtm);
        p.word(entry + 8, upper(target) | lower(names));
        p.word(entry + 9, lower(link.addnames.size() + 1));
        p.chars(target + TARGET_SKIP_WORDS, link.target, DNAME_CHARS);
        write_name_list(p, names, link.ename, link.addnames);
        p.grow_to(next);
    }
    return p.writer();
}

BitWriter raw_record(const BitWriter& preamble, const BitWriter& contents, uint64_t segment_length_words) {
    BitWriter r;
    std::string sentinel;
    for (int i = 0; i < 16; ++i) sentinel += " z";
    sentinel += SENTINEL_MIDDLE;
    for (int i = 0; i < 16; ++i) sentinel += " z";
    r.chars(sentinel);
    // The 120 characters of the sentinel fill 30 words, so with these two lengths the preamble
    // starts at word 32. Its length is taken before the padding below.
    r.word(preamble.word_length());
    r.word(segment_length_words);
    r.append(preamble);
    r.pad_to_words(1);
    // A preamble of 166 words ends at word 198 and is padded to 256, where the contents start;
    // empty contents add no block.
    r.pad_to_words(RECORD_BLOCK_WORDS);
    r.append(contents);
    r.pad_to_words(1);
    r.pad_to_words(RECORD_BLOCK_WORDS);
    return r;
}

BitWriter segment_record(const EntrySpec& desc) {
    BitWriter contents = desc.contents;
    contents.pad_to_words(1);
    uint64_t length = desc.length_words >= 0 ? static_cast<uint64_t>(desc.length_words) : contents.word_length();
    return raw_record(preamble_words(desc), contents, length);
}

BitWriter dirlist_record(const DirlistSpec& desc) {
    return raw_record(dirlist_preamble_words(desc), BitWriter(), 0);
}

// A record from raw_record() is a multiple of 1152 bytes, so append() can copy it bytewise and the
// next one starts on a block.
BitWriter dump_stream(const std::vector<BitWriter>& records) {
    BitWriter all;
    for (const BitWriter& r : records) all.append(r);
    return all;
}

std::vector<uint8_t> dump_bytes(const std::vector<BitWriter>& records) {
    return dump_stream(records).bytes();
}

}  // namespace fixture
