// Makes the benchmark inputs with the test fixture builders: large dumps
// written straight to a file, so that a gigabyte takes seconds, not minutes.
//
//   gendump bulk  OUT MEGABYTES     text segments of 4 KiB to 1 MiB, some binary
//   gendump many  OUT SEGMENTS DIRS small text segments, directory by directory
//   gendump archive OUT COMPONENTS  a 9-bit archive of small text components
//   gendump mailbox OUT MESSAGES|max  a mailbox (9-bit form) of small messages
//   gendump meeting OUTDIR TRANSACTIONS  a forum meeting of small transactions
//   gendump tape  DUMP OUT          the dump as a labelled tape image
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "dumpbuilder.h"
#include "mailboxbuilder.h"
#include "meetingbuilder.h"
#include "runprog.h"

namespace {

constexpr size_t RECORD_BLOCK_WORDS = 256;
constexpr size_t RECORD_BLOCK_BYTES = RECORD_BLOCK_WORDS * 36 / 8;

// Packs 9-bit characters (or 36-bit words split into 9-bit quarters) into
// host bytes, most significant bit first.
class Packer {
public:
    explicit Packer(std::vector<uint8_t>& out) : out_(out) {}
    void char9(unsigned c) {
        acc_ = (acc_ << 9) | (c & 0x1FF);
        n_ += 9;
        while (n_ >= 8) {
            n_ -= 8;
            out_.push_back(static_cast<uint8_t>(acc_ >> n_));
        }
    }
    void finish() {
        if (n_ > 0) out_.push_back(static_cast<uint8_t>(acc_ << (8 - n_)));
        n_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int n_ = 0;
};

struct Writer {
    std::FILE* f;
    uint64_t bytes = 0;
    void put(const std::vector<uint8_t>& b) {
        if (!b.empty() && std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
            std::perror("gendump");
            std::exit(1);
        }
        bytes += b.size();
    }
};

// One segment record: the header part from the fixture builder, the
// contents packed here, zero padding to a whole record block.
void write_segment(Writer& w, const std::string& dname, const std::string& ename,
                   const std::vector<unsigned>& chars9) {
    fixture::EntrySpec desc;
    desc.dname = dname;
    desc.ename = ename;
    desc.acl = {{"Person.Proj.*", 5, 0}, {"*.*.*", 4, 0}};
    desc.dtu = desc.dtm = desc.dtd = desc.dtbm = 1000000000;
    size_t words = (chars9.size() + 3) / 4;
    desc.bitcnt = static_cast<int64_t>(chars9.size()) * 9;
    desc.length_words = static_cast<int64_t>(words);
    fixture::BitWriter header = fixture::raw_record(fixture::preamble_words(desc), fixture::BitWriter(), words);
    w.put(header.bytes());

    std::vector<uint8_t> body;
    body.reserve(words * 9 / 2 + RECORD_BLOCK_BYTES);
    Packer p(body);
    for (unsigned c : chars9) p.char9(c);
    for (size_t i = chars9.size(); i < words * 4; ++i) p.char9(0);
    p.finish();
    size_t padded_words = (words + RECORD_BLOCK_WORDS - 1) / RECORD_BLOCK_WORDS * RECORD_BLOCK_WORDS;
    // Two words are nine bytes; a record block is a whole number of bytes.
    body.resize(padded_words * 36 / 8, 0);
    w.put(body);
}

// prefix, the number, suffix (built by appending: gcc 12 warns falsely on
// a literal plus a temporary string).
std::string numbered(const char* prefix, long n, const char* suffix = "") {
    std::string name = prefix;
    name += std::to_string(n);
    name += suffix;
    return name;
}

std::vector<unsigned> text_chars(std::mt19937& rng, size_t n) {
    static const char* words[] = {"multics ", "segment ", "backup ", "dump ", "word ",
                                  "procedure ", "begin; ", "end; ", "declare ", "\n"};
    std::vector<unsigned> out;
    out.reserve(n);
    while (out.size() < n) {
        const char* wd = words[rng() % 10];
        for (const char* c = wd; *c && out.size() < n; ++c) out.push_back(static_cast<unsigned char>(*c));
    }
    return out;
}

std::vector<unsigned> binary_chars(std::mt19937& rng, size_t n) {
    std::vector<unsigned> out(n);
    for (auto& c : out) c = rng() & 0x1FF;
    return out;
}

int bulk(const char* path, uint64_t megabytes) {
    Writer w{std::fopen(path, "wb")};
    if (!w.f) { std::perror(path); return 1; }
    std::mt19937 rng(42);
    uint64_t target = megabytes << 20;
    for (int i = 0; w.bytes < target; ++i) {
        size_t kib = 4u << (rng() % 9);  // 4 KiB to 1 MiB
        size_t n_chars = kib * 1024 * 8 / 9;
        bool binary = i % 10 == 9;
        std::string dir = numbered(">udd>Bench>d", i % 20);
        write_segment(w, dir, numbered("seg", i, binary ? ".bin" : ".txt"),
                      binary ? binary_chars(rng, n_chars) : text_chars(rng, n_chars));
    }
    std::fclose(w.f);
    return 0;
}

// Directory by directory, as a hierarchy dump lists them.
int many(const char* path, long n_segments, long n_dirs) {
    Writer w{std::fopen(path, "wb")};
    if (!w.f) { std::perror(path); return 1; }
    if (n_dirs < 1) n_dirs = 1;
    std::mt19937 rng(7);
    const long per_dir = (n_segments + n_dirs - 1) / n_dirs;
    for (long i = 0; i < n_segments; ++i) {
        std::string dir = numbered(">udd>Many>d", i / per_dir);
        write_segment(w, dir, numbered("s", i), text_chars(rng, 200 + rng() % 1800));
    }
    std::fclose(w.f);
    return 0;
}

int archive(const char* path, long n_components) {
    std::mt19937 rng(3);
    std::vector<fixture::ArchiveComponent> components;
    for (long i = 0; i < n_components; ++i) {
        std::vector<unsigned> chars = text_chars(rng, 300 + rng() % 700);
        components.push_back(fixture::text_component(numbered("c", i, ".pl1"),
                                                     std::string(chars.begin(), chars.end())));
    }
    fixture::write_file(path, fixture::archive_9bit(components).bytes());
    return 0;
}

// Word offsets are 18 bits, so a mailbox holds at most 262143 words. With
// 36-word blocks and 18-word descriptors (version 4) a message of the 13-word
// mail header and a text of up to 16 characters takes exactly one block, so
// at most 262143 / 36 - 1 (the header block) = 7280 messages fit. "max" asks
// for that many; the count used is printed.
constexpr unsigned MAILBOX_BLOCK_WORDS = 36;
constexpr unsigned MAILBOX_DESCRIPTOR_WORDS = 18;
constexpr unsigned MAILBOX_HEADER_WORDS = 16;
constexpr uint64_t MAILBOX_MAX_WORDS = 0777777;

std::string mailbox_text(long i) { return numbered("Message ", i, "\n"); }

// Blocks of one message: the first block holds the descriptor too.
uint64_t mailbox_blocks(const std::string& text) {
    const uint64_t bits = fixture::MAIL_HEADER_BITS + 9 * text.size();
    const uint64_t first = (MAILBOX_BLOCK_WORDS - 1 - MAILBOX_DESCRIPTOR_WORDS) * 36;
    const uint64_t other = (MAILBOX_BLOCK_WORDS - 1) * 36;
    return bits <= first ? 1 : 1 + (bits - first + other - 1) / other;
}

int mailbox(const char* path, const char* count) {
    const bool largest = std::strcmp(count, "max") == 0;
    const long wanted = largest ? LONG_MAX : std::strtol(count, nullptr, 10);
    uint64_t words = (MAILBOX_HEADER_WORDS + MAILBOX_BLOCK_WORDS - 1) / MAILBOX_BLOCK_WORDS * MAILBOX_BLOCK_WORDS;
    std::vector<fixture::MsegMessage> messages;
    for (long i = 0; i < wanted; ++i) {
        const std::string text = mailbox_text(i + 1);
        const uint64_t more = mailbox_blocks(text) * MAILBOX_BLOCK_WORDS;
        if (words + more > MAILBOX_MAX_WORDS) {
            if (largest) break;
            std::fprintf(stderr, "gendump: %ld messages do not fit in a mailbox; %zu do\n", wanted,
                         messages.size());
            return 1;
        }
        words += more;
        messages.push_back(fixture::mail_message(text));
    }
    fixture::MsegOptions options;
    options.block_size = MAILBOX_BLOCK_WORDS;
    options.version = 4;
    fixture::write_file(path, fixture::message_segment(messages, options).bytes());
    std::printf("%zu\n", messages.size());
    return 0;
}

// Word offsets are 18 bits: the index holds some 10,900 records of 24 words,
// and a Proceedings file some 262,000 words, so every 1,000 transactions
// (of 300 to 1,000 characters) go into a Proceedings file of their own.
constexpr long MEETING_MOST_TRANSACTIONS = 10000;
constexpr long TRANSACTIONS_PER_PROCEEDINGS = 1000;

int meeting(const char* dir, long n_transactions) {
    if (n_transactions < 1 || n_transactions > MEETING_MOST_TRANSACTIONS) {
        std::fprintf(stderr, "gendump: a meeting of 1 to %ld transactions\n", MEETING_MOST_TRANSACTIONS);
        return 1;
    }
    std::mt19937 rng(5);
    fixture::MeetingSpec desc;
    for (long i = 0; i < n_transactions; ++i) {
        fixture::MeetingTxn txn;
        txn.idx = static_cast<unsigned>(i + 1);
        txn.segno = static_cast<unsigned>(1 + i / TRANSACTIONS_PER_PROCEEDINGS);
        txn.subject = numbered("Subject ", i + 1);
        const std::vector<unsigned> chars = text_chars(rng, 300 + rng() % 700);
        txn.text = std::string(chars.begin(), chars.end());
        desc.txns.push_back(std::move(txn));
    }
    fixture::write_meeting(dir, fixture::build_meeting(desc));
    return 0;
}

// Tape blocks of 1024 data words (4608 bytes), each between an 8-word
// header and an 8-word trailer, after a label block and before an
// end-of-reel block.
constexpr size_t TAPE_DATA_WORDS = 1024;

fixture::BitWriter tape_header(unsigned number, unsigned bits_used, unsigned bit_len, unsigned flags) {
    fixture::BitWriter h;
    h.word(0670314355245ULL);
    h.word(0);
    h.word(0);
    h.half_words(number, 0);
    h.half_words(bits_used, bit_len);
    h.half_words(flags, 0);
    h.word(0);
    h.word(0);
    return h;
}

fixture::BitWriter tape_trailer() {
    fixture::BitWriter t;
    t.word(0107463422532ULL);
    t.zero_words(7);
    return t;
}

int tape(const char* in_path, const char* out_path) {
    std::FILE* in = std::fopen(in_path, "rb");
    if (!in) { std::perror(in_path); return 1; }
    Writer w{std::fopen(out_path, "wb")};
    if (!w.f) { std::perror(out_path); return 1; }
    const unsigned bit_len = TAPE_DATA_WORDS * 36;
    fixture::BitWriter label = tape_header(0, bit_len, bit_len, 0600000);
    label.zero_words(8);
    label.chars("BENCH", 32);
    label.zero_words(TAPE_DATA_WORDS - 16);
    label.append(tape_trailer());
    w.put(label.bytes());
    std::vector<uint8_t> data(bit_len / 8);
    unsigned number = 0;
    size_t got;
    while ((got = std::fread(data.data(), 1, data.size(), in)) > 0) {
        std::vector<uint8_t> block = tape_header(number, static_cast<unsigned>(got * 8), bit_len, 0).bytes();
        std::vector<uint8_t> payload(data.begin(), data.begin() + static_cast<long>(got));
        payload.resize(data.size(), 0);
        block.insert(block.end(), payload.begin(), payload.end());
        std::vector<uint8_t> trailer = tape_trailer().bytes();
        block.insert(block.end(), trailer.begin(), trailer.end());
        w.put(block);
        number = (number + 1) % 128;
    }
    fixture::BitWriter eor = tape_header(number, 0, 0, 0500000);
    eor.append(tape_trailer());
    w.put(eor.bytes());
    std::fclose(in);
    std::fclose(w.f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "bulk") == 0) return bulk(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (argc == 5 && std::strcmp(argv[1], "many") == 0)
        return many(argv[2], std::strtol(argv[3], nullptr, 10), std::strtol(argv[4], nullptr, 10));
    if (argc == 4 && std::strcmp(argv[1], "archive") == 0) return archive(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 4 && std::strcmp(argv[1], "mailbox") == 0) return mailbox(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "meeting") == 0) return meeting(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 4 && std::strcmp(argv[1], "tape") == 0) return tape(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: gendump bulk OUT MB | many OUT SEGMENTS DIRS | archive OUT N | mailbox OUT N|max | "
                 "meeting OUTDIR N | tape DUMP OUT\n");
    return 2;
}
