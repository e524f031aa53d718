#include "ninebit.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// A group read as a 72-bit number: its first 8 bytes big-endian (the head),
// then byte 8, which is the low 8 bits of character 7.
inline uint64_t group_head(const unsigned char* g) {
    uint64_t h;
    std::memcpy(&h, g, sizeof h);
    if constexpr (std::endian::native == std::endian::little) h = __builtin_bswap64(h);
    return h;
}

// Eight characters of text as a word, first character in the top byte,
// stored in their order.
inline void store_text_word(unsigned char* out, uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    std::memcpy(out, &w, sizeof w);
}

// The bit of value 256 of character i of a group is bit 7 - i of byte i,
// which is bit 63 - 9i of the head.
constexpr uint64_t NINTH_BITS_OF_HEAD = [] {
    uint64_t m = 0;
    for (int i = 0; i < NINE_BIT_GROUP_CHARS; i++) m |= uint64_t(1) << (63 - 9 * i);
    return m;
}();

// The low and the top bit of every byte of a 64-bit word.
constexpr uint64_t LOW_BITS_OF_BYTES = 0x0101010101010101ull;
constexpr uint64_t TOP_BITS_OF_BYTES = LOW_BITS_OF_BYTES << 7;

// The low 8 bits of characters 0-6 stand in the head at bits 55-9i to
// 62-9i; in the text word character i takes byte i from the top, bits 56-8i
// to 63-8i, so it moves up by i + 1. After a first move of every character
// by one, characters move by 1, 2 and 4 as the bits of i say. Moving the
// characters with bit 0 of i first, then bit 1, then bit 2, never lets one
// character run into the next: a character is never more than one place
// ahead of the one above it, and they start a place apart.
constexpr uint64_t moving_chars(int step_bit, int moves_done_mask) {
    uint64_t m = 0;
    for (int i = 0; i < NINE_BIT_GROUP_CHARS - 1; i++)
        if (i & step_bit) m |= uint64_t(0xFF) << (56 - 9 * i + (i & moves_done_mask));
    return m;
}
constexpr uint64_t MOVE_BY_1 = moving_chars(1, 0);
constexpr uint64_t MOVE_BY_2 = moving_chars(2, 1);
constexpr uint64_t MOVE_BY_4 = moving_chars(4, 3);

// The text word of a group. With the ninth bits cleared, the head shifted by
// one holds just the characters, and a moved character never meets a set
// bit: x + m * (2^k - 1) is then (x without m) | (m << k).
inline uint64_t text_word(uint64_t head, unsigned char last) {
    uint64_t x = (head & ~NINTH_BITS_OF_HEAD) << 1;
    x += x & MOVE_BY_1;
    x += (x & MOVE_BY_2) * 3;
    x += (x & MOVE_BY_4) * 15;
    return x | last;
}

// Groups one at a time; heads and words collect every bit seen.
inline void convert_portably(const unsigned char* groups, long n_groups, unsigned char* text, uint64_t* heads,
                             uint64_t* words) {
    for (long g = 0; g < n_groups; g++) {
        const unsigned char* group = groups + g * NINE_BIT_GROUP_BYTES;
        const uint64_t head = group_head(group);
        const uint64_t w = text_word(head, group[NINE_BIT_GROUP_BYTES - 1]);
        store_text_word(text + g * NINE_BIT_GROUP_CHARS, w);
        *heads |= head;
        *words |= w;
    }
}

group_marks marks_of(uint64_t heads, uint64_t words) {
    return {(heads & NINTH_BITS_OF_HEAD) != 0, (words & TOP_BITS_OF_BYTES) != 0};
}

group_marks text_of_groups_portably(const unsigned char* groups, long n_groups, unsigned char* text) {
    uint64_t heads = 0, words = 0;
    convert_portably(groups, n_groups, text, &heads, &words);
    return marks_of(heads, words);
}

#if defined(__x86_64__)

// The head without its ninth bits, gathered in one extract: the low 8 bits
// of characters 0-6 in order, 56 bits; character 7's follow in byte 8.
__attribute__((target("bmi2"))) group_marks text_of_groups_bmi2(const unsigned char* groups, long n_groups,
                                                               unsigned char* text) {
    uint64_t heads = 0, words = 0;
    for (long g = 0; g < n_groups; g++) {
        const unsigned char* group = groups + g * NINE_BIT_GROUP_BYTES;
        const uint64_t head = group_head(group);
        const uint64_t w = _pext_u64(head, ~NINTH_BITS_OF_HEAD) << 8 | group[NINE_BIT_GROUP_BYTES - 1];
        store_text_word(text + g * NINE_BIT_GROUP_CHARS, w);
        heads |= head;
        words |= w;
    }
    return marks_of(heads, words);
}

// Two groups at a time. A 16-byte load at a group holds it whole; its bytes
// are paired as 16-bit lanes, lane i being byte i above byte i + 1, so that
// character i is the top byte of lane i moved up by i + 1 (a multiplication
// by 2^(i+1) that keeps the low 16 bits). The load reads 7 bytes past its
// group, so the last two groups go the portable way.
__attribute__((target("ssse3"))) group_marks text_of_groups_ssse3(const unsigned char* groups, long n_groups,
                                                                 unsigned char* text) {
    const __m128i pair_bytes = _mm_setr_epi8(1, 0, 2, 1, 3, 2, 4, 3, 5, 4, 6, 5, 7, 6, 8, 7);
    const __m128i moves = _mm_setr_epi16(2, 4, 8, 16, 32, 64, 128, 256);
    // The ninth bit of character i is bit 15 - i of lane i.
    const __m128i ninth_bits = _mm_setr_epi16(-0x8000, 0x4000, 0x2000, 0x1000, 0x800, 0x400, 0x200, 0x100);
    __m128i lanes_seen = _mm_setzero_si128();
    __m128i text_seen = _mm_setzero_si128();
    long g = 0;
    for (; g + 2 < n_groups; g += 2) {
        const unsigned char* group = groups + g * NINE_BIT_GROUP_BYTES;
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group)), pair_bytes);
        const __m128i b = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + NINE_BIT_GROUP_BYTES)), pair_bytes);
        lanes_seen = _mm_or_si128(lanes_seen, _mm_or_si128(a, b));
        const __m128i chars = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(a, moves), 8),
                                               _mm_srli_epi16(_mm_mullo_epi16(b, moves), 8));
        text_seen = _mm_or_si128(text_seen, chars);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + g * NINE_BIT_GROUP_CHARS), chars);
    }
    uint64_t heads = 0, words = 0;
    convert_portably(groups + g * NINE_BIT_GROUP_BYTES, n_groups - g, text + g * NINE_BIT_GROUP_CHARS, &heads,
                     &words);
    group_marks marks = marks_of(heads, words);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(lanes_seen, ninth_bits), _mm_setzero_si128())) != 0xFFFF)
        marks.ninth_bit = true;
    if (_mm_movemask_epi8(text_seen) != 0) marks.eight_bit = true;
    return marks;
}

// The bit extract is microcode, and tens of times slower than the portable
// way, on AMD (and Hygon) processors before family 19h.
bool bit_extract_is_fast() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return false;
    char vendor[13] = {};
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    if (std::strcmp(vendor, "AuthenticAMD") != 0 && std::strcmp(vendor, "HygonGenuine") != 0) return true;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    unsigned family = (eax >> 8) & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    return family >= 0x19;
}

#endif

ninebit_way choose_way() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi2") && bit_extract_is_fast()) return ninebit_way::bmi2;
    if (__builtin_cpu_supports("ssse3")) return ninebit_way::ssse3;
#endif
    return ninebit_way::portable;
}

}  // namespace

const char* ninebit_way_name(ninebit_way way) {
    switch (way) {
    case ninebit_way::bmi2: return "bmi2";
    case ninebit_way::ssse3: return "ssse3";
    case ninebit_way::portable: break;
    }
    return "portable";
}

bool ninebit_way_available(ninebit_way way) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (way == ninebit_way::bmi2) return __builtin_cpu_supports("bmi2");
    if (way == ninebit_way::ssse3) return __builtin_cpu_supports("ssse3");
#endif
    return way == ninebit_way::portable;
}

ninebit_way ninebit_way_chosen() {
    static const ninebit_way chosen = choose_way();
    return chosen;
}

group_marks text_of_groups_by(ninebit_way way, const unsigned char* groups, long n_groups, unsigned char* text) {
#if defined(__x86_64__)
    if (way == ninebit_way::bmi2) return text_of_groups_bmi2(groups, n_groups, text);
    if (way == ninebit_way::ssse3) return text_of_groups_ssse3(groups, n_groups, text);
#endif
    (void)way;
    return text_of_groups_portably(groups, n_groups, text);
}

group_marks text_of_groups(const unsigned char* groups, long n_groups, unsigned char* text) {
    return text_of_groups_by(ninebit_way_chosen(), groups, n_groups, text);
}

long first_group_with_ninth_bit(const unsigned char* groups, long n_groups) {
    long g = 0;
    while (g < n_groups && (group_head(groups + g * NINE_BIT_GROUP_BYTES) & NINTH_BITS_OF_HEAD) == 0) g++;
    return g;
}

long count_eight_bit_chars(const unsigned char* text, long n_chars) {
    long n = 0;
    long i = 0;
    for (; i + 8 <= n_chars; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, sizeof w);
        n += std::popcount(w & TOP_BITS_OF_BYTES);
    }
    for (; i < n_chars; i++) n += text[i] >> 7;
    return n;
}
