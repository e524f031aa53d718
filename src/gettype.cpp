#include "gettype.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "copybits.h"
#include "ninebit.h"

namespace {

constexpr long FIRST_BLOCK_GROUPS = 4;
// Later reads take 8192 groups (16384 words, 72 KiB): more than the host
// stream's buffer, so that they go straight into this buffer.
constexpr long BLOCK_GROUPS = 8192;
constexpr long BUFFER_SIZE = BLOCK_GROUPS * NINE_BIT_GROUP_BYTES;
constexpr unsigned NINTH_BIT = 0x100;
constexpr unsigned EIGHT_BIT_CHAR = 0x80;

constexpr long OBJ_MAP_IDENTIFIER = 2;   // lower half of the map's first word
constexpr int OBJ_MAP_NAME_CHARS = 8;
constexpr const char* OBJ_MAP_NAME = "obj_map";

unsigned char buffer[BUFFER_SIZE];

// The 8-bit text goes out in large writes: two blocks of converted groups.
constexpr size_t TEXT_BUFFER_SIZE = 2 * BLOCK_GROUPS * NINE_BIT_GROUP_CHARS;
unsigned char text_buffer[TEXT_BUFFER_SIZE];

// Converts a block of groups to text: returns how many groups come before
// the first one with a ninth bit (all of them when none has one) and adds
// the characters between 128 and 255 of those to n_eight_bit. Every group
// is converted, and only then are the ninth bits and 8-bit characters of
// the whole block looked at: text of a group with a ninth bit, and of those
// after it, is left beyond the clean groups and never counted.
long convert_clean_groups(const unsigned char* groups, long n_groups, unsigned char* out, long* n_eight_bit) {
    const group_marks marks = text_of_groups(groups, n_groups, out);
    const long clean = marks.ninth_bit ? first_group_with_ninth_bit(groups, n_groups) : n_groups;
    if (marks.eight_bit) *n_eight_bit += count_eight_bit_chars(out, clean * NINE_BIT_GROUP_CHARS);
    return clean;
}

// The whole text of contents held in memory (get_type_by_bytes): the
// characters of the largest segment that a copy keeps, and room for one
// block beyond them.
constexpr size_t MEMORY_TEXT_SIZE = 1048576 + BLOCK_GROUPS * NINE_BIT_GROUP_CHARS;
unsigned char memory_text[MEMORY_TEXT_SIZE];

// Collects the 8-bit text and writes it to the preconverted file's host
// stream, or keeps all of it in memory_text.
struct text_output {
    tqbitiobuf* file;
    bool in_memory = false;
    size_t n = 0;

    unsigned char* base() const { return in_memory ? memory_text : text_buffer; }
    size_t capacity() const { return in_memory ? MEMORY_TEXT_SIZE : TEXT_BUFFER_SIZE; }
    void flush() {
        if (in_memory) return;
        if (n > 0 && file != nullptr && file->realfile != nullptr) std::fwrite(text_buffer, 1, n, file->realfile);
        n = 0;
    }
    // Room for one block of converted groups.
    unsigned char* room_for_block() {
        if (n + BLOCK_GROUPS * NINE_BIT_GROUP_CHARS > capacity()) {
            if (in_memory) return nullptr;
            flush();
        }
        return base() + n;
    }
    void put(unsigned char c) {
        if (n == capacity()) {
            if (in_memory) return;
            flush();
        }
        base()[n++] = c;
    }
};

// Where the examined bits come from: the contents file, or the bytes of it
// that the copy out of the dump kept in memory (the same bits, so the same
// groups and characters come out; they are all there).
struct contents_source {
    tqbitiobuf* file;
    const unsigned char* kept;   // null: the file is read
    long kept_bit = 0;           // bits of kept taken

    // Up to want groups; returns how many came and where they stand.
    long groups(long want, const unsigned char** groups) {
        if (kept != nullptr) {
            *groups = kept + kept_bit / 8;
            kept_bit += want * NINE_BIT_GROUP_BITS;
            return want;
        }
        *groups = buffer;
        return get_tqbits(file, want * NINE_BIT_GROUP_BITS, buffer) / NINE_BIT_GROUP_BITS;
    }
    // The next 9-bit character; false at the end of the input.
    bool character(unsigned* value) {
        if (kept != nullptr) {
            const unsigned char* b = kept + kept_bit / 8;
            const int skip = static_cast<int>(kept_bit % 8);
            *value = ((static_cast<unsigned>(b[0]) << 8 | b[1]) >> (7 - skip)) & 0x1FF;
            kept_bit += BITS_PER_CHAR;
            return true;
        }
        unsigned char bits[2] = {0, 0};
        if (get_tqbits(file, BITS_PER_CHAR, bits) < BITS_PER_CHAR) return false;
        *value = (static_cast<unsigned>(bits[0]) << 1) | (bits[1] >> 7);
        return true;
    }
};

const char* object_or_nonascii(tqbitiobuf* contents_file, long bitcount) {
    return is_object_seg(contents_file, bitcount) ? "object" : "nonascii";
}


}  // namespace

const char* get_type_by_name(const PREAMBLE* preamble_ptr) {
    std::string_view ename(preamble_ptr->ename, strnlen(preamble_ptr->ename, ENAME_SIZE));
    size_t dot = ename.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    std::string_view suffix = ename.substr(dot);
    if (suffix == ".archive") return "archive";
    if (suffix == ".mbx") return "mbx";
    if (suffix == ".ms") return "ms";
    return nullptr;
}

namespace {

// is_object_seg for contents in memory.
bool is_object_bytes(const unsigned char* bytes, long bitcount) {
    if (bitcount < BITS_PER_WORD || bitcount % BITS_PER_WORD != 0) return false;
    const long map_offset = static_cast<long>(bits_at_position(bytes, bitcount - BITS_PER_WORD, HALF_WORD_BITS));
    if (map_offset * BITS_PER_WORD > bitcount) return false;
    const long map = map_offset * BITS_PER_WORD;
    if (map + BITS_PER_WORD > bitcount) return false;
    if (bits_at_position(bytes, map, HALF_WORD_BITS) != 0 ||
        bits_at_position(bytes, map + HALF_WORD_BITS, HALF_WORD_BITS) != OBJ_MAP_IDENTIFIER)
        return false;
    // The name follows as 9-bit characters, their low 8 bits, NULs as '-',
    // trailing blanks dropped, as get_tqstring reads it.
    if (map + BITS_PER_WORD + OBJ_MAP_NAME_CHARS * BITS_PER_CHAR > bitcount) return false;
    char name[OBJ_MAP_NAME_CHARS + 1] = {};
    for (int i = 0; i < OBJ_MAP_NAME_CHARS; i++) {
        char c = static_cast<char>(bits_at_position(bytes, map + BITS_PER_WORD + i * BITS_PER_CHAR + 1, 8));
        name[i] = c == '\0' ? '-' : c;
    }
    for (int i = OBJ_MAP_NAME_CHARS - 1; i >= 0 && name[i] == ' '; i--) name[i] = '\0';
    return std::strcmp(name, OBJ_MAP_NAME) == 0;
}

// The type of the contents at source; their 8-bit text goes to text.
const char* type_of(contents_source& source, text_output& text, long bitcount) {

    const long n_groups = bitcount / NINE_BIT_GROUP_BITS;
    const long n_leftover = bitcount / BITS_PER_CHAR - n_groups * NINE_BIT_GROUP_CHARS;
    long n_chars_examined = 0;
    long n_eight_bit = 0;

    // A contents file shorter than bitcount ends the examination early; what
    // was read is then judged alone.
    bool contents_ended = false;
    bool ninth_bit_found = false;
    long groups_left = n_groups;
    long block_groups = FIRST_BLOCK_GROUPS;
    while (groups_left > 0 && !ninth_bit_found) {
        long want = block_groups < groups_left ? block_groups : groups_left;
        const unsigned char* groups = nullptr;
        long got = source.groups(want, &groups);
        unsigned char* out = text.room_for_block();
        if (out == nullptr) break;  // only beyond the largest segment: judged on what came
        const long g = convert_clean_groups(groups, got, out, &n_eight_bit);
        if (g < got) ninth_bit_found = true;
        text.n += static_cast<size_t>(g * NINE_BIT_GROUP_CHARS);
        n_chars_examined += g * NINE_BIT_GROUP_CHARS;
        if (got < want) contents_ended = true;
        if (contents_ended) break;
        groups_left -= got;
        block_groups = BLOCK_GROUPS;
    }

    for (long i = 0; i < n_leftover && !contents_ended && !ninth_bit_found; i++) {
        unsigned value = 0;
        if (!source.character(&value)) break;
        if (value & NINTH_BIT) {
            ninth_bit_found = true;
            break;
        }
        unsigned char c = static_cast<unsigned char>(value);
        n_eight_bit += (c & EIGHT_BIT_CHAR) != 0;
        text.put(c);
        n_chars_examined++;
    }
    text.flush();

    if (ninth_bit_found || 10 * n_eight_bit > n_chars_examined) {
        if (source.file == nullptr) return is_object_bytes(source.kept, bitcount) ? "object" : "nonascii";
        if (source.kept != nullptr) rewind_tqbit_file(source.file, "rt");
        return object_or_nonascii(source.file, bitcount);
    }
    return "ascii";
}

}  // namespace

const char* get_type_by_content(tqbitiobuf* contents_file, long bitcount, tqbitiobuf* preconverted_contents_file,
                                const KeptCopy* contents_copy) {
    if (bitcount < 0) bitcount = 0;
    // Contents just copied in and kept in memory are not read back: the file
    // stays as the copy left it (written out and cut to its length) unless
    // the object test reads it. Whoever reads it later rewinds it.
    contents_source source{contents_file, contents_copy != nullptr ? kept_bytes_of(*contents_copy, bitcount) : nullptr};
    if (source.kept == nullptr) rewind_tqbit_file(contents_file, "rt");
    rewind_tqbit_file(preconverted_contents_file, "wt");
    text_output text{preconverted_contents_file};
    return type_of(source, text, bitcount);
}

const char* get_type_by_bytes(const unsigned char* bytes, long bitcount, const unsigned char** text, long* n_chars) {
    if (bitcount < 0) bitcount = 0;
    contents_source source{nullptr, bytes};
    text_output in_memory{nullptr, true};
    const char* type = type_of(source, in_memory, bitcount);
    *text = memory_text;
    *n_chars = static_cast<long>(in_memory.n);
    return type;
}

int is_object_seg(tqbitiobuf* infile, long bitcount) {
    if (bitcount < BITS_PER_WORD || bitcount % BITS_PER_WORD != 0) return 0;
    if (tqbit_pos(infile, bitcount - BITS_PER_WORD) != 0) return 0;
    unsigned char half[3] = {};
    if (get_tqbits(infile, HALF_WORD_BITS, half) < HALF_WORD_BITS) return 0;
    long map_offset = (static_cast<long>(half[0]) << 10) | (half[1] << 2) | (half[2] >> 6);
    if (map_offset * BITS_PER_WORD > bitcount) return 0;
    if (tqbit_pos(infile, map_offset * BITS_PER_WORD) != 0) return 0;
    unsigned char word[5] = {};
    if (get_tqbits(infile, BITS_PER_WORD, word) < BITS_PER_WORD) return 0;
    long upper = (static_cast<long>(word[0]) << 10) | (word[1] << 2) | (word[2] >> 6);
    long lower = (static_cast<long>(word[2] & 0x3F) << 12) | (word[3] << 4) | (word[4] >> 4);
    if (upper != 0 || lower != OBJ_MAP_IDENTIFIER) return 0;
    char name[OBJ_MAP_NAME_CHARS + 1] = {};
    if (get_tqstring(infile, name, OBJ_MAP_NAME_CHARS) != OBJ_MAP_NAME_CHARS) return 0;
    return std::strcmp(name, OBJ_MAP_NAME) == 0;
}
