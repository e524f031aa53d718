#include "rdbkrcd.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "copybits.h"
#include "printname.h"
#include "runstatus.h"
#include "wordbits.h"

// " z" sixteen times, the 56-character title, " z" sixteen times.
const char backup_record_sentinel[SENTINEL_LENGTH + 1] =
    " z z z z z z z z z z z z z z z z"
    "This is the beginning of a backup logical record.       "
    " z z z z z z z z z z z z z z z z";

namespace {

// The sentinel takes 30 words; a failed search step skips the other 2 of 32.
constexpr long SEARCH_STEP_EXTRA_BITS = 2 * BITS_PER_WORD;
// The sentinel and the two length words.
constexpr uint64_t RECORD_HEADER_WORDS = 32;
// Preamble and contents are each padded to a multiple of 256 words.
constexpr uint64_t RECORD_BLOCK_WORDS = 256;

static_assert(sizeof backup_record_sentinel == SENTINEL_LENGTH + 1);

// A record whose path is known, as messages name it.
std::string entry_path(const PREAMBLE* preamble_ptr) {
    return printable_name(std::string(preamble_ptr->dname) + ">" + preamble_ptr->ename);
}

std::string input_name(const tqbitiobuf* infile) { return printable_name(infile->path); }

// " of PATH from INPUT" for the dump, " of PATH" for a file the unpackers
// filled, nothing for a nameless one.
std::string of_entry_in_input(const tqbitiobuf* infile, const PREAMBLE* preamble_ptr) {
    std::string where = preamble_ptr->ename[0] != '\0' ? " of " + entry_path(preamble_ptr) : "";
    if (!infile->temp_file) where += " from " + input_name(infile);
    return where;
}

// Missing tape blocks stopped reading: the loss is told (what), the reading
// goes on after the gap, and the next record is sought word by word from
// there, since the gap shifted the records after it. Blocks missing lost
// dump data: the run did not restore all of the dump.
void pass_gap(tqbitiobuf* infile, const std::string& what) {
    std::fprintf(stderr, "Tape blocks missing in %s %s.\n", input_name(infile).c_str(), what.c_str());
    pass_tape_gap(infile);
    infile->seek_record_by_words = 1;
    note_incomplete();
}

// A gap met between records: after the last one read, whose path preamble_ptr
// still holds, or before the first.
void pass_gap_between_records(tqbitiobuf* infile, const PREAMBLE* preamble_ptr) {
    if (infile->n_records_found > 0 && preamble_ptr->ename[0] != '\0')
        pass_gap(infile, "after " + entry_path(preamble_ptr) + "; what they held is lost");
    else
        pass_gap(infile, "before its first record; what they held is lost");
}

// A search step of 32 words: reported at once once a record has been found
// in the input; before that it waits, so that an input that holds no record
// at all is told in one message (by the driver) instead of a line a step.
void note_search_step(tqbitiobuf* infile) {
    if (infile->n_records_found > 0)
        std::fputs("Skipping 128 bytes looking for backup record header.\n", stderr);
    else
        ++infile->n_search_steps_unreported;
}

void found_record(tqbitiobuf* infile) {
    for (; infile->n_search_steps_unreported > 0; --infile->n_search_steps_unreported)
        std::fputs("Skipping 128 bytes looking for backup record header.\n", stderr);
    ++infile->n_records_found;
    infile->seek_record_by_words = 0;
}

bool read_window(tqbitiobuf* infile, char window[SENTINEL_LENGTH + 1]) {
    return get_tqstring(infile, window, SENTINEL_LENGTH) == SENTINEL_LENGTH;
}

// The window one word further on: the characters of the next word, NULs
// read as get_tqstring reads them.
bool slide_window(tqbitiobuf* infile, char window[SENTINEL_LENGTH + 1]) {
    unsigned char b[5] = {};
    if (get_tqbits(infile, BITS_PER_WORD, b) != BITS_PER_WORD) return false;
    const uint64_t word = (uint64_t{b[0]} << 28) | (uint64_t{b[1]} << 20) | (uint64_t{b[2]} << 12) |
                          (uint64_t{b[3]} << 4) | (b[4] >> 4);
    std::memmove(window, window + CHARS_PER_WORD, SENTINEL_LENGTH - CHARS_PER_WORD);
    for (int i = 0; i < CHARS_PER_WORD; ++i) {
        const char c = static_cast<char>((word >> (9 * (CHARS_PER_WORD - 1 - i))) & 0xFF);
        window[SENTINEL_LENGTH - CHARS_PER_WORD + i] = c == '\0' ? '-' : c;
    }
    return true;
}

// Leaves the dump just after the next sentinel: 0, or -1 at the end of the
// input. preamble_ptr holds the record read before, for the messages.
int find_backup_logical_record(tqbitiobuf* infile, const PREAMBLE* preamble_ptr) {
    // Before the first record the end of the input is no surprise.
    struct QuietEnd {
        tqbitiobuf* f;
        int32_t was;
        ~QuietEnd() { f->quiet_at_end = was; }
    } quiet{infile, infile->quiet_at_end};
    char window[SENTINEL_LENGTH + 1];
    bool have_window = false;
    for (;;) {
        infile->quiet_at_end = infile->n_records_found == 0 ? 1 : quiet.was;
        bool got;
        if (!have_window) {
            got = !eof_reached(infile) && read_window(infile, window);
        } else if (infile->seek_record_by_words) {
            got = slide_window(infile, window);
        } else {
            skip_tqbits(infile, SEARCH_STEP_EXTRA_BITS);
            note_search_step(infile);
            got = read_window(infile, window);
        }
        if (!got) {
            if (!tape_gap_held(infile)) return -1;
            pass_gap_between_records(infile, preamble_ptr);
            have_window = false;
            continue;
        }
        have_window = true;
        if (std::memcmp(window, backup_record_sentinel, SENTINEL_LENGTH) == 0) {
            found_record(infile);
            return 0;
        }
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

// The low 32 bits of a record length word; its top 4 bits are not used.
uint32_t read_record_length(tqbitiobuf* infile) {
    uint32_t value[2] = {0, 0};
    get_36_tqbit_integer(infile, value);
    return value[1];
}

// The preamble words that hold the directory and entry names.
constexpr long NAME_WORDS = 52;

// A record whose preamble missing tape blocks cut: named when the words
// that came hold its names.
void pass_gap_in_preamble(tqbitiobuf* infile, tqbitiobuf* preamble_file, const KeptCopy& preamble_copy,
                          PREAMBLE* preamble_ptr) {
    if (preamble_copy.bytes != nullptr && preamble_copy.n_bits >= NAME_WORDS * BITS_PER_WORD) {
        get_preamble_min(preamble_file, preamble_ptr, &preamble_copy);
        pass_gap(infile, "cut the preamble of " + entry_path(preamble_ptr) + "; it is not loaded");
    } else {
        pass_gap(infile, "cut a record's preamble; it is not loaded");
    }
}

// After a copy of contents that began at start stopped at a gap: the bits of
// the contents that came before it and that the copy holds.
uint64_t bits_before_gap(const tqbitiobuf* infile, const KeptCopy* contents_copy, int64_t start) {
    int64_t came = tape_gap_bit_pos(infile) - start;
    if (contents_copy != nullptr && contents_copy->bytes != nullptr)
        came = std::min<int64_t>(came, contents_copy->n_bits);
    return came <= 0 ? 0 : static_cast<uint64_t>(came);
}

}  // namespace

bool backup_record_found(const tqbitiobuf* infile) { return infile->n_records_found > 0; }

int rdbkrcd(tqbitiobuf* infile, tqbitiobuf* preamble_file, PREAMBLE* preamble_ptr, KeptCopy* preamble_copy) {
    KeptCopy not_kept;
    if (preamble_copy == nullptr) preamble_copy = &not_kept;
    name_preamble_source(infile->path);
    for (;;) {
        if (find_backup_logical_record(infile, preamble_ptr) != 0) return -1;
        const uint32_t preamble_length = read_record_length(infile);
        const uint32_t segment_length = read_record_length(infile);
        if (tape_gap_held(infile)) {
            pass_gap(infile, "cut a record's preamble; it is not loaded");
            continue;
        }
        // A preamble that cannot be written (a full disk) is -2: the dump has
        // not ended, and the loader must not say that it read it all.
        // Kept in memory alone, for the preamble readers that follow (they come
        // before any other copy is kept); a preamble larger than the largest
        // Multics segment goes to the file.
        const long preamble_bits = static_cast<long>(preamble_length) * BITS_PER_WORD;
        const int copied = preamble_copy != &not_kept
                               ? copy_and_keep(infile, preamble_file, preamble_bits, true, preamble_copy)
                               : copy_to_empty_file(infile, preamble_file, preamble_bits);
        if (copied == -2) return -2;
        if (copied != 0 && tape_gap_held(infile)) {
            pass_gap_in_preamble(infile, preamble_file, *preamble_copy, preamble_ptr);
            continue;
        }
        // The input ended inside the record: whatever it held is lost.
        if (copied != 0) {
            note_incomplete();
            return -1;
        }
        const uint64_t padding = padding_words(uint64_t{preamble_length} + RECORD_HEADER_WORDS);
        const bool padded = padding == 0 || skip_tqbits(infile, static_cast<long>(padding * BITS_PER_WORD)) == 0;

        get_preamble_min(preamble_file, preamble_ptr, preamble_copy);
        if (!padded && tape_gap_held(infile)) {
            // The contents would begin after the gap, shifted by it.
            pass_gap(infile, "cut " + entry_path(preamble_ptr) + " before its contents; it is not loaded");
            continue;
        }
        if (!padded) {
            note_incomplete();
            return -1;
        }
        preamble_ptr->length = segment_length;
        preamble_ptr->maximum_bitcnt = segment_length * 36u;
        const uint32_t bitcnt = preamble_ptr->bitcnt;
        preamble_ptr->adjusted_bitcnt =
            bitcnt != 0 && bitcnt <= preamble_ptr->maximum_bitcnt ? bitcnt : preamble_ptr->maximum_bitcnt;
        return 0;
    }
}

int rdseg(tqbitiobuf* infile, tqbitiobuf* contents_file, PREAMBLE* preamble_ptr, KeptCopy* contents_copy,
          bool only_in_memory) {
    const uint64_t length = preamble_ptr->length;
    if (length == 0) return 0;
    // Counted in 64 bits so that the dump stays in step whatever the length.
    const uint64_t content_bits = length * BITS_PER_WORD;
    const int64_t start = tape_data_bit_pos(infile);
    if (contents_file == nullptr) {
        if (skip_words(infile, length) != 0) {
            if (tape_gap_held(infile)) {
                pass_gap(infile, "cut " + entry_path(preamble_ptr) + "; it is passed over");
                return 0;
            }
            if (ends_inside_record(infile)) note_incomplete();
        }
    } else {
        const uint64_t kept = preamble_ptr->adjusted_bitcnt;
        const int copied = contents_copy != nullptr
                               ? copy_and_keep(infile, contents_file, static_cast<long>(kept), only_in_memory, contents_copy)
                               : copy_to_empty_file(infile, contents_file, static_cast<long>(kept));
        if (copied == -1 && tape_gap_held(infile)) {
            // What came before the gap is kept, marked as damaged.
            const uint64_t came = std::min(bits_before_gap(infile, contents_copy, start), kept);
            if (came == 0) {
                pass_gap(infile, "cut " + entry_path(preamble_ptr) + " before its contents; it is not loaded");
                return -1;
            }
            pass_gap(infile, "cut " + entry_path(preamble_ptr) + " after " + std::to_string(came / BITS_PER_WORD) +
                                 " of " + std::to_string(length) + " words; the words before are kept, marked as damaged");
            preamble_ptr->adjusted_bitcnt = static_cast<uint32_t>(came);
            preamble_ptr->damaged = 1;
            return 0;
        }
        if (copied != 0) {
            std::fprintf(stderr, "Cannot copy temp file for segment contents%s.\n",
                         of_entry_in_input(infile, preamble_ptr).c_str());
            note_incomplete();
        }
        // Input that ended early leaves nothing to skip; after a failed
        // write the rest of the record is skipped, so that the next record
        // is found where it begins.
        if (copied == -1) return -1;
        if (content_bits > kept && skip_tqbits(infile, static_cast<long>(content_bits - kept)) != 0 &&
            ends_inside_record(infile) && !tape_gap_held(infile))
            note_incomplete();
        if (copied != 0) {
            skip_words(infile, padding_words(length));
            return -1;
        }
    }
    // A gap in the unused words or the padding after the contents: the
    // record came whole; the search finds the gap.
    skip_words(infile, padding_words(length));
    return 0;
}
