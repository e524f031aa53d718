#include "rdbkrcd.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "copybits.h"
#include "runstatus.h"

// " z" sixteen times, the 56-character title, " z" sixteen times.
const char backup_record_sentinel[SENTINEL_LENGTH + 1] =
    " z z z z z z z z z z z z z z z z"
    "This is the beginning of a backup logical record.       "
    " z z z z z z z z z z z z z z z z";

namespace {

constexpr long BITS_PER_WORD = 36;
// The sentinel takes 30 words; a failed search step skips the other 2 of 32.
constexpr long SEARCH_STEP_EXTRA_BITS = 2 * BITS_PER_WORD;
// The sentinel and the two length words.
constexpr uint64_t RECORD_HEADER_WORDS = 32;
// Preamble and contents are each padded to a multiple of 256 words.
constexpr uint64_t RECORD_BLOCK_WORDS = 256;

static_assert(sizeof backup_record_sentinel == SENTINEL_LENGTH + 1);

int find_backup_logical_record(tqbitiobuf* infile) {
    if (eof_reached(infile)) return -1;
    char window[SENTINEL_LENGTH + 1];
    for (;;) {
        if (get_tqstring(infile, window, SENTINEL_LENGTH) != SENTINEL_LENGTH) return -1;
        if (std::memcmp(window, backup_record_sentinel, SENTINEL_LENGTH) == 0) return 0;
        skip_tqbits(infile, SEARCH_STEP_EXTRA_BITS);
        std::fputs("Skipping 128 bytes looking for backup record header.\n", stderr);
    }
}

// A skip over contents that the input cuts short: the dump ended inside a
// record. The files the unpackers hand on hold a component's or message's
// bit count, not its whole words, so there the words end early by design.
bool ends_inside_record(const tqbitiobuf* infile) { return !infile->temp_file; }

// Words of padding after n words to reach a multiple of 256.
uint64_t padding_words(uint64_t n_words) {
    const uint64_t rem = n_words % RECORD_BLOCK_WORDS;
    return rem == 0 ? 0 : RECORD_BLOCK_WORDS - rem;
}

// 0, or -1 when the input ended before the words did.
int skip_words(tqbitiobuf* infile, uint64_t n_words) {
    if (n_words == 0) return 0;
    return skip_tqbits(infile, static_cast<long>(n_words * BITS_PER_WORD)) != 0 ? -1 : 0;
}

// The low 32 bits of a length word; its top 4 bits are not used.
uint32_t read_length_word(tqbitiobuf* infile) {
    uint32_t value[2] = {0, 0};
    get_36_tqbit_integer(infile, value);
    return value[1];
}

}  // namespace

int rdbkrcd(tqbitiobuf* infile, tqbitiobuf* preamble_file, PREAMBLE* preamble_ptr) {
    if (find_backup_logical_record(infile) != 0) return -1;
    const uint32_t preamble_length = read_length_word(infile);
    const uint32_t segment_length = read_length_word(infile);
    // A preamble that cannot be written (a full disk) is -2: the dump has
    // not ended, and the loader must not say that it read it all.
    // Kept in memory alone, for the preamble readers that follow (they come
    // before any other copy is kept); a preamble larger than the largest
    // Multics segment goes to the file.
    keep_next_copy(preamble_file, true);
    const int copied = copy_to_empty_file(infile, preamble_file, static_cast<long>(preamble_length) * BITS_PER_WORD);
    if (copied == -2) return -2;
    // The input ended inside the record: whatever it held is lost.
    if (copied != 0) {
        note_incomplete();
        return -1;
    }
    const uint64_t padding = padding_words(uint64_t{preamble_length} + RECORD_HEADER_WORDS);
    if (padding > 0 && skip_tqbits(infile, static_cast<long>(padding * BITS_PER_WORD)) != 0) {
        note_incomplete();
        return -1;
    }

    get_preamble_min(preamble_file, preamble_ptr);
    preamble_ptr->length = segment_length;
    preamble_ptr->maximum_bitcnt = segment_length * 36u;
    const uint32_t bitcnt = preamble_ptr->bitcnt;
    preamble_ptr->adjusted_bitcnt =
        bitcnt != 0 && bitcnt <= preamble_ptr->maximum_bitcnt ? bitcnt : preamble_ptr->maximum_bitcnt;
    return 0;
}

int rdseg(tqbitiobuf* infile, tqbitiobuf* contents_file, PREAMBLE* preamble_ptr) {
    const uint64_t length = preamble_ptr->length;
    if (length == 0) return 0;
    // Counted in 64 bits so that the dump stays in step whatever the length.
    const uint64_t content_bits = length * BITS_PER_WORD;
    if (contents_file == nullptr) {
        if (skip_words(infile, length) != 0 && ends_inside_record(infile)) note_incomplete();
    } else {
        const uint64_t kept = preamble_ptr->adjusted_bitcnt;
        const int copied = copy_to_empty_file(infile, contents_file, static_cast<long>(kept));
        if (copied != 0) {
            std::fputs("Cannot copy temp file for segment contents.\n", stderr);
            note_incomplete();
        }
        // Input that ended early leaves nothing to skip; after a failed
        // write the rest of the record is skipped, so that the next record
        // is found where it begins.
        if (copied == -1) return -1;
        if (content_bits > kept && skip_tqbits(infile, static_cast<long>(content_bits - kept)) != 0 &&
            ends_inside_record(infile))
            note_incomplete();
        if (copied != 0) {
            skip_words(infile, padding_words(length));
            return -1;
        }
    }
    skip_words(infile, padding_words(length));
    return 0;
}
