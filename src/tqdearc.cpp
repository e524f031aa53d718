// Splitting a Multics archive into its components. Every component goes back
// through the driver's hooks as a segment of its own, so an archive inside
// an archive is unpacked in turn, one temporary file per level.

#include "tqdearc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "arczone.h"
#include "copybits.h"
#include "tempfile.h"
#include "printname.h"
#include "tqrargs.h"

const char archive_header_begin[8] = {014, 012, 012, 012, 017, 012, 011, 011};
const char archive_header_end[8] = {017, 017, 017, 017, 012, 012, 012, 012};

namespace {

// Character offsets in a component header, the same in both forms.
constexpr int HEADER_BEGIN_OFFSET = 0;
constexpr int MARKER_CHARS = 8;
constexpr int NAME_OFFSET = 12;
constexpr int NAME_CHARS = 32;
constexpr int TIME_USED_OFFSET = 44;
constexpr int TIME_MODIFIED_OFFSET = 64;
constexpr int BITCNT_OFFSET = 84;
constexpr int BITCNT_CHARS = 8;
constexpr int HEADER_END_OFFSET = 92;

// Character offsets in a 16-character time field "MM/DD/YY  HHMM.T".
constexpr int MONTH_OFFSET = 0;
constexpr int DAY_OFFSET = 3;
constexpr int YEAR_OFFSET = 6;
constexpr int HOUR_OFFSET = 10;
constexpr int MINUTE_OFFSET = 12;
constexpr int TENTHS_OFFSET = 15;   // the number may run one character past the field

constexpr int END_OF_ARCHIVE = -1;
constexpr int FORMAT_ERROR = -2;
constexpr int COMPONENT_NOT_WRITTEN = -3;   // read past, but its temporary file could not be written
constexpr int TRAILING_BYTES = -4;          // the archive ends in bytes that are no component

constexpr int CHAR_BITS_8BIT = 8;
constexpr int CHAR_BITS_9BIT = 9;

const char SUBTREE[] = "subtree";
const char BITCOUNT[] = "bitcount";
const char COMPONENT_FILE_COMMENT[] = "archive component contents";

// A component up to the size of the largest Multics segment (255 pages of
// 1024 words) is held in memory and handed on from there, so that its bytes
// are written only to its own host file; a larger one goes through the
// temporary file.
constexpr long MAX_COMPONENT_BITS_IN_MEMORY = 255L * 1024 * 36;
constexpr long MEMORY_READ_BITS = 36864;   // one block of 1024 words at a time

// The contents of the current component when they are in memory.
struct ComponentInMemory {
    std::vector<unsigned char> bytes;
    bool held = false;
};

// A decimal number of at most n_chars characters: leading blanks skipped,
// reading stops at the first non-digit; no digits gives 0.
long decimal_at(const char* s, int n_chars) {
    int i = 0;
    while (i < n_chars && s[i] == ' ') ++i;
    long value = 0;
    for (; i < n_chars && s[i] >= '0' && s[i] <= '9'; ++i) value = value * 10 + (s[i] - '0');
    return value;
}

const char* rewind_read_mode(const tqbitiobuf* file) { return file->temp_file ? "rt" : "r"; }

// dname of the components: the archive itself becomes their directory.
bool make_component_dname(const PREAMBLE* arc, char* dname) {
    int n = arc->dname[0] ? std::snprintf(dname, DNAME_SIZE, "%s>%s", arc->dname, arc->ename)
                          : std::snprintf(dname, DNAME_SIZE, "%s", arc->ename);
    return n >= 0 && n < DNAME_SIZE;
}

// The archive as messages name it: its Multics path, or the host name the
// caller gave for an archive without a name.
std::string archive_name(const PREAMBLE* arc, const char* arc_host_name) {
    if (arc->ename[0] || arc_host_name == nullptr)
        return printable_name(arc->dname, DNAME_SIZE) + ">" + printable_name(arc->ename, ENAME_SIZE);
    return printable_name(arc_host_name);
}

void report_format_error(const PREAMBLE* arc, const char* arc_host_name) {
    if (arc->ename[0])
        std::fprintf(stderr, "Archive format error encountered unpacking %s.\n", archive_name(arc, nullptr).c_str());
    else if (arc_host_name != nullptr)
        std::fprintf(stderr, "Archive format error encountered in %s.\n", archive_name(arc, arc_host_name).c_str());
    else
        std::fprintf(stderr, "Archive format error encountered\n");
}

// The characters of an archive's form read one host byte at a time, never
// past the end (a reader of a host file reports a read beyond it): bytes, or
// the low 8 bits of each 9-bit character. Bits that make no whole character
// at the end are counted but not returned.
struct CharReader {
    tqbitiobuf* file;
    int is_ascii;
    uint64_t pending = 0;  // bits read but not yet taken as a character
    int n_pending = 0;
    long bits_read = 0;

    bool next(unsigned char* c) {
        const int char_bits = is_ascii ? CHAR_BITS_8BIT : CHAR_BITS_9BIT;
        while (n_pending < char_bits) {
            unsigned char byte = 0;
            if (eof_reached(file) || get_tqbits(file, 8, &byte) != 8) return false;
            pending = (pending << 8) | byte;
            n_pending += 8;
            bits_read += 8;
        }
        n_pending -= char_bits;
        *c = static_cast<unsigned char>(pending >> n_pending);
        pending &= (uint64_t{1} << n_pending) - 1;
        return true;
    }
};

// What follows the last component, counted to the end of the archive. It is
// damage, not a trailer, when it looks like a header with a wrong begin
// marker (the end marker where a header has it) or when a component header
// begins anywhere in it. The count of bytes, or -1 for damage.
long count_trailing_bytes(CharReader* reader, const unsigned char* first_chars, int n_first_chars) {
    unsigned char start[ARCHIVE_HEADER_CHARS] = {};
    unsigned char window[MARKER_CHARS] = {};
    long n_seen = 0;
    bool header_inside = false;
    auto look_at = [&](unsigned char c) {
        if (n_seen < ARCHIVE_HEADER_CHARS) start[n_seen] = c;
        std::memmove(window, window + 1, MARKER_CHARS - 1);
        window[MARKER_CHARS - 1] = c;
        if (++n_seen >= MARKER_CHARS && std::memcmp(window, archive_header_begin, MARKER_CHARS) == 0)
            header_inside = true;
    };
    for (int i = 0; i < n_first_chars; ++i) look_at(first_chars[i]);
    for (unsigned char c; reader->next(&c);) look_at(c);
    if (n_seen >= ARCHIVE_HEADER_CHARS && std::memcmp(start + HEADER_END_OFFSET, archive_header_end, MARKER_CHARS) == 0)
        header_inside = true;
    return header_inside ? -1 : reader->bits_read / 8;
}

// Reads the next component header. Its first characters decide: a header
// that begins is read whole (FORMAT_ERROR when it is cut short); after a
// component, bytes that begin no header are counted as TRAILING_BYTES
// unless they are a damaged header.
int read_header(tqbitiobuf* arc_contents_file, char* header, int is_ascii, bool after_component,
                long* trailing_bytes) {
    CharReader reader{arc_contents_file, is_ascii};
    unsigned char first_chars[MARKER_CHARS] = {};
    int n_chars = 0;
    while (n_chars < MARKER_CHARS && reader.next(&first_chars[n_chars])) ++n_chars;
    const bool begins = n_chars > 0 && std::memcmp(first_chars, archive_header_begin, n_chars) == 0;
    if (!begins || n_chars < MARKER_CHARS) {
        if (begins || !after_component) return FORMAT_ERROR;
        *trailing_bytes = count_trailing_bytes(&reader, first_chars, n_chars);
        return *trailing_bytes < 0 ? FORMAT_ERROR : TRAILING_BYTES;
    }
    // Eight characters are a whole number of bytes in both forms: the
    // reader holds no bits back.
    std::memcpy(header, first_chars, MARKER_CHARS);
    constexpr int REST_CHARS = ARCHIVE_HEADER_CHARS - MARKER_CHARS;
    if (is_ascii)
        return get_tqbits(arc_contents_file, REST_CHARS * 8L, reinterpret_cast<unsigned char*>(header + MARKER_CHARS)) ==
                       REST_CHARS * 8L
                   ? 0
                   : FORMAT_ERROR;
    return get_tqstring(arc_contents_file, header + MARKER_CHARS, REST_CHARS) == REST_CHARS ? 0 : FORMAT_ERROR;
}

bool markers_intact(const char* header) {
    return std::memcmp(header + HEADER_BEGIN_OFFSET, archive_header_begin, MARKER_CHARS) == 0 &&
           std::memcmp(header + HEADER_END_OFFSET, archive_header_end, MARKER_CHARS) == 0;
}

void copy_component_name(const char* header, char* ename) {
    int n = 0;
    while (n < NAME_CHARS && header[NAME_OFFSET + n] != ' ' && header[NAME_OFFSET + n] != '\0') {
        ename[n] = header[NAME_OFFSET + n];
        ++n;
    }
    ename[n] = '\0';
}

}  // namespace

long cv_arctime(const char* time_string) {
    std::tm t{};
    int month = static_cast<int>(decimal_at(time_string + MONTH_OFFSET, 2));
    // A month outside 1-12 has no entry in the month table.
    if (month < 1 || month > 12) return 0;
    t.tm_mon = month - 1;
    t.tm_mday = static_cast<int>(decimal_at(time_string + DAY_OFFSET, 2));
    // Two-digit years 00-69 are read as 2000-2069.
    t.tm_year = static_cast<int>(decimal_at(time_string + YEAR_OFFSET, 2));
    t.tm_hour = static_cast<int>(decimal_at(time_string + HOUR_OFFSET, 2));
    t.tm_min = static_cast<int>(decimal_at(time_string + MINUTE_OFFSET, 2));
    t.tm_sec = 6 * static_cast<int>(decimal_at(time_string + TENTHS_OFFSET, 2));
    const int64_t time = archive_time(&t);
    // Day 0 of January 1970 would lie before the epoch.
    return time > 0 ? static_cast<long>(time) : 0;
}

namespace {

// The n_bits bits into memory (the last byte padded with zero bits); 0, -1
// when the input ended first, 1 when no memory could be had (nothing read).
int read_into_memory(tqbitiobuf* arc_contents_file, long n_bits, ComponentInMemory* memory) {
    try {
        memory->bytes.resize(static_cast<size_t>((n_bits + 7) / 8));
    } catch (const std::bad_alloc&) {
        return 1;
    }
    unsigned char* at = memory->bytes.data();
    for (long left = n_bits; left > 0;) {
        const long chunk = std::min(left, MEMORY_READ_BITS);
        if (get_tqbits(arc_contents_file, chunk, at) < chunk) return -1;
        at += chunk / 8;
        left -= chunk;
    }
    if (n_bits % 8 != 0) memory->bytes.back() &= static_cast<unsigned char>(0xFF << (8 - n_bits % 8));
    memory->held = true;
    return 0;
}

int get_component(tqbitiobuf* arc_contents_file, tqbitiobuf* comp_contents_file, PREAMBLE* comp_preamble_ptr,
                  BRANCH_PREAMBLE* comp_branch_preamble_ptr, int is_ascii, bool after_component,
                  ComponentInMemory* memory, long* trailing_bytes) {
    memory->held = false;
    rewind_tqbit_file(comp_contents_file, "wt");
    if (eof_reached(arc_contents_file)) return END_OF_ARCHIVE;

    // One more byte than the header: get_tqstring terminates the string.
    char header[ARCHIVE_HEADER_CHARS + 1] = {};
    const int read = read_header(arc_contents_file, header, is_ascii, after_component, trailing_bytes);
    if (read != 0) return read;
    if (!markers_intact(header)) return FORMAT_ERROR;

    copy_component_name(header, comp_preamble_ptr->ename);
    comp_branch_preamble_ptr->dtu = static_cast<uint32_t>(cv_arctime(header + TIME_USED_OFFSET));
    comp_branch_preamble_ptr->dtm = comp_branch_preamble_ptr->dtbm =
        static_cast<uint32_t>(cv_arctime(header + TIME_MODIFIED_OFFSET));

    const uint32_t bitcnt = static_cast<uint32_t>(decimal_at(header + BITCNT_OFFSET, BITCNT_CHARS));
    comp_preamble_ptr->bitcnt = comp_preamble_ptr->adjusted_bitcnt = bitcnt;
    comp_preamble_ptr->length = (bitcnt + 35) / 36;
    comp_preamble_ptr->maximum_bitcnt = comp_preamble_ptr->length * 36;

    // The 8-bit form holds whole characters only: the bits of a last partial
    // character are passed over with the fill.
    const long n_bits = is_ascii ? static_cast<long>(bitcnt / 9) * 8 : static_cast<long>(bitcnt);
    int copied = 1;
    if (n_bits > 0 && n_bits <= MAX_COMPONENT_BITS_IN_MEMORY)
        copied = read_into_memory(arc_contents_file, n_bits, memory);
    if (copied == 1) copied = copy_to_empty_file(arc_contents_file, comp_contents_file, n_bits);
    if (copied == -1) return FORMAT_ERROR;
    const int result = copied == 0 ? 0 : COMPONENT_NOT_WRITTEN;

    if (eof_reached(arc_contents_file)) return result;
    // In the 8-bit form the fill is counted in whole characters of the 9-bit
    // form, so a bit count that is not a multiple of 9 stays aligned.
    const long fill_bits = is_ascii ? static_cast<long>(comp_preamble_ptr->maximum_bitcnt) * 8 / 9 - n_bits
                                    : static_cast<long>(comp_preamble_ptr->maximum_bitcnt - bitcnt);
    skip_tqbits(arc_contents_file, fill_bits);
    return result;
}

void hand_on_component(tqbitiobuf* comp_contents_file, PREAMBLE* comp_preamble, BRANCH_PREAMBLE* comp_branch,
                       TQROPTS* comp_retrieval_opt, int is_ascii, const ComponentInMemory& memory) {
    // In memory the component is read where it stands, under the name of
    // the temporary file it would otherwise be in (for messages).
    tqbitiobuf* in_memory = nullptr;
    if (memory.held) {
        const char* name = temp_file_name(comp_contents_file);
        in_memory = open_tqbit_memory(memory.bytes.data(), memory.bytes.size(), name != nullptr ? name : "");
        if (in_memory == nullptr) {
            // No stream over memory: the temporary file takes the bytes.
            rewind_tqbit_file(comp_contents_file, "wt");
            put_tqbits(comp_contents_file, static_cast<long>(memory.bytes.size()) * 8, memory.bytes.data());
        }
    }
    tqbitiobuf* contents = in_memory != nullptr ? in_memory : comp_contents_file;
    rewind_tqbit_file(contents, "rt");
    if (is_ascii)
        process_ascii_seg(comp_branch, contents, comp_preamble, comp_retrieval_opt);
    else
        process_seg(contents, comp_branch, comp_preamble, comp_retrieval_opt, 0);
    close_tqbit_file(in_memory);
}

}  // namespace

int tqdearc(tqbitiobuf* arc_contents_file, const PREAMBLE* arc_preamble_ptr, const TQROPTS* retrieval_opt_ptr,
            const BRANCH_PREAMBLE* arc_branch_preamble_ptr, int is_ascii, const char* arc_host_name) {
    rewind_tqbit_file(arc_contents_file, rewind_read_mode(arc_contents_file));

    tqbitiobuf* comp_contents_file = get_temp_file("wt", COMPONENT_FILE_COMMENT);
    if (comp_contents_file == nullptr) return -1;

    PREAMBLE base_preamble = *arc_preamble_ptr;
    if (!make_component_dname(arc_preamble_ptr, base_preamble.dname)) {
        std::fprintf(stderr, "Path of the components of %s>%s is too long.\n",
                     printable_name(arc_preamble_ptr->dname, DNAME_SIZE).c_str(),
                     printable_name(arc_preamble_ptr->ename, ENAME_SIZE).c_str());
        release_temp_file(comp_contents_file, COMPONENT_FILE_COMMENT);
        return -1;
    }
    BRANCH_PREAMBLE base_branch = *arc_branch_preamble_ptr;
    base_branch.naddnames = 0;
    base_branch.addnames = nullptr;
    TQROPTS comp_retrieval_opt = retrieval_opt_ptr ? *retrieval_opt_ptr : TQROPTS{};
    comp_retrieval_opt.path_type = SUBTREE;
    // A component has no pages: its file holds exactly its bit count, so a
    // "page_boundary" entry would ask for bits that are not there.
    comp_retrieval_opt.dataend = BITCOUNT;

    int result;
    bool component_lost = false;
    bool after_component = false;
    long trailing_bytes = 0;
    ComponentInMemory memory;
    for (;;) {
        // The hooks may change the records; every component starts afresh.
        PREAMBLE comp_preamble = base_preamble;
        BRANCH_PREAMBLE comp_branch = base_branch;
        result = get_component(arc_contents_file, comp_contents_file, &comp_preamble, &comp_branch, is_ascii,
                               after_component, &memory, &trailing_bytes);
        if (result == 0 || result == COMPONENT_NOT_WRITTEN) after_component = true;
        // A component that could not be written (reported) is passed over;
        // the archive as a whole then counts as not unpacked.
        if (result == COMPONENT_NOT_WRITTEN) {
            component_lost = true;
            continue;
        }
        if (result != 0) break;
        hand_on_component(comp_contents_file, &comp_preamble, &comp_branch, &comp_retrieval_opt, is_ascii, memory);
        rewind_tqbit_file(comp_contents_file, "wt");
    }
    // Bytes after the last component that begin no header (a notice
    // appended to the archive, a segment's unused words) are no component.
    if (result == TRAILING_BYTES) {
        if (arc_preamble_ptr->ename[0] || arc_host_name != nullptr)
            std::fprintf(stderr, "%ld bytes after the last component of %s were ignored.\n", trailing_bytes,
                         archive_name(arc_preamble_ptr, arc_host_name).c_str());
        else
            std::fprintf(stderr, "%ld bytes after the last component were ignored.\n", trailing_bytes);
        result = END_OF_ARCHIVE;
    }
    if (result != END_OF_ARCHIVE) report_format_error(arc_preamble_ptr, arc_host_name);

    release_temp_file(comp_contents_file, COMPONENT_FILE_COMMENT);
    return result == END_OF_ARCHIVE && !component_lost ? 0 : -1;
}
