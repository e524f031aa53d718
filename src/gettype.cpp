#include "gettype.h"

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
unsigned char text_block[BLOCK_GROUPS * CHARS_PER_GROUP];

bool group_has_ninth_bit(const unsigned char* g) {
    for (int i = 0; i < CHARS_PER_GROUP; i++)
        if (g[i] & ninth_bit_mask[i]) return true;
    return false;
}

// The low 8 bits of the 8 characters of a clean group; returns how many of
// them lie between 128 and 255.
int group_to_text(const unsigned char* g, unsigned char* out) {
    int n_eight_bit = 0;
    for (int i = 0; i < CHARS_PER_GROUP; i++) {
        unsigned char c = static_cast<unsigned char>((g[i] << (i + 1)) | (g[i + 1] >> (7 - i)));
        out[i] = c;
        n_eight_bit += (c & EIGHT_BIT_CHAR) != 0;
    }
    return n_eight_bit;
}

void write_text(tqbitiobuf* file, const unsigned char* text, size_t n) {
    if (n > 0 && file->realfile != nullptr) std::fwrite(text, 1, n, file->realfile);
}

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
    bool contents_ended = false;
    long groups_left = n_groups;
    long block_groups = FIRST_BLOCK_GROUPS;
    while (groups_left > 0) {
        long want = block_groups < groups_left ? block_groups : groups_left;
        long got = get_tqbits(contents_file, want * BITS_PER_GROUP, buffer) / BITS_PER_GROUP;
        size_t n_text = 0;
        for (long g = 0; g < got; g++) {
            const unsigned char* group = buffer + g * BYTES_PER_GROUP;
            if (group_has_ninth_bit(group)) {
                write_text(preconverted_contents_file, text_block, n_text);
                return object_or_nonascii(contents_file, bitcount);
            }
            n_eight_bit += group_to_text(group, text_block + n_text);
            n_text += CHARS_PER_GROUP;
        }
        write_text(preconverted_contents_file, text_block, n_text);
        n_chars_examined += got * CHARS_PER_GROUP;
        if (got < want) {
            contents_ended = true;
            break;
        }
        groups_left -= got;
        block_groups = BLOCK_GROUPS;
    }

    for (long i = 0; i < n_leftover && !contents_ended; i++) {
        unsigned char bits[2] = {0, 0};
        if (get_tqbits(contents_file, BITS_PER_CHAR, bits) < BITS_PER_CHAR) break;
        unsigned value = (static_cast<unsigned>(bits[0]) << 1) | (bits[1] >> 7);
        if (value & NINTH_BIT) return object_or_nonascii(contents_file, bitcount);
        unsigned char c = static_cast<unsigned char>(value);
        n_eight_bit += (c & EIGHT_BIT_CHAR) != 0;
        write_text(preconverted_contents_file, &c, 1);
        n_chars_examined++;
    }

    if (10 * n_eight_bit > n_chars_examined) return object_or_nonascii(contents_file, bitcount);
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
