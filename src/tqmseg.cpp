// Unpacking and repacking message segments and mailboxes. Every message is a
// chain of fixed-size blocks; its descriptor lies at the end of its first
// block and links to the first block of the next message. Each message
// becomes a small text segment: "MS-" header lines, then its text.
//
// A damaged segment must not make the walk loop or leave the data: every
// block claims block_size words of the segment, and a block that overlaps a
// block already walked, or whose words lie past the end of the data, ends
// the walk with the format error.

#include "tqmseg.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "copybits.h"
#include "mapprint.h"
#include "printname.h"
#include "runstatus.h"
#include "tempfile.h"
#include "timestr.h"
#include "tqrargs.h"
#include "tqroptsi.h"

namespace {


// Segment header (bit positions).
constexpr long FIRST_BLOCK_OFFSET_POS = 8 * BITS_PER_WORD;                  // word 8, upper half
constexpr long BLOCK_SIZE_POS = 13 * BITS_PER_WORD + HALF_WORD_BITS;        // word 13, lower half
constexpr long MSEG_VERSION_POS = 15 * BITS_PER_WORD + HALF_WORD_BITS;      // word 15, lower half
constexpr long SEGMENT_HEADER_BITS = 16 * BITS_PER_WORD;

// Block word 0: next_block_offset, an unused bit, block_bit_length.
constexpr long BLOCK_BIT_LENGTH_MASK = 0x1FFFF;

// Message descriptor, at the last words of a message's first block. Its
// layout changed with the versions of the segment; each field's place is a
// bit offset from the descriptor's first word.
struct DescriptorLayout {
    int words;
    long next_message_pos;   // 18 bits: the first block of the next message
    long ring_pos;
    int ring_bits;
    long length_pos;
    int length_bits;
    long id_pos;             // 54 bits shown as the message ID; bits 2-37 are the clock's high 36
    long sender_pos;         // 32 characters
    long access_pos;         // authorization, then access class, 4 half words each; -1: none held
};

constexpr long word_pos(long word, long bit = 0) { return word * BITS_PER_WORD + bit; }

// Version 2: 13 words; after the pattern and link words, the size and the
// 54-bit clock of the message run on through words 2 and 3, then the ring
// and the sender; there is no access class.
constexpr DescriptorLayout VERSION_2_LAYOUT = {13, word_pos(1), word_pos(4), 18, word_pos(2), 18,
                                               word_pos(2, 18), word_pos(5), -1};
// Version 3: the size in word 2, the ring in word 5.
constexpr DescriptorLayout VERSION_3_LAYOUT = {18, word_pos(1), word_pos(5), 18, word_pos(2), 18,
                                               word_pos(3, 18), word_pos(6), word_pos(14)};
// Version 4: the ring a half word in word 2, the size in word 5.
constexpr DescriptorLayout VERSION_4_LAYOUT = {18, word_pos(1), word_pos(2), 18, word_pos(5), 24,
                                               word_pos(3, 18), word_pos(6), word_pos(14)};
// Version 5: 22 words, the ring in the top 3 bits of word 2. Any other
// version is read with these places in 18 words.
constexpr DescriptorLayout VERSION_5_LAYOUT = {22, word_pos(1), word_pos(2), 3, word_pos(5), 24,
                                               word_pos(3, 18), word_pos(6), word_pos(14)};
constexpr DescriptorLayout OTHER_VERSION_LAYOUT = {18, word_pos(1), word_pos(2), 3, word_pos(5), 24,
                                                   word_pos(3, 18), word_pos(6), word_pos(14)};
constexpr int SENDER_CHARS = 32;

// Mail header: the first 13 words of every mailbox message.
constexpr long MAIL_HEADER_BITS = 468;
constexpr long MAIL_TEXT_LEN_POS = 372;

constexpr long MAX_WORD_OFFSET = (1L << 18) - 1;

constexpr int MESSAGE_WRITTEN = 0;
constexpr int NO_MORE_MESSAGES = -1;
constexpr int MESSAGE_ERROR = 1;

const char SUBTREE[] = "subtree";
const char MESSAGE_FILE_COMMENT[] = "message contents";
const char REPACK_FILE_COMMENT[] = "repacked mailbox";
const char MAIL_HEADER_FILE_COMMENT[] = "mbx header";
const char REPACK_SEPARATOR[] = "\f\n\n";

// The segment header, kept from message 1 for the later messages.
long next_message_offset;
int block_size;
int mseg_version;

// Guard of the walk: the segment's length and the words of every block walked.
long segment_bits;
std::vector<bool> walked_words;

const DescriptorLayout& descriptor_layout() {
    switch (mseg_version) {
    case 2: return VERSION_2_LAYOUT;
    case 3: return VERSION_3_LAYOUT;
    case 4: return VERSION_4_LAYOUT;
    case 5: return VERSION_5_LAYOUT;
    default: return OTHER_VERSION_LAYOUT;
    }
}

int desc_size() { return descriptor_layout().words; }

const char* rewind_read_mode(const tqbitiobuf* file) { return file->temp_file ? "rt" : "r"; }

// The data's own length; a file whose size cannot be had is bounded by the
// caller's description, or only by the reach of the 18-bit offsets.
long segment_bit_length(const tqbitiobuf* file, const PREAMBLE* preamble_ptr) {
    struct stat st;
    if (file->realfile != nullptr && fstat(fileno(file->realfile), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_size > LONG_MAX / 8 ? LONG_MAX : static_cast<long>(st.st_size) * 8;
    long described = static_cast<long>(std::max(preamble_ptr->adjusted_bitcnt, preamble_ptr->maximum_bitcnt));
    return described > 0 ? described : LONG_MAX;
}

// Marks the block_size words of a block as walked. False when the block
// overlaps one walked before or its first need_words words are not all data.
bool claim_block(long word_offset, long need_words) {
    if (word_offset <= 0 || word_offset > MAX_WORD_OFFSET) return false;
    if ((word_offset + need_words) > segment_bits / BITS_PER_WORD) return false;
    for (long w = word_offset; w < word_offset + block_size; ++w)
        if (walked_words[static_cast<size_t>(w)]) return false;
    for (long w = word_offset; w < word_offset + block_size; ++w) walked_words[static_cast<size_t>(w)] = true;
    return true;
}

bool read_segment_header(tqbitiobuf* mseg_contents_file, long* first_block_offset) {
    if (segment_bits < SEGMENT_HEADER_BITS) return false;
    if (tqbit_pos(mseg_contents_file, MSEG_VERSION_POS) != 0) return false;
    mseg_version = static_cast<int>(get_18_tqbit_integer(mseg_contents_file));
    if (tqbit_pos(mseg_contents_file, FIRST_BLOCK_OFFSET_POS) != 0) return false;
    *first_block_offset = get_18_tqbit_integer(mseg_contents_file);
    if (tqbit_pos(mseg_contents_file, BLOCK_SIZE_POS) != 0) return false;
    block_size = static_cast<int>(get_18_tqbit_integer(mseg_contents_file));
    walked_words.assign(static_cast<size_t>(MAX_WORD_OFFSET + 1 + block_size), false);
    return true;
}

void append_line(std::string& lines, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_line(std::string& lines, const char* format, ...) {
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    lines += line;
}

// An unsigned field of at most 32 bits at bit pos of the segment; -1 when
// the data ends before it.
long read_field(tqbitiobuf* mseg_contents_file, long pos, int n_bits) {
    unsigned char bytes[4] = {};
    if (tqbit_pos(mseg_contents_file, pos) != 0 || get_tqbits(mseg_contents_file, n_bits, bytes) != n_bits) return -1;
    const uint32_t left_justified = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                    (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
    return static_cast<long>(left_justified >> (32 - n_bits));
}

bool read_access_class(tqbitiobuf* mseg_contents_file, long pos, uint32_t parts[4]) {
    for (int i = 0; i < 4; ++i) {
        const long part = read_field(mseg_contents_file, pos + i * HALF_WORD_BITS, HALF_WORD_BITS);
        if (part < 0) return false;
        parts[i] = static_cast<uint32_t>(part);
    }
    return true;
}

// Reads the descriptor of the message whose first block is at first_block
// (its fields in the order they lie) and appends its header lines;
// next_message_offset is kept for the next message.
bool read_descriptor(tqbitiobuf* mseg_contents_file, long first_block, std::string& lines, uint32_t* ms_time) {
    const DescriptorLayout& layout = descriptor_layout();
    const long desc_pos = (first_block + block_size - layout.words) * BITS_PER_WORD;
    long ms_ring_level, ms_length, ms_message_id[3];
    struct Field {
        long pos;
        int n_bits;
        long* value;
    } fields[] = {
        {layout.next_message_pos, HALF_WORD_BITS, &next_message_offset},
        {layout.ring_pos, layout.ring_bits, &ms_ring_level},
        {layout.length_pos, layout.length_bits, &ms_length},
        {layout.id_pos, HALF_WORD_BITS, &ms_message_id[0]},
        {layout.id_pos + HALF_WORD_BITS, HALF_WORD_BITS, &ms_message_id[1]},
        {layout.id_pos + 2 * HALF_WORD_BITS, HALF_WORD_BITS, &ms_message_id[2]},
    };
    // In the order they lie, so that the segment is only read forward.
    std::sort(std::begin(fields), std::end(fields), [](const Field& a, const Field& b) { return a.pos < b.pos; });
    for (const Field& field : fields) {
        *field.value = read_field(mseg_contents_file, desc_pos + field.pos, field.n_bits);
        if (*field.value < 0) return false;
    }
    char ms_sender[SENDER_CHARS + 1] = {};
    if (tqbit_pos(mseg_contents_file, desc_pos + layout.sender_pos) != 0 ||
        get_tqstring(mseg_contents_file, ms_sender, SENDER_CHARS) != SENDER_CHARS)
        return false;
    uint32_t ms_authorization[4] = {}, ms_access_class[4] = {};
    if (layout.access_pos >= 0 &&
        (!read_access_class(mseg_contents_file, desc_pos + layout.access_pos, ms_authorization) ||
         !read_access_class(mseg_contents_file, desc_pos + layout.access_pos + 2 * BITS_PER_WORD, ms_access_class)))
        return false;

    // The clock's high 36 bits from bit 2 of the 54: the top 4, then the low 32.
    const uint64_t id = (static_cast<uint64_t>(ms_message_id[0]) << 36) |
                        (static_cast<uint64_t>(ms_message_id[1]) << 18) | static_cast<uint64_t>(ms_message_id[2]);
    const uint32_t long_pair[2] = {static_cast<uint32_t>((id >> 48) & 0xF), static_cast<uint32_t>(id >> 16)};
    *ms_time = cvtqtime(long_pair);

    append_line(lines, "MS-Ring-Level: %ld\n", ms_ring_level);
    append_line(lines, "MS-Message-ID: %.6lo%.6lo%.6lo\n", static_cast<unsigned long>(ms_message_id[0]),
                static_cast<unsigned long>(ms_message_id[1]), static_cast<unsigned long>(ms_message_id[2]));
    append_line(lines, "MS-Time: %s\n", timestr(*ms_time));
    append_line(lines, "MS-Length: %ld\n", ms_length);
    append_line(lines, "MS-Sender: %s\n", ms_sender);
    char access_class_string[ACCESS_CLASS_STRING_SIZE];
    format_access_class(ms_authorization, access_class_string);
    append_line(lines, "MS-Authorization: %s\n", access_class_string);
    format_access_class(ms_access_class, access_class_string);
    append_line(lines, "MS-Access: %s\n", access_class_string);
    return true;
}

// Bits held in memory, appended left-justified as a bit file takes them;
// the bits after the last one in its byte are zero.
struct BitsInMemory {
    std::vector<unsigned char> bytes;
    long n_bits = 0;

    void clear() {
        bytes.clear();
        n_bits = 0;
    }
    void append(const unsigned char* from, long count) {
        if (count <= 0) return;
        const int shift = static_cast<int>(n_bits % 8);
        const size_t first = static_cast<size_t>(n_bits / 8);
        bytes.resize(static_cast<size_t>((n_bits + count + 7) / 8), 0);
        const long n_from = (count + 7) / 8;
        for (long i = 0; i < n_from; ++i) {
            unsigned char b = from[i];
            if (i == n_from - 1 && count % 8 != 0) b &= static_cast<unsigned char>(0xFF << (8 - count % 8));
            const size_t at = first + static_cast<size_t>(i);
            bytes[at] |= static_cast<unsigned char>(b >> shift);
            if (shift != 0 && at + 1 < bytes.size()) bytes[at + 1] |= static_cast<unsigned char>(b << (8 - shift));
        }
        n_bits += count;
    }
    // count (at most 32) bits from bit pos, as an unsigned number; -1 past the end.
    long bits_at(long pos, int count) const {
        if (pos < 0 || pos + count > n_bits) return -1;
        return static_cast<long>(bits_at_position(bytes.data(), pos, count));
    }
};

// Copies n_bits bits of a bit file into memory as copy_bits copies them into
// a file: the bits copied, fewer when the input ended.
long copy_bits_to_memory(tqbitiobuf* infile, BitsInMemory& out, long n_bits) {
    constexpr long CHUNK_BITS = 8000;
    unsigned char buffer[CHUNK_BITS / 8];
    long copied = 0;
    while (copied < n_bits) {
        const long chunk = std::min(CHUNK_BITS, n_bits - copied);
        const long got = get_tqbits(infile, chunk, buffer);
        if (got > 0) out.append(buffer, got);
        copied += std::max(0L, got);
        if (got < chunk) return copied;
    }
    return n_bits > 0 ? n_bits : 0;
}

// The header lines as 9-bit characters (see write_as_9bit), 72 bits at a time.
int lines_as_9bit(std::string& line, void (*put)(void* sink, const unsigned char* bits), void* sink) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // The text that follows starts on an even word boundary.
    while ((line.size() + 1) % 8 != 0) line += ' ';
    line += '\n';
    for (size_t group = 0; group < line.size(); group += 8) {
        unsigned char bits[9] = {};
        for (size_t i = 0; i < 8; ++i) {
            // Each character is a zero bit and its 8 bits: bit 9i+1 onward.
            const unsigned c = static_cast<unsigned char>(line[group + i]);
            const size_t pos = 9 * i + 1;
            bits[pos / 8] |= static_cast<unsigned char>(c >> (pos % 8));
            if (pos % 8 != 0) bits[pos / 8 + 1] |= static_cast<unsigned char>(c << (8 - pos % 8));
        }
        put(sink, bits);
    }
    return static_cast<int>(line.size());
}

struct ChainResult {
    long mail_header_bits = 0;
    long text_bits = 0;
};

// Copies the bits of every block of one message: in a mailbox the first
// MAIL_HEADER_BITS to the mail header, all others to the message.
bool walk_chain(tqbitiobuf* mseg_contents_file, BitsInMemory& message, BitsInMemory& mail_header, long first_block,
                int is_mbx, ChainResult* chain) {
    const long max_block_bits = (block_size - 1) * BITS_PER_WORD;
    // The first block was claimed with its descriptor; every later one,
    // including a link back to the first, must claim words not yet walked.
    for (long block = first_block, n_blocks = 0;; ++n_blocks) {
        if (n_blocks > 0 && !claim_block(block, 1)) return false;
        if (tqbit_pos(mseg_contents_file, block * BITS_PER_WORD) != 0) return false;
        const long next_block_offset = get_18_tqbit_integer(mseg_contents_file);
        const long block_bit_length = get_18_tqbit_integer(mseg_contents_file) & BLOCK_BIT_LENGTH_MASK;
        if (block_bit_length > max_block_bits) return false;

        long remaining = block_bit_length;
        if (is_mbx && chain->mail_header_bits < MAIL_HEADER_BITS) {
            const long to_header = std::min(MAIL_HEADER_BITS - chain->mail_header_bits, remaining);
            if (copy_bits_to_memory(mseg_contents_file, mail_header, to_header) != to_header) return false;
            chain->mail_header_bits += to_header;
            remaining -= to_header;
        }
        if (remaining > 0) {
            const long copied = copy_bits_to_memory(mseg_contents_file, message, remaining);
            chain->text_bits += copied;
            if (copied != remaining) {
                // The data may end inside the last block of the last message.
                return next_block_offset == 0 && next_message_offset == 0;
            }
        }
        if (next_block_offset == 0) return true;
        block = next_block_offset;
    }
}

long read_mail_text_len(const BitsInMemory& mail_header) { return mail_header.bits_at(MAIL_TEXT_LEN_POS, 24); }

void put_bits_in_memory(void* sink, const unsigned char* bits) { static_cast<BitsInMemory*>(sink)->append(bits, 72); }

// Each message is built in memory (its bits are bounded by the words of the
// segment, which its blocks claim only once) and handed on from there.
int get_message(tqbitiobuf* mseg_contents_file, BitsInMemory& message, PREAMBLE* message_preamble_ptr,
                BRANCH_PREAMBLE* message_branch_preamble_ptr, int message_number, int is_mbx, int repacking) {
    long first_block;
    if (message_number == 1) {
        segment_bits = segment_bit_length(mseg_contents_file, message_preamble_ptr);
        if (!read_segment_header(mseg_contents_file, &first_block)) return MESSAGE_ERROR;
    } else {
        first_block = next_message_offset;
    }
    std::string lines = is_mbx && repacking && message_number > 1 ? REPACK_SEPARATOR : "";
    if (first_block == 0) return NO_MORE_MESSAGES;

    // A block must hold its chain word and the descriptor.
    if (block_size <= desc_size()) return MESSAGE_ERROR;
    if (!claim_block(first_block, block_size)) return MESSAGE_ERROR;
    uint32_t ms_time = 0;
    if (!read_descriptor(mseg_contents_file, first_block, lines, &ms_time)) return MESSAGE_ERROR;
    message.clear();
    const long header_chars = lines_as_9bit(lines, put_bits_in_memory, &message);

    // The mail header is held in memory; the temporary file it once went
    // through is still taken, so that the table's limit is met as before.
    tqbitiobuf* mail_header_file = get_temp_file("wt", MAIL_HEADER_FILE_COMMENT);
    if (mail_header_file == nullptr) return MESSAGE_ERROR;
    BitsInMemory mail_header;
    ChainResult chain;
    bool ok = walk_chain(mseg_contents_file, message, mail_header, first_block, is_mbx, &chain);
    long message_bits = header_chars * 9 + chain.text_bits;
    if (ok && is_mbx) {
        // A message shorter than its mail header, or a text length beyond the
        // bits the message holds, is damage.
        const long mail_text_len = chain.mail_header_bits == MAIL_HEADER_BITS ? read_mail_text_len(mail_header) : -1;
        ok = mail_text_len >= 0 && mail_text_len * 9 <= chain.text_bits;
        message_bits = (header_chars + mail_text_len) * 9;
    }
    release_temp_file(mail_header_file, MAIL_HEADER_FILE_COMMENT);
    if (!ok) return MESSAGE_ERROR;

    std::snprintf(message_preamble_ptr->ename, ENAME_SIZE, "%.4d.MSG", message_number);
    const uint32_t bits = static_cast<uint32_t>(message_bits);
    message_preamble_ptr->bitcnt = message_preamble_ptr->adjusted_bitcnt = message_preamble_ptr->maximum_bitcnt = bits;
    message_preamble_ptr->length = (bits + 35) / 36;
    message_branch_preamble_ptr->dtu = message_branch_preamble_ptr->dtm = ms_time;
    return MESSAGE_WRITTEN;
}

bool make_message_dname(const PREAMBLE* mseg, char* dname) {
    int n = mseg->dname[0] ? std::snprintf(dname, DNAME_SIZE, "%s>%s", mseg->dname, mseg->ename)
                           : std::snprintf(dname, DNAME_SIZE, "%s", mseg->ename);
    return n >= 0 && n < DNAME_SIZE;
}

void report_format_error(const PREAMBLE* mseg) {
    std::fprintf(stderr, "Message segment format error encountered in mailbox");
    if (mseg->ename[0])
        std::fprintf(stderr, " %s>%s", printable_name(mseg->dname, DNAME_SIZE).c_str(),
                     printable_name(mseg->ename, ENAME_SIZE).c_str());
    std::fprintf(stderr, ".\n");
}

}  // namespace

int write_as_9bit(tqbitiobuf* message_contents_file, std::string& line) {
    return lines_as_9bit(
        line, [](void* sink, const unsigned char* bits) { put_tqbits(static_cast<tqbitiobuf*>(sink), 72, bits); },
        message_contents_file);
}

int tqmseg(tqbitiobuf* mseg_contents_file, const PREAMBLE* mseg_preamble_ptr, const TQROPTS* retrieval_opt_ptr,
           const BRANCH_PREAMBLE* mseg_branch_preamble_ptr, int repack, const char* seg_type) {
    tqbitiobuf* message_contents_file = get_temp_file("wt", MESSAGE_FILE_COMMENT);
    if (message_contents_file == nullptr) return -1;
    tqbitiobuf* repacked_file = nullptr;
    if (repack) {
        repacked_file = get_temp_file("wt", REPACK_FILE_COMMENT);
        if (repacked_file == nullptr) {
            release_temp_file(message_contents_file, MESSAGE_FILE_COMMENT);
            return -1;
        }
    }
    rewind_tqbit_file(mseg_contents_file, rewind_read_mode(mseg_contents_file));

    const int is_mbx = seg_type != nullptr && std::strcmp(seg_type, "mbx") == 0;
    PREAMBLE base_preamble = *mseg_preamble_ptr;
    BRANCH_PREAMBLE base_branch = *mseg_branch_preamble_ptr;
    base_branch.naddnames = 0;
    base_branch.addnames = nullptr;
    TQROPTS message_retrieval_opt = retrieval_opt_ptr ? *retrieval_opt_ptr : TQROPTS{};
    if (repack) {
        message_retrieval_opt.force_convert = get_keyword_value(force_convert_file_cv_types, "8bit");
    } else {
        message_retrieval_opt.path_type = SUBTREE;
        if (!make_message_dname(mseg_preamble_ptr, base_preamble.dname)) {
            std::fprintf(stderr, "Path of the messages of %s>%s is too long.\n",
                         printable_name(mseg_preamble_ptr->dname, DNAME_SIZE).c_str(),
                         printable_name(mseg_preamble_ptr->ename, ENAME_SIZE).c_str());
            release_temp_file(message_contents_file, MESSAGE_FILE_COMMENT);
            return -1;
        }
    }

    uint32_t repacked_bitcnt = 0;
    int result;
    BitsInMemory message;
    for (int n = 1;; ++n) {
        // The hook may change the records; every message starts afresh.
        PREAMBLE message_preamble = base_preamble;
        BRANCH_PREAMBLE message_branch = base_branch;
        result = get_message(mseg_contents_file, message, &message_preamble, &message_branch, n, is_mbx, repack);
        if (result != MESSAGE_WRITTEN) break;
        if (repack) {
            const long wanted = std::min(static_cast<long>(message_preamble.bitcnt), message.n_bits);
            if (put_tqbits(repacked_file, wanted, message.bytes.data()) < static_cast<long>(message_preamble.bitcnt)) {
                std::fprintf(stderr, "Error writing message #%d\n", n);
                note_incomplete();
            }
            repacked_bitcnt += message_preamble.bitcnt;
        } else {
            // Read where it stands, under the name of the temporary file it
            // would otherwise be in; where no stream over memory can be had,
            // through that file.
            const char* name = temp_file_name(message_contents_file);
            tqbitiobuf* in_memory =
                open_tqbit_memory(message.bytes.data(), message.bytes.size(), name != nullptr ? name : "");
            if (in_memory == nullptr) {
                rewind_tqbit_file(message_contents_file, "wt");
                put_tqbits(message_contents_file, message.n_bits, message.bytes.data());
                rewind_tqbit_file(message_contents_file, "rt");
            }
            process_seg(in_memory != nullptr ? in_memory : message_contents_file, &message_branch, &message_preamble,
                        &message_retrieval_opt, 0);
            close_tqbit_file(in_memory);
        }
    }
    if (result != NO_MORE_MESSAGES) report_format_error(mseg_preamble_ptr);

    if (repack) {
        PREAMBLE repacked_preamble = *mseg_preamble_ptr;
        BRANCH_PREAMBLE repacked_branch = *mseg_branch_preamble_ptr;
        repacked_preamble.bitcnt = repacked_preamble.adjusted_bitcnt = repacked_bitcnt;
        repacked_preamble.length = repacked_bitcnt / 36;
        // The header lines can make the text longer than the segment was;
        // the contents described must never be cut.
        if (repacked_preamble.maximum_bitcnt < repacked_bitcnt) repacked_preamble.maximum_bitcnt = repacked_bitcnt;
        rewind_tqbit_file(repacked_file, "rt");
        process_seg(repacked_file, &repacked_branch, &repacked_preamble, &message_retrieval_opt, 0);
        release_temp_file(repacked_file, REPACK_FILE_COMMENT);
    }
    release_temp_file(message_contents_file, MESSAGE_FILE_COMMENT);
    return result == NO_MORE_MESSAGES ? 0 : -1;
}
