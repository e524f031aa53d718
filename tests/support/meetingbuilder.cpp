/*
 * Turns a meeting description into the bytes of its index and Proceedings files, and predicts the
 * transaction file expected from it. Subjects and texts are laid out first, because the index
 * records need their word offsets. The index is then grown to its full length and the records are
 * copied in at their places. The setters later overwrite single fields in that finished index,
 * using the record offsets kept in the image, and leave the Proceedings as they are.
 */
#include "meetingbuilder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "maplines.h"
#include "runprog.h"

namespace fixture {

namespace {

constexpr unsigned FIRST_RECORD_WORD = 10;
constexpr unsigned RECORD_STRIDE_WORDS = 24;

// Bit positions in the index and in a record.
constexpr size_t HDR_TXN_COUNT_BIT = 90;
constexpr size_t HDR_FIRST_RECORD_BIT = 144;
// The REC_ positions repeat the field order of txn_record, counted from the record's first bit: 54
// + 18 + 22 * 9 + 9 * 9 + 2 + 34 = 387. A change to a field width there must be carried over here,
// or the setters hit the wrong bits.
constexpr size_t REC_PREF_BIT = 387;
constexpr size_t REC_NREF_BIT = 405;
constexpr size_t REC_SEGNO_BIT = 522;
constexpr size_t REC_SUBJ_POS_BIT = 540;
constexpr size_t REC_SUBJ_LEN_BIT = 594;
constexpr size_t REC_TEXT_POS_BIT = 612;
constexpr size_t REC_TEXT_LEN_BIT = 660;
constexpr size_t REC_NEXT_BIT = 684;

bool is_8bit(const MeetingSpec& desc, unsigned segno) {
    for (unsigned s : desc.eight_bit_segnos)
        if (s == segno) return true;
    return false;
}

// Proceedings contents under construction: characters at word boundaries.
struct Proceedings {
    bool eight_bit = false;
    BitWriter nine;
    std::string eight;
    size_t n_chars = 0;

    // Appends text and returns the word offset where it starts, at four characters a word in both
    // forms. A 5-character subject at word 0 is padded to 8 characters, so the next piece starts
    // at word 2. Empty text adds nothing and shares its offset with the piece that follows.
    uint32_t add(const std::string& text) {
        uint32_t word = static_cast<uint32_t>(n_chars / 4);
        if (eight_bit)
            eight += text;
        else
            nine.chars(text);
        n_chars += text.size();
        while (n_chars % 4 != 0) {
            // Blanks keep the first bytes of an 8-bit file printable.
            if (eight_bit)
                eight += ' ';
            else
                nine.char9(0);
            ++n_chars;
        }
        return word;
    }
    std::string bytes() const { return eight_bit ? eight : nine.str(); }
};

// Writes the fields strictly in sequence, so each zero run is a gap that keeps the next field at
// its bit position. The fields end at bit 702 and padding brings the record to 720 bits, which is
// 20 words.
BitWriter txn_record(const MeetingTxn& t, uint32_t pref_word, uint32_t nref_word, uint32_t next_word,
                     uint32_t subj_word, uint32_t text_word) {
    BitWriter r;
    r.bits(0, 54);
    r.bits(t.idx, 18);
    r.chars(t.person, 22);
    r.chars(t.project, 9);
    r.bits(t.deleted_flags, 2);
    r.bits(0, 34);
    r.bits(pref_word, 18);
    r.bits(nref_word, 18);
    r.bits(0, 29);
    // Bits 432-451 are the zero top of the clock pair; the 52-bit clock follows.
    r.bits(multics_clock(t.time), 52);
    r.bits(0, 18);
    r.bits(t.segno, 18);
    r.bits(subj_word, 18);
    r.bits(0, 36);
    r.bits(t.subject.size(), 18);
    r.bits(text_word, 18);
    r.bits(0, 30);
    r.bits(t.text.size(), 24);
    r.bits(next_word, 18);
    r.pad_to_words(TXN_RECORD_WORDS);
    return r;
}

// Copies bit by bit, since a 36-bit word need not start on a byte boundary: word 1 starts at bit
// 36, in the middle of byte 4. Source bits are taken from the high end of each byte.
void place(BitWriter& target, size_t word, const BitWriter& piece) {
    const std::vector<uint8_t>& b = piece.data();
    for (size_t i = 0; i < piece.bit_length(); ++i)
        target.put_at(word * 36 + i, (b[i / 8] >> (7 - i % 8)) & 1u, 1);
}

}  // namespace

MeetingImage build_meeting(const MeetingSpec& desc) {
    MeetingImage image;
    size_t n = desc.txns.size();
    image.record_words = desc.record_words;
    if (image.record_words.empty())
        for (size_t i = 0; i < n; ++i)
            image.record_words.push_back(static_cast<uint32_t>(FIRST_RECORD_WORD + i * RECORD_STRIDE_WORDS));
    if (image.record_words.size() != n) throw std::invalid_argument("one record word per transaction");

    std::map<unsigned, Proceedings> files;
    for (const MeetingTxn& t : desc.txns) {
        Proceedings& p = files[t.segno];
        // The form must be set before the first add, because add picks its buffer and its padding
        // by it.
        p.eight_bit = is_8bit(desc, t.segno);
        image.subject_words.push_back(p.add(t.subject));
        image.text_words.push_back(p.add(t.text));
    }
    for (const auto& [segno, p] : files) image.proceedings[segno] = p.bytes();

    // Given offsets may be in any order, so the furthest record end decides the length. Starting
    // from word 10 keeps the header fields inside the index even without transactions.
    uint32_t last_word = FIRST_RECORD_WORD;
    for (uint32_t w : image.record_words) last_word = std::max(last_word, w + TXN_RECORD_WORDS);
    BitWriter& idx = image.transactions;
    idx.chars("FMTR_1");
    idx.pad_to_words(1);
    while (idx.word_length() < last_word) idx.word(0);
    idx.put_at(HDR_TXN_COUNT_BIT, n, 18);
    // With empty_chain the count and the records stay in the index; just the link to the first
    // record is zero.
    idx.put_at(HDR_FIRST_RECORD_BIT, desc.empty_chain || n == 0 ? 0 : image.record_words[0], 18);

    // A negative position means no link and is stored as 0; a position past the last transaction
    // throws.
    auto word_of = [&](int i) -> uint32_t { return i < 0 ? 0 : image.record_words.at(static_cast<size_t>(i)); };
    for (size_t i = 0; i < n; ++i) {
        const MeetingTxn& t = desc.txns[i];
        // The chain follows the order of txns, whatever the word offsets are, and a zero link ends
        // it.
        uint32_t next = i + 1 < n ? image.record_words[i + 1] : 0;
        place(idx, image.record_words[i],
              txn_record(t, word_of(t.pref), word_of(t.nref), next, image.subject_words[i], image.text_words[i]));
    }
    return image;
}

void MeetingImage::set_first_record(uint32_t w) { transactions.put_at(HDR_FIRST_RECORD_BIT, w, 18); }

// Like the other per-record setters, finds the record by its original offset, so it still works
// after the chain is broken. An unknown transaction number throws.
void MeetingImage::set_next_record(size_t txn, uint32_t w) {
    transactions.put_at(record_words.at(txn) * 36 + REC_NEXT_BIT, w, 18);
}
void MeetingImage::set_pref(size_t txn, uint32_t w) {
    transactions.put_at(record_words.at(txn) * 36 + REC_PREF_BIT, w, 18);
}
void MeetingImage::set_nref(size_t txn, uint32_t w) {
    transactions.put_at(record_words.at(txn) * 36 + REC_NREF_BIT, w, 18);
}
void MeetingImage::set_segno(size_t txn, uint32_t segno) {
    transactions.put_at(record_words.at(txn) * 36 + REC_SEGNO_BIT, segno, 18);
}
void MeetingImage::set_subject(size_t txn, uint32_t w, uint32_t n_chars) {
    transactions.put_at(record_words.at(txn) * 36 + REC_SUBJ_POS_BIT, w, 18);
    transactions.put_at(record_words.at(txn) * 36 + REC_SUBJ_LEN_BIT, n_chars, 18);
}
void MeetingImage::set_text(size_t txn, uint32_t w, uint32_t n_chars) {
    transactions.put_at(record_words.at(txn) * 36 + REC_TEXT_POS_BIT, w, 18);
    transactions.put_at(record_words.at(txn) * 36 + REC_TEXT_LEN_BIT, n_chars, 24);
}

void write_meeting(const std::string& dir, const MeetingImage& image) {
    // The result is not checked because the directory may exist already; if it cannot be used,
    // write_file throws.
    mkdir(dir.c_str(), 0777);
    write_file(dir + "/Transactions", image.transactions.data());
    write_file(dir + "/Attendees", std::string("attendee list\n"));
    for (const auto& [segno, bytes] : image.proceedings)
        write_file(dir + "/Proceedings." + std::to_string(segno), bytes);
}

std::string expected_txn_file(const MeetingSpec& desc, size_t i) {
    const MeetingTxn& t = desc.txns.at(i);
    char line[128];
    std::string out;
    // The time goes through the Multics clock and back, so it carries whatever the stored clock
    // does to it.
    std::snprintf(line, sizeof line, "[%04u] %s.%s %s\n", t.idx, t.person.c_str(), t.project.c_str(),
                  utc_minutes(host_time_of_clock(multics_clock(t.time))).c_str());
    out += line;
    // No newline is added after the text, so a text without a final one shares its last line with
    // the reference line.
    out += "Subject: " + t.subject + "\n" + t.text;
    std::snprintf(line, sizeof line, "---[%04u]---", t.idx);
    out += line;
    // With both links the line reads like "---[0003]--- (pref = [0001], nref = [0005])"; with
    // neither, the parentheses are left out too.
    if (t.pref >= 0 || t.nref >= 0) {
        out += " (";
        if (t.pref >= 0) {
            std::snprintf(line, sizeof line, "pref = [%04u]", desc.txns.at(static_cast<size_t>(t.pref)).idx);
            out += line;
        }
        if (t.pref >= 0 && t.nref >= 0) out += ", ";
        if (t.nref >= 0) {
            std::snprintf(line, sizeof line, "nref = [%04u]", desc.txns.at(static_cast<size_t>(t.nref)).idx);
            out += line;
        }
        out += ")";
    }
    out += "\n";
    return out;
}

MeetingTxn txn_of_file_size(unsigned idx, unsigned segno, size_t n_bytes, char seed) {
    MeetingSpec desc;
    desc.txns.resize(1);
    MeetingTxn& t = desc.txns[0];
    t.idx = idx;
    t.segno = segno;
    t.subject = "Long transaction";
    // Measures the file while the text is still empty. With a four-digit number and the default
    // names and time the frame is 74 bytes, so a size of 100 leaves 26 characters of text. A size
    // below the frame gives an empty text and a file as long as the frame.
    const size_t frame = expected_txn_file(desc, 0).size();
    for (size_t i = frame; i < n_bytes; ++i)
        t.text += i % 61 == 60 ? '\n' : static_cast<char>(seed + static_cast<char>(i % 23));
    return t;
}

}  // namespace fixture
