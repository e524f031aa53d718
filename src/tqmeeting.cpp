// tqmeeting: lists, unpacks, repacks or extracts the transactions of a
// Multics forum meeting directory that lies on the host.
//
// A meeting holds an index segment "Transactions" (9-bit form) with one
// fixed record per transaction, chained by word offsets, and numbered text
// segments "Proceedings.N" (9-bit or 8-bit form) with the subjects and texts.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue.h"
#include "cvpath.h"
#include "fatalsignals.h"
#include "storepath.h"
#include "getopt.h"
#include "mapprint.h"
#include "parsctl.h"
#include "preamble.h"
#include "printname.h"
#include "tempfile.h"
#include "timestr.h"
#include "tqbitio.h"
#include "tqrargs.h"
#include "runstatus.h"
#include "tqtool.h"
#include "wordbits.h"

TQRARGS tqrargs;

namespace {

constexpr int FORUM_PATH_SIZE = 200;  // a meeting path with a file name, at most 199 characters
constexpr int N_PROCEEDINGS_FILES = 100;
constexpr long BITS_PER_8BIT_CHAR = 8;
constexpr int COPY_PIECE_CHARS = 72;  // 9-bit text is copied in pieces of at most 72 characters
constexpr int COPY_BLOCK_BYTES = 4096;
// A transaction file, and the repacked meeting, are made in memory up to the
// size of the largest Multics segment (255 pages of 1024 words), which no
// real transaction reaches with its header lines; beyond that they go on in
// their temporary file.
constexpr size_t HELD_TEXT_BYTES = 255 * 1024 * 36 / 8;

constexpr const char TRANSACTIONS_NAME[] = "Transactions";
constexpr const char ATTENDEES_NAME[] = "Attendees";
constexpr const char PROCEEDINGS_PREFIX[] = "Proceedings.";
constexpr const char REPACKED_NAME[] = "Proceedings";
// The longest name a meeting path must leave room for.
constexpr const char LONGEST_MEETING_FILE[] = "/Proceedings.99";

// "Transactions" header, bit positions from the start of the index.
constexpr char TXN_VERSION[] = "FMTR_1";
constexpr int TXN_VERSION_CHARS = 6;
constexpr long HDR_TXN_COUNT_BIT = 90;      // 18 bits
constexpr long HDR_FIRST_RECORD_BIT = 144;  // 18 bits, a word offset
constexpr long HDR_BITS = 162;

// Transaction record, bit positions from the record's first bit.
constexpr long REC_IDX_BIT = 54;         // 18
constexpr long REC_PERSON_BIT = 72;      // 22 characters
constexpr int REC_PERSON_CHARS = 22;
constexpr long REC_PROJECT_BIT = 270;    // 9 characters
constexpr int REC_PROJECT_CHARS = 9;
constexpr long REC_DELETED_BIT = 351;    // 2
constexpr int REC_DELETED_BITS = 2;
constexpr long REC_PREF_BIT = 387;       // 18, a word offset
constexpr long REC_NREF_BIT = 405;       // 18, a word offset
constexpr long REC_TIME_BIT = 452;       // 36, bits 20-55 of the clock pair in words 12-13
constexpr long REC_SEGNO_BIT = 522;      // 18
constexpr long REC_SUBJ_POS_BIT = 540;   // 18, a word offset
constexpr long REC_SUBJ_LEN_BIT = 594;   // 18
constexpr long REC_TEXT_POS_BIT = 612;   // 18, a word offset
constexpr long REC_TEXT_LEN_BIT = 660;   // 24
constexpr long REC_TEXT_LEN_BITS = 24;
constexpr long REC_NEXT_BIT = 684;       // 18, a word offset
constexpr long REC_BITS = 702;           // the part of a record that is read
constexpr long REC_IDX_END_BIT = REC_IDX_BIT + HALF_WORD_BITS;

constexpr unsigned char PRINTABLE_FIRST = 0x20;
constexpr unsigned char PRINTABLE_LAST = 0x7E;
constexpr int FORM_TEST_BYTES = 4;

// get_txn results besides the next record's position.
constexpr long TXN_CHAIN_ENDED = -1;  // only deleted transactions were left: a normal end
constexpr long TXN_FAILED = -2;       // a Proceedings file or a record could not be read

struct TXN {
    int idx = 0;
    char deleted_flags = 0;
    long pref_pos = 0;
    long nref_pos = 0;
    long segno = 0;
    long subj_pos = 0;
    long subj_len = 0;
    long text_pos = 0;
    long text_len = 0;
    bool not_written = false;   // its transaction file could not be written (reported)
};

// Text being made for one stored file: in memory while it fits, in its
// temporary file once it has grown past HELD_TEXT_BYTES.
struct HeldText {
    tqbitiobuf* file = nullptr;        // the temporary file it goes on in
    std::vector<unsigned char> bytes;  // the text while it is held in memory
    long size = 0;                     // bytes of text, wherever they are
    bool spilled = false;              // the text is in the file, not in bytes
    bool failed = false;               // a write into the file, or a read back, failed
    int failed_errno = 0;              // the system's reason of the first failure
};

void start_text(HeldText* text) {
    text->bytes.clear();
    text->size = 0;
    text->spilled = false;
    text->failed = false;
    text->failed_errno = 0;
}

void note_text_failure(HeldText* text) {
    if (text->failed) return;
    text->failed = true;
    text->failed_errno = errno != 0 ? errno : EIO;
}

void write_to_file(HeldText* text, const void* data, size_t n) {
    if (text->failed) return;
    std::FILE* out = text->file->realfile;
    if (out == nullptr) errno = EBADF;
    if (out == nullptr || std::fwrite(data, 1, n, out) != n) note_text_failure(text);
}

void put_text(HeldText* text, const void* data, size_t n) {
    if (n == 0) return;
    if (!text->spilled && text->bytes.size() + n > HELD_TEXT_BYTES) {
        rewind_tqbit_file(text->file, "wt");
        text->spilled = true;
        write_to_file(text, text->bytes.data(), text->bytes.size());
        text->bytes.clear();
    }
    if (text->spilled) {
        write_to_file(text, data, n);
    } else {
        const unsigned char* from = static_cast<const unsigned char*>(data);
        text->bytes.insert(text->bytes.end(), from, from + n);
    }
    text->size += static_cast<long>(n);
}

void put_text(HeldText* text, const char* s) { put_text(text, s, std::strlen(s)); }

// The text is complete: a text in the file is written out to it and the file
// rewound for reading. false when it could not be written whole.
bool finish_text(HeldText* text) {
    if (!text->spilled) return true;
    std::FILE* out = text->file->realfile;
    if (!text->failed && (out == nullptr || std::fflush(out) != 0 || std::ferror(out))) note_text_failure(text);
    if (text->failed) return false;
    rewind_tqbit_file(text->file, "rt");
    return true;
}

// The temporary file's path and the reason it could not be written.
void report_text_failure(const HeldText& text) {
    errno = text.failed_errno;
    report_path_error(text.file->path);
}

// Appends a finished text to another.
void append_text(HeldText* to, const HeldText& from) {
    if (!from.spilled) {
        put_text(to, from.bytes.data(), from.bytes.size());
        return;
    }
    unsigned char block[COPY_BLOCK_BYTES];
    for (long left = from.size; left > 0;) {
        long n = std::min(left, static_cast<long>(COPY_BLOCK_BYTES));
        if (get_tqbits(from.file, n * BITS_PER_8BIT_CHAR, block) != n * BITS_PER_8BIT_CHAR) {
            note_text_failure(to);
            return;
        }
        put_text(to, block, static_cast<size_t>(n));
        left -= n;
    }
}

StoreContents contents_of(const HeldText& text) {
    StoreContents contents;
    if (text.spilled)
        contents.file = text.file;
    else
        contents.bytes = text.bytes.data();
    contents.size = text.size;
    return contents;
}

tqbitiobuf* proceedings_files[N_PROCEEDINGS_FILES];
int proceedings_file_is_8bit[N_PROCEEDINGS_FILES];

// The directory of the meeting in hand: with -u and -r its descriptor,
// through which its files are read and removed (AT_FDCWD: they are read by
// their paths).
int meeting_fd = AT_FDCWD;

// The index of the meeting in hand: its path, its length in bits and the
// records already read, so that a damaged chain can neither overrun nor loop.
char index_path[FORUM_PATH_SIZE];
long index_bits = 0;
std::vector<bool> record_seen;

void write_usage(std::FILE* out) {
    std::fputs("Usage: tqmeeting -t [options] forum_dir ...\n", out);
    std::fputs("Or:      tqmeeting -u [options] forum_dir ...\n", out);
    std::fputs("Or:      tqmeeting -r [options] forum_dir ...\n", out);
    std::fputs("Or:      tqmeeting -x [options] forum_dir ...\n", out);
    std::fputs("\nOptions are:\n", out);
    std::fputs("-c control_file\t= control file; may be specified more than once\n", out);
    std::fputs("-j catalogue_file\t= catalogue; append a JSON line for each transaction\n", out);
    std::fputs("\t\t  (- is the standard output; the map then goes to standard error)\n", out);
    std::fputs("-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n", out);
    std::fputs("-k\t\t= keep what is there; a file already holding what would be\n", out);
    std::fputs("\t\t  stored is counted as present, not written again\n", out);
    std::fputs("-n\t\t= no transactions list\n", out);
    std::fputs("-t\t\t= table; just produce a transaction list\n", out);
    std::fputs("-u\t\t= unpack; replace forum contents by ", out);
    std::fputs("files containing transactions\n", out);
    std::fputs("-r\t\t= repack; replace forum contents by ", out);
    std::fputs("file containing transactions\n", out);
    std::fputs("-x\t\t= extract; put copies of transactions in current directory\n", out);
    std::fputs("-U\t\t= UTF-8 names; characters from octal 200 up in host names, map and\n", out);
    std::fputs("\t\t  catalogue as UTF-8, not as their Latin-1 bytes\n", out);
    std::fputs("-z time_zone\t= zone of archive times; ", out);
    std::fputs("no effect on transaction times (clock values)\n", out);
    std::fputs("--help\t\t= print this text and exit\n", out);
    std::fputs("--version\t= print the version and exit\n", out);
}

[[noreturn]] void usage() {
    write_usage(stderr);
    tqrexit(4);
}

long host_file_size(tqbitiobuf* file) {
    struct stat st;
    if (fstat(fileno(file->realfile), &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

long read_bits(tqbitiobuf* file, int width) {
    unsigned char buf[8] = {};
    get_tqbits(file, width, buf);
    return static_cast<long>(bits_at_position(buf, 0, width));
}

void report_damaged_record(long pos) {
    std::fprintf(stderr, "Transaction record at word %ld of %s is damaged.\n", pos / BITS_PER_WORD,
                 index_path);
}

// A record must lie wholly inside the index and not have been read before.
bool claim_record(long pos) {
    if (pos % BITS_PER_WORD != 0 || pos + REC_BITS > index_bits) return false;
    size_t word = static_cast<size_t>(pos / BITS_PER_WORD);
    if (record_seen[word]) return false;
    record_seen[word] = true;
    return true;
}

// Reads the record at pos; returns the next record's position, or -1 when the
// record cannot be read.
long read_txn_record(tqbitiobuf* tx_file, long pos, TXN* txn_ptr, PREAMBLE* preamble_ptr,
                     BRANCH_PREAMBLE* branch_preamble_ptr) {
    if (!claim_record(pos)) {
        report_damaged_record(pos);
        return -1;
    }
    tqbit_pos(tx_file, pos + REC_IDX_BIT);
    txn_ptr->idx = static_cast<int>(get_18_tqbit_integer(tx_file));
    std::snprintf(preamble_ptr->ename, ENAME_SIZE, "%.4d.TXN", txn_ptr->idx);

    char person[REC_PERSON_CHARS + 1];
    char project[REC_PROJECT_CHARS + 1];
    get_tqstring(tx_file, person, REC_PERSON_CHARS);
    get_tqstring(tx_file, project, REC_PROJECT_CHARS);
    std::snprintf(branch_preamble_ptr->author, ENAME_SIZE, "%s.%s", person, project);
    std::memcpy(branch_preamble_ptr->bitcount_author, branch_preamble_ptr->author, ENAME_SIZE);

    txn_ptr->deleted_flags = static_cast<char>(read_bits(tx_file, REC_DELETED_BITS));
    skip_tqbits(tx_file, REC_PREF_BIT - (REC_DELETED_BIT + REC_DELETED_BITS));
    txn_ptr->pref_pos = get_18_tqbit_integer(tx_file) * BITS_PER_WORD;
    txn_ptr->nref_pos = get_18_tqbit_integer(tx_file) * BITS_PER_WORD;
    skip_tqbits(tx_file, REC_TIME_BIT - (REC_NREF_BIT + HALF_WORD_BITS));
    uint32_t long_pair[2];
    get_36_tqbit_integer(tx_file, long_pair);
    uint32_t time = cvtqtime(long_pair);
    branch_preamble_ptr->dtbm = branch_preamble_ptr->dtu = branch_preamble_ptr->dtm = time;
    skip_tqbits(tx_file, REC_SEGNO_BIT - (REC_TIME_BIT + BITS_PER_WORD));
    txn_ptr->segno = get_18_tqbit_integer(tx_file);
    txn_ptr->subj_pos = get_18_tqbit_integer(tx_file) * CHARS_PER_WORD;
    skip_tqbits(tx_file, REC_SUBJ_LEN_BIT - (REC_SUBJ_POS_BIT + HALF_WORD_BITS));
    txn_ptr->subj_len = get_18_tqbit_integer(tx_file);
    txn_ptr->text_pos = get_18_tqbit_integer(tx_file) * CHARS_PER_WORD;
    skip_tqbits(tx_file, REC_TEXT_LEN_BIT - (REC_TEXT_POS_BIT + HALF_WORD_BITS));
    txn_ptr->text_len = get_24_tqbit_integer(tx_file);
    static_assert(REC_NEXT_BIT == REC_TEXT_LEN_BIT + REC_TEXT_LEN_BITS, "the next-record field follows the text length");
    return get_18_tqbit_integer(tx_file) * BITS_PER_WORD;
}

// The idx of a linked transaction, or -1 when its record lies outside the index.
long linked_idx(tqbitiobuf* tx_file, long pos) {
    if (pos % BITS_PER_WORD != 0 || pos + REC_IDX_END_BIT > index_bits) return -1;
    tqbit_pos(tx_file, pos + REC_IDX_BIT);
    return get_18_tqbit_integer(tx_file);
}

// Opens Proceedings file segno on its first use and decides its form. It
// is a plain host file, opened as the temporary files are: never taken for
// a tape image, and positioned by real seeks instead of being read again
// from its start for every subject and text.
tqbitiobuf* proceedings_file(const char* forum_dir, long segno, char* path) {
    std::snprintf(path, FORUM_PATH_SIZE, "%s%sProceedings.%d", forum_dir, "/", static_cast<int>(segno));
    if (proceedings_files[segno]) return proceedings_files[segno];
    char name[FORUM_PATH_SIZE];
    std::snprintf(name, sizeof name, "%s%d", PROCEEDINGS_PREFIX, static_cast<int>(segno));
    // reports the system's message itself
    tqbitiobuf* file = open_tqbit_file_at(meeting_fd, meeting_fd == AT_FDCWD ? path : name, path, "rt");
    if (!file) return nullptr;
    unsigned char first[FORM_TEST_BYTES] = {};
    long got = get_tqbits(file, FORM_TEST_BYTES * 8, first);
    int is_8bit = got == FORM_TEST_BYTES * 8;
    for (unsigned char c : first)
        if (c < PRINTABLE_FIRST || c > PRINTABLE_LAST) is_8bit = 0;
    proceedings_files[segno] = file;
    proceedings_file_is_8bit[segno] = is_8bit;
    return file;
}

long proceedings_chars(long segno) {
    long bytes = host_file_size(proceedings_files[segno]);
    return proceedings_file_is_8bit[segno] ? bytes : bytes * BITS_PER_8BIT_CHAR / BITS_PER_CHAR;
}

bool copy_8bit_chars(tqbitiobuf* file, long pos, long n_chars, HeldText* text) {
    if (tqbit_pos(file, pos * BITS_PER_8BIT_CHAR) != 0) return false;
    unsigned char buf[COPY_BLOCK_BYTES];
    while (n_chars > 0) {
        long n = n_chars < COPY_BLOCK_BYTES ? n_chars : COPY_BLOCK_BYTES;
        if (get_tqbits(file, n * BITS_PER_8BIT_CHAR, buf) != n * BITS_PER_8BIT_CHAR) return false;
        put_text(text, buf, static_cast<size_t>(n));
        n_chars -= n;
    }
    return true;
}

// get_tqstring drops the trailing blanks of each piece; they are put back so
// that every piece keeps its full length.
bool copy_9bit_chars(tqbitiobuf* file, long pos, long n_chars, HeldText* text) {
    if (tqbit_pos(file, pos * BITS_PER_CHAR) != 0) return false;
    char piece[COPY_PIECE_CHARS + 1];
    while (n_chars > 0) {
        int n = n_chars < COPY_PIECE_CHARS ? static_cast<int>(n_chars) : COPY_PIECE_CHARS;
        if (get_tqstring(file, piece, n) != n) return false;
        size_t kept = std::strlen(piece);
        std::memset(piece + kept, ' ', static_cast<size_t>(n) - kept);
        put_text(text, piece, static_cast<size_t>(n));
        n_chars -= n;
    }
    return true;
}

bool copy_proceedings_chars(long segno, long pos, long n_chars, HeldText* text) {
    if (n_chars == 0) return true;
    tqbitiobuf* file = proceedings_files[segno];
    return proceedings_file_is_8bit[segno] ? copy_8bit_chars(file, pos, n_chars, text)
                                           : copy_9bit_chars(file, pos, n_chars, text);
}

bool lies_within(long pos, long len, long total) { return pos <= total && len <= total - pos; }

// The header line holds a 32-character author and a time string.
constexpr size_t TXN_LINE_SIZE = 128;

// The output of snprintf into line, as much of it as line holds.
void put_formatted(HeldText* text, const char* line, int n) {
    if (n <= 0) return;
    put_text(text, line, std::min(static_cast<size_t>(n), TXN_LINE_SIZE - 1));
}

// Reads the first transaction that is not deleted, from the record at
// txn_pos on, and makes its transaction file in text. Returns the position
// of the next record (0 when there is none), TXN_CHAIN_ENDED when only
// deleted transactions were left, or TXN_FAILED.
long get_txn(tqbitiobuf* tx_file, long txn_pos, TXN* txn_ptr, PREAMBLE* preamble_ptr,
             BRANCH_PREAMBLE* branch_preamble_ptr, const char* forum_dir, HeldText* text) {
    long next_pos = read_txn_record(tx_file, txn_pos, txn_ptr, preamble_ptr, branch_preamble_ptr);
    if (next_pos < 0) return TXN_FAILED;
    while (txn_ptr->deleted_flags != 0 && next_pos > 0) {
        long pos = next_pos;
        next_pos = read_txn_record(tx_file, pos, txn_ptr, preamble_ptr, branch_preamble_ptr);
        if (next_pos < 0) return TXN_FAILED;
    }
    if (txn_ptr->deleted_flags != 0) return TXN_CHAIN_ENDED;

    if (txn_ptr->segno >= N_PROCEEDINGS_FILES) {
        std::fprintf(stderr, "Transaction %04d names Proceedings.%ld of %s; only 0 to %d can be read.\n",
                     txn_ptr->idx, txn_ptr->segno, forum_dir, N_PROCEEDINGS_FILES - 1);
        return TXN_FAILED;
    }
    char path[FORUM_PATH_SIZE];
    if (!proceedings_file(forum_dir, txn_ptr->segno, path)) return TXN_FAILED;
    long total = proceedings_chars(txn_ptr->segno);
    if (!lies_within(txn_ptr->subj_pos, txn_ptr->subj_len, total) ||
        !lies_within(txn_ptr->text_pos, txn_ptr->text_len, total)) {
        std::fprintf(stderr, "Transaction %04d lies past the end of %s.\n", txn_ptr->idx, path);
        return TXN_FAILED;
    }

    long pref_idx = txn_ptr->pref_pos ? linked_idx(tx_file, txn_ptr->pref_pos) : 0;
    long nref_idx = txn_ptr->nref_pos ? linked_idx(tx_file, txn_ptr->nref_pos) : 0;
    if (pref_idx < 0 || nref_idx < 0) {
        std::fprintf(stderr, "Transaction %04d links to a record outside %s.\n", txn_ptr->idx, index_path);
        return TXN_FAILED;
    }

    start_text(text);
    char line[TXN_LINE_SIZE];
    put_formatted(text, line, std::snprintf(line, sizeof line, "[%04d] %s %s\n", txn_ptr->idx,
                                            branch_preamble_ptr->author, timestr(branch_preamble_ptr->dtm)));
    put_text(text, "Subject: ");
    if (!copy_proceedings_chars(txn_ptr->segno, txn_ptr->subj_pos, txn_ptr->subj_len, text)) {
        std::fprintf(stderr, "Transaction %04d lies past the end of %s.\n", txn_ptr->idx, path);
        return TXN_FAILED;
    }
    put_text(text, "\n");
    if (!copy_proceedings_chars(txn_ptr->segno, txn_ptr->text_pos, txn_ptr->text_len, text)) {
        std::fprintf(stderr, "Transaction %04d lies past the end of %s.\n", txn_ptr->idx, path);
        return TXN_FAILED;
    }
    put_formatted(text, line, std::snprintf(line, sizeof line, "---[%04d]---", txn_ptr->idx));
    if (txn_ptr->pref_pos || txn_ptr->nref_pos) {
        put_text(text, " (");
        if (txn_ptr->pref_pos) put_formatted(text, line, std::snprintf(line, sizeof line, "pref = [%04ld]", pref_idx));
        if (txn_ptr->pref_pos && txn_ptr->nref_pos) put_text(text, ", ");
        if (txn_ptr->nref_pos) put_formatted(text, line, std::snprintf(line, sizeof line, "nref = [%04ld]", nref_idx));
        put_text(text, ")");
    }
    put_text(text, "\n");

    // Only a transaction too long to be held in memory can fail here.
    txn_ptr->not_written = !finish_text(text);
    if (txn_ptr->not_written) {
        report_text_failure(*text);
        std::fprintf(stderr, "Cannot write transaction %04d.\n", txn_ptr->idx);
        note_incomplete();
        return next_pos;
    }
    long bits = text->size * BITS_PER_8BIT_CHAR;
    preamble_ptr->bitcnt = preamble_ptr->adjusted_bitcnt = static_cast<uint32_t>(bits);
    preamble_ptr->length = static_cast<uint32_t>((bits + BITS_PER_WORD - 1) / BITS_PER_WORD);
    return next_pos;
}

// Lists, names and stores one 8-bit text file; one not stored is counted
// against the meeting (count_entry_failure), which then keeps its own files.
void store_text_file(const HeldText& text, PREAMBLE* preamble_ptr, BRANCH_PREAMBLE* branch_preamble_ptr,
                     TQROPTS* retrieval_opt_ptr) {
    catalogue_begin_entry(preamble_ptr, branch_preamble_ptr);
    catalogue_entry_type("ascii", "8bit");
    display_branch_preamble(preamble_ptr, branch_preamble_ptr);
    retrieval_opt_ptr->n_files_loaded++;
    store_entry_file(preamble_ptr, retrieval_opt_ptr, "", "ascii", "8bit", contents_of(text), branch_preamble_ptr,
                     "8bit");
    end_entry();
}

void close_proceedings_files() {
    for (int i = 0; i < N_PROCEEDINGS_FILES; ++i) {
        if (proceedings_files[i]) close_tqbit_file(proceedings_files[i]);
        proceedings_files[i] = nullptr;
        proceedings_file_is_8bit[i] = 0;
    }
}

// Processes one meeting: 0 when its chain of transactions was followed to
// the end, non-zero when a Proceedings file or a record could not be read.
int tqmtg(tqbitiobuf* txn_file, const char* forum_dir, PREAMBLE* forum_preamble_ptr,
          TQROPTS* retrieval_opt_ptr, BRANCH_PREAMBLE* forum_branch_preamble_ptr, int repack) {
    // The temporary files are had as before any text is made, and written
    // only by a text too long to be held in memory.
    HeldText txn_text;
    HeldText repacked;
    txn_text.file = temp_file_or_exit("txn file contents");
    if (repack) repacked.file = temp_file_or_exit("repacked forum contents");
    // Had at once, a text never outgrows its bound; only the pages used are touched.
    txn_text.bytes.reserve(HELD_TEXT_BYTES);
    if (repack) repacked.bytes.reserve(HELD_TEXT_BYTES);
    close_proceedings_files();
    index_bits = host_file_size(txn_file) * BITS_PER_8BIT_CHAR;
    record_seen.assign(static_cast<size_t>(index_bits / BITS_PER_WORD + 1), false);

    // The transaction count at HDR_TXN_COUNT_BIT is not needed: the chain is followed instead.
    tqbit_pos(txn_file, HDR_FIRST_RECORD_BIT);
    long pos = get_18_tqbit_integer(txn_file) * BITS_PER_WORD;

    int failed = 0;
    int n_repacked = 0;
    TXN txn;
    while (pos > 0) {
        end_if_interrupted();  // between transactions: a safe point
        long next_pos = get_txn(txn_file, pos, &txn, forum_preamble_ptr, forum_branch_preamble_ptr, forum_dir,
                                &txn_text);
        if (next_pos == TXN_FAILED) failed = 1;
        if (next_pos < 0) break;
        // The next transaction follows one that could not be written.
        if (txn.not_written) {
            catalogue_begin_entry(forum_preamble_ptr, forum_branch_preamble_ptr);
            end_entry();
            failed = 1;
            pos = next_pos;
            continue;
        }
        if (tqrargs.map_only) {
            entry_only_listed(forum_preamble_ptr, forum_branch_preamble_ptr);
        } else if (repack) {
            if (n_repacked++ > 0) put_text(&repacked, "\f\n");
            append_text(&repacked, txn_text);
        } else {
            store_text_file(txn_text, forum_preamble_ptr, forum_branch_preamble_ptr, retrieval_opt_ptr);
        }
        pos = next_pos;
    }

    if (repack) {
        const long repacked_bits = repacked.size * BITS_PER_8BIT_CHAR;
        std::snprintf(forum_preamble_ptr->ename, ENAME_SIZE, "%s", forum_dir);
        forum_preamble_ptr->bitcnt = forum_preamble_ptr->adjusted_bitcnt = static_cast<uint32_t>(repacked_bits);
        forum_preamble_ptr->length = static_cast<uint32_t>((repacked_bits + BITS_PER_WORD - 1) / BITS_PER_WORD);
        if (!finish_text(&repacked)) {
            // Only a meeting too long to be held in memory goes through the
            // file; a part of it is never stored as the whole.
            report_text_failure(repacked);
            std::fprintf(stderr, "Cannot write the repacked meeting %s.\n", forum_dir);
            note_incomplete();
            catalogue_begin_entry(forum_preamble_ptr, forum_branch_preamble_ptr);
            end_entry();
            failed = 1;
        } else {
            store_text_file(repacked, forum_preamble_ptr, forum_branch_preamble_ptr, retrieval_opt_ptr);
        }
        release_temp_file(repacked.file, "repacked forum contents");
    }
    release_temp_file(txn_text.file, "txn file contents");
    close_proceedings_files();
    return failed;
}

// The files of a meeting, once its transactions are safely written, through
// the meeting directory's descriptor.
void delete_meeting_files() {
    unlinkat(meeting_fd, ATTENDEES_NAME, 0);
    unlinkat(meeting_fd, TRANSACTIONS_NAME, 0);
    char name[FORUM_PATH_SIZE];
    for (int n = 1;; ++n) {
        std::snprintf(name, sizeof name, "%s%d", PROCEEDINGS_PREFIX, n);
        if (unlinkat(meeting_fd, name, 0) != 0) break;
    }
}

// The meeting directory whose files -u and -r replace, opened once: the
// user's path to the directory that holds it is followed, the meeting's own
// name is not, so that a link put in its place is never followed. -1 after
// the system's message.
int open_meeting_directory(const char* forum_dir) {
    std::string text = forum_dir;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash + 1 == text.size()) {
        const int fd = open(text.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) report_path_error(forum_dir);
        return fd;
    }
    const std::string parent = slash == 0 ? "/" : text.substr(0, slash);
    const int parent_fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) {
        report_path_error(parent.c_str());
        return -1;
    }
    const int fd = openat(parent_fd, text.c_str() + slash + 1, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) report_path_error(forum_dir);
    close(parent_fd);
    return fd;
}

void close_meeting_directory() {
    unpin_host_directory();
    if (meeting_fd != AT_FDCWD && meeting_fd >= 0) close(meeting_fd);
    meeting_fd = AT_FDCWD;
}

bool meeting_path_fits(const char* forum_dir, bool unpack, bool repack) {
    size_t len = std::strlen(forum_dir);
    if (len + std::strlen(LONGEST_MEETING_FILE) >= FORUM_PATH_SIZE) return false;
    if (unpack && len >= PATH_SIZE) return false;
    if (repack && len + 1 + std::strlen(REPACKED_NAME) >= PATH_SIZE) return false;
    return true;
}

// A version text and a whole header, or the meeting is not read.
bool valid_transactions_file(tqbitiobuf* txn_file) {
    char version[TXN_VERSION_CHARS + 1];
    if (get_tqstring(txn_file, version, TXN_VERSION_CHARS) != TXN_VERSION_CHARS) return false;
    if (std::strcmp(version, TXN_VERSION) != 0) return false;
    return host_file_size(txn_file) * BITS_PER_8BIT_CHAR >= HDR_BITS;
}

}  // namespace

void tqrexit(int status) { exit_tool(status); }

int main(int argc, char** argv) {
    start_tool("tqmeeting", nullptr);  // a meeting is never moved aside
    ToolOptions options;
    if (!parse_tool_options(argc, argv, "c:j:kM:ntruUxz:", "tqmeeting", write_usage, &options)) usage();
    if (tq::optind >= argc) usage();
    open_tool_map(options);

    TQROPTS* retrieval_opt_ptr = tool_defaults(options);
    start_run_record(options, "tqmeeting", argc, argv, "transaction", "transactions");
    PREAMBLE preamble;
    preamble.record_type = RECORD_TYPE_SEGMENT;
    BRANCH_PREAMBLE branch_preamble;

    int n_meetings = argc - tq::optind;
    for (int i = 0; i < n_meetings; ++i) {
        end_if_interrupted();
        const char* forum_dir = argv[tq::optind + i];
        if (!meeting_path_fits(forum_dir, options.unpack, options.repack)) {
            std::fprintf(stderr, "Meeting directory path is too long: %s\n", forum_dir);
            note_incomplete();
            continue;
        }
        std::snprintf(index_path, sizeof index_path, "%s/%s", forum_dir, TRANSACTIONS_NAME);
        // The transactions take the place of the meeting's own files.
        const bool in_place = options.unpack || options.repack;
        meeting_fd = in_place ? open_meeting_directory(forum_dir) : AT_FDCWD;
        const char* index_name = in_place ? TRANSACTIONS_NAME : index_path;
        tqbitiobuf* txn_file = meeting_fd != -1 ? open_tqbit_file_at(meeting_fd, index_name, index_path, "rt") : nullptr;
        if (!txn_file) {
            std::fprintf(stderr, "Cannot open %s.\n", index_path);
            note_incomplete();
            close_meeting_directory();
            continue;
        }
        if (!valid_transactions_file(txn_file)) {
            std::fprintf(stderr, "%s does not appear to be a valid transactions file.\n", index_path);
            note_incomplete();
            close_tqbit_file(txn_file);
            close_meeting_directory();
            continue;
        }
        rewind_tqbit_file(txn_file, "rt");
        take_host_times_at(meeting_fd, index_name, &branch_preamble);
        map_input_heading(i, n_meetings, forum_dir);
        begin_input(forum_dir, txn_file);

        if (options.unpack) std::snprintf(retrieval_opt_ptr->new_path, PATH_SIZE, "%s", forum_dir);
        if (options.repack)
            std::snprintf(retrieval_opt_ptr->new_path, PATH_SIZE, "%s/%s", forum_dir, REPACKED_NAME);
        // What is stored there goes through the meeting's descriptor.
        if (in_place) {
            char converted[HOST_PATH_SIZE];
            change_names(forum_dir, attr_value(retrieval_opt_ptr, "name_type"), converted);
            pin_host_directory(converted, forum_dir, meeting_fd);
        }

        int result = tqmtg(txn_file, forum_dir, &preamble, retrieval_opt_ptr, &branch_preamble, options.repack);
        if (end_input(txn_file, result, options.table) && in_place) delete_meeting_files();
        close_meeting_directory();
    }
    tqrexit(run_status());
}
