// The message segment and mailbox unpacker: message files with their "MS-"
// header lines byte for byte, mail headers split over blocks, repacking, and
// damaged chains that must end with the format error instead of looping or
// leaving the segment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mailboxbuilder.h"
#include "stub_hooks.h"
#include "tempfile.h"
#include "tqmseg.h"

using namespace fixture;

namespace {

// A copy of what one call of the on_process_seg hook receives. Strings and bits are copied out, so
// a test can check them after tqmseg has returned and the files and structures behind the hook's
// pointers have been reused or released.
struct Handed {
    std::string dname, ename;
    uint32_t bitcnt = 0, adjusted_bitcnt = 0, maximum_bitcnt = 0, length = 0;
    uint32_t dtu = 0, dtm = 0, dtbm = 0, naddnames = 0;
    std::string path_type, force_convert;
    std::vector<unsigned> chars;   // the handed-on bits as 9-bit characters
    std::string rest_bits;         // bits after the last whole character, as '0'/'1'
    // A character with its ninth bit set shows as '#', so stray high bits make a text comparison
    // fail instead of being cut down to a plausible byte.
    std::string text() const {
        std::string t;
        for (unsigned c : chars) t += c < 256 ? static_cast<char>(c) : '#';
        return t;
    }
};

// Reads the contents from the file's current position and takes exactly p->bitcnt bits, so a wrong
// bit count shows up as missing or extra characters. Both option strings may be null and then
// become empty strings.
Handed capture(tqbitiobuf* f, const BRANCH_PREAMBLE* b, const PREAMBLE* p, const TQROPTS* o) {
    Handed h;
    h.dname = p->dname;
    h.ename = p->ename;
    h.bitcnt = p->bitcnt;
    h.adjusted_bitcnt = p->adjusted_bitcnt;
    h.maximum_bitcnt = p->maximum_bitcnt;
    h.length = p->length;
    h.dtu = b->dtu;
    h.dtm = b->dtm;
    h.dtbm = b->dtbm;
    h.naddnames = b->naddnames;
    h.path_type = o->path_type ? o->path_type : "";
    h.force_convert = o->force_convert ? o->force_convert : "";
    // Whole 9-bit characters come first, and the 0 to 8 bits left over are read singly. With 1562
    // bits that gives 173 characters and 5 entries in rest_bits.
    for (uint32_t i = 0; i + 9 <= p->bitcnt; i += 9) h.chars.push_back(static_cast<unsigned>(get_9_tqbit_integer(f)));
    for (uint32_t i = 0; i < p->bitcnt % 9; ++i) {
        unsigned char bit = 0;
        get_tqbits(f, 1, &bit);
        h.rest_bits += bit ? '1' : '0';
    }
    return h;
}

// Exactly 200 characters: four lines of 45 and one of 20. The bit counts expected below use this
// number, so a change to the text changes them too.
const std::string TEXT2 = "The quick brown fox jumps over the lazy dog.\n"
                          "The quick brown fox jumps over the lazy dog.\n"
                          "The quick brown fox jumps over the lazy dog.\n"
                          "The quick brown fox jumps over the lazy dog.\n"
                          "0123456789abcdefghi\n";

constexpr int64_t T1 = 489326430;   // 1985-07-04 12:00:30 UTC
// T2 and T3 each lie 86400 seconds after the time before, so the MS-Time lines differ only in the
// day.
constexpr int64_t T2 = 489412830;
constexpr int64_t T3 = 489499230;

// 168 characters, a multiple of 8, thanks to the five blanks before the last newline. MS-Length
// counts the mail header as well as the text: 13 words of 36 bits are 468, plus 6 characters of 9
// bits, gives 522.
const std::string LINES1 =
    "MS-Ring-Level: 4\n"
    "MS-Message-ID: 113626575454551600\n"
    "MS-Time:  4 Jul 85 12:00\n"
    "MS-Length: 522\n"
    "MS-Sender: Person.Proj.a\n"
    "MS-Authorization: 0:000000\n"
    "MS-Access: 0:000000     \n";
// 189 characters without the final blanks and newline, which each test adds because their number
// depends on what stands before the header lines. MS-Length is 468 + 200 * 9 = 2268.
const std::string LINES2_BODY =
    "MS-Ring-Level: 5\n"
    "MS-Message-ID: 113630001242431600\n"
    "MS-Time:  5 Jul 85 12:00\n"
    "MS-Length: 2268\n"
    "MS-Sender: Other.Proj.m\n"
    "MS-Authorization: 3:000001 (000001000000000003000005)\n"
    "MS-Access: 2:000000";
// 161 characters before the padding. MS-Length is 468 + 4 * 9 = 504: it covers all four characters
// of "Bye\n", although mail_text_len admits only two of them to the output.
const std::string LINES3_BODY =
    "MS-Ring-Level: 4\n"
    "MS-Message-ID: 113631205030311600\n"
    "MS-Time:  6 Jul 85 12:00\n"
    "MS-Length: 504\n"
    "MS-Sender: Third.Proj.x\n"
    "MS-Authorization: 0:000000\n"
    "MS-Access: 0:000000";

// Three mail messages: the first with its mail header split over two blocks,
// the second over three blocks, the third with a mail_text_len shorter than
// its text. Blocks lie last first, so only the chain leads through them.
std::vector<MsegMessage> three_mail_messages() {
    MsegMessage m1 = mail_message("Hello\n", "Person.Proj.a", T1);
    // 300 bits are fewer than the 468 of the mail header, so its remaining 168 bits have to come
    // from the next block.
    m1.block_bits = {300};
    MsegMessage m2 = mail_message(TEXT2, "Other.Proj.m", T2);
    m2.ring = 5;
    // In the expected lines the third element stands before the colon and the first after it, in
    // octal: "3:000001". The parenthesised digits are all four elements in order, six digits each.
    // The access class below, whose fourth element is zero, is expected without them.
    m2.authorization = {1, 0, 3, 5};
    m2.access_class = {0, 0, 2, 0};
    MsegMessage m3 = mail_message("Bye\n", "Third.Proj.x", T3);
    m3.mail_header = mail_header(2);
    return {m1, m2, m3};
}

// Calls tqmseg on a segment built in memory and collects each file it hands on in got, in order.
// The preamble and branch describe the segment >udd>Proj>me.mbx. A test may change their names
// before run(), which overwrites only the bit counts and the length.
class Mseg : public ::testing::Test {
protected:
    void SetUp() override {
        // The MS-Time lines are compared as text, so the time zone must not depend on the machine.
        // tzset() makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        reset_hooks();
        // The hook captures this, so it must not outlive the fixture object; TearDown resets it
        // for that reason. got grows with every call, and a test that runs tqmseg repeatedly has
        // to clear it where it counts files per run.
        on_process_seg = [this](tqbitiobuf* f, BRANCH_PREAMBLE* b, PREAMBLE* p, TQROPTS* o, int is_ascii) {
            EXPECT_EQ(is_ascii, 0);
            got.push_back(capture(f, b, p, o));
        };
        std::strcpy(preamble.dname, ">udd>Proj");
        std::strcpy(preamble.ename, "me.mbx");
        preamble.record_type = RECORD_TYPE_SEGMENT;
        // One added name, and times unlike those of any message, let the tests tell values taken
        // over from the segment's branch from values set for a message.
        branch.naddnames = 1;
        branch.addnames = addname;
        branch.dtu = 1;
        branch.dtm = 2;
        branch.dtbm = 12345;
    }
    void TearDown() override { reset_hooks(); }

    // The segment lies in a temporary file, as the loader hands it over.
    int run(const std::string& bytes, int repack, const char* seg_type = "mbx", const TQROPTS* opts = nullptr) {
        // The counts are rounded down to whole 36-bit words, while the file below receives every
        // bit. For 320 bytes the preamble says 2556 bits and the file holds 2560.
        preamble.maximum_bitcnt = preamble.adjusted_bitcnt = preamble.bitcnt =
            static_cast<uint32_t>(bytes.size() * 8 / 36 * 36);
        preamble.length = preamble.maximum_bitcnt / 36;
        tqbitiobuf* f = get_temp_file("wt", "segment");
        EXPECT_NE(f, nullptr);
        // No test expects -99, so a missing temporary file cannot pass for a result of tqmseg.
        if (!f) return -99;
        put_tqbits(f, static_cast<long>(bytes.size()) * 8, reinterpret_cast<const unsigned char*>(bytes.data()));
        // Only what tqmseg itself prints is captured. The capture has to be ended before the next
        // one starts, hence the pairing around this single call.
        testing::internal::CaptureStderr();
        int result = tqmseg(f, &preamble, opts, &branch, repack, seg_type);
        err = testing::internal::GetCapturedStderr();
        release_temp_file(f, "segment");
        return result;
    }

    PREAMBLE preamble;
    BRANCH_PREAMBLE branch;
    char addname[ADDNAME_SLOT_SIZE] = "me";
    std::vector<Handed> got;
    std::string err;
};

const std::string FORMAT_ERROR = "Message segment format error encountered in mailbox >udd>Proj>me.mbx.\n";

TEST_F(Mseg, MailboxMessagesBecomeMessageFilesWithHeaderLinesAndMailText) {
    ASSERT_EQ(run(build_message_segment(three_mail_messages(), MsegOptions{.reverse_blocks = true}).str(), 0), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text(), LINES1 + "Hello\n");
    EXPECT_EQ(got[1].text(), LINES2_BODY + "  \n" + TEXT2);
    // Only mail_text_len characters count, though the blocks hold more.
    EXPECT_EQ(got[2].text(), LINES3_BODY + "      \n" + "By");

    // Each message becomes a file in a directory named after the segment. Its bit count is the
    // padded header lines plus the text, and its dtu and dtm come from the message, while dtbm
    // stays that of the branch and the added names are dropped.
    const char* names[] = {"0001.MSG", "0002.MSG", "0003.MSG"};
    const uint32_t bits[] = {(168 + 6) * 9, (192 + 200) * 9, (168 + 2) * 9};
    // The second value is T2 - 1, not T2. MS-Time shows no seconds, so its line still reads 12:00.
    const uint32_t times[] = {489326430, 489412829, 489499230};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].dname, ">udd>Proj>me.mbx");
        EXPECT_EQ(got[i].ename, names[i]);
        EXPECT_EQ(got[i].bitcnt, bits[i]);
        EXPECT_EQ(got[i].adjusted_bitcnt, bits[i]);
        EXPECT_EQ(got[i].maximum_bitcnt, bits[i]);
        // The length is rounded up to whole words: the first file's 174 characters are 1566 bits,
        // or 43.5 words, and give 44.
        EXPECT_EQ(got[i].length, (bits[i] + 35) / 36);
        EXPECT_EQ(got[i].dtu, times[i]);
        EXPECT_EQ(got[i].dtm, times[i]);
        EXPECT_EQ(got[i].dtbm, 12345u);
        EXPECT_EQ(got[i].naddnames, 0u);
        EXPECT_EQ(got[i].path_type, "subtree");
        EXPECT_EQ(got[i].force_convert, "");
    }
}

TEST_F(Mseg, RepackedMailboxIsOneTextFileWithSeparatorsBeforeLaterMessages) {
    // The caller's path_type must come through unchanged here, whereas the separate message files
    // above are given "subtree".
    TQROPTS opts;
    opts.path_type = "file";
    ASSERT_EQ(run(build_message_segment(three_mail_messages(), MsegOptions{.reverse_blocks = true}).str(), 1, "mbx", &opts), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(got.size(), 1u);
    const Handed& r = got[0];
    // The three separator characters count towards the padding. For the second message 3 + 189 + 7
    // blanks + newline make 200; for the third 3 + 161 + 3 blanks + newline make 168.
    EXPECT_EQ(r.text(), LINES1 + "Hello\n" + "\f\n\n" + LINES2_BODY + "       \n" + TEXT2 + "\f\n\n" + LINES3_BODY +
                            "   \n" + "By");
    EXPECT_EQ(r.dname, ">udd>Proj");
    EXPECT_EQ(r.ename, "me.mbx");
    // 168 + 6 characters, then 200 + 200, then 168 + 2, are 744 in all; times 9 bits that is 6696,
    // or exactly 186 words.
    EXPECT_EQ(r.bitcnt, 6696u);
    EXPECT_EQ(r.adjusted_bitcnt, 6696u);
    EXPECT_EQ(r.length, 186u);   // remainder dropped
    EXPECT_EQ(r.maximum_bitcnt, preamble.maximum_bitcnt);
    EXPECT_EQ(r.naddnames, 1u);
    EXPECT_EQ(r.dtu, 1u);
    EXPECT_EQ(r.dtm, 2u);
    EXPECT_EQ(r.force_convert, "8bit");
    EXPECT_EQ(r.path_type, "file");
}

// The header lines can make the repacked text longer than the segment (and
// tqmail passes no length at all): the contents described stay whole.
TEST_F(Mseg, RepackedTextLongerThanTheSegmentKeepsItsWholeLength) {
    std::vector<MsegMessage> many;
    for (int i = 0; i < 6; ++i) many.push_back(mail_message("x\n"));
    std::string bytes = message_segment(many).str();
    // An all-default preamble stands for a caller that gives no length. run() would fill in the
    // counts, so tqmseg is called directly here.
    preamble = PREAMBLE{};
    preamble.record_type = RECORD_TYPE_SEGMENT;
    tqbitiobuf* f = get_temp_file("wt", "segment");
    ASSERT_NE(f, nullptr);
    put_tqbits(f, static_cast<long>(bytes.size()) * 8, reinterpret_cast<const unsigned char*>(bytes.data()));
    EXPECT_EQ(tqmseg(f, &preamble, nullptr, &branch, 1, "mbx"), 0);
    release_temp_file(f, "segment");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GT(got[0].bitcnt, 0u);
    // The maximum is raised to the bit count when the segment's own is smaller; in the test
    // before, the segment's larger value is kept.
    EXPECT_EQ(got[0].maximum_bitcnt, got[0].bitcnt);
}

// An empty mailbox is no error in either mode. Unpacking calls the hook not once, so got needs no
// clearing before the second run; repacking still hands on one file, of zero bits.
TEST_F(Mseg, EmptyMailboxUnpacksToNothingAndRepacksToAnEmptyFile) {
    const std::string empty = message_segment({}).str();
    EXPECT_EQ(run(empty, 0), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(run(empty, 1), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bitcnt, 0u);
    EXPECT_EQ(got[0].length, 0u);
    EXPECT_EQ(err, "");
}

// The same two messages in a mailbox of each layout version, the second
// with ring 5 and an access class (which version 2 does not hold).
TEST_F(Mseg, EveryVersionIsReadWithItsOwnDescriptorLayout) {
    for (unsigned version : {2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(version);
        got.clear();
        // The third message is left out, so only the two described above are built, afresh for
        // each version.
        std::vector<MsegMessage> two = three_mail_messages();
        two.pop_back();
        MsegImage image = build_message_segment(two, MsegOptions{.version = version});
        // The trailer's first word, a pattern of ones, is never read.
        for (size_t i = 0; i < two.size(); ++i) image.bits.put_word_at(image.descriptor_word(i), 0777777777777);
        ASSERT_EQ(run(image.str(), 0), 0);
        EXPECT_EQ(err, "");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].text(), LINES1 + "Hello\n");
        // Without the stored authorization and access class, version 2 shows zeros and drops the
        // parenthesised part. The lines then come to 162 characters, and five blanks and a newline
        // fill them up to 168.
        const std::string lines2 = version == 2 ? "MS-Ring-Level: 5\n"
                                                  "MS-Message-ID: 113630001242431600\n"
                                                  "MS-Time:  5 Jul 85 12:00\n"
                                                  "MS-Length: 2268\n"
                                                  "MS-Sender: Other.Proj.m\n"
                                                  "MS-Authorization: 0:000000\n"
                                                  "MS-Access: 0:000000     \n"
                                                : LINES2_BODY + "  \n";
        EXPECT_EQ(got[1].text(), lines2 + TEXT2);
        EXPECT_EQ(got[1].dtm, 489412829u);
    }
}

// With no mail header in an "ms" segment, MS-Length is the message alone: 15 characters of 9 bits
// are 135. All bits are handed on, also where they do not end on a character.
TEST_F(Mseg, PlainMessageSegmentHasNoMailHeaderAndShortDescriptors) {
    MsegOptions v4;
    v4.version = 4;   // 18-word descriptors
    MsegMessage text = ms_message("queued request\n", "Daemon.SysDaemon.z", T1);
    MsegMessage binary = ms_message("", "Daemon.SysDaemon.z", T2);
    binary.text.bits(0x2AAAAAAAAAAAAull, 50);
    std::strcpy(preamble.ename, "q.ms");
    ASSERT_EQ(run(message_segment({text, binary}, v4).str(), 0, "ms"), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].dname, ">udd>Proj>q.ms");
    EXPECT_EQ(got[0].text(),
              "MS-Ring-Level: 4\n"
              "MS-Message-ID: 113626575454551600\n"
              "MS-Time:  4 Jul 85 12:00\n"
              "MS-Length: 135\n"
              "MS-Sender: Daemon.SysDaemon.z\n"
              "MS-Authorization: 0:000000\n"
              "MS-Access: 0:000000\n"   // 168 characters: no blanks
              "queued request\n");
    // Header characters, then all 50 message bits.
    const Handed& b = got[1];
    const std::string header2 =
        "MS-Ring-Level: 4\n"
        "MS-Message-ID: 113630001242431600\n"
        "MS-Time:  5 Jul 85 12:00\n"
        "MS-Length: 50\n"
        "MS-Sender: Daemon.SysDaemon.z\n"
        "MS-Authorization: 0:000000\n"
        "MS-Access: 0:000000 \n";
    // 168 * 9 + 50 = 1562 bits. The message's 50 bits come back as five whole characters and five
    // bits in rest_bits, so the loop below spells out the characters highest bit first before
    // adding the rest.
    EXPECT_EQ(b.bitcnt, header2.size() * 9 + 50);
    const size_t header_chars = header2.size();
    EXPECT_EQ(b.text().substr(0, header_chars), header2);
    std::string message_bits;
    for (size_t i = header_chars; i < b.chars.size(); ++i)
        for (int k = 8; k >= 0; --k) message_bits += (b.chars[i] >> k) & 1u ? '1' : '0';
    message_bits += b.rest_bits;
    EXPECT_EQ(message_bits, "10101010101010101010101010101010101010101010101010");
}

TEST_F(Mseg, DataEndingInsideTheLastBlockOfTheLastMessageKeepsTheBitsCopied) {
    MsegOptions v4;
    v4.version = 4;
    std::strcpy(preamble.ename, "q.ms");
    // 100 characters: 468 bits in the first block (words 32-63), 432 in the
    // second (words 64-95, data from bit 2340); the data ends at bit 2560.
    const std::string bytes = message_segment({ms_message(std::string(100, 'z'))}, v4).str().substr(0, 320);
    ASSERT_EQ(run(bytes, 0, "ms"), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(got.size(), 1u);
    // 468 bits from the first block and 2560 - 2340 = 220 from the cut one make 688. What remains
    // is the header, a multiple of 72 bits because its lines are padded to 8 characters. The 688
    // bits hold 76 whole characters and 4 bits more.
    const uint32_t header_bits = got[0].bitcnt - 688;
    EXPECT_EQ(header_bits % 72, 0u);
    EXPECT_EQ(got[0].text().substr(header_bits / 9), std::string(76, 'z'));
}

// Damage in the second message: the first stays handed on, the walk ends
// with the format error and -1; nothing loops, nothing reads past the data.
TEST_F(Mseg, DamagedChainsEndWithTheFormatError) {
    // The damage below reaches as far as block index 2 of the second message, so the text must be
    // long enough to fill three blocks.
    std::vector<MsegMessage> two = {mail_message(TEXT2), mail_message(TEXT2)};
    struct Case {
        const char* what;
        void (*damage)(MsegImage&);
        size_t handed_on;
    } cases[] = {
        {"block points back to an earlier message", [](MsegImage& m) { m.set_next_block(1, 1, m.blocks[0][0]); }, 1},
        {"block points back to its own message", [](MsegImage& m) { m.set_next_block(1, 2, m.blocks[1][1]); }, 1},
        {"block points into the middle of a walked block",
         [](MsegImage& m) { m.set_next_block(1, 1, m.blocks[0][1] + 5); }, 1},
        {"block points to itself", [](MsegImage& m) { m.set_next_block(0, 0, m.blocks[0][0]); }, 0},
        {"next message is the first again", [](MsegImage& m) { m.set_next_message(0, m.blocks[0][0]); }, 1},
        {"last message points back to the first", [](MsegImage& m) { m.set_next_message(1, m.blocks[0][0]); }, 2},
        {"block past the end", [](MsegImage& m) { m.set_next_block(1, 0, 0777000); }, 1},
        {"next message past the end", [](MsegImage& m) { m.set_next_message(0, 0777000); }, 1},
        {"first block past the end", [](MsegImage& m) { m.set_first_block(0777000); }, 0},
        {"first block overlapping the end", [](MsegImage& m) { m.set_first_block(m.bits.word_length() - 10); }, 0},
        {"block size 0", [](MsegImage& m) { m.set_block_size(0); }, 0},
        {"block size of the descriptor alone", [](MsegImage& m) { m.set_block_size(22); }, 0},
        {"block bit length beyond the block", [](MsegImage& m) { m.set_block_bit_length(1, 0, 0377777); }, 1},
    };
    for (const Case& c : cases) {
        for (int repack : {0, 1}) {
            got.clear();
            // A new image for every round, since the damage is done in place and would otherwise
            // add up.
            MsegImage image = build_message_segment(two);
            c.damage(image);
            EXPECT_EQ(run(image.str(), repack), -1) << c.what;
            EXPECT_EQ(err, FORMAT_ERROR) << c.what;
            // Repacking calls the hook even when no message was complete; handed_on is then 0 and
            // the file is empty.
            if (repack) {
                // The messages gathered so far are still written.
                ASSERT_EQ(got.size(), 1u) << c.what;
                // 168 header characters each, with or without the separator.
                EXPECT_EQ(got[0].bitcnt, c.handed_on * (168 + 200) * 9) << c.what;
            } else {
                EXPECT_EQ(got.size(), c.handed_on) << c.what;
            }
        }
    }
}

TEST_F(Mseg, DamagedMailHeadersEndWithTheFormatError) {
    MsegMessage too_long = mail_message("four");
    too_long.mail_header = mail_header(5);   // one character more than the text
    MsegMessage shorter_than_header = mail_message("");
    shorter_than_header.mail_header = BitWriter{};
    // 12 words are 432 bits, one word short of the 468 a mail header takes, and there is no text
    // to make up the difference.
    shorter_than_header.mail_header.zero_words(12);
    struct Case {
        const char* what;
        MsegMessage second;
    } cases[] = {{"mail_text_len beyond the text", too_long},
                 {"message shorter than its mail header", shorter_than_header}};
    for (const Case& c : cases) {
        got.clear();
        EXPECT_EQ(run(message_segment({mail_message("ok\n"), c.second}).str(), 0), -1) << c.what;
        EXPECT_EQ(err, FORMAT_ERROR) << c.what;
        EXPECT_EQ(got.size(), 1u) << c.what;
    }
}

// 8 bytes are 64 bits, which the preamble rounds down to a single word. With an empty ename the
// error line leaves out the whole path, although dname is still set.
TEST_F(Mseg, SegmentShorterThanItsHeaderIsAFormatError) {
    preamble.ename[0] = '\0';
    EXPECT_EQ(run("UUUUUUUU", 0), -1);
    EXPECT_EQ(err, "Message segment format error encountered in mailbox.\n");
}

TEST_F(Mseg, MessageDirectoryIsTheSegmentNameAloneWithoutADirectory) {
    // With no directory the name is used as it is, without a ">" in front.
    preamble.dname[0] = '\0';
    ASSERT_EQ(run(message_segment({mail_message("a\n")}).str(), 0), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dname, "me.mbx");
}

TEST_F(Mseg, MissingTemporaryFiles) {
    const std::string bytes = message_segment({mail_message("a\n")}).str();
    std::vector<tqbitiobuf*> held;
    // All but the segment's own file and one more: "message contents" can be
    // had, "repacked mailbox" or "mbx header" cannot.
    while (held.size() < N_TEMP_FILES - 2) held.push_back(get_temp_file("wt", "test"));
    // The segment takes one of the two free files and leaves one for tqmseg. Both modes return -1,
    // but repacking does so silently, while unpacking also prints the format error.
    EXPECT_EQ(run(bytes, 1), -1);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(run(bytes, 0), -1);
    EXPECT_EQ(err, FORMAT_ERROR);
    EXPECT_TRUE(got.empty());
    // Now the segment's own file is the last one free, so tqmseg gets none at all, and unpacking
    // fails without a message.
    held.push_back(get_temp_file("wt", "test"));
    EXPECT_EQ(run(bytes, 0), -1);
    EXPECT_EQ(err, "");
    // The supply of temporary files is limited, so all those held go back for the tests that
    // follow.
    for (tqbitiobuf* t : held) release_temp_file(t, "test");
}

// The blanks go before the final newline, which is added if missing, and the count returned
// includes both. "abcdefgh\n" has 9 characters, so 7 blanks bring it to 16; an empty line becomes
// 7 blanks and a newline.
TEST(WriteAs9bit, PadsTheLastLineToAMultipleOfEightCharacters) {
    struct Case {
        std::string line, written;
    } cases[] = {
        {"abcdefg\n", "abcdefg\n"},
        {"abcdefgh\n", "abcdefgh       \n"},   // already a multiple: 7 blanks
        {"ab\ncd", "ab\ncd  \n"},
        {"", "       \n"},
    };
    for (const Case& c : cases) {
        tqbitiobuf* f = get_temp_file("wt", "test");
        ASSERT_NE(f, nullptr);
        // write_as_9bit pads the string it is given, so it works on a copy and the case stays as
        // it was.
        std::string line = c.line;
        EXPECT_EQ(write_as_9bit(f, line), static_cast<int>(c.written.size()));
        EXPECT_EQ(line, c.written);
        rewind_tqbit_file(f, "rt");
        std::string back;
        for (size_t i = 0; i < c.written.size(); ++i) {
            int ch = get_9_tqbit_integer(f);
            ASSERT_LT(ch, 256);   // the ninth bit is zero
            back += static_cast<char>(ch);
        }
        EXPECT_EQ(back, c.written);
        // Reaching the end here shows that nothing was written beyond the characters counted.
        EXPECT_TRUE(eof_reached(f));
        release_temp_file(f, "test");
    }
}

}  // namespace
