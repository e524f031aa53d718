#include "preamble.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "copybits.h"
#include "ninebit.h"
#include "printname.h"
#include "timestr.h"

namespace {

constexpr long CLOCK_WORDS = 2;
// The 52-bit clock stands in bits 20-71 of its pair; its low 16 bits are not used.
constexpr long CLOCK_FIRST_BIT = 20;

// Header words of every preamble.
constexpr long HEADER_WORDS = 128;
constexpr long W_DLEN = 0;
constexpr long W_DNAME = 1;
constexpr long DNAME_CHARS = 168;
constexpr long W_ELEN = 43;
constexpr long W_ENAME = 44;
constexpr long NAME_CHARS = 32;
constexpr long W_BITCNT = 52;
constexpr long W_RECORD_TYPE = 53;
constexpr long W_HEADER_DTD = 54;
constexpr long W_BP = 64;
constexpr long W_LP = 66;
constexpr long W_LC = 67;
constexpr long W_ACLP = 68;
constexpr long W_ACLC = 69;
constexpr long W_AUTHOR = 72;
constexpr long W_SWITCHES = 81;
constexpr long W_ACCESS_CLASS = 82;
constexpr long W_BITCOUNT_AUTHOR = 120;

// Branch words, relative to bp.
constexpr long B_UID = 0;
constexpr long B_UID_FIRST_BIT = 2;  // two 18-bit halves in bits 2-37 of the pair
constexpr long B_DTU = 2;
constexpr long B_DTM = 4;
constexpr long B_DTD = 6;
constexpr long B_DTBM = 8;
constexpr long B_CUR_LENGTH = 13;
constexpr long B_CUR_LENGTH_FIRST_BIT = 18;
constexpr long CUR_LENGTH_BITS = 9;
constexpr long B_RINGS = 16;
constexpr long RING_BITS = 6;
constexpr long B_NAMERP = 17;
constexpr long B_NAME_COUNT = 18;
constexpr long BRANCH_WORDS_READ = 19;

// A name-list entry: one unused word, then 32 characters.
constexpr long NAME_ENTRY_WORDS = 9;
constexpr long NAME_OFFSET = 1;
constexpr long NAME_COUNT_MASK = 0x7FFF;

// ACL entries: access name in words 0-7, mode in 8, extended mode in 9.
constexpr long SEGMENT_ACL_WORDS = 11;
constexpr long DIRECTORY_ACL_WORDS = 10;
constexpr long ACL_MODE = 8;
constexpr long ACL_EXT_MODE = 9;
constexpr long ACL_MODE_BITS = 16;

// Link entries of a directory list.
constexpr long LINK_ENTRY_WORDS = 10;
constexpr long L_DTU = 2;
constexpr long L_DTM = 4;
constexpr long L_POINTERS = 8;  // target pointer upper, name pointer lower
constexpr long L_NAME_COUNT = 9;
constexpr long TARGET_SKIP_WORDS = 9;
constexpr long TARGET_CHARS = 168;

constexpr long UPPER = 0;
constexpr long LOWER = 18;

// Switch bits of word 81, and the value each gives.
constexpr struct {
    int bit;
    int32_t value;
} SWITCH_BITS[] = {
    {0, SWITCH_SAFETY}, {1, SWITCH_GATE}, {2, SWITCH_SOOS},
    {3, SWITCH_AUDIT},  {4, SWITCH_MULTICLASS}, {7, SWITCH_MDIR},
};

// A preamble file being read by word offset. Its length bounds every count
// and pointer: nothing is read or allocated beyond the words it holds.
// A preamble the dump reader has just copied and kept in memory is read
// from that copy (the file then need not hold it).
struct PreambleCursor {
    tqbitiobuf* file;
    long n_words;
    long bit_pos;
    const unsigned char* kept = nullptr;
};

long words_in_file(tqbitiobuf* file) {
    struct stat st;
    if (file->realfile != nullptr && fstat(fileno(file->realfile), &st) == 0 && S_ISREG(st.st_mode))
        return static_cast<long>(st.st_size) * 8 / BITS_PER_WORD;
    // Not a plain file: only the 18-bit width of counts and pointers bounds them.
    return LONG_MAX / (2 * BITS_PER_WORD);
}

PreambleCursor open_cursor(tqbitiobuf* file, const KeptCopy* copy) {
    if (copy != nullptr && copy->bytes != nullptr) {
        // The copy's whole bytes and nothing more, as the file would hold them.
        const long n_bytes = (copy->n_bits + 7) / 8;
        return PreambleCursor{file, n_bytes * 8 / BITS_PER_WORD, 0, copy->bytes};
    }
    rewind_tqbit_file(file, "rt");
    return PreambleCursor{file, words_in_file(file), 0};
}

// As get_tqstring gives them: the low 8 bits of n_chars 9-bit characters,
// NULs turned into "-", trailing blanks dropped.
void kept_string_at(const unsigned char* kept, long pos, long n_chars, char* buffer) {
    long last = -1;
    long i = 0;
    // Eight characters at a time: a group of 72 bits, taken from the bytes
    // it spans into nine when it begins inside a byte.
    const int shift = static_cast<int>(pos % 8);
    unsigned char* text = reinterpret_cast<unsigned char*>(buffer);
    if (shift == 0) {
        const long n_groups = n_chars / NINE_BIT_GROUP_CHARS;
        text_of_groups(kept + pos / 8, n_groups, text);
        i = n_groups * NINE_BIT_GROUP_CHARS;
    }
    constexpr long CHUNK_GROUPS = 8;
    while (i + NINE_BIT_GROUP_CHARS <= n_chars) {
        const long n_groups = std::min(CHUNK_GROUPS, (n_chars - i) / NINE_BIT_GROUP_CHARS);
        const unsigned char* at = kept + (pos + BITS_PER_CHAR * i) / 8;
        unsigned char groups[CHUNK_GROUPS * NINE_BIT_GROUP_BYTES];
        for (long k = 0; k < n_groups * NINE_BIT_GROUP_BYTES; ++k)
            groups[k] = static_cast<unsigned char>((at[k] << shift) | (at[k + 1] >> (8 - shift)));
        text_of_groups(groups, n_groups, text + i);
        i += n_groups * NINE_BIT_GROUP_CHARS;
    }
    for (long k = 0; k < i; ++k) {
        if (buffer[k] == '\0')
            buffer[k] = '-';
        else if (buffer[k] != ' ')
            last = k;
    }
    for (; i < n_chars; ++i) {
        char c = static_cast<char>(bits_at_position(kept, pos + BITS_PER_CHAR * i + 1, BITS_PER_CHAR - 1));
        if (c == '\0')
            c = '-';
        else if (c != ' ')
            last = i;
        buffer[i] = c;
    }
    buffer[last + 1] = '\0';
}

bool fits(const PreambleCursor& c, long word, long n_words) {
    return word >= 0 && n_words >= 0 && word <= c.n_words && n_words <= c.n_words - word;
}

// Forward moves skip; only a move back rewinds the file.
void go_to_bit(PreambleCursor& c, long bit) {
    if (bit >= c.bit_pos) {
        if (bit > c.bit_pos) skip_tqbits(c.file, bit - c.bit_pos);
    } else {
        tqbit_pos(c.file, bit);
    }
    c.bit_pos = bit;
}

// n bits (at most 36) starting at bit first_bit of word; 0 outside the preamble.
uint64_t bits_at(PreambleCursor& c, long word, long first_bit, long n) {
    const long words_spanned = (first_bit + n + BITS_PER_WORD - 1) / BITS_PER_WORD;
    if (!fits(c, word, words_spanned)) return 0;
    if (c.kept != nullptr) return bits_at_position(c.kept, word * BITS_PER_WORD + first_bit, n);
    go_to_bit(c, word * BITS_PER_WORD + first_bit);
    unsigned char buf[5] = {};
    if (get_tqbits(c.file, n, buf) != n) {
        tqbit_pos(c.file, 0);
        c.bit_pos = 0;
        return 0;
    }
    c.bit_pos += n;
    return bits_at_position(buf, 0, n);
}

uint32_t half_at(PreambleCursor& c, long word, long which_half) {
    return static_cast<uint32_t>(bits_at(c, word, which_half, HALF_WORD_BITS));
}

uint32_t clock_at(PreambleCursor& c, long word) {
    if (!fits(c, word, CLOCK_WORDS)) return 0;
    const uint64_t high36 = bits_at(c, word, CLOCK_FIRST_BIT, BITS_PER_WORD);
    const uint32_t long_pair[2] = {static_cast<uint32_t>(high36 >> 32), static_cast<uint32_t>(high36 & 0xFFFFFFFFu)};
    return cvtqtime(long_pair);
}

// n_chars characters at word into buffer (n_chars + 1 bytes), always terminated;
// empty when the field does not lie inside the preamble.
void string_at(PreambleCursor& c, long word, long field_chars, long n_chars, char* buffer) {
    buffer[0] = '\0';
    if (!fits(c, word, (field_chars + CHARS_PER_WORD - 1) / CHARS_PER_WORD)) return;
    if (c.kept != nullptr) {
        kept_string_at(c.kept, word * BITS_PER_WORD, n_chars, buffer);
        return;
    }
    go_to_bit(c, word * BITS_PER_WORD);
    if (get_tqstring(c.file, buffer, static_cast<int>(n_chars)) != n_chars) {
        buffer[0] = '\0';
        tqbit_pos(c.file, 0);
        c.bit_pos = 0;
        return;
    }
    c.bit_pos += n_chars * BITS_PER_CHAR;
}

std::string entry_path(const PREAMBLE* preamble_ptr) {
    if (preamble_ptr == nullptr) return "";
    return std::string(preamble_ptr->dname) + ">" + preamble_ptr->ename;
}

// The input the preambles are read from, named in their messages; empty: none.
std::string preamble_source;

void report_damage(const std::string& path, const std::string& what) {
    if (!preamble_source.empty())
        std::fprintf(stderr, "Damaged preamble of %s from %s: %s.\n", printable_name(path).c_str(),
                     printable_name(preamble_source).c_str(), what.c_str());
    else
        std::fprintf(stderr, "Damaged preamble of %s: %s.\n", printable_name(path).c_str(), what.c_str());
}

// Additional names that lie inside the preamble after the primary name's entry at namerp.
long addnames_that_fit(const PreambleCursor& c, long namerp) {
    if (!fits(c, namerp, NAME_ENTRY_WORDS)) return -1;
    return (c.n_words - namerp) / NAME_ENTRY_WORDS - 1;
}

// naddnames from a name count, kept to the names that lie inside the preamble.
uint32_t addname_count(const PreambleCursor& c, long name_count, long namerp, const std::string& path) {
    const long n_names = name_count & NAME_COUNT_MASK;
    if (n_names == 0) {
        report_damage(path, "name count 0 read as 1");
        return 0;
    }
    const long wanted = n_names - 1;
    const long room = std::max(addnames_that_fit(c, namerp), 0L);
    if (wanted <= room) return static_cast<uint32_t>(wanted);
    report_damage(path, std::to_string(wanted) + " additional names do not fit in the preamble; " +
                            std::to_string(room) + " kept");
    return static_cast<uint32_t>(room);
}

// Reads naddnames names after the primary one into a new array of 33-byte slots.
char* read_addnames(PreambleCursor& c, long namerp, uint32_t naddnames) {
    if (naddnames == 0) return nullptr;
    char* addnames = static_cast<char*>(std::calloc(naddnames, ADDNAME_SLOT_SIZE));
    if (addnames == nullptr) return nullptr;
    for (uint32_t i = 0; i < naddnames; ++i) {
        const long entry = namerp + NAME_ENTRY_WORDS * (static_cast<long>(i) + 1);
        string_at(c, entry + NAME_OFFSET, NAME_CHARS, NAME_CHARS,
                  addnames + static_cast<long>(ADDNAME_SLOT_SIZE) * i);
    }
    return addnames;
}

// Entries of entry_words each, of which the first words_read are read, that lie inside the preamble.
long entries_that_fit(const PreambleCursor& c, long first, long entry_words, long words_read) {
    if (!fits(c, first, words_read)) return 0;
    return (c.n_words - first - words_read) / entry_words + 1;
}

uint32_t clamp_count(const PreambleCursor& c, long count, long first, long entry_words, long words_read,
                     const std::string& path, const char* what) {
    const long room = entries_that_fit(c, first, entry_words, words_read);
    if (count <= room) return static_cast<uint32_t>(count);
    report_damage(path, std::to_string(count) + " " + what + " do not fit in the preamble; " +
                            std::to_string(room) + " kept");
    return static_cast<uint32_t>(room);
}

void read_mode_bits(PreambleCursor& c, long word, unsigned char out[2]) {
    const uint64_t v = bits_at(c, word, 0, ACL_MODE_BITS);
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v & 0xFF);
}

// Where the branch and the ACL lie, from the header.
struct BranchPointers {
    long bp, aclp, aclc;
};

// Header words 54-127, in the order they stand.
BranchPointers read_header_of_branch(PreambleCursor& c, BRANCH_PREAMBLE* b, const PREAMBLE* preamble_ptr) {
    b->dtd = clock_at(c, W_HEADER_DTD);
    const BranchPointers p{half_at(c, W_BP, UPPER), half_at(c, W_ACLP, UPPER), half_at(c, W_ACLC, LOWER)};
    if (preamble_ptr->record_type == RECORD_TYPE_DIRECTORY)
        b->author[0] = '\0';
    else
        string_at(c, W_AUTHOR, NAME_CHARS, NAME_CHARS, b->author);
    b->switches = 0;
    const uint64_t switches_word = bits_at(c, W_SWITCHES, 0, BITS_PER_WORD);
    for (const auto& s : SWITCH_BITS)
        if ((switches_word >> (BITS_PER_WORD - 1 - s.bit)) & 1u) b->switches |= s.value;
    b->access_class[0] = half_at(c, W_ACCESS_CLASS, UPPER);
    b->access_class[1] = half_at(c, W_ACCESS_CLASS, LOWER);
    b->access_class[2] = half_at(c, W_ACCESS_CLASS + 1, UPPER);
    b->access_class[3] = half_at(c, W_ACCESS_CLASS + 1, LOWER);
    string_at(c, W_BITCOUNT_AUTHOR, NAME_CHARS, NAME_CHARS, b->bitcount_author);
    return p;
}

// The branch at bp; returns namerp and the raw name count through the pointers.
void read_branch(PreambleCursor& c, long bp, BRANCH_PREAMBLE* b, long* namerp, long* name_count) {
    b->uid[0] = static_cast<uint32_t>(bits_at(c, bp + B_UID, B_UID_FIRST_BIT, HALF_WORD_BITS));
    b->uid[1] = static_cast<uint32_t>(bits_at(c, bp + B_UID, B_UID_FIRST_BIT + HALF_WORD_BITS, HALF_WORD_BITS));
    b->dtu = clock_at(c, bp + B_DTU);
    b->dtm = clock_at(c, bp + B_DTM);
    b->dtd = clock_at(c, bp + B_DTD);
    b->dtbm = clock_at(c, bp + B_DTBM);
    b->cur_length = static_cast<int32_t>(bits_at(c, bp + B_CUR_LENGTH, B_CUR_LENGTH_FIRST_BIT, CUR_LENGTH_BITS));
    for (int i = 0; i < 3; ++i)
        b->rings[i] = static_cast<unsigned char>(bits_at(c, bp + B_RINGS, RING_BITS * i, RING_BITS));
    *namerp = half_at(c, bp + B_NAMERP, LOWER);
    *name_count = half_at(c, bp + B_NAME_COUNT, LOWER);
}

ACL* read_acl(PreambleCursor& c, long aclp, uint32_t nacl, bool segment) {
    // Allocated even for no entries: a present, empty ACL.
    ACL* acl = static_cast<ACL*>(std::calloc(std::max<uint32_t>(nacl, 1), sizeof(ACL)));
    if (acl == nullptr) return nullptr;
    const long entry_words = segment ? SEGMENT_ACL_WORDS : DIRECTORY_ACL_WORDS;
    for (uint32_t i = 0; i < nacl; ++i) {
        const long entry = aclp + entry_words * static_cast<long>(i);
        string_at(c, entry, NAME_CHARS, NAME_CHARS, acl[i].access_name);
        read_mode_bits(c, entry + ACL_MODE, acl[i].mode);
        if (segment) read_mode_bits(c, entry + ACL_EXT_MODE, acl[i].ext_mode);
    }
    return acl;
}

}  // namespace

void name_preamble_source(const char* input_name) { preamble_source = input_name != nullptr ? input_name : ""; }

int get_preamble_min(tqbitiobuf* preamble_file, PREAMBLE* preamble_ptr,
                     const KeptCopy* preamble_copy) {
    PreambleCursor c = open_cursor(preamble_file, preamble_copy);
    std::string damage;
    long dlen = half_at(c, W_DLEN, LOWER);
    if (dlen > DNAME_CHARS) {
        damage = "directory name length " + std::to_string(dlen) + " cut to 168";
        dlen = DNAME_CHARS;
    }
    string_at(c, W_DNAME, DNAME_CHARS, dlen, preamble_ptr->dname);
    long elen = half_at(c, W_ELEN, LOWER);
    if (elen > NAME_CHARS) {
        if (!damage.empty()) damage += ", ";
        damage += "entry name length " + std::to_string(elen) + " cut to 32";
        elen = NAME_CHARS;
    }
    string_at(c, W_ENAME, NAME_CHARS, elen, preamble_ptr->ename);
    preamble_ptr->bitcnt = static_cast<uint32_t>(bits_at(c, W_BITCNT, 0, BITS_PER_WORD) & 0xFFFFFFFFu);
    preamble_ptr->record_type = static_cast<int32_t>(half_at(c, W_RECORD_TYPE, LOWER));
    if (preamble_ptr->record_type == RECORD_TYPE_OLD_SEGMENT) preamble_ptr->record_type = RECORD_TYPE_SEGMENT;
    if (preamble_ptr->record_type == RECORD_TYPE_OLD_DIRECTORY) preamble_ptr->record_type = RECORD_TYPE_DIRECTORY;
    preamble_ptr->dumped = clock_at(c, W_HEADER_DTD);
    preamble_ptr->damaged = 0;
    if (c.n_words < HEADER_WORDS) {
        if (!damage.empty()) damage += ", ";
        damage += std::to_string(c.n_words) + " words are shorter than the 128-word header";
    }
    if (!damage.empty()) report_damage(entry_path(preamble_ptr), damage);
    return 0;
}

int get_branch_preamble(tqbitiobuf* preamble_file, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                        const KeptCopy* preamble_copy) {
    PreambleCursor c = open_cursor(preamble_file, preamble_copy);
    BRANCH_PREAMBLE* b = branch_preamble_ptr;
    const std::string path = entry_path(preamble_ptr);
    const bool segment = preamble_ptr->record_type == RECORD_TYPE_SEGMENT;

    const BranchPointers p = read_header_of_branch(c, b, preamble_ptr);

    long namerp = 0, name_count = 0;
    if (fits(c, p.bp, BRANCH_WORDS_READ)) {
        read_branch(c, p.bp, b, &namerp, &name_count);
        b->naddnames = addname_count(c, name_count, namerp, path);
    } else {
        report_damage(path, "branch outside the preamble");
        b->uid[0] = b->uid[1] = 0;
        b->dtu = b->dtm = b->dtbm = 0;  // dtd stays the header's
        b->cur_length = 0;
        std::memset(b->rings, 0, sizeof b->rings);
        b->naddnames = 0;
    }
    b->addnames = read_addnames(c, namerp, b->naddnames);
    if (b->addnames == nullptr) b->naddnames = 0;

    const long acl_entry_words = segment ? SEGMENT_ACL_WORDS : DIRECTORY_ACL_WORDS;
    const long acl_words_read = (segment ? ACL_EXT_MODE : ACL_MODE) + 1;
    b->nacl = clamp_count(c, p.aclc, p.aclp, acl_entry_words, acl_words_read, path, "ACL entries");
    b->acl = read_acl(c, p.aclp, b->nacl, segment);
    if (b->acl == nullptr) b->nacl = 0;
    return 0;
}

int get_dirlist_preamble(tqbitiobuf* preamble_file, DIRLIST_PREAMBLE* dirlist_preamble_ptr, PREAMBLE* preamble_ptr,
                         const KeptCopy* preamble_copy) {
    PreambleCursor c = open_cursor(preamble_file, preamble_copy);
    DIRLIST_PREAMBLE* d = dirlist_preamble_ptr;
    const std::string path = entry_path(preamble_ptr);

    const uint32_t header_dtd = clock_at(c, W_HEADER_DTD);
    const long lp = half_at(c, W_LP, UPPER);
    const long lc = half_at(c, W_LC, LOWER);
    d->nlinks = lc == 0 ? 0 : clamp_count(c, lc, lp, LINK_ENTRY_WORDS, LINK_ENTRY_WORDS, path, "links");
    d->links = nullptr;
    if (d->nlinks == 0) return 0;
    d->links = static_cast<LINK*>(std::calloc(d->nlinks, sizeof(LINK)));
    if (d->links == nullptr) {
        d->nlinks = 0;
        return 0;
    }

    // Grouped by area: the link entries, then the targets, then the name lists.
    std::vector<long> target_ptrs(d->nlinks), name_ptrs(d->nlinks);
    long names_left = c.n_words / NAME_ENTRY_WORDS;
    for (uint32_t i = 0; i < d->nlinks; ++i) {
        LINK& link = d->links[i];
        const long entry = lp + LINK_ENTRY_WORDS * static_cast<long>(i);
        link.dtd = header_dtd;
        link.dtu = clock_at(c, entry + L_DTU);
        link.dtm = clock_at(c, entry + L_DTM);
        target_ptrs[i] = half_at(c, entry + L_POINTERS, UPPER);
        name_ptrs[i] = half_at(c, entry + L_POINTERS, LOWER);
        link.naddnames = addname_count(c, half_at(c, entry + L_NAME_COUNT, LOWER), name_ptrs[i], path);
        // Each link's names lie in a list of their own: all of them together
        // fit in the preamble too, whatever lists the pointers share.
        if (link.naddnames > names_left) {
            report_damage(path, std::to_string(link.naddnames) + " additional names of link " +
                                    std::to_string(i + 1) + " do not fit in the preamble; " +
                                    std::to_string(names_left) + " kept");
            link.naddnames = static_cast<uint32_t>(names_left);
        }
        names_left -= link.naddnames;
    }
    for (uint32_t i = 0; i < d->nlinks; ++i) {
        const long target = target_ptrs[i] + TARGET_SKIP_WORDS;
        if (!fits(c, target, TARGET_CHARS / CHARS_PER_WORD)) report_damage(path, "link target outside the preamble");
        string_at(c, target, TARGET_CHARS, TARGET_CHARS, d->links[i].target);
    }
    for (uint32_t i = 0; i < d->nlinks; ++i) {
        LINK& link = d->links[i];
        if (!fits(c, name_ptrs[i], NAME_ENTRY_WORDS)) report_damage(path, "link name outside the preamble");
        string_at(c, name_ptrs[i] + NAME_OFFSET, NAME_CHARS, NAME_CHARS, link.ename);
        link.addnames = read_addnames(c, name_ptrs[i], link.naddnames);
        if (link.addnames == nullptr) link.naddnames = 0;
    }
    return 0;
}

void free_branch_preamble(BRANCH_PREAMBLE* branch_preamble_ptr) {
    std::free(branch_preamble_ptr->addnames);
    std::free(branch_preamble_ptr->acl);
    branch_preamble_ptr->addnames = nullptr;
    branch_preamble_ptr->acl = nullptr;
    branch_preamble_ptr->naddnames = 0;
    branch_preamble_ptr->nacl = 0;
}

void free_dirlist_preamble(DIRLIST_PREAMBLE* dirlist_preamble_ptr) {
    for (uint32_t i = 0; dirlist_preamble_ptr->links != nullptr && i < dirlist_preamble_ptr->nlinks; ++i)
        std::free(dirlist_preamble_ptr->links[i].addnames);
    std::free(dirlist_preamble_ptr->links);
    dirlist_preamble_ptr->links = nullptr;
    dirlist_preamble_ptr->nlinks = 0;
}
