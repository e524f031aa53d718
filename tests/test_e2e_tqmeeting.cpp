// End-to-end tests of tqmeeting: real meetings built with the fixture
// builder, the real program, exact files, map and messages.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "meetingbuilder.h"
#include "runprog.h"
#include "maplines.h"

#ifdef TQMEETING_BIN

using namespace fixture;

namespace {

// The tests compare this text whole with what the program writes to standard error, so a changed
// word, tab or line in the program's usage has to be changed here too. In the error cases it
// stands last, after whatever message comes before it.
const std::string kUsage =
    "Usage: tqmeeting -t [options] forum_dir ...\n"
    "Or:      tqmeeting -u [options] forum_dir ...\n"
    "Or:      tqmeeting -r [options] forum_dir ...\n"
    "Or:      tqmeeting -x [options] forum_dir ...\n"
    "\nOptions are:\n"
    "-c control_file\t= control file; may be specified more than once\n"
    "-j catalogue_file\t= catalogue; append a JSON line for each transaction\n"
    "\t\t  (- is the standard output; the map then goes to standard error)\n"
    "-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n"
    "-k\t\t= keep what is there; a file already holding what would be\n"
    "\t\t  stored is counted as present, not written again\n"
    "-n\t\t= no transactions list\n"
    "-t\t\t= table; just produce a transaction list\n"
    "-u\t\t= unpack; replace forum contents by files containing transactions\n"
    "-r\t\t= repack; replace forum contents by file containing transactions\n"
    "-x\t\t= extract; put copies of transactions in current directory\n"
    "-U\t\t= UTF-8 names; characters from octal 200 up in host names, map and\n"
    "\t\t  catalogue as UTF-8, not as their Latin-1 bytes\n"
    "-z time_zone\t= zone of archive times; no effect on transaction times (clock values)\n"
    "--help\t\t= print this text and exit\n"
    "--version\t= print the version and exit\n";

// The program runs from the scratch directory, so "mtg" or "ctl" in an argument list means a file
// made there by the test, and -x drops its output there as well. TQMEETING_BIN is a compile-time
// macro; without it no test in here is compiled.
RunResult run_in(const ScratchDir& dir, const std::vector<std::string>& args) {
    return run_program(TQMEETING_BIN, args, in_scratch(dir));
}

// Takes the time to a Multics clock value and back instead of using t.time directly, so that the
// expectation goes through the same change of units as a time stored in a meeting.
uint32_t txn_time(const MeetingTxn& t) { return host_time_of_clock(multics_clock(t.time)); }

// The entry line of a map entry: name, records, SEG, dtm, dtu.
std::string map_line(const std::string& ename, size_t n_bytes, uint32_t time) {
    // Counts 36-bit words, rounded up, for bytes packed at 8 bits each: 9 bytes are 72 bits, (72 +
    // 35) / 36 = 2 words exactly, while 10 bytes are 80 bits and need 3.
    const long words = static_cast<long>((n_bytes * 8 + 35) / 36);
    // One time serves for both dtm and dtu, since an extracted file gets its transaction's time as
    // modification and as access time.
    return entry_line(ename, map_records(words), utc_minutes(time), utc_minutes(time));
}

// Four digits with leading zeros, so 3 gives "0003.TXN". The buffer has room for the largest
// 32-bit number, 10 digits, plus ".TXN" and the final zero.
std::string txn_name(unsigned idx) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u.TXN", idx);
    return buf;
}

// Person, project, links and deletion flags keep the defaults of MeetingTxn; tests set them
// afterwards where they matter. The default segno puts the text in Proceedings.1.
MeetingTxn txn(unsigned idx, const std::string& subject, const std::string& text, unsigned segno = 1) {
    MeetingTxn t;
    t.idx = idx;
    t.subject = subject;
    t.text = text;
    t.segno = segno;
    // The base is 12:00:30 on 4 July 1985 UTC in Unix seconds, and each index adds an hour:
    // transaction 1 falls at 13:00, 3 at 15:00 and 7 at 19:00. Expected headers spelled out in the
    // tests depend on these numbers.
    t.time = 489326430 + 3600 * idx;
    return t;
}

// Four transactions in chain order 1, 2 (deleted), 3, 4: 1 and 3 are linked
// both ways, 4 follows up on 3; 3 and 4 lie in an 8-bit Proceedings.2.
MeetingSpec sample_meeting() {
    MeetingSpec desc;
    desc.txns.push_back(txn(1, "First subject", "Opening text.\nSecond line.\n"));
    desc.txns.push_back(txn(2, "Withdrawn", "Gone.\n"));
    desc.txns.push_back(txn(3, "Re: First subject", "A reply.\n", 2));
    desc.txns.push_back(txn(4, "Re: First subject", "Another reply.\n", 2));
    desc.txns[0].person = "Jones";
    desc.txns[0].project = "Multics";
    desc.txns[1].deleted_flags = 2;
    // Links hold positions in txns, counted from 0, not transaction numbers: nref = 2 means
    // txns[2], which the extracted file shows as "nref = [0003]".
    desc.txns[0].nref = 2;
    desc.txns[2].pref = 0;
    desc.txns[2].nref = 3;
    // Transaction 3 has links in both directions, so its last line shows pref and nref together; 4
    // has a pref alone.
    desc.txns[3].pref = 2;
    // Gives one meeting with both encodings: Proceedings.1 stays in 9-bit characters while
    // Proceedings.2 is written in 8-bit ones.
    desc.eight_bit_segnos = {2};
    return desc;
}

void make_meeting(const ScratchDir& dir, const std::string& name, const MeetingImage& image) {
    write_meeting(dir / name, image);
}

// What list_tree gives for a sample meeting nobody has touched. The order counts, because the
// lists are compared element by element; directories end in a slash.
const std::vector<std::string> kMeetingFiles = {"mtg/", "mtg/Attendees", "mtg/Proceedings.1", "mtg/Proceedings.2",
                                                "mtg/Transactions"};

}  // namespace

// Covers no arguments, a mode without a meeting, a meeting without a mode, two different modes, an
// unknown option and an option lacking its argument. Each must end before any work is done, with
// nothing on standard output.
TEST(TqmeetingUsage, BadCommandLinesGiveUsageAndStatus4) {
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
    } cases[] = {
        {{}, ""},
        {{"-t"}, ""},
        {{"mtg"}, ""},
        {{"-t", "-u", "mtg"}, ""},
        {{"-x", "-r", "mtg"}, ""},
        {{"-q", "-t", "mtg"}, std::string(TQMEETING_BIN) + ": illegal option -- q\n"},
        {{"-t", "-c"}, std::string(TQMEETING_BIN) + ": option requires an argument -- c\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunResult r = run_in(dir, c.args);
        // The argument count is printed on failure to help tell the cases apart.
        EXPECT_EQ(r.status, 4) << c.args.size();
        EXPECT_EQ(r.err, c.prefix + kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(TqmeetingUsage, MoreThanFiftyControlFilesAreRefused) {
    ScratchDir dir;
    // The control file exists, so a failure to open it cannot be what stops the run.
    write_file(dir / "ctl", std::string(""));
    std::vector<std::string> args;
    // 51 is the first count over the limit of 50. The same file may be named again and again; it
    // is the number of -c options that counts.
    for (int i = 0; i < 51; ++i) args.insert(args.end(), {"-c", "ctl"});
    args.insert(args.end(), {"-x", "mtg"});
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 4);
    // No meeting "mtg" was made, yet there is no message about it: the limit is checked before any
    // meeting is opened. This message starts with the plain name, not with the path the option
    // errors use.
    EXPECT_EQ(r.err, "tqmeeting:  At most 50 control files may be given.\n" + kUsage);
}

// Counterpart of the "-t -u" usage case: two different modes are refused, but a repeated one is
// accepted and gives a single listing.
TEST(TqmeetingUsage, SameModeTwiceCountsOnce) {
    ScratchDir dir;
    MeetingSpec desc;
    desc.txns.push_back(txn(1, "S", "T\n"));
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-t", "-t", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, map_line("0001.TXN", expected_txn_file(desc, 0).size(), txn_time(desc.txns[0])));
}

TEST(TqmeetingTable, ListsLiveTransactionsAndWritesNothing) {
    ScratchDir dir;
    MeetingSpec desc = sample_meeting();
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-t", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected;
    // Position 1 is the deleted transaction and is left out. The lines follow the chain order.
    for (size_t i : {0, 2, 3})
        expected += map_line(txn_name(desc.txns[i].idx), expected_txn_file(desc, i).size(), txn_time(desc.txns[i]));
    EXPECT_EQ(r.out, expected);
    // The tree must be the same as before the run: -t neither writes files nor removes the
    // meeting's own.
    EXPECT_EQ(list_tree(dir.path()), kMeetingFiles);
}

TEST(TqmeetingTable, LongTransactionsShowTheirPageCount) {
    ScratchDir dir;
    MeetingSpec desc;
    // 6001 characters of text come to 48008 bits, or 1334 words, before the header and trailer are
    // added. Both encodings are tried because each has to collect a text longer than one record.
    desc.txns.push_back(txn(1, "Long 9-bit", std::string(6000, 'a') + "\n"));
    desc.txns.push_back(txn(2, "Long 8-bit", std::string(6000, 'b') + "\n", 2));
    desc.eight_bit_segnos = {2};
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-t", "mtg"});
    EXPECT_EQ(r.status, 0);
    // Over 1024 words each: two 1024-word records.
    EXPECT_EQ(r.out, map_line("0001.TXN", expected_txn_file(desc, 0).size(), txn_time(desc.txns[0])) +
                         map_line("0002.TXN", expected_txn_file(desc, 1).size(), txn_time(desc.txns[1])));
    // A literal check beside the computed lines: if map_records and the program made the same
    // mistake, the comparison above would still pass, but this would not.
    EXPECT_NE(r.out.find("  2 SEG"), std::string::npos);
    // The extraction shows that the long texts also arrive complete, not just with the right size
    // in the map.
    RunResult x = run_in(dir, {"-x", "mtg"});
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(read_file(dir / "0001.TXN"), expected_txn_file(desc, 0));
    EXPECT_EQ(read_file(dir / "0002.TXN"), expected_txn_file(desc, 1));
}

TEST(TqmeetingControl, ControlFileDefaultsReachTheFileTimes) {
    ScratchDir dir;
    MeetingSpec desc;
    desc.txns.push_back(txn(1, "S", "T\n"));
    make_meeting(dir, "mtg", build_meeting(desc));
    // Overrides the modification time alone; the access time still has to come from the
    // transaction, and the two checks below tell them apart.
    write_file(dir / "ctl", std::string("Modification_time now;\n"));
    RunResult r = run_in(dir, {"-c", "ctl", "-x", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(stat((dir / "0001.TXN").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint32_t>(st.st_atime), txn_time(desc.txns[0]));
    // 1000000000 lies in September 2001, well after the transaction's 1985 time, so the check
    // needs no knowledge of when the test runs.
    EXPECT_GT(st.st_mtime, 1000000000);   // the time of the run, not 1985
}

TEST(TqmeetingExtract, WritesTransactionFilesIntoCurrentDirectory) {
    ScratchDir dir;
    MeetingSpec desc = sample_meeting();
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-x", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The times are the transaction's (looked at before reading moves the access time).
    struct stat st;
    ASSERT_EQ(stat((dir / "0003.TXN").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), txn_time(desc.txns[2]));
    EXPECT_EQ(static_cast<uint32_t>(st.st_atime), txn_time(desc.txns[2]));

    // One golden file, spelled out; the others from the independent model.
    EXPECT_EQ(read_file(dir / "0001.TXN"),
              "[0001] Jones.Multics  4 Jul 85 13:00\n"
              "Subject: First subject\n"
              "Opening text.\nSecond line.\n"
              "---[0001]--- (nref = [0003])\n");
    EXPECT_EQ(read_file(dir / "0003.TXN"), expected_txn_file(desc, 2));
    // Checked against the model and against a literal, so this also ties expected_txn_file to a
    // known result for a file with both links.
    EXPECT_EQ(read_file(dir / "0003.TXN"),
              "[0003] Person.Proj  4 Jul 85 15:00\nSubject: Re: First subject\nA reply.\n"
              "---[0003]--- (pref = [0001], nref = [0004])\n");
    EXPECT_EQ(read_file(dir / "0004.TXN"), expected_txn_file(desc, 3));

    std::string expected;
    for (size_t i : {0, 2, 3}) {
        std::string name = txn_name(desc.txns[i].idx);
        // With -x each map line is followed by the loading message for that file, and here both
        // use the bare name because the file lands in the current directory.
        expected += map_line(name, expected_txn_file(desc, i).size(), txn_time(desc.txns[i])) + text_loading(name);
    }
    EXPECT_EQ(r.out, expected);

    std::vector<std::string> tree = kMeetingFiles;
    // The new files go in front because '0' sorts before 'm'. The meeting's own files must all
    // still be there after -x.
    tree.insert(tree.begin(), {"0001.TXN", "0003.TXN", "0004.TXN"});
    EXPECT_EQ(list_tree(dir.path()), tree);

}

// An existing file is never overwritten in this case: it keeps its contents, the transaction goes
// to the same name with "#1" added, and the run still counts as a success.
TEST(TqmeetingExtract, ExistingFileGetsNumberedAlternative) {
    ScratchDir dir;
    MeetingSpec desc;
    desc.txns.push_back(txn(1, "S", "T\n"));
    make_meeting(dir, "mtg", build_meeting(desc));
    write_file(dir / "0001.TXN", std::string("mine\n"));
    RunResult r = run_in(dir, {"-x", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "0001.TXN"), "mine\n");
    EXPECT_EQ(read_file(dir / "0001.TXN#1"), expected_txn_file(desc, 0));
}

TEST(TqmeetingUnpack, ReplacesMeetingFilesByTransactionFiles) {
    ScratchDir dir;
    MeetingSpec desc = sample_meeting();
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-u", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (size_t i : {0, 2, 3}) {
        std::string name = txn_name(desc.txns[i].idx);
        // The map line has the entry name alone, while the loading message has the path with the
        // meeting directory in front.
        expected += map_line(name, expected_txn_file(desc, i).size(), txn_time(desc.txns[i])) +
                    text_loading("mtg/" + name);
    }
    EXPECT_EQ(r.out, expected);
    // Attendees, both Proceedings and Transactions are gone; the transaction files stand in the
    // same directory. The deleted transaction 2 leaves no file, so its text is lost with the
    // meeting.
    EXPECT_EQ(list_tree(dir.path()),
              (std::vector<std::string>{"mtg/", "mtg/0001.TXN", "mtg/0003.TXN", "mtg/0004.TXN"}));
    for (size_t i : {0, 2, 3})
        EXPECT_EQ(read_file(dir / ("mtg/" + txn_name(desc.txns[i].idx))),
                  expected_txn_file(desc, i));
}

// A meeting named with a directory before it and a final slash, as a shell
// completes a directory's name.
TEST(TqmeetingUnpack, MeetingNamedWithADirectoryAndAFinalSlash) {
    ScratchDir dir;
    MeetingSpec desc = sample_meeting();
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
    make_meeting(dir, "sub/mtg", build_meeting(desc));
    // The final slash must not hide the meeting's name or spoil the paths built from it. -n keeps
    // the map out of this test.
    RunResult r = run_in(dir, {"-n", "-u", "sub/mtg/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"sub/", "sub/mtg/", "sub/mtg/0001.TXN",
                                                               "sub/mtg/0003.TXN", "sub/mtg/0004.TXN"}));
}

TEST(TqmeetingRepack, JoinsTransactionsWithFormFeedNewline) {
    ScratchDir dir;
    MeetingSpec desc = sample_meeting();
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-r", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The separator goes between transactions and not after the last, so three live transactions
    // have two of them; the deleted one adds neither text nor separator.
    std::string joined = expected_txn_file(desc, 0) + "\f\n" + expected_txn_file(desc, 2) + "\f\n" +
                         expected_txn_file(desc, 3);
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"mtg/", "mtg/Proceedings"}));
    EXPECT_EQ(read_file(dir / "mtg/Proceedings"), joined);
    // The map entry is named after the meeting, not after the Proceedings file, and its size is
    // that of the joined text. Its time is that of transaction 4, the last in the chain and also
    // the latest.
    EXPECT_EQ(r.out, map_line("mtg", joined.size(), txn_time(desc.txns[3])) + text_loading("mtg/Proceedings"));
    struct stat st;
    ASSERT_EQ(stat((dir / "mtg/Proceedings").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), txn_time(desc.txns[3]));
}

// Unlike -u, which writes nothing for an empty chain, -r still leaves a Proceedings file, of
// length zero, and removes the meeting's own files.
TEST(TqmeetingRepack, EmptyChainGivesEmptyProceedingsAndDeletesMeeting) {
    ScratchDir dir;
    MeetingSpec desc;
    desc.txns.push_back(txn(1, "S", "T\n"));
    desc.empty_chain = true;
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-r", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"mtg/", "mtg/Proceedings"}));
    EXPECT_EQ(read_file(dir / "mtg/Proceedings"), "");
    // The first 40 characters are the name, padding, record count and type: 4 + 29 + 7. The times
    // that follow are left unchecked, since no transaction in the chain supplies one.
    EXPECT_EQ(r.out.substr(0, 40), " mtg" + std::string(29, ' ') + "  0 SEG");
    EXPECT_TRUE(r.out.ends_with(text_loading("mtg/Proceedings"))) << r.out;
}

TEST(TqmeetingUnpack, EmptyChainAndDeletedTailEndNormally) {
    {
        ScratchDir dir;
        MeetingSpec desc;
        desc.txns.push_back(txn(1, "S", "T\n"));
        desc.empty_chain = true;
        make_meeting(dir, "mtg", build_meeting(desc));
        RunResult r = run_in(dir, {"-u", "mtg"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        // Having no transactions is not an error: the meeting's files are removed and the
        // directory itself stays, empty.
        EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"mtg/"}));
    }
    {
        ScratchDir dir;
        MeetingSpec desc;
        desc.txns.push_back(txn(1, "Kept", "T\n"));
        desc.txns.push_back(txn(2, "Gone", "T\n"));
        desc.txns.push_back(txn(3, "Gone too", "T\n"));
        // The flags 1 and 3 here, with the 2 in sample_meeting, cover the three nonzero values of
        // two bits; each marks a transaction as deleted. Two deleted records at the end also check
        // that the chain ends properly when no live record follows.
        desc.txns[1].deleted_flags = 1;
        desc.txns[2].deleted_flags = 3;
        make_meeting(dir, "mtg", build_meeting(desc));
        RunResult r = run_in(dir, {"-u", "mtg"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"mtg/", "mtg/0001.TXN"}));
    }
}

TEST(TqmeetingText, NineBitPiecesKeepTrailingBlanksAndShowZeroAsMinus) {
    ScratchDir dir;
    MeetingSpec desc;
    // The first 72-character piece ends in blanks, the second holds a zero character.
    std::string text = "Line with blanks" + std::string(56, ' ') + "x" + std::string(1, '\0') + "y tail   \n";
    desc.txns.push_back(txn(7, "Blanks   ", text));
    MeetingImage image = build_meeting(desc);
    make_meeting(dir, "mtg", image);
    RunResult r = run_in(dir, {"-x", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string shown = text;
    // Just the zero character changes, into a minus; the blanks before x and those at the end of
    // the line and of the subject must come through uncut.
    shown[73] = '-';
    // Written out by hand, with 19:00 following from index 7. A transaction without links has a
    // trailer without parentheses.
    EXPECT_EQ(read_file(dir / "0007.TXN"), "[0007] Person.Proj  4 Jul 85 19:00\nSubject: Blanks   \n" + shown +
                                               "---[0007]---\n");
}

TEST(TqmeetingText, EightBitProceedingsAreCopiedByteForByte) {
    ScratchDir dir;
    MeetingSpec desc;
    // The zero is appended as a char, since a literal used as a C string would stop there and lose
    // the rest of the text.
    std::string text = std::string("tab\there, high \xE9 byte, zero ") + '\0' + " end\n";
    desc.txns.push_back(txn(1, "Bytes", text));
    // Transactions made by txn lie in segment 1 unless told otherwise, so this makes the one
    // Proceedings file 8-bit.
    desc.eight_bit_segnos = {1};
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-x", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "0001.TXN"), expected_txn_file(desc, 0));
}

// A Proceedings file whose first word is a tape block header's is still
// plain text: nothing is taken for tape framing.
TEST(TqmeetingText, ProceedingsBeginningLikeATapeBlockAreReadAsText) {
    ScratchDir dir;
    MeetingSpec desc;
    // 0270 0314 0355 0245; with the top bit set below, the first word is the
    // tape header's 0670314355245, whose low 8 bits per character are these.
    desc.txns.push_back(txn(1, "\xB8\xCC\xED\xA5 subject", "Text after it.\n"));
    MeetingImage image = build_meeting(desc);
    // The subject has to start at word 0 of Proceedings.1, or its characters would not form the
    // first word and the test would prove nothing.
    ASSERT_EQ(image.subject_words[0], 0u);
    // The first 9-bit character is 0270, so the packed file begins with 0x5C; setting the top bit
    // makes it 0xDC and the character 0670. The expected file is unchanged, because the ninth bit
    // does not show in the output.
    image.proceedings[1][0] = static_cast<char>(image.proceedings[1][0] | 0x80);
    make_meeting(dir, "mtg", image);
    RunResult r = run_in(dir, {"-x", "mtg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, map_line("0001.TXN", expected_txn_file(desc, 0).size(), txn_time(desc.txns[0])) +
                         text_loading("0001.TXN"));
    EXPECT_EQ(read_file(dir / "0001.TXN"), expected_txn_file(desc, 0));
}

TEST(TqmeetingSeveral, MeetingsAreSeparatedAndNamedInTheMap) {
    ScratchDir dir;
    MeetingSpec a, b;
    a.txns.push_back(txn(1, "A", "a\n"));
    b.txns.push_back(txn(5, "B", "b\n"));
    make_meeting(dir, "one", build_meeting(a));
    make_meeting(dir, "two", build_meeting(b));
    RunResult r = run_in(dir, {"-t", "one", "two"});
    EXPECT_EQ(r.status, 0);
    // With more than one meeting, each listing has the meeting's name on a line above it and a
    // blank line separates them. Runs with a single meeting show no name.
    EXPECT_EQ(r.out, "one\n" + map_line("0001.TXN", expected_txn_file(a, 0).size(), txn_time(a.txns[0])) +
                         "\ntwo\n" + map_line("0005.TXN", expected_txn_file(b, 0).size(), txn_time(b.txns[0])));
}

TEST(TqmeetingNoMap, FilesWrittenWithoutListing) {
    ScratchDir dir;
    MeetingSpec desc = sample_meeting();
    make_meeting(dir, "mtg", build_meeting(desc));
    RunResult r = run_in(dir, {"-n", "-x", "mtg"});
    EXPECT_EQ(r.status, 0);
    // -n silences the map and the loading messages alike; the files are written all the same.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "0004.TXN"), expected_txn_file(desc, 3));
}

TEST(TqmeetingErrors, UnreadableMeetingsAreReportedAndTheNextOneRuns) {
    ScratchDir dir;
    MeetingSpec good;
    good.txns.push_back(txn(1, "S", "T\n"));
    make_meeting(dir, "good", build_meeting(good));
    mkdir((dir / "empty").c_str(), 0777);
    mkdir((dir / "bad").c_str(), 0777);
    // This file has words after its marker but the marker is FMTR_2; the one in "short" has FMTR_1
    // and nothing after it. Both get the same message.
    BitWriter wrong = text9("FMTR_2");
    wrong.zero_words(8);
    write_file(dir / "bad/Transactions", wrong.data());
    mkdir((dir / "short").c_str(), 0777);
    write_file(dir / "short/Transactions", text9("FMTR_1").data());

    RunResult r = run_in(dir, {"-x", "empty", "bad", "short", "good"});
    // One failed meeting is enough for status 1, even though the last one is extracted in full.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "empty/Transactions: No such file or directory\n"
              "Cannot open empty/Transactions.\n"
              "bad/Transactions does not appear to be a valid transactions file.\n"
              "short/Transactions does not appear to be a valid transactions file.\n");
    EXPECT_EQ(read_file(dir / "0001.TXN"), expected_txn_file(good, 0));
}

TEST(TqmeetingErrors, MissingProceedingsKeepsMeetingAndEarlierTransactions) {
    ScratchDir dir;
    MeetingSpec desc = sample_meeting();
    MeetingImage image = build_meeting(desc);
    // Transaction 1 lies in Proceedings.1 and can still be written; 3 is the first to need the
    // missing file.
    image.proceedings.erase(2);
    make_meeting(dir, "mtg", image);
    RunResult r = run_in(dir, {"-u", "mtg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mtg/Proceedings.2: No such file or directory\n");
    // A meeting that could not be unpacked completely keeps its files, so nothing is lost when -u
    // fails halfway. The transaction file already written stays next to them.
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"mtg/", "mtg/0001.TXN", "mtg/Attendees",
                                                               "mtg/Proceedings.1", "mtg/Transactions"}));
    EXPECT_EQ(read_file(dir / "mtg/0001.TXN"), expected_txn_file(desc, 0));
}

// Damaged indexes end the meeting with a message; what was written stays,
// the meeting's own files stay, and the run goes on with status 0.
TEST(TqmeetingErrors, DamagedIndexNeverLoopsOrOverruns) {
    struct Case {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing. Each damages one
        // thing in a freshly built image, so the cases do not affect one another.
        void (*damage)(MeetingImage&);
        std::string err;
        std::vector<std::string> written;
    } cases[] = {
        {"chain loops back", [](MeetingImage& m) { m.set_next_record(2, m.record_words[0]); },
         "Transaction record at word 10 of mtg/Transactions is damaged.\n", {"0001.TXN", "0003.TXN"}},
        {"record points at itself", [](MeetingImage& m) { m.set_next_record(0, m.record_words[0]); },
         "Transaction record at word 10 of mtg/Transactions is damaged.\n", {"0001.TXN"}},
        {"deleted records loop", [](MeetingImage& m) { m.set_next_record(1, m.record_words[1]); },
         "Transaction record at word 34 of mtg/Transactions is damaged.\n", {"0001.TXN"}},
        {"next record past the end", [](MeetingImage& m) { m.set_next_record(0, 0777777); },
         "Transaction record at word 262143 of mtg/Transactions is damaged.\n", {"0001.TXN"}},
        {"first record past the end", [](MeetingImage& m) { m.set_first_record(200); },
         "Transaction record at word 200 of mtg/Transactions is damaged.\n", {}},
        {"segno of 100", [](MeetingImage& m) { m.set_segno(2, 100); },
         "Transaction 0003 names Proceedings.100 of mtg; only 0 to 99 can be read.\n", {"0001.TXN"}},
        {"text past the end of Proceedings", [](MeetingImage& m) { m.set_text(0, 2, 0xFFFFFF); },
         "Transaction 0001 lies past the end of mtg/Proceedings.1.\n", {}},
        {"subject offset past the end", [](MeetingImage& m) { m.set_subject(0, 0777777, 1); },
         "Transaction 0001 lies past the end of mtg/Proceedings.1.\n", {}},
        {"link past the end of the index", [](MeetingImage& m) { m.set_nref(0, 0777777); },
         "Transaction 0001 links to a record outside mtg/Transactions.\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MeetingSpec desc = sample_meeting();
        MeetingImage image = build_meeting(desc);
        c.damage(image);
        make_meeting(dir, "mtg", image);
        RunResult r = run_in(dir, {"-u", "mtg"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        std::vector<std::string> tree = {"mtg/"};
        for (const std::string& f : c.written) tree.push_back("mtg/" + f);
        for (const char* f : {"mtg/Attendees", "mtg/Proceedings.1", "mtg/Proceedings.2", "mtg/Transactions"})
            tree.push_back(f);
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(list_tree(dir.path()), tree);
        // The index must be left byte for byte as it was, damage included.
        EXPECT_EQ(read_file(dir / "mtg/Transactions"), image.transactions_str());
    }
}

TEST(TqmeetingErrors, OverlongMeetingPathIsRefused) {
    ScratchDir dir;
    MeetingSpec desc;
    desc.txns.push_back(txn(1, "S", "T\n"));
    std::string deep = "d";
    // 160 characters: fits the 199-character file paths, not new_path with "/Proceedings".
    while (deep.size() < 150) deep += "/ddddddddd";
    // The loop goes from 1 character in steps of 10 to 151; the cut brings that to 150 and still
    // ends on a d, not on a slash.
    deep = deep.substr(0, 150);
    std::string long_dir = deep + "/meeting123";
    // mkdir makes one level at a time, so each parent is created in turn by cutting the path at
    // every slash. The last part, the meeting itself, is left to make_meeting.
    for (size_t p = 0; (p = long_dir.find('/', p + 1)) != std::string::npos;)
        mkdir((dir / long_dir.substr(0, p)).c_str(), 0777);
    make_meeting(dir, long_dir, build_meeting(desc));
    make_meeting(dir, "mtg", build_meeting(desc));

    RunResult r = run_in(dir, {"-r", long_dir, "mtg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Meeting directory path is too long: " + long_dir + "\n");
    // The path is refused before anything is deleted. The second meeting is still repacked, and
    // with a single transaction its Proceedings is that file with no separator.
    EXPECT_TRUE(file_exists(dir / (long_dir + "/Transactions")));
    EXPECT_EQ(read_file(dir / "mtg/Proceedings"), expected_txn_file(desc, 0));

    std::string too_long = long_dir;
    while (too_long.size() < 190) too_long += "/eeeeeeeee";
    // This directory is never created, so the message shows that the length is checked before
    // anything is opened. At 190 characters or more, adding "/Transactions" gives at least 203,
    // too long even for -t, which writes no files.
    RunResult t = run_in(dir, {"-t", too_long});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.err, "Meeting directory path is too long: " + too_long + "\n");
}

#endif  // TQMEETING_BIN
