// Finding backup logical records, their padding, and copying or skipping
// segment contents; from files, from a pipe, and from damaged dumps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "dumpbuilder.h"
#include "rdbkrcd.h"
#include "runprog.h"
#include "tempfile.h"

namespace {

using fixture::BitWriter;
using fixture::EntrySpec;

// Tests compare the whole of standard error, not a part of it, so a change in this wording must be
// made here as well.
const std::string SKIP_MESSAGE = "Skipping 128 bytes looking for backup record header.\n";

// A segment whose word i holds i + 1, so that any shift shows.
EntrySpec numbered_segment(const std::string& ename, size_t n_words) {
    EntrySpec s;
    s.ename = ename;
    // Starting at 1 keeps the first word distinct from zero padding.
    for (size_t i = 0; i < n_words; ++i) s.contents.word(i + 1);
    return s;
}

// The first n bits of w, packed as the copy routines pack them.
std::string first_bits(const BitWriter& w, size_t n) {
    BitWriter out;
    // Bits are counted from the top of each byte: bit 9 is byte 1 shifted right by 6. Nothing
    // checks n against the size of w, so n must not exceed the bits w holds.
    for (size_t i = 0; i < n; ++i) out.bits((w.data()[i / 8] >> (7 - i % 8)) & 1u, 1);
    return out.str();
}

struct Record {
    PREAMBLE preamble;
    int rdseg_status = 0;
    // Also stays empty when rdseg fails or the length is zero, so an empty string does not by
    // itself tell a skipped record; look at rdseg_status and the length too.
    std::string contents;  // as copied; empty when skipped
};

// Turns dump bytes into a file, then alternates rdbkrcd, which finds a record and fills its
// preamble, with rdseg, which copies or skips the contents. That order is required: each call
// starts where the previous one left the dump. What the reader prints is kept in err_, so that a
// test can check the messages beside the records.
class RecordReader : public ::testing::Test {
protected:
    void SetUp() override {
        // TMP is set before the temp files are asked for, so that they are made under the test's
        // own scratch directory.
        setenv("TMP", tmp_.path().c_str(), 1);
        preamble_file_ = get_temp_file("wt", "preamble");
        contents_file_ = get_temp_file("wt", "raw file contents");
        ASSERT_NE(preamble_file_, nullptr);
        ASSERT_NE(contents_file_, nullptr);
    }
    // Runs before the members are destroyed, so the temp files are cleaned up while tmp_ still
    // exists.
    void TearDown() override { cleanup_temp_files(); }

    std::string contents_bytes() {
        // The temp file is switched to reading before its bytes are fetched by name. It is left in
        // that mode, and this is how rdseg receives it for the next record that is copied.
        rewind_tqbit_file(contents_file_, "rt");
        return fixture::read_file(temp_file_name(contents_file_));
    }

    // Reads every record; contents are copied when copy(i) says so, else skipped.
    std::vector<Record> read_all(tqbitiobuf* dump, bool (*copy)(size_t) = [](size_t) { return true; }) {
        std::vector<Record> records;
        // Capture covers the reading loop but not the opening of the dump. It must be closed by
        // GetCapturedStderr before returning, since googletest allows one capture of standard
        // error at a time.
        testing::internal::CaptureStderr();
        for (;;) {
            Record r;
            // Any nonzero result ends the loop, be it a plain end of the dump or a record cut
            // short. Tests tell these apart by err_ and by the number of records.
            if (rdbkrcd(dump, preamble_file_, &r.preamble) != 0) break;
            const bool copying = copy(records.size());
            // Called for skipped records too: a null output file makes rdseg pass over the
            // contents and their padding, without which the next search would start inside this
            // segment. A failure is recorded and the loop goes on, leaving it to the next rdbkrcd
            // to end it.
            r.rdseg_status = rdseg(dump, copying ? contents_file_ : nullptr, &r.preamble);
            // For a zero length the temp file is not read, as it may still hold the contents of an
            // earlier record.
            if (copying && r.rdseg_status == 0 && r.preamble.length != 0) r.contents = contents_bytes();
            records.push_back(r);
        }
        err_ = testing::internal::GetCapturedStderr();
        return records;
    }

    std::vector<Record> read_dump_file(const std::vector<uint8_t>& bytes,
                                       bool (*copy)(size_t) = [](size_t) { return true; }) {
        // Each call writes over the same path, so a test can read several dumps in turn; expected
        // messages quote this path.
        const std::string path = dir_ / "dump";
        fixture::write_file(path, bytes);
        tqbitiobuf* dump = open_tqbit_file(path.c_str(), "r");
        EXPECT_NE(dump, nullptr);
        // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used where a value is
        // returned, hence the explicit test.
        if (dump == nullptr) return {};
        std::vector<Record> records = read_all(dump, copy);
        close_tqbit_file(dump);
        return records;
    }

    fixture::ScratchDir tmp_, dir_;
    tqbitiobuf* preamble_file_ = nullptr;
    tqbitiobuf* contents_file_ = nullptr;
    std::string err_;
};

TEST(Sentinel, IsTheOneHundredTwentyCharacterMarker) {
    std::string z16;
    for (int i = 0; i < 16; ++i) z16 += " z";
    EXPECT_EQ(std::string(backup_record_sentinel),
              z16 + "This is the beginning of a backup logical record.       " + z16);
    // 32 characters of " z", 56 of text with its trailing blanks, and 32 more make 120. At 9 bits
    // each they fill 30 words of 36 bits.
    EXPECT_EQ(std::string(backup_record_sentinel).size(), 120u);
}

TEST_F(RecordReader, ReadsEveryKindOfRecordInOrder) {
    EntrySpec text = fixture::text_segment(">udd>Proj", "notes", "Hello, Multics\n");
    EntrySpec dir;
    dir.dname = ">udd";
    dir.ename = "Proj";
    dir.record_type = 20;
    fixture::DirlistSpec links;
    links.links = {{"lk", {}, 0, 0, ">udd>Other"}};
    EntrySpec data = numbered_segment("data", 3);
    data.dname = ">udd>Proj>sub";

    auto records = read_dump_file(fixture::dump_bytes(
        {fixture::segment_record(text), fixture::segment_record(dir), fixture::dirlist_record(links),
         fixture::segment_record(data)}));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(err_, "");

    const PREAMBLE& t = records[0].preamble;
    EXPECT_STREQ(t.dname, ">udd>Proj");
    EXPECT_STREQ(t.ename, "notes");
    EXPECT_EQ(t.record_type, 19);
    // 15 characters of 9 bits are 135 bits, which need 4 words; 4 * 36 gives the maximum of 144.
    // The bit count lies within that, so the adjusted count stays 135.
    EXPECT_EQ(t.bitcnt, 15u * 9);
    EXPECT_EQ(t.length, 4u);
    EXPECT_EQ(t.maximum_bitcnt, 144u);
    EXPECT_EQ(t.adjusted_bitcnt, 135u);
    EXPECT_EQ(records[0].contents, fixture::text9("Hello, Multics\n").str());

    EXPECT_EQ(records[1].preamble.record_type, 20);
    EXPECT_STREQ(records[1].preamble.ename, "Proj");
    EXPECT_EQ(records[1].preamble.length, 0u);
    EXPECT_EQ(records[2].preamble.record_type, 3);
    EXPECT_STREQ(records[2].preamble.dname, ">udd>Proj");

    EXPECT_STREQ(records[3].preamble.dname, ">udd>Proj>sub");
    EXPECT_EQ(records[3].contents, data.contents.str());
    for (const Record& r : records) EXPECT_EQ(r.rdseg_status, 0);
}

// Builds a record whose preamble is padded to preamble_words words.
BitWriter record_with_preamble_of(size_t preamble_words, const EntrySpec& desc) {
    BitWriter p = fixture::preamble_words(desc);
    // The preamble of desc must not already be longer than preamble_words: the subtraction is
    // unsigned and would wrap to a huge count.
    p.zero_words(preamble_words - p.word_length());
    return fixture::raw_record(p, desc.contents, desc.contents.word_length());
}

// The sentinel and the two length words take 32 words, so 224 and 480 end exactly on 256 and 512,
// while 225 makes 257 and needs 255 words of padding. Finding "next" with nothing on standard
// error shows that the padding was consumed exactly.
TEST_F(RecordReader, PreamblePaddingTo256Words) {
    // 224 preamble words fill the first 256 exactly: no padding.
    for (size_t words : {224u, 225u, 480u}) {
        EntrySpec s = numbered_segment("first", 7);
        auto records = read_dump_file(fixture::dump_bytes(
            {record_with_preamble_of(words, s), fixture::segment_record(numbered_segment("next", 1))}));
        ASSERT_EQ(records.size(), 2u) << words;
        EXPECT_EQ(records[0].contents, s.contents.str()) << words;
        EXPECT_STREQ(records[1].preamble.ename, "next") << words;
        EXPECT_EQ(err_, "") << words;
    }
}

TEST_F(RecordReader, ContentsPaddingTo256WordsWhetherCopiedOrSkipped) {
    // Static, so that the lambda below can use it without a capture; a lambda that captures does
    // not convert to the plain function pointer read_dump_file takes.
    static bool copy_it;
    // Lengths on both sides of a block boundary: 255 needs one word of padding, 256 and 1024 none,
    // and 1025 needs 255.
    for (size_t length : {0u, 1u, 255u, 256u, 300u, 1024u, 1025u}) {
        for (bool copy : {true, false}) {
            copy_it = copy;
            EntrySpec s = numbered_segment("seg", length);
            auto records = read_dump_file(
                fixture::dump_bytes({fixture::segment_record(s), fixture::segment_record(numbered_segment("next", 2))}),
                [](size_t i) { return i == 1 || copy_it; });
            ASSERT_EQ(records.size(), 2u) << length << " " << copy;
            EXPECT_EQ(records[0].preamble.length, length);
            EXPECT_EQ(records[0].contents, copy ? s.contents.str() : "") << length;
            EXPECT_STREQ(records[1].preamble.ename, "next") << length;
            EXPECT_EQ(records[1].contents, numbered_segment("next", 2).contents.str()) << length;
            EXPECT_EQ(err_, "") << length << " " << copy;
        }
    }
}

TEST_F(RecordReader, BitCountKeptAndTheRestSkipped) {
    // Five words hold 180 bits. A bit count of zero or above 180 gives the full 180; one from 1 to
    // 180 is kept as it is.
    struct Case {
        int64_t bitcnt;
        uint32_t adjusted;
    } cases[] = {{0, 180}, {181, 180}, {0xFFFFFFFF, 180}, {180, 180}, {100, 100}, {1, 1}};
    for (const Case& c : cases) {
        EntrySpec s = numbered_segment("five", 5);
        s.bitcnt = c.bitcnt;
        auto records = read_dump_file(
            fixture::dump_bytes({fixture::segment_record(s), fixture::segment_record(numbered_segment("next", 1))}));
        ASSERT_EQ(records.size(), 2u) << c.bitcnt;
        EXPECT_EQ(records[0].preamble.maximum_bitcnt, 180u);
        EXPECT_EQ(records[0].preamble.adjusted_bitcnt, c.adjusted) << c.bitcnt;
        EXPECT_EQ(records[0].contents, first_bits(s.contents, c.adjusted)) << c.bitcnt;
        EXPECT_STREQ(records[1].preamble.ename, "next") << c.bitcnt;
    }
}

TEST_F(RecordReader, TopBitsOfTheLengthWordsAreIgnored) {
    EntrySpec s = numbered_segment("seg", 3);
    BitWriter r = fixture::segment_record(s);
    // Words 30 and 31 are the two that follow the 30-word sentinel. Setting their top 4 bits
    // leaves the low 32 untouched, so the length must still read as 3.
    r.put_at(30 * 36, 0xF, 4);
    r.put_at(31 * 36, 0xF, 4);
    auto records = read_dump_file(fixture::dump_bytes({r, fixture::segment_record(numbered_segment("next", 1))}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].preamble.length, 3u);
    EXPECT_EQ(records[0].contents, s.contents.str());
}

BitWriter garbage_words(size_t n) {
    BitWriter g;
    // The octal constant fills 36 bits with alternating ones and zeros; the exclusive or with i
    // makes each word different.
    for (size_t i = 0; i < n; ++i) g.word(0525252525252ULL ^ i);
    return g;
}

TEST_F(RecordReader, SearchMovesIn32WordSteps) {
    // 32 words of garbage: one step, then the record.
    auto records = read_dump_file(
        fixture::dump_bytes({garbage_words(32), fixture::segment_record(numbered_segment("found", 2))}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].preamble.ename, "found");
    EXPECT_EQ(err_, SKIP_MESSAGE);
}

// 10 + 512 words: sixteen 32-word windows fit, the seventeenth meets the
// end. An input in which no record was ever found ends without a word (the
// loader says it once).
TEST_F(RecordReader, MisalignedRecordIsNeverFound) {
    auto records = read_dump_file(
        fixture::dump_bytes({garbage_words(10), fixture::segment_record(numbered_segment("lost", 2))}));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(err_, "");
}

TEST_F(RecordReader, TrailingDataAfterTheLastRecordEndsTheDump) {
    auto records = read_dump_file(
        fixture::dump_bytes({fixture::segment_record(numbered_segment("only", 2)), garbage_words(40)}));
    ASSERT_EQ(records.size(), 1u);
    // The first 32 of the 40 words make one step with its message; the 8 left cannot fill another
    // window. As a record was found earlier, the end is reported here.
    EXPECT_EQ(err_, SKIP_MESSAGE + "Premature end of file reading " + (dir_ / "dump") + ".\n");
}

TEST_F(RecordReader, EmptyDump) {
    EXPECT_TRUE(read_dump_file({}).empty());
    EXPECT_EQ(err_, "");
}

TEST_F(RecordReader, DumpEndingInsideTheContents) {
    std::vector<uint8_t> bytes = fixture::dump_bytes({fixture::segment_record(numbered_segment("cut", 600))});
    // A 36-bit word is 9/2 bytes, so this keeps 1152 + 450 = 1602 bytes.
    bytes.resize(256 * 9 / 2 + 100 * 9 / 2);  // the header block and 100 words of contents
    auto records = read_dump_file(bytes);
    // The record still counts, because its header block is whole and rdbkrcd succeeded; the
    // failure shows up in rdseg.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rdseg_status, -1);
    EXPECT_EQ(err_, "Premature end of file reading " + (dir_ / "dump") + ".\n" +
                        "Cannot copy temp file for segment contents of >udd>Proj>cut from " + (dir_ / "dump") + ".\n");

    // Skipping instead of copying reports nothing; the next search ends the dump.
    records = read_dump_file(bytes, [](size_t) { return false; });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rdseg_status, 0);
}

TEST_F(RecordReader, DumpEndingInsideThePreamble) {
    std::vector<uint8_t> bytes = fixture::dump_bytes(
        {fixture::segment_record(numbered_segment("whole", 1)), fixture::segment_record(numbered_segment("cut", 1))});
    // The first record takes 512 words, 256 of header and 256 of padded contents. The 100 words
    // after it hold the second sentinel and lengths but not the whole preamble.
    bytes.resize(512 * 9 / 2 + 100 * 9 / 2);  // the second record's preamble is cut
    auto records = read_dump_file(bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].preamble.ename, "whole");
}

TEST_F(RecordReader, DumpEndingInThePreamblePadding) {
    std::vector<uint8_t> bytes = fixture::dump_bytes({fixture::segment_record(numbered_segment("cut", 0))});
    // With no contents, the record ends with its preamble padding, and 9 bytes take two words off
    // it. rdbkrcd reads that padding itself, so the record is not returned at all.
    bytes.resize(bytes.size() - 9);
    EXPECT_TRUE(read_dump_file(bytes).empty());
}

TEST_F(RecordReader, PipeReadsLikeAFile) {
    // Larger than the replay buffer, so that skips must read through the pipe.
    std::vector<BitWriter> recs = {fixture::segment_record(numbered_segment("a", 3000)),
                                   fixture::segment_record(fixture::text_segment(">udd>P", "b", "text\n")),
                                   fixture::segment_record(numbered_segment("c", 300))};
    const std::vector<uint8_t> bytes = fixture::dump_bytes(recs);
    auto from_file = read_dump_file(bytes, [](size_t i) { return i != 0; });

    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until it is opened for reading, so the writer needs a
    // thread of its own; in this one it would block before the reader is opened.
    std::thread writer([&] { fixture::write_file(fifo, bytes); });
    tqbitiobuf* dump = open_tqbit_file(fifo.c_str(), "r");
    ASSERT_NE(dump, nullptr);
    auto from_pipe = read_all(dump, [](size_t i) { return i != 0; });
    close_tqbit_file(dump);
    writer.join();

    ASSERT_EQ(from_pipe.size(), 3u);
    ASSERT_EQ(from_file.size(), 3u);
    // err_ now belongs to the pipe run, as read_all replaced what the file run left.
    EXPECT_EQ(err_, "");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(from_pipe[i].preamble.ename, from_file[i].preamble.ename);
        EXPECT_EQ(from_pipe[i].preamble.length, from_file[i].preamble.length);
        EXPECT_EQ(from_pipe[i].contents, from_file[i].contents);
    }
    EXPECT_EQ(from_pipe[1].contents, fixture::text9("text\n").str());
}

}  // namespace

#ifdef TQRESTORE_BIN
namespace {

// The whole program on a dump with garbage before and after its one record,
// from a file and from standard input.
TEST(RecordReaderEndToEnd, GarbageAroundARecord) {
    EntrySpec s = fixture::text_segment(">udd>Proj", "hello", "Hello, world\n");
    s.dtm = s.dtu = 489326400;
    const std::vector<uint8_t> bytes =
        fixture::dump_bytes({garbage_words(32), fixture::segment_record(s), garbage_words(40)});
    const std::string map =
        ">udd>Proj\n"
        " hello                             1 SEG    4 Jul 85 11:59    4 Jul 85 11:59\n"
        "                   Segment Type:    ascii\n"
        "                   Conversion Type: 8bit\n"
        "                   Loading Into:    out/hello\n";
    for (bool from_stdin : {false, true}) {
        fixture::ScratchDir dir;
        // Written even when the input is standard input, so that the expected tree is the same in
        // both passes.
        fixture::write_file(dir / "dump", bytes);
        fixture::RunOptions options;
        options.cwd = dir.path();
        // A fixed zone keeps the dates in the map independent of the machine. TMP points into the
        // listed directory, so a temp file left behind would show in the tree check below.
        options.env = {{"TZ", "UTC"}, {"TMP", dir.path()}};
        if (from_stdin) options.stdin_data = std::string(bytes.begin(), bytes.end());
        const std::string dump_arg = from_stdin ? "-" : "dump";
        fixture::RunResult r = fixture::run_program(TQRESTORE_BIN, {dump_arg, ">udd>Proj", "out"}, options);
        EXPECT_EQ(r.status, 0) << from_stdin;
        EXPECT_EQ(r.out, map) << from_stdin;
        // One skip for the 32 words before the record and one for the first 32 of the 40 after it.
        // The end message names the dump as given on the command line, thus "-" for standard
        // input, and the exit status is still 0.
        EXPECT_EQ(r.err, SKIP_MESSAGE + SKIP_MESSAGE + "Premature end of file reading " + dump_arg + ".\n")
            << from_stdin;
        EXPECT_EQ(fixture::read_file(dir / "out/hello"), "Hello, world\n") << from_stdin;
        EXPECT_EQ(fixture::list_tree(dir.path()), (std::vector<std::string>{"dump", "out/", "out/hello"}))
            << from_stdin;
    }
}

}  // namespace
#endif
