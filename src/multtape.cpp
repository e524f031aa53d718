// Tape image framing: every tape block is an 8-word header, a data area and
// an 8-word trailer; the first block may be a label. Readers above the bit
// file see only the dump's own words.
#include "multtape.h"

#include <cstdio>

#include "tqrargs.h"

namespace {

constexpr int WORD_BITS = 36;
constexpr int NINE_BITS = 9;
constexpr int MAGIC_CHARS = 4;                  // word 0 read as four 9-bit values

// Header layout after word 0, in bits.
constexpr long HEADER_WORDS_1_2_BITS = 2 * WORD_BITS;   // not examined
constexpr long HEADER_TAIL_BITS = 18 + 2 * WORD_BITS;   // word 5 lower half, words 6-7

// Label block: the volume identifier lies at data words 8-15.
constexpr long LABEL_VOLUME_OFFSET_BITS = 8 * WORD_BITS;
constexpr int VOLUME_ID_CHARS = 32;

constexpr long TRAILER_TAIL_BITS = 7 * WORD_BITS;       // trailer words 1-7

constexpr unsigned LABEL_FLAGS = 0600000;
constexpr unsigned END_OF_REEL_FLAGS = 0500000;
constexpr int MAX_TAPE_BLOCK_NUMBER = 127;
constexpr int MAX_TAPE_READ_ERRORS = 10;

struct TapeHeaderFields {
    long rec_within_file = 0;
    long phy_file = 0;
    long data_bits_used = 0;
    long data_bit_len = 0;
    long flags = 0;
};

void magic_chars(uint64_t magic, int chars[MAGIC_CHARS]) {
    for (int i = 0; i < MAGIC_CHARS; ++i)
        chars[i] = static_cast<int>((magic >> (NINE_BITS * (MAGIC_CHARS - 1 - i))) & 0777);
}

bool matches_magic(const int got[MAGIC_CHARS], uint64_t magic) {
    int want[MAGIC_CHARS];
    magic_chars(magic, want);
    for (int i = 0; i < MAGIC_CHARS; ++i)
        if (got[i] != want[i]) return false;
    return true;
}

void read_remaining_magic(tqbitiobuf* f, int chars[MAGIC_CHARS]) {
    for (int i = 1; i < MAGIC_CHARS; ++i) chars[i] = get_9_tqbit_integer(f);
}

[[noreturn]] void bad_framing_word(const char* what, const int chars[MAGIC_CHARS], const char* expected) {
    std::fputs(what, stderr);
    std::fprintf(stderr, "First word contains %3.3o%3.3o%3.3o%3.3oo ", static_cast<unsigned>(chars[0]),
                 static_cast<unsigned>(chars[1]), static_cast<unsigned>(chars[2]),
                 static_cast<unsigned>(chars[3]));
    std::fprintf(stderr, "instead of %s.\n", expected);
    tqrexit(4);
}

// Words 1-5 of a header whose word 0 has been read.
TapeHeaderFields read_header_fields(tqbitiobuf* f) {
    TapeHeaderFields h;
    skip_tqbits(f, HEADER_WORDS_1_2_BITS);
    h.rec_within_file = get_18_tqbit_integer(f);
    h.phy_file = get_18_tqbit_integer(f);
    h.data_bits_used = get_18_tqbit_integer(f);
    h.data_bit_len = get_18_tqbit_integer(f);
    h.flags = get_18_tqbit_integer(f);
    return h;
}

bool flags_set(long flags, unsigned mask) { return (static_cast<unsigned long>(flags) & mask) == mask; }

int following_block_number(long number) { return number + 1 > MAX_TAPE_BLOCK_NUMBER ? 0 : static_cast<int>(number + 1); }

// The first 9 bits of the next header, retrying after read errors.
int read_header_first_char(tqbitiobuf* f) {
    int n_errors = 0;
    for (;;) {
        int c = get_9_tqbit_integer(f);
        if (c != -1) return c;
        if (++n_errors > MAX_TAPE_READ_ERRORS) {
            std::fputs("Too many tape read errors.\n", stderr);
            tqrexit(4);
        }
        if (f->realfile != nullptr) std::clearerr(f->realfile);
    }
}

void skip_doubly_written_block(tqbitiobuf* f, const TapeHeaderFields& h) {
    std::fputs("Skipping doubly-written tape block.\n", stderr);
    skip_tqbits(f, h.data_bit_len);
    // The whole data area is behind us: the trailer follows at once.
    f->n_pad_bytes_in_tape_block = 0;
    read_tape_record_trailer(f);
}

void start_block_data(tqbitiobuf* f, const TapeHeaderFields& h) {
    long pad_bits = h.data_bit_len - h.data_bits_used;
    if (pad_bits < 0) {
        std::fprintf(stderr, "Tape block %ld uses %ld data bits of a data area of %ld; no padding assumed.\n",
                     h.rec_within_file, h.data_bits_used, h.data_bit_len);
        pad_bits = 0;
    }
    f->n_bytes_left_in_tape_block = static_cast<int32_t>(h.data_bits_used / 8);
    f->n_pad_bytes_in_tape_block = static_cast<int32_t>(pad_bits / 8);
    f->reading_tape_data = 1;
}

}  // namespace

void read_tape_record_header(tqbitiobuf* f) {
    for (;;) {
        f->reading_tape_data = 0;
        int chars[MAGIC_CHARS];
        chars[0] = read_header_first_char(f);
        read_remaining_magic(f, chars);
        if (!matches_magic(chars, TAPE_HEADER_MAGIC))
            bad_framing_word("Invalid tape block header.  ", chars, "670314355245o");
        TapeHeaderFields h = read_header_fields(f);
        skip_tqbits(f, HEADER_TAIL_BITS);
        if (flags_set(h.flags, END_OF_REEL_FLAGS)) {
            std::fputs("End of reel encountered\n", stdout);
            f->end_of_reel_reached = 1;
            f->reading_tape_data = 1;
            f->n_bytes_left_in_tape_block = 0;
            return;
        }
        if (h.rec_within_file < f->next_tape_block_number) {
            skip_doubly_written_block(f, h);
            continue;
        }
        if (h.rec_within_file > f->next_tape_block_number)
            std::fprintf(stderr, "%d tape blocks skipped due to read errors.\n",
                         static_cast<int>(h.rec_within_file - f->next_tape_block_number));
        f->next_tape_block_number = following_block_number(h.rec_within_file);
        start_block_data(f, h);
        return;
    }
}

void read_tape_record_trailer(tqbitiobuf* f) {
    f->reading_tape_data = 0;
    skip_tqbits(f, static_cast<long>(f->n_pad_bytes_in_tape_block) * 8);
    int chars[MAGIC_CHARS];
    chars[0] = get_9_tqbit_integer(f);
    read_remaining_magic(f, chars);
    if (!matches_magic(chars, TAPE_TRAILER_MAGIC))
        bad_framing_word("Invalid tape block trailer.", chars, "107463422532o");
    skip_tqbits(f, TRAILER_TAIL_BITS);
    f->reading_tape_data = 1;
}

void read_tape_label(tqbitiobuf* f) {
    int chars[MAGIC_CHARS];
    for (int& c : chars) c = get_9_tqbit_integer(f);
    if (!matches_magic(chars, TAPE_HEADER_MAGIC)) {
        tqbit_pos(f, 0);
        return;
    }
    f->tape_mult_sw = 1;
    TapeHeaderFields h = read_header_fields(f);
    if (flags_set(h.flags, LABEL_FLAGS)) {
        skip_tqbits(f, HEADER_TAIL_BITS + LABEL_VOLUME_OFFSET_BITS);
        char volume_id[VOLUME_ID_CHARS + 1] = {};
        if (get_tqstring(f, volume_id, VOLUME_ID_CHARS) < 0) volume_id[0] = '\0';
        std::printf("Reading Multics Tape %s\n", volume_id);
        tqbit_pos(f, 0);
        f->tape_mult_sw = 1;
        read_tape_record_header(f);
        if (f->end_of_reel_reached) return;
        skip_tqbits(f, h.data_bits_used);
        read_tape_record_trailer(f);
        f->next_tape_block_number = 0;
        read_tape_record_header(f);
        return;
    }
    tqbit_pos(f, 0);
    f->tape_mult_sw = 1;
    read_tape_record_header(f);
}
