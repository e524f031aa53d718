// tqmeeting: lists, unpacks, repacks or extracts the transactions of a
// Multics forum meeting directory that lies on the host.
//
// A meeting holds an index segment "Transactions" (9-bit form) with one
// fixed record per transaction, chained by word offsets, and numbered text
// segments "Proceedings.N" (9-bit or 8-bit form) with the subjects and texts.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue.h"
#include "copybits.h"
#include "cvpath.h"
#include "storefile.h"
#include "getopt.h"
#include "mapprint.h"
#include "preamble.h"
#include "printname.h"
#include "tempfile.h"
#include "timestr.h"
#include "tqbitio.h"
#include "tqrargs.h"
#include "runstatus.h"
#include "tqtool.h"

TQRARGS tqrargs;

namespace {

constexpr int FORUM_PATH_SIZE = 200;  // a meeting path with a file name, at most 199 characters
constexpr int N_PROCEEDINGS_FILES = 100;
constexpr long BITS_PER_WORD = 36;
constexpr long HALF_WORD_BITS = 18;
constexpr long CHARS_PER_WORD = 4;
constexpr long BITS_PER_8BIT_CHAR = 8;
constexpr long BITS_PER_9BIT_CHAR = 9;
constexpr int COPY_PIECE_CHARS = 72;  // 9-bit text is copied in pieces of at most 72 characters
constexpr int COPY_BLOCK_BYTES = 4096;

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

tqbitiobuf* proceedings_files[N_PROCEEDINGS_FILES];
int proceedings_file_is_8bit[N_PROCEEDINGS_FILES];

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
    std::fputs("-n\t\t= no transactions list\n", out);
    std::fputs("-t\t\t= table; just produce a transaction list\n", out);
    std::fputs("-u\t\t= unpack; replace forum contents by ", out);
    std::fputs("files containing transactions\n", out);
    std::fputs("-r\t\t= repack; replace forum contents by ", out);
    std::fputs("file containing transactions\n", out);
    std::fputs("-x\t\t= extract; put copies of transactions in current directory\n", out);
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
    unsigned long value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 1) | ((buf[i / 8] >> (7 - i % 8)) & 1u);
    return static_cast<long>(value);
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
    tqbitiobuf* file = open_tqbit_file(path, "rt");  // reports the system's message itself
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
    return proceedings_file_is_8bit[segno] ? bytes : bytes * BITS_PER_8BIT_CHAR / BITS_PER_9BIT_CHAR;
}

bool copy_8bit_chars(tqbitiobuf* file, long pos, long n_chars, std::FILE* f) {
    if (tqbit_pos(file, pos * BITS_PER_8BIT_CHAR) != 0) return false;
    unsigned char buf[COPY_BLOCK_BYTES];
    while (n_chars > 0) {
        long n = n_chars < COPY_BLOCK_BYTES ? n_chars : COPY_BLOCK_BYTES;
        if (get_tqbits(file, n * BITS_PER_8BIT_CHAR, buf) != n * BITS_PER_8BIT_CHAR) return false;
        std::fwrite(buf, 1, static_cast<size_t>(n), f);
        n_chars -= n;
    }
    return true;
}

// get_tqstring drops the trailing blanks of each piece; they are put back so
// that every piece keeps its full length.
bool copy_9bit_chars(tqbitiobuf* file, long pos, long n_chars, std::FILE* f) {
    if (tqbit_pos(file, pos * BITS_PER_9BIT_CHAR) != 0) return false;
    char piece[COPY_PIECE_CHARS + 1];
    while (n_chars > 0) {
        int n = n_chars < COPY_PIECE_CHARS ? static_cast<int>(n_chars) : COPY_PIECE_CHARS;
        if (get_tqstring(file, piece, n) != n) return false;
        size_t kept = std::strlen(piece);
        std::fwrite(piece, 1, kept, f);
        for (size_t i = kept; i < static_cast<size_t>(n); ++i) std::fputc(' ', f);
        n_chars -= n;
    }
    return true;
}

bool copy_proceedings_chars(long segno, long pos, long n_chars, std::FILE* f) {
    if (n_chars == 0) return true;
    tqbitiobuf* file = proceedings_files[segno];
    return proceedings_file_is_8bit[segno] ? copy_8bit_chars(file, pos, n_chars, f)
                                           : copy_9bit_chars(file, pos, n_chars, f);
}

bool lies_within(long pos, long len, long total) { return pos <= total && len <= total - pos; }

// Reads the first transaction that is not deleted, from the record at
// txn_pos on, and writes its transaction file to f (the file at f_path). Returns the position of
// the next record (0 when there is none), TXN_CHAIN_ENDED when only deleted
// transactions were left, or TXN_FAILED.
long get_txn(tqbitiobuf* tx_file, long txn_pos, TXN* txn_ptr, PREAMBLE* preamble_ptr,
             BRANCH_PREAMBLE* branch_preamble_ptr, const char* forum_dir, std::FILE* f, const char* f_path) {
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

    std::fprintf(f, "[%04d] %s %s\n", txn_ptr->idx, branch_preamble_ptr->author,
                 timestr(branch_preamble_ptr->dtm));
    std::fputs("Subject: ", f);
    if (!copy_proceedings_chars(txn_ptr->segno, txn_ptr->subj_pos, txn_ptr->subj_len, f)) {
        std::fprintf(stderr, "Transaction %04d lies past the end of %s.\n", txn_ptr->idx, path);
        return TXN_FAILED;
    }
    std::fputs("\n", f);
    if (!copy_proceedings_chars(txn_ptr->segno, txn_ptr->text_pos, txn_ptr->text_len, f)) {
        std::fprintf(stderr, "Transaction %04d lies past the end of %s.\n", txn_ptr->idx, path);
        return TXN_FAILED;
    }
    std::fprintf(f, "---[%04d]---", txn_ptr->idx);
    if (txn_ptr->pref_pos || txn_ptr->nref_pos) {
        std::fputs(" (", f);
        if (txn_ptr->pref_pos) std::fprintf(f, "pref = [%04ld]", pref_idx);
        if (txn_ptr->pref_pos && txn_ptr->nref_pos) std::fputs(", ", f);
        if (txn_ptr->nref_pos) std::fprintf(f, "nref = [%04ld]", nref_idx);
        std::fputs(")", f);
    }
    std::fputs("\n", f);

    txn_ptr->not_written = std::fflush(f) != 0 || std::ferror(f);
    if (txn_ptr->not_written) {
        report_path_error(f_path);
        std::fprintf(stderr, "Cannot write transaction %04d.\n", txn_ptr->idx);
        note_incomplete();
        return next_pos;
    }
    long bits = std::ftell(f) * BITS_PER_8BIT_CHAR;
    preamble_ptr->bitcnt = preamble_ptr->adjusted_bitcnt = static_cast<uint32_t>(bits);
    preamble_ptr->length = static_cast<uint32_t>((bits + BITS_PER_WORD - 1) / BITS_PER_WORD);
    return next_pos;
}

// Lists, names and stores one 8-bit text file from a temporary file; 0, or
// -1 when the file could not be placed.
int store_text_file(tqbitiobuf* contents_file, PREAMBLE* preamble_ptr,
                     BRANCH_PREAMBLE* branch_preamble_ptr, TQROPTS* retrieval_opt_ptr, long n_bits) {
    catalogue_begin_entry(preamble_ptr, branch_preamble_ptr);
    catalogue_entry_type("ascii", "8bit");
    display_branch_preamble(preamble_ptr, branch_preamble_ptr);
    retrieval_opt_ptr->n_files_loaded++;
    char new_path[HOST_PATH_SIZE];
    new_path_or_exit(preamble_ptr, retrieval_opt_ptr, "", new_path);
    display_conversion_info(new_path, "ascii", "8bit");
    StoreContents contents;
    contents.file = contents_file;
    contents.size = n_bits / BITS_PER_8BIT_CHAR;
    StoreAttributes attributes;
    entry_file_times(retrieval_opt_ptr, branch_preamble_ptr, &attributes);
    int result = store_file(new_path, contents, attributes).stored ? 0 : -1;
    if (result == 0) catalogue_file(new_path, "8bit", nullptr, 0);
    catalogue_end_entry();
    return result;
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
    tqbitiobuf* txn_contents = temp_file_or_exit("txn file contents");
    tqbitiobuf* repacked = repack ? temp_file_or_exit("repacked forum contents") : nullptr;
    close_proceedings_files();
    index_bits = host_file_size(txn_file) * BITS_PER_8BIT_CHAR;
    record_seen.assign(static_cast<size_t>(index_bits / BITS_PER_WORD + 1), false);

    // The transaction count at HDR_TXN_COUNT_BIT is not needed: the chain is followed instead.
    tqbit_pos(txn_file, HDR_FIRST_RECORD_BIT);
    long pos = get_18_tqbit_integer(txn_file) * BITS_PER_WORD;

    int failed = 0;
    long repacked_bits = 0;
    int n_repacked = 0;
    TXN txn;
    while (pos > 0) {
        rewind_tqbit_file(txn_contents, "wt");
        long next_pos = get_txn(txn_file, pos, &txn, forum_preamble_ptr, forum_branch_preamble_ptr, forum_dir,
                                txn_contents->realfile, txn_contents->path);
        if (next_pos == TXN_FAILED) failed = 1;
        if (next_pos < 0) break;
        // The next transaction follows one that could not be written.
        if (txn.not_written) {
            catalogue_begin_entry(forum_preamble_ptr, forum_branch_preamble_ptr);
            catalogue_end_entry();
            failed = 1;
            pos = next_pos;
            continue;
        }
        rewind_tqbit_file(txn_contents, "rt");
        if (tqrargs.map_only) {
            catalogue_begin_entry(forum_preamble_ptr, forum_branch_preamble_ptr);
            display_branch_preamble(forum_preamble_ptr, forum_branch_preamble_ptr);
            catalogue_end_entry();
        } else if (repack) {
            static const unsigned char separator[2] = {'\f', '\n'};
            if (n_repacked++ > 0) {
                if (put_tqbits(repacked, 16, separator) != 16) failed = 1;
                repacked_bits += 16;
            }
            if (copy_bits(txn_contents, repacked, forum_preamble_ptr->bitcnt) != forum_preamble_ptr->bitcnt)
                failed = 1;
            repacked_bits += forum_preamble_ptr->bitcnt;
        } else {
            // A transaction that could not be stored keeps the meeting's own files.
            if (store_text_file(txn_contents, forum_preamble_ptr, forum_branch_preamble_ptr, retrieval_opt_ptr,
                                forum_preamble_ptr->adjusted_bitcnt) != 0)
                failed = 1;
        }
        pos = next_pos;
    }

    if (repack) {
        std::snprintf(forum_preamble_ptr->ename, ENAME_SIZE, "%s", forum_dir);
        forum_preamble_ptr->bitcnt = forum_preamble_ptr->adjusted_bitcnt = static_cast<uint32_t>(repacked_bits);
        forum_preamble_ptr->length = static_cast<uint32_t>((repacked_bits + BITS_PER_WORD - 1) / BITS_PER_WORD);
        rewind_tqbit_file(repacked, "rt");
        if (store_text_file(repacked, forum_preamble_ptr, forum_branch_preamble_ptr, retrieval_opt_ptr,
                            repacked_bits) != 0)
            failed = 1;
        release_temp_file(repacked, "repacked forum contents");
    }
    release_temp_file(txn_contents, "txn file contents");
    close_proceedings_files();
    return failed;
}

// The files of a meeting, once its transactions are safely written.
void delete_meeting_files(const char* forum_dir) {
    char path[FORUM_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/%s", forum_dir, ATTENDEES_NAME);
    unlink(path);
    std::snprintf(path, sizeof path, "%s/%s", forum_dir, TRANSACTIONS_NAME);
    unlink(path);
    for (int n = 1;; ++n) {
        std::snprintf(path, sizeof path, "%s/%s%d", forum_dir, PROCEEDINGS_PREFIX, n);
        if (unlink(path) != 0) break;
    }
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
    start_tool(nullptr);  // a meeting is never moved aside
    ToolOptions options;
    if (!parse_tool_options(argc, argv, "c:j:ntrux", "tqmeeting", write_usage, &options)) usage();
    if (tq::optind >= argc) usage();
    open_tool_map(options);

    TQROPTS* retrieval_opt_ptr = tool_defaults(options);
    start_run_record(options, "tqmeeting", argc, argv, "transaction", "transactions");
    PREAMBLE preamble;
    preamble.record_type = RECORD_TYPE_SEGMENT;
    BRANCH_PREAMBLE branch_preamble;

    int n_meetings = argc - tq::optind;
    for (int i = 0; i < n_meetings; ++i) {
        const char* forum_dir = argv[tq::optind + i];
        if (!meeting_path_fits(forum_dir, options.unpack, options.repack)) {
            std::fprintf(stderr, "Meeting directory path is too long: %s\n", forum_dir);
            note_incomplete();
            continue;
        }
        std::snprintf(index_path, sizeof index_path, "%s/%s", forum_dir, TRANSACTIONS_NAME);
        tqbitiobuf* txn_file = open_tqbit_file(index_path, "rt");
        if (!txn_file) {
            std::fprintf(stderr, "Cannot open %s.\n", index_path);
            note_incomplete();
            continue;
        }
        if (!valid_transactions_file(txn_file)) {
            std::fprintf(stderr, "%s does not appear to be a valid transactions file.\n", index_path);
            note_incomplete();
            close_tqbit_file(txn_file);
            continue;
        }
        rewind_tqbit_file(txn_file, "rt");
        take_host_times(index_path, &branch_preamble);
        map_input_heading(i, n_meetings, forum_dir);
        begin_input(forum_dir, txn_file);

        // The transactions take the place of the meeting's own files.
        if (options.unpack) std::snprintf(retrieval_opt_ptr->new_path, PATH_SIZE, "%s", forum_dir);
        if (options.repack)
            std::snprintf(retrieval_opt_ptr->new_path, PATH_SIZE, "%s/%s", forum_dir, REPACKED_NAME);

        int result = tqmtg(txn_file, forum_dir, &preamble, retrieval_opt_ptr, &branch_preamble, options.repack);
        end_input();
        close_tqbit_file(txn_file);
        // A listing that met a damaged record still listed all it could read.
        if (result != 0 && !options.table) note_incomplete();
        if ((options.unpack || options.repack) && result == 0) delete_meeting_files(forum_dir);
    }
    tqrexit(run_status());
}
