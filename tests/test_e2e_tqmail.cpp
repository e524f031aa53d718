// End-to-end tests of tqmail: mailboxes built with the fixture builder, the
// real program, exact files, map and messages.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "mailboxbuilder.h"
#include "runprog.h"
#include "maplines.h"

#ifdef TQMAIL_BIN

using namespace fixture;

namespace {

// Compared byte for byte with standard error, so a change to the program's help text, tabs
// included, must be made here too.
const std::string kUsage =
    "Usage: tqmail -t [options] mailbox_file ...\n"
    "Or:      tqmail -u [options] mailbox_file ...\n"
    "Or:      tqmail -r [options] mailbox_file ...\n"
    "Or:      tqmail -x [options] mailbox_file ...\n"
    "\nOptions are:\n"
    "-c control_file\t= control file; may be specified more than once\n"
    "-j catalogue_file\t= catalogue; append a JSON line for each message\n"
    "\t\t  (- is the standard output; the map then goes to standard error)\n"
    "-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n"
    "-k\t\t= keep what is there; a file already holding what would be\n"
    "\t\t  stored is counted as present, not written again\n"
    "-n\t\t= no messages list\n"
    "-t\t\t= table; just produce a message list\n"
    "-u\t\t= unpack; replace mailbox by directory containing messages\n"
    "-r\t\t= repack; replace mailbox by file containing messages\n"
    "-x\t\t= extract; put copies of messages in current directory\n"
    "-U\t\t= UTF-8 names; characters from octal 200 up in host names, map and\n"
    "\t\t  catalogue as UTF-8, not as their Latin-1 bytes\n"
    "-z time_zone\t= zone of archive times; no effect on message times (clock values)\n"
    "--help\t\t= print this text and exit\n"
    "--version\t= print the version and exit\n";

// Starts with a space because it follows the file name directly in the expected message.
const std::string kNotMailbox = " does not appear to be a Multics mailbox.\n"
                                "Be sure that the mailbox was reloaded with 9bit conversion.\n";

// Tests pass mailbox names relative to dir, so the program has to run with the options in_scratch
// builds for that directory.
RunResult run_in(const ScratchDir& dir, const std::vector<std::string>& args) {
    return run_program(TQMAIL_BIN, args, in_scratch(dir));
}

// Takes the length in 36-bit words and turns it into records; the modification time goes before
// the time of last use.
std::string map_line(const std::string& ename, size_t words, uint32_t dtm, uint32_t dtu) {
    return entry_line(ename, map_records(static_cast<long>(words)), utc_minutes(dtm), utc_minutes(dtu));
}

// A character takes 9 bits and a word 36, and a part word counts as a whole one: 5 characters give
// (45 + 35) / 36 = 2 words. Both time columns carry the message's own time, not that of the
// mailbox.
std::string message_map_line(const std::string& ename, const std::string& file, const MsegMessage& m) {
    return map_line(ename, (file.size() * 9 + 35) / 36, message_time(m), message_time(m));
}

// Keeps the plain text beside the built message, because expected_message_file needs both to work
// out what the program should write.
struct Letter {
    std::string text;
    MsegMessage message;
};

// The letters differ in length, sender, day and ring, so a mix-up between messages shows up in the
// expected files.
std::vector<Letter> three_letters() {
    std::vector<Letter> out;
    const char* texts[] = {"Dear all,\nthe meeting is at 12 noon.\n", "Short.\n",
                           "A longer letter that does not fit in one block of the mailbox, so that its text "
                           "runs on over several blocks of the chain before it ends\n"};
    // Times run one day apart: 489326430 is 4 Jul 1985 12:00:30 UTC, so the second letter falls on
    // 5 Jul 12:00, as the golden text in the extract test says.
    for (int i = 0; i < 3; ++i) {
        Letter l;
        l.text = texts[i];
        l.message = mail_message(l.text, i == 1 ? "Smith.SysAdmin.a" : "Jones.Multics.a", 489326430 + 86400 * i);
        out.push_back(l);
    }
    // Must be set before mailbox_of copies the messages into an image; the golden text expects
    // this ring for message 2.
    out[1].message.ring = 5;
    return out;
}

// Keeps the order of the letters, on which the tests rely: letters[i] is expected back as
// msg_name(i + 1).
MsegImage mailbox_of(const std::vector<Letter>& letters, const MsegOptions& options = {}) {
    std::vector<MsegMessage> messages;
    for (const Letter& l : letters) messages.push_back(l.message);
    return build_message_segment(messages, options);
}

// The default access and modification times differ, so a test that checks them can tell when the
// two are swapped or replaced by the time of the run.
void write_mailbox(const std::string& path, const MsegImage& image, uint32_t atime = 500000000,
                   uint32_t mtime = 490000000) {
    write_file(path, image.bits.data());
    // Set after the write, since writing would change the modification time again. utimbuf takes
    // the access time first.
    struct utimbuf times {atime, mtime};
    utime(path.c_str(), &times);
}

// Pads to at least four digits, so 1 becomes 0001.MSG. Messages count from 1, hence the i + 1 in
// the callers' loops.
std::string msg_name(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.4d.MSG", n);
    return buf;
}

}  // namespace

TEST(TqmailUsage, BadCommandLinesGiveUsageAndStatus4) {
    // prefix is what standard error holds before the usage text. It is empty where the options are
    // legal but the combination is not: no mode, no mailbox, or two modes.
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
    } cases[] = {
        {{}, ""},
        {{"me.mbx"}, ""},
        {{"-r"}, ""},
        {{"-t", "-x", "me.mbx"}, ""},
        {{"-u", "-r", "me.mbx"}, ""},
        {{"-v", "-t", "me.mbx"}, std::string(TQMAIL_BIN) + ": illegal option -- v\n"},
        {{"-t", "-c"}, std::string(TQMAIL_BIN) + ": option requires an argument -- c\n"},
    };
    for (const Case& c : cases) {
        // No me.mbx is created, so getting the usage text and nothing about a missing file shows
        // that the command line is judged before any mailbox is opened.
        ScratchDir dir;
        RunResult r = run_in(dir, c.args);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, c.prefix + kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(TqmailUsage, MoreThanFiftyControlFilesAreRefused) {
    ScratchDir dir;
    // The control file exists, so the refusal must come from the number of -c options and not from
    // a file that can't be opened.
    write_file(dir / "ctl", std::string(""));
    std::vector<std::string> args;
    // Each pass adds an option and its argument; 51 passes go one beyond the limit of 50.
    for (int i = 0; i < 51; ++i) args.insert(args.end(), {"-c", "ctl"});
    args.insert(args.end(), {"-x", "me.mbx"});
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tqmail:  At most 50 control files may be given.\n" + kUsage);
}

// The map gives the length each message would have as a text file, headers included, so the
// expected files are built here although none may appear on disk.
TEST(TqmailTable, ListsEveryMessageAndWritesNothing) {
    ScratchDir dir;
    auto letters = three_letters();
    write_mailbox(dir / "me.mbx", mailbox_of(letters));
    RunResult r = run_in(dir, {"-t", "me.mbx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (int i = 0; i < 3; ++i)
        expected += message_map_line(msg_name(i + 1), expected_message_file(letters[i].message, letters[i].text, false),
                                     letters[i].message);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"me.mbx"});
}

TEST(TqmailExtract, WritesOneTextFilePerMessage) {
    ScratchDir dir;
    auto letters = three_letters();
    MsegImage image = mailbox_of(letters);
    write_mailbox(dir / "me.mbx", image);
    RunResult r = run_in(dir, {"-x", "me.mbx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // One golden message, spelled out.
    EXPECT_EQ(read_file(dir / "0002.MSG"),
              "MS-Ring-Level: 5\n"
              "MS-Message-ID: " +
                  [&] {
                      auto id = letters[1].message.message_id();
                      char b[32];
                      // Three parts of the ID, each padded to six octal digits, make 18 digits;
                      // id[0] is not part of the printed form. Spelling this out here keeps the
                      // check independent of expected_message_file.
                      std::snprintf(b, sizeof b, "%.6o%.6o%.6o", id[1], id[2], id[3]);
                      return std::string(b);
                  }() +
                  "\n"
                  "MS-Time:  5 Jul 85 12:00\n"
                  "MS-Length: 531\n"
                  "MS-Sender: Smith.SysAdmin.a\n"
                  "MS-Authorization: 0:000000\n"
                  "MS-Access: 0:000000  \n"
                  "Short.\n");

    std::string expected;
    for (int i = 0; i < 3; ++i) {
        std::string file = expected_message_file(letters[i].message, letters[i].text, false);
        EXPECT_EQ(read_file(dir / msg_name(i + 1)), file);
        // Each map line is followed at once by the loading line of the same message, so the order
        // of these two parts matters.
        expected += message_map_line(msg_name(i + 1), file, letters[i].message) + text_loading(msg_name(i + 1));
    }
    EXPECT_EQ(r.out, expected);
    // Extracting only copies: the mailbox must stay byte for byte as written.
    EXPECT_EQ(read_file(dir / "me.mbx"), image.str());
}

// Each layout version of the message descriptor: every message comes back
// with its ring, time, length and sender, unpacked and extracted alike.
TEST(TqmailVersions, EveryDescriptorLayoutUnpacksAndExtracts) {
    auto letters = three_letters();
    for (unsigned version : {2u, 3u, 4u, 5u}) {
        for (const char* mode : {"-u", "-x"}) {
            SCOPED_TRACE(std::to_string(version) + mode);
            ScratchDir dir;
            // Built afresh for each mode, because -u replaces the mailbox.
            write_mailbox(dir / "me.mbx", mailbox_of(letters, MsegOptions{.version = version}));
            RunResult r = run_in(dir, {"-n", mode, "me.mbx"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            // -u puts the messages in a directory that takes over the mailbox's name, while -x
            // puts them in the current directory.
            const std::string where = std::string(mode) == "-u" ? "me.mbx/" : "";
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(read_file(dir / (where + msg_name(i + 1))),
                          expected_message_file(letters[i].message, letters[i].text, false));
        }
    }
}

TEST(TqmailExtract, ExistingMessageFileGetsNumberedAlternative) {
    ScratchDir dir;
    auto letters = three_letters();
    write_mailbox(dir / "me.mbx", mailbox_of(letters));
    // Must be in place before the run, so that the first message finds its name taken. The file
    // must survive unchanged and the message go to 0001.MSG#1.
    write_file(dir / "0001.MSG", std::string("mine\n"));
    RunResult r = run_in(dir, {"-n", "-x", "me.mbx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "0001.MSG"), "mine\n");
    EXPECT_EQ(read_file(dir / "0001.MSG#1"), expected_message_file(letters[0].message, letters[0].text, false));
}

TEST(TqmailUnpack, ReplacesMailboxByDirectoryOfMessages) {
    ScratchDir dir;
    auto letters = three_letters();
    write_mailbox(dir / "me.mbx", mailbox_of(letters));
    RunResult r = run_in(dir, {"-u", "me.mbx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        std::string file = expected_message_file(letters[i].message, letters[i].text, false);
        EXPECT_EQ(read_file(dir / ("me.mbx/" + msg_name(i + 1))), file);
        // The map line gives the bare message name, but the loading line gives the path with the
        // directory.
        expected +=
            message_map_line(msg_name(i + 1), file, letters[i].message) + text_loading("me.mbx/" + msg_name(i + 1));
    }
    EXPECT_EQ(r.out, expected);
    // The exact listing also proves that neither the moved mailbox me.mbx#1 nor a temporary file
    // is left after success.
    EXPECT_EQ(list_tree(dir.path()),
              (std::vector<std::string>{"me.mbx/", "me.mbx/0001.MSG", "me.mbx/0002.MSG", "me.mbx/0003.MSG"}));
    struct stat st;
    // ASSERT, not EXPECT, because st holds nothing usable if stat fails.
    ASSERT_EQ(stat((dir / "me.mbx/0003.MSG").c_str(), &st), 0);
    // An unpacked file gets the time of its message, not the mailbox's 490000000.
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), message_time(letters[2].message));
}

TEST(TqmailRepack, ReplacesMailboxByOneTextFile) {
    ScratchDir dir;
    auto letters = three_letters();
    write_mailbox(dir / "me.mbx", mailbox_of(letters), 500000000, 490000000);
    RunResult r = run_in(dir, {"-r", "me.mbx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string joined;
    // The last argument asks for the separator before a message, so every message but the first
    // gets one.
    for (int i = 0; i < 3; ++i) joined += expected_message_file(letters[i].message, letters[i].text, i > 0);
    // Checks the fixture itself: right after the first message, the joined text must go on with
    // form feed and two newlines.
    EXPECT_EQ(joined.substr(expected_message_file(letters[0].message, letters[0].text, false).size(), 3), "\f\n\n");
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"me.mbx"});
    struct stat st;
    // Read before read_file opens the file, since reading could move the access time checked
    // below.
    ASSERT_EQ(stat((dir / "me.mbx").c_str(), &st), 0);
    // The repacked file stands in for the mailbox and keeps both its times, unlike unpacked
    // messages, which get their own.
    EXPECT_EQ(st.st_mtime, 490000000);
    EXPECT_EQ(st.st_atime, 500000000);
    EXPECT_EQ(read_file(dir / "me.mbx"), joined);
    // The repacked file's length counts whole words only.
    EXPECT_EQ(r.out, map_line("", joined.size() * 9 / 36, 490000000, 500000000) + text_loading("me.mbx"));
}

TEST(TqmailUnpack, EmptyMailboxLeavesNothing) {
    for (const char* mode : {"-u", "-r"}) {
        SCOPED_TRACE(mode);
        ScratchDir dir;
        write_mailbox(dir / "me.mbx", build_message_segment({}));
        RunResult r = run_in(dir, {mode, "me.mbx"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // With no messages, -u leaves not even an empty directory, while -r still leaves a file of
        // length zero under the mailbox's name.
        if (std::string(mode) == "-u") {
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(list_tree(dir.path()).empty());
        } else {
            EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"me.mbx"});
            EXPECT_EQ(read_file(dir / "me.mbx"), "");
        }
    }
}

TEST(TqmailErrors, FilesWithoutSentinelAreRefusedAndLeftAlone) {
    ScratchDir dir;
    auto letters = three_letters();
    // plain.mbx is built like the good mailboxes except for the sentinel, so only that can be the
    // reason for its refusal.
    MsegOptions no_sentinel;
    no_sentinel.mailbox_sentinel = false;
    std::string eight_bit = "This is an 8-bit conversion of a mailbox.\n";
    write_file(dir / "eight.mbx", eight_bit);
    write_mailbox(dir / "plain.mbx", mailbox_of(letters, no_sentinel));
    write_file(dir / "tiny.mbx", std::string("UUUU"));
    // Four bad files in one run: a failure doesn't stop the program from trying the next, the
    // reports come in argument order, and the exit status is 1.
    RunResult r = run_in(dir, {"-u", "nothere.mbx", "eight.mbx", "plain.mbx", "tiny.mbx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nothere.mbx: No such file or directory\n"
                     "Cannot open Multics mailbox file nothere.mbx.\n"
                     "tqmail:        eight.mbx" + kNotMailbox +
                     "tqmail:        plain.mbx" + kNotMailbox +
                     "tqmail:        tiny.mbx" + kNotMailbox);
    // The same names and nothing else: no file was moved to a #1 name and no directory was made.
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"eight.mbx", "plain.mbx", "tiny.mbx"}));
    EXPECT_EQ(read_file(dir / "eight.mbx"), eight_bit);
}

TEST(TqmailErrors, DamagedChainKeepsMessagesAndTheMovedMailbox) {
    auto letters = three_letters();
    MsegImage image = mailbox_of(letters);
    // Index 1 is the second message, counting from zero. It is still readable itself; only its
    // link onward is broken, so two messages are expected back.
    image.set_next_message(1, 0777777);   // the third message lies past the end
    for (const char* mode : {"-u", "-r"}) {
        SCOPED_TRACE(mode);
        ScratchDir dir;
        write_mailbox(dir / "me.mbx", image);
        RunResult r = run_in(dir, {"-n", mode, "me.mbx"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Message segment format error encountered in mailbox.\nOriginal mailbox is in me.mbx#1\n");
        // After a format error the original must remain whole under the name given on standard
        // error, as the output holds only part of its messages.
        EXPECT_EQ(read_file(dir / "me.mbx#1"), image.str());
        std::string first = expected_message_file(letters[0].message, letters[0].text, false);
        // Only -r puts the separator before the second message; with -u it has a file of its own.
        std::string second = expected_message_file(letters[1].message, letters[1].text, std::string(mode) == "-r");
        if (std::string(mode) == "-u") {
            EXPECT_EQ(list_tree(dir.path()),
                      (std::vector<std::string>{"me.mbx#1", "me.mbx/", "me.mbx/0001.MSG", "me.mbx/0002.MSG"}));
            EXPECT_EQ(read_file(dir / "me.mbx/0002.MSG"), second);
        } else {
            EXPECT_EQ(read_file(dir / "me.mbx"), first + second);
        }
    }
}

// With more than one mailbox, each list is headed by the mailbox name, with a blank line between
// lists, and message numbers start again at 0001.
TEST(TqmailSeveral, MailboxesAreSeparatedAndNamedInTheMap) {
    ScratchDir dir;
    auto letters = three_letters();
    write_mailbox(dir / "a.mbx", mailbox_of({letters[0]}));
    write_mailbox(dir / "b.mbx", mailbox_of({letters[1]}));
    RunResult r = run_in(dir, {"-t", "a.mbx", "b.mbx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a.mbx\n" +
                         message_map_line("0001.MSG", expected_message_file(letters[0].message, letters[0].text, false),
                                          letters[0].message) +
                         "\nb.mbx\n" +
                         message_map_line("0001.MSG", expected_message_file(letters[1].message, letters[1].text, false),
                                          letters[1].message));
}

// A message file whose last partial byte holds only zero bits: whatever
// the library makes of it, the mailbox must never be lost. Either the
// message is stored whole and the mailbox removed, or the moved mailbox is
// kept and named.
TEST(TqmailLoss, MessageEndingInZeroBitsIsNeverLost) {
    // 9 characters of 9 bits are 81 bits, ten bytes and one bit. That last bit belongs to the
    // newline, 000001010 in binary, and so is zero.
    std::string text = "12345678\n";   // 9 characters: the file ends one bit into a byte
    MsegImage image = build_message_segment({mail_message(text)});
    for (const char* mode : {"-u", "-r"}) {
        SCOPED_TRACE(mode);
        ScratchDir dir;
        write_mailbox(dir / "me.mbx", image);
        RunResult r = run_in(dir, {"-n", mode, "me.mbx"});
        EXPECT_EQ(r.status, 0);
        std::string expected = expected_message_file(mail_message(text), text, false);
        EXPECT_EQ(r.err, "");
        // No me.mbx#1 means the original was removed, which is right only because the next check
        // finds the message stored whole.
        EXPECT_FALSE(file_exists(dir / "me.mbx#1"));
        // One message has no separator before it, so both modes must give the same contents, in a
        // directory or in place of the mailbox.
        EXPECT_EQ(read_file(dir / (std::string(mode) == "-u" ? "me.mbx/0001.MSG" : "me.mbx")), expected);
    }
}

TEST(TqmailErrors, PathLongerThanNewPathIsRefusedAndLeftAlone) {
    ScratchDir dir;
    std::string path;
    // Each pass adds 11 characters, so the loop ends after 16 passes at 176, and me.mbx makes 182.
    // Each directory is made before the next one inside it, and its short name leaves only the
    // total length to object to.
    while (path.size() < 170) {
        path += "dddddddddd";
        mkdir((dir / path).c_str(), 0777);
        path += "/";
    }
    path += "me.mbx";
    write_mailbox(dir / path, mailbox_of(three_letters()));
    std::string before = read_file(dir / path);
    RunResult r = run_in(dir, {"-n", "-u", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Mailbox path is too long: " + path + "\n");
    EXPECT_EQ(read_file(dir / path), before);
}

// Interrupting an unpack: the program is held mid-mailbox by a full map pipe
// that the test stops reading, then sent SIGINT. It must end with status 4,
// name where the original mailbox is, and leave it intact.
TEST(TqmailInterrupt, InterruptedUnpackLeavesOriginalWhereItSays) {
    ScratchDir dir;
    std::vector<MsegMessage> messages;
    // Every text is different and short, so the mailbox yields a long map from little data.
    for (int i = 0; i < 1500; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "note %04d\n", i);
        messages.push_back(mail_message(text));
    }
    MsegOptions options;
    options.block_size = 64;
    // Kept as a string for the comparison with the moved mailbox after the interrupt.
    std::string bytes = message_segment(messages, options).str();
    write_file(dir / "big.mbx", bytes);

    // The first map bytes arrive only after the handler is installed and the
    // mailbox moved; the rest of the map (far more than a pipe holds) cannot.
    RunOptions options_run;
    options_run.cwd = dir.path();
    // TMP points into the scratch directory, so a temporary file left there would show up in the
    // listing below.
    options_run.env = {{"TZ", "UTC"}, {"TMP", dir.path()}};
    options_run.interrupt_at_first_output = true;
    // Run without -n: the map is the output whose first bytes trigger the interrupt.
    RunResult r = run_program(TQMAIL_BIN, {"-u", "big.mbx"}, options_run);
    EXPECT_EQ(r.status, 4);
    const std::string err = r.err;
    EXPECT_EQ(err, "Original mailbox is in big.mbx#1\ntqmail: Interrupted.\n");
    EXPECT_EQ(read_file(dir / "big.mbx#1"), bytes);
    size_t n_messages = 0;
    for (const std::string& p : list_tree(dir.path())) {
        // rfind with position 0 tests for a prefix. Only the moved mailbox, the new directory and
        // its contents may be there.
        EXPECT_TRUE(p == "big.mbx#1" || p.rfind("big.mbx/", 0) == 0) << p;   // no temporary file left
        // The 0 after the slash keeps the entry for the directory itself, big.mbx/, out of the
        // count.
        if (p.rfind("big.mbx/0", 0) == 0) ++n_messages;
    }
    // At least one message on disk shows that the signal came after unpacking had begun.
    EXPECT_GT(n_messages, 0u);
    EXPECT_LT(n_messages, messages.size());
}

#endif  // TQMAIL_BIN
