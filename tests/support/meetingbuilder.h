// Builds Multics forum meetings: the "Transactions" index (9-bit form) with
// its header and one record per transaction chained by word offsets, and the
// "Proceedings.N" files holding subjects and texts in the 9-bit or 8-bit
// form. The returned layout tells where every record lies, so that a test can
// damage chains, links and offsets afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bitwriter.h"

namespace fixture {

constexpr unsigned TXN_RECORD_WORDS = 20;

struct MeetingTxn {
    unsigned idx = 1;                  // transaction number
    std::string person = "Person";     // at most 22 characters
    std::string project = "Proj";      // at most 9 characters
    unsigned deleted_flags = 0;        // the two deleted bits
    int64_t time = 489326430;          // host seconds (1985-07-04 12:00:30 UTC)
    unsigned segno = 1;                // Proceedings file of subject and text
    std::string subject;
    std::string text;
    // Linked transactions, as positions in MeetingSpec::txns; -1 for none.
    int pref = -1;
    int nref = -1;
};

struct MeetingSpec {
    std::vector<MeetingTxn> txns;      // in chain order
    // Proceedings files in the 8-bit form; all others are in the 9-bit form.
    std::vector<unsigned> eight_bit_segnos;
    // Word offset of each record in the index; empty: from word 10 on, every
    // 24 words, in chain order.
    std::vector<uint32_t> record_words;
    bool empty_chain = false;          // the header names no first record
};

struct MeetingImage {
    BitWriter transactions;
    std::map<unsigned, std::string> proceedings;   // segno -> file bytes
    std::vector<uint32_t> record_words;            // word offset of each record
    std::vector<uint32_t> subject_words;           // word offset of each subject
    std::vector<uint32_t> text_words;              // word offset of each text

    std::string transactions_str() const { return transactions.str(); }
    // Damage knobs (word offsets as the index stores them).
    void set_first_record(uint32_t word_offset);
    void set_next_record(size_t txn, uint32_t word_offset);
    void set_pref(size_t txn, uint32_t word_offset);
    void set_nref(size_t txn, uint32_t word_offset);
    void set_segno(size_t txn, uint32_t segno);
    void set_subject(size_t txn, uint32_t word_offset, uint32_t n_chars);
    void set_text(size_t txn, uint32_t word_offset, uint32_t n_chars);
};

MeetingImage build_meeting(const MeetingSpec& desc);
// Creates dir (if needed) with "Transactions", "Attendees" and every "Proceedings.N".
void write_meeting(const std::string& dir, const MeetingImage& image);

// The transaction file of desc.txns[i], written independently of the tool:
// header line, subject line, text and the reference line. time_string is the
// transaction's time as the map prints it (" 4 Jul 85 12:00").
std::string expected_txn_file(const MeetingSpec& desc, size_t i);

// The largest Multics segment in bytes (255 pages of 1024 words of 36 bits).
constexpr size_t LARGEST_SEGMENT_BYTES = 255 * 1024 * 36 / 8;
// A transaction without links whose transaction file is n_bytes long: its
// text (lines of 60 characters, different for every seed) fills it up.
MeetingTxn txn_of_file_size(unsigned idx, unsigned segno, size_t n_bytes, char seed = 'a');

}  // namespace fixture
