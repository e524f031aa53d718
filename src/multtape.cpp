// Tape image framing: every tape block is an 8-word header, a data area and
// an 8-word trailer; the first block may be a label. Readers above the bit
// file see only the dump's own words.
//
// A tape image may lie in a tape container (the bit file strips it), and a
// dump set may go on over several reels given one after another in the same
// input: at the end of a reel the next reel's label follows, and the dump's
// data goes on in that reel's first data block.
#include "multtape.h"

#include <cstdio>

#include "printname.h"
#include "rawinput.h"
#include "tapecontainer.h"
#include "tqrargs.h"
#include "wordbits.h"

namespace {

TapeMessageHook before_message_hook = nullptr;
TapeVolumeHook volume_hook = nullptr;

// Every message of the framing comes after what the driver has to say first.
void before_tape_message() {
    if (before_message_hook != nullptr) before_message_hook();
}

constexpr int MAGIC_CHARS = 4;                  // word 0 read as four 9-bit values

// Header layout after word 0, in bits.
constexpr long HEADER_WORDS_1_2_BITS = 2 * BITS_PER_WORD;   // not examined
constexpr long HEADER_TAIL_BITS = 18 + 2 * BITS_PER_WORD;   // word 5 lower half, words 6-7

// Label block: the volume identifier lies at data words 8-15.
constexpr long LABEL_VOLUME_OFFSET_BITS = 8 * BITS_PER_WORD;
constexpr int VOLUME_ID_CHARS = 32;

constexpr long TRAILER_TAIL_BITS = 7 * BITS_PER_WORD;       // trailer words 1-7

constexpr unsigned LABEL_FLAGS = 0600000;
// A label written with a boot program begins with an 8-word transfer vector
// before its header; the vector's first word is this.
constexpr uint64_t BOOT_TRANSFER_VECTOR_WORD = 0000004235000ULL;
constexpr long BOOT_TRANSFER_VECTOR_BITS = 8 * BITS_PER_WORD;
constexpr uint32_t TAPE_BLOCK_MIN_BYTES = 2 * 8 * BITS_PER_WORD / 8;  // a header and a trailer
constexpr unsigned END_OF_REEL_FLAGS = 0500000;
constexpr int MAX_TAPE_BLOCK_NUMBER = 127;
constexpr int MAX_TAPE_READ_ERRORS = 10;
constexpr int32_t BYTE_ALIGNED = 8;  // byte_buffer_pos when the next bit starts a byte

struct TapeHeaderFields {
    long rec_within_file = 0;
    long phy_file = 0;
    long data_bits_used = 0;
    long data_bit_len = 0;
    long flags = 0;
};

void magic_chars(uint64_t magic, int chars[MAGIC_CHARS]) {
    for (int i = 0; i < MAGIC_CHARS; ++i)
        chars[i] = static_cast<int>((magic >> (BITS_PER_CHAR * (MAGIC_CHARS - 1 - i))) & 0777);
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
    before_tape_message();
    std::fputs(what, stderr);
    std::fprintf(stderr, "First word contains %3.3o%3.3o%3.3o%3.3oo ", static_cast<unsigned>(chars[0]),
                 static_cast<unsigned>(chars[1]), static_cast<unsigned>(chars[2]),
                 static_cast<unsigned>(chars[3]));
    std::fprintf(stderr, "instead of %s.\n", expected);
    tqrexit(4);
}

// A header or trailer that starts on a byte is read as one block. When the
// input ends inside it, its bytes are given back and it is read bit by bit,
// which ends as the framing ends on a short input.
bool read_framing_block(tqbitiobuf* f, unsigned char b[TAPE_FRAMING_BYTES]) {
    if (f->byte_buffer_pos != BYTE_ALIGNED) return false;
    const size_t got = freadwrapper(b, 1, TAPE_FRAMING_BYTES, f);
    if (got == TAPE_FRAMING_BYTES) return true;
    give_back_bytes(f, b, got);
    return false;
}

// n bits (at most 18) at bit pos of a framing block, most significant first.
long bits_at(const unsigned char* b, long pos, long n) { return static_cast<long>(bits_at_position(b, pos, n)); }

void magic_of_block(const unsigned char* b, int chars[MAGIC_CHARS]) {
    for (int i = 0; i < MAGIC_CHARS; ++i) chars[i] = static_cast<int>(bits_at(b, BITS_PER_CHAR * i, BITS_PER_CHAR));
}

TapeHeaderFields fields_of_block(const unsigned char* b) {
    constexpr long WORD_3 = 3 * BITS_PER_WORD, WORD_4 = 4 * BITS_PER_WORD, WORD_5 = 5 * BITS_PER_WORD;
    constexpr long HALF = HALF_WORD_BITS;
    TapeHeaderFields h;
    h.rec_within_file = bits_at(b, WORD_3, HALF);
    h.phy_file = bits_at(b, WORD_3 + HALF, HALF);
    h.data_bits_used = bits_at(b, WORD_4, HALF);
    h.data_bit_len = bits_at(b, WORD_4 + HALF, HALF);
    h.flags = bits_at(b, WORD_5, HALF);
    return h;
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

// The first 9 bits of the next header, retrying after read errors; -1 when
// the input ends there.
int read_header_first_char(tqbitiobuf* f) {
    int n_errors = 0;
    for (;;) {
        int c = get_9_tqbit_integer(f);
        if (c != -1) return c;
        if (!host_failed(f)) return -1;  // the end of the input, no read error
        if (++n_errors > MAX_TAPE_READ_ERRORS) {
            before_tape_message();
            std::fputs("Too many tape read errors.\n", stderr);
            tqrexit(4);
        }
        if (f->realfile != nullptr) std::clearerr(f->realfile);
    }
}

void skip_doubly_written_block(tqbitiobuf* f, const TapeHeaderFields& h) {
    before_tape_message();
    std::fputs("Skipping doubly-written tape block.\n", stderr);
    skip_tqbits(f, h.data_bit_len);
    // The whole data area is behind us: the trailer follows at once.
    f->n_pad_bytes_in_tape_block = 0;
    read_tape_record_trailer(f);
}

void start_block_data(tqbitiobuf* f, const TapeHeaderFields& h) {
    long pad_bits = h.data_bit_len - h.data_bits_used;
    if (pad_bits < 0) {
        before_tape_message();
        std::fprintf(stderr, "Tape block %ld uses %ld data bits of a data area of %ld; no padding assumed.\n",
                     h.rec_within_file, h.data_bits_used, h.data_bit_len);
        pad_bits = 0;
    }
    f->tape_data_bytes_passed += f->tape_block_data_bytes;
    f->tape_block_data_bytes = static_cast<int32_t>(h.data_bits_used / 8);
    f->n_bytes_left_in_tape_block = f->tape_block_data_bytes;
    f->n_pad_bytes_in_tape_block = static_cast<int32_t>(pad_bits / 8);
    f->reading_tape_data = 1;
}

// The reel's data ends here, as at an end-of-reel block.
void end_reel_data(tqbitiobuf* f) {
    f->end_of_reel_reached = 1;
    f->reading_tape_data = 1;
    f->n_bytes_left_in_tape_block = 0;
}

// True while the header of a label block is read: an end of reel met there
// ends the set, so that changing reels never nests.
bool reading_label_block = false;

bool read_magic_quietly(tqbitiobuf* f, int chars[MAGIC_CHARS]) {
    for (int i = 0; i < MAGIC_CHARS; ++i) {
        chars[i] = get_9_tqbit_integer(f);
        if (chars[i] == -1) return false;
    }
    return true;
}

bool skip_bits_quietly(tqbitiobuf* f, long n_bits);

// The first word of a tape, read where it begins: a block header's word 0,
// or, on a tape whose label carries a boot program, the first word of the
// transfer vector before the label's header. In the latter case the header's
// word 0 is read after the vector, and *start is the bit at which the
// header begins (0 otherwise). false when the input ends first.
bool read_tape_start_quietly(tqbitiobuf* f, int chars[MAGIC_CHARS], long* start) {
    *start = 0;
    if (!read_magic_quietly(f, chars)) return false;
    if (!matches_magic(chars, BOOT_TRANSFER_VECTOR_WORD)) return true;
    int header[MAGIC_CHARS];
    if (skip_bits_quietly(f, BOOT_TRANSFER_VECTOR_BITS - BITS_PER_WORD) && read_magic_quietly(f, header) &&
        matches_magic(header, TAPE_HEADER_MAGIC)) {
        for (int i = 0; i < MAGIC_CHARS; ++i) chars[i] = header[i];
        *start = BOOT_TRANSFER_VECTOR_BITS;
    }
    return true;
}

// At bit 0 of an input that is no raw tape image: whether it starts like a
// tape container whose first record is a tape block (a length, then the tape
// header word); if so the stripper is turned on. Either way the input is
// back at bit 0.
bool begin_tape_container(tqbitiobuf* f) {
    uint32_t length = 0;
    int n = 0;
    for (; n < 4; ++n) {
        int c = getcwrapper(f);
        if (c < 0) break;
        length |= static_cast<uint32_t>(c) << (8 * n);
    }
    int chars[MAGIC_CHARS];
    long start = 0;
    const bool found = n == 4 && length >= TAPE_BLOCK_MIN_BYTES && length <= TAPE_CONTAINER_MAX_LENGTH &&
                       read_tape_start_quietly(f, chars, &start) && matches_magic(chars, TAPE_HEADER_MAGIC);
    tqbit_pos(f, 0);
    if (found) start_tape_container(f);
    return found;
}

enum class LabelRead { plain_dump, unlabelled, labelled, reel_ended };

// Recognises a tape image at bit 0 of the input (raw, or in a container) and
// reads its label block. Leaves a plain dump at bit 0, an unlabelled image
// at bit 0 with framing on, a labelled one before the header of its first
// data block.
LabelRead read_label(tqbitiobuf* f) {
    int chars[MAGIC_CHARS];
    long start = 0;  // where the first block's header begins
    if (!read_tape_start_quietly(f, chars, &start) || !matches_magic(chars, TAPE_HEADER_MAGIC)) {
        tqbit_pos(f, 0);
        if (!begin_tape_container(f)) return LabelRead::plain_dump;
        read_tape_start_quietly(f, chars, &start);
    }
    f->tape_mult_sw = 1;
    TapeHeaderFields h = read_header_fields(f);
    if (!flags_set(h.flags, LABEL_FLAGS)) {
        tqbit_pos(f, start);
        f->tape_mult_sw = 1;
        return LabelRead::unlabelled;
    }
    skip_tqbits(f, HEADER_TAIL_BITS + LABEL_VOLUME_OFFSET_BITS);
    char volume_id[VOLUME_ID_CHARS + 1] = {};
    if (get_tqstring(f, volume_id, VOLUME_ID_CHARS) < 0) volume_id[0] = '\0';
    before_tape_message();
    std::printf("Reading Multics Tape %s\n", printable_name(volume_id).c_str());
    if (volume_hook != nullptr) volume_hook(volume_id);
    tqbit_pos(f, start);
    f->tape_mult_sw = 1;
    {
        // Reset also when a fatal framing error unwinds (the tests' exit does).
        struct LabelBlockGuard {
            LabelBlockGuard() { reading_label_block = true; }
            ~LabelBlockGuard() { reading_label_block = false; }
        } guard;
        read_tape_record_header(f);
    }
    if (f->end_of_reel_reached) return LabelRead::reel_ended;
    skip_tqbits(f, h.data_bits_used);
    read_tape_record_trailer(f);
    f->next_tape_block_number = 0;
    f->tape_block_data_bytes = 0;  // the label's data is no dump data
    return LabelRead::labelled;
}

// Skips bits without a message; false when the input ends first.
bool skip_bits_quietly(tqbitiobuf* f, long n_bits) {
    for (; n_bits > 0 && f->byte_buffer_pos < 8; --n_bits) ++f->byte_buffer_pos;
    if (n_bits / 8 > 0 && fseekwrapper(f, n_bits / 8) != 0) return false;
    if (n_bits % 8 == 0) return true;
    int c = getcwrapper(f);
    if (c < 0) return false;
    f->byte_buffer = static_cast<unsigned char>(c);
    f->byte_buffer_pos = static_cast<int32_t>(n_bits % 8);
    return true;
}

enum class AfterReel { nothing, label, other };

// What the input holds where a reel would begin, at its bit 0: nothing, a
// tape label (raw or in a container; the input is then back at bit 0), or
// anything else.
AfterReel what_begins_here(tqbitiobuf* f) {
    if (getcwrapper(f) < 0) return AfterReel::nothing;
    tqbit_pos(f, 0);
    int chars[MAGIC_CHARS];
    long start = 0;
    if (!read_tape_start_quietly(f, chars, &start)) return AfterReel::other;
    if (!matches_magic(chars, TAPE_HEADER_MAGIC)) {
        tqbit_pos(f, 0);
        if (!begin_tape_container(f) || !read_tape_start_quietly(f, chars, &start)) return AfterReel::other;
    }
    const TapeHeaderFields h = read_header_fields(f);
    if (!flags_set(h.flags, LABEL_FLAGS)) return AfterReel::other;
    tqbit_pos(f, 0);
    return AfterReel::label;
}

// Reads on past an end-of-reel header: the block's data area and trailer,
// then in a container the record's end and the tape marks and end-of-medium
// markers after it. The input then starts afresh where a next reel would
// begin (on the next byte), and what is there is told.
AfterReel look_past_end_of_reel(tqbitiobuf* f, const TapeHeaderFields& eor) {
    f->reading_tape_data = 0;
    int chars[MAGIC_CHARS];
    if (!skip_bits_quietly(f, eor.data_bit_len) || !read_magic_quietly(f, chars)) return AfterReel::nothing;
    if (!matches_magic(chars, TAPE_TRAILER_MAGIC)) return AfterReel::other;
    if (!skip_bits_quietly(f, TRAILER_TAIL_BITS)) return AfterReel::nothing;
    f->byte_buffer_pos = BYTE_ALIGNED;  // the rest of the last byte is no data
    if (f->tape_container) {
        if (f->container_state == CONTAINER_IN_RECORD && f->container_bytes_left > 0) return AfterReel::other;
        if (finish_tape_container_record(f) != 0) return AfterReel::nothing;  // damage reported
        if (restart_input_here(f) != 0) return AfterReel::nothing;
        for (;;) {
            uint32_t length = 0;
            int n = 0;
            for (; n < 4; ++n) {
                int c = getcwrapper(f);
                if (c < 0) break;
                length |= static_cast<uint32_t>(c) << (8 * n);
            }
            if (n == 0) return AfterReel::nothing;
            if (n < 4) return AfterReel::other;
            if (length != TAPE_CONTAINER_MARK && length != TAPE_CONTAINER_END_OF_MEDIUM) break;
            if (restart_input_here(f) != 0) return AfterReel::nothing;
        }
        tqbit_pos(f, 0);
    } else if (restart_input_here(f) != 0) {
        return AfterReel::nothing;
    }
    return what_begins_here(f);
}

// After the end-of-reel header eor: true when the next reel's label has been
// read and its first data block's header comes next. Otherwise the reel's end
// stays the end of the dump, and the bits stand as they were after eor.
bool go_on_with_next_reel(tqbitiobuf* f, const TapeHeaderFields& eor) {
    const unsigned char byte_buffer = f->byte_buffer;
    const int32_t byte_buffer_pos = f->byte_buffer_pos;
    const int32_t tape_mult_sw = f->tape_mult_sw;
    const int32_t next_tape_block_number = f->next_tape_block_number;
    switch (look_past_end_of_reel(f, eor)) {
    case AfterReel::label:
        if (read_label(f) == LabelRead::labelled) return true;
        break;
    case AfterReel::other:
        before_tape_message();
        std::fputs("Data after the end of reel was ignored.\n", stderr);
        break;
    case AfterReel::nothing:
        break;
    }
    f->byte_buffer = byte_buffer;
    f->byte_buffer_pos = byte_buffer_pos;
    f->tape_mult_sw = tape_mult_sw;
    f->next_tape_block_number = next_tape_block_number;
    return false;
}

}  // namespace

void read_tape_record_header(tqbitiobuf* f) {
    for (;;) {
        f->reading_tape_data = 0;
        int chars[MAGIC_CHARS];
        TapeHeaderFields h;
        unsigned char block[TAPE_FRAMING_BYTES];
        if (read_framing_block(f, block)) {
            magic_of_block(block, chars);
            if (!matches_magic(chars, TAPE_HEADER_MAGIC))
                bad_framing_word("Invalid tape block header.  ", chars, "670314355245o");
            h = fields_of_block(block);
        } else {
            chars[0] = read_header_first_char(f);
            if (chars[0] == -1) {
                // A tape image may simply end after its last block.
                before_tape_message();
                std::fprintf(stderr, "The tape image %s ends without an end-of-reel block.\n",
                             printable_name(f->path).c_str());
                end_reel_data(f);
                return;
            }
            read_remaining_magic(f, chars);
            if (!matches_magic(chars, TAPE_HEADER_MAGIC))
                bad_framing_word("Invalid tape block header.  ", chars, "670314355245o");
            h = read_header_fields(f);
            skip_tqbits(f, HEADER_TAIL_BITS);
        }
        if (flags_set(h.flags, END_OF_REEL_FLAGS)) {
            before_tape_message();
            std::fputs("End of reel encountered\n", stdout);
            if (!reading_label_block && go_on_with_next_reel(f, h)) continue;
            end_reel_data(f);
            return;
        }
        if (h.rec_within_file < f->next_tape_block_number) {
            skip_doubly_written_block(f, h);
            continue;
        }
        const int n_missing = static_cast<int>(h.rec_within_file - f->next_tape_block_number);
        if (n_missing > 0) {
            before_tape_message();
            std::fprintf(stderr, "%d tape blocks skipped due to read errors.\n", n_missing);
        }
        f->next_tape_block_number = following_block_number(h.rec_within_file);
        start_block_data(f, h);
        if (n_missing > 0) {
            // The data before this block's lies in the blocks missing.
            f->tape_gap_held = 1;
        }
        return;
    }
}

void read_tape_record_trailer(tqbitiobuf* f) {
    f->reading_tape_data = 0;
    skip_tqbits(f, static_cast<long>(f->n_pad_bytes_in_tape_block) * 8);
    int chars[MAGIC_CHARS];
    unsigned char block[TAPE_FRAMING_BYTES];
    const bool whole = read_framing_block(f, block);
    if (whole) {
        magic_of_block(block, chars);
    } else {
        chars[0] = get_9_tqbit_integer(f);
        read_remaining_magic(f, chars);
    }
    if (!matches_magic(chars, TAPE_TRAILER_MAGIC))
        bad_framing_word("Invalid tape block trailer.", chars, "107463422532o");
    if (!whole) skip_tqbits(f, TRAILER_TAIL_BITS);
    f->reading_tape_data = 1;
}

void set_tape_message_hooks(TapeMessageHook before_message, TapeVolumeHook volume) {
    before_message_hook = before_message;
    volume_hook = volume;
}

void read_tape_label(tqbitiobuf* f) {
    switch (read_label(f)) {
    case LabelRead::unlabelled:
    case LabelRead::labelled:
        read_tape_record_header(f);
        break;
    case LabelRead::plain_dump:
    case LabelRead::reel_ended:
        break;
    }
}
