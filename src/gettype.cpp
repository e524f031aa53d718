#include "gettype.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr long BITS_PER_CHAR = 9;
constexpr long CHARS_PER_GROUP = 8;
constexpr long BITS_PER_GROUP = 72;   // 8 characters in 9 bytes
constexpr long BYTES_PER_GROUP = 9;
constexpr long FIRST_BLOCK_GROUPS = 4;
constexpr long BLOCK_GROUPS = 512;    // 1024 Multics words
constexpr long BUFFER_SIZE = BLOCK_GROUPS * BYTES_PER_GROUP;   // 4608 bytes
constexpr unsigned NINTH_BIT = 0x100;
constexpr unsigned EIGHT_BIT_CHAR = 0x80;

constexpr long BITS_PER_WORD = 36;
constexpr int HALF_WORD_BITS = 18;
constexpr long OBJ_MAP_IDENTIFIER = 2;   // lower half of the map's first word
constexpr int OBJ_MAP_NAME_CHARS = 8;
constexpr const char* OBJ_MAP_NAME = "obj_map";

// The bit of value 256 of character i of a group is this bit of byte i.
constexpr unsigned char ninth_bit_mask[CHARS_PER_GROUP] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

unsigned char buffer[BUFFER_SIZE];

// The 8-bit text goes out in large writes: 16 blocks of converted groups.
constexpr size_t TEXT_BUFFER_SIZE = 16 * BLOCK_GROUPS * CHARS_PER_GROUP;
unsigned char text_buffer[TEXT_BUFFER_SIZE];

// A group read as a 72-bit number: its first 8 bytes big-endian (the head),
// then byte 8, which is the low 8 bits of character 7.
uint64_t group_head(const unsigned char* g) {
    uint64_t h;
    std::memcpy(&h, g, sizeof h);
    if constexpr (std::endian::native == std::endian::little) h = __builtin_bswap64(h);
    return h;
}

// Bit 9i of the head (from its top) is the bit of value 256 of character i,
// that is ninth_bit_mask[i] in byte i.
constexpr uint64_t NINTH_BITS_OF_HEAD = [] {
    uint64_t m = 0;
    for (int i = 0; i < CHARS_PER_GROUP; i++) m |= uint64_t(ninth_bit_mask[i]) << (8 * (7 - i));
    return m;
}();

bool group_has_ninth_bit(const unsigned char* g) { return (group_head(g) & NINTH_BITS_OF_HEAD) != 0; }

// The low 8 bits of the 8 characters of a clean group; returns how many of
// them lie between 128 and 255.
int group_to_text(const unsigned char* g, unsigned char* out) {
    const uint64_t h = group_head(g);
    int n_eight_bit = 0;
    for (int i = 0; i < CHARS_PER_GROUP - 1; i++) {
        out[i] = static_cast<unsigned char>(h >> (55 - 9 * i));
        n_eight_bit += out[i] >> 7;
    }
    out[CHARS_PER_GROUP - 1] = g[BYTES_PER_GROUP - 1];
    return n_eight_bit + (g[BYTES_PER_GROUP - 1] >> 7);
}

// Collects the 8-bit text and writes it to the preconverted file's host stream.
struct text_output {
    tqbitiobuf* file;
    size_t n = 0;

    void flush() {
        if (n > 0 && file->realfile != nullptr) std::fwrite(text_buffer, 1, n, file->realfile);
        n = 0;
    }
    // Room for one block of converted groups.
    unsigned char* room_for_block() {
        if (n + BLOCK_GROUPS * CHARS_PER_GROUP > TEXT_BUFFER_SIZE) flush();
        return text_buffer + n;
    }
    void put(unsigned char c) {
        if (n == TEXT_BUFFER_SIZE) flush();
        text_buffer[n++] = c;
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

const char* get_type_by_content(tqbitiobuf* contents_file, long bitcount, tqbitiobuf* preconverted_contents_file) {
    rewind_tqbit_file(contents_file, "rt");
    rewind_tqbit_file(preconverted_contents_file, "wt");
    if (bitcount < 0) bitcount = 0;

    const long n_groups = bitcount / BITS_PER_GROUP;
    const long n_leftover = bitcount / BITS_PER_CHAR - n_groups * CHARS_PER_GROUP;
    long n_chars_examined = 0;
    long n_eight_bit = 0;

    // A contents file shorter than bitcount ends the examination early; what
    // was read is then judged alone.
    text_output text{preconverted_contents_file};
    bool contents_ended = false;
    bool ninth_bit_found = false;
    long groups_left = n_groups;
    long block_groups = FIRST_BLOCK_GROUPS;
    while (groups_left > 0 && !ninth_bit_found) {
        long want = block_groups < groups_left ? block_groups : groups_left;
        long got = get_tqbits(contents_file, want * BITS_PER_GROUP, buffer) / BITS_PER_GROUP;
        unsigned char* out = text.room_for_block();
        long g = 0;
        for (; g < got; g++) {
            const unsigned char* group = buffer + g * BYTES_PER_GROUP;
            if (group_has_ninth_bit(group)) {
                ninth_bit_found = true;
                break;
            }
            n_eight_bit += group_to_text(group, out + g * CHARS_PER_GROUP);
        }
        text.n += static_cast<size_t>(g * CHARS_PER_GROUP);
        n_chars_examined += g * CHARS_PER_GROUP;
        if (got < want) contents_ended = true;
        if (contents_ended) break;
        groups_left -= got;
        block_groups = BLOCK_GROUPS;
    }

    for (long i = 0; i < n_leftover && !contents_ended && !ninth_bit_found; i++) {
        unsigned char bits[2] = {0, 0};
        if (get_tqbits(contents_file, BITS_PER_CHAR, bits) < BITS_PER_CHAR) break;
        unsigned value = (static_cast<unsigned>(bits[0]) << 1) | (bits[1] >> 7);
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

    if (ninth_bit_found || 10 * n_eight_bit > n_chars_examined) return object_or_nonascii(contents_file, bitcount);
    return "ascii";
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
