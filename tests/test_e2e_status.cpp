// The exit status of the four programs: 0 only when the run did all it was
// asked, 1 when it reached its end without doing all of it, 4 when it could
// not go on. Also the "PATH: REASON" line of a failed system call and names
// with control characters in the map and in messages.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "maplines.h"
#include "meetingbuilder.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

// A record here takes 256 words before its contents, and the contents of >a>one are padded to 256
// more, so the second record begins at word 512; the cuts below count from there. The 4000
// characters of >a>two fill 1000 words of four characters, long enough to be cut or to pass a
// file-size limit that >a>one stays under.
std::vector<BitWriter> two_segments() {
    return {segment_record(text_segment(">a", "one", "first\n")),
            segment_record(text_segment(">a", "two", std::string(4000, 'x')))};
}

std::vector<ArchiveComponent> two_components() {
    return {text_component("c1", "first component\n"), text_component("c2", "second component\n")};
}

// The two components and a third whose header is damaged.
std::string archive_with_damaged_last_header() {
    // The end marker of the third header alone is spoiled; c1 and c2 before it stay whole, so an
    // extraction has something to store before it meets the damage.
    std::vector<ArchiveComponent> comps = two_components();
    comps.push_back(text_component("c3", "lost\n"));
    comps.back().end_marker = "damaged!";
    return archive_9bit(comps).str();
}

MeetingSpec two_transactions() {
    MeetingSpec desc;
    MeetingTxn a;
    a.idx = 1;
    a.subject = "one";
    a.text = "first\n";
    MeetingTxn b;
    b.idx = 2;
    b.subject = "two";
    b.text = "second\n";
    // This puts the second text in Proceedings.2, apart from the first, so that two cases below
    // can take that file away and leave the rest of the meeting as it is.
    b.segno = 2;
    desc.txns = {a, b};
    return desc;
}

// One row of the table: a program, the inputs it finds and what it must answer. prepare gets a
// fresh scratch directory and returns arguments that are relative to it, as the program runs
// there.
struct StatusCase {
    const char* what;
    const char* program;
    // Writes the inputs into the scratch directory; returns the arguments.
    std::function<std::vector<std::string>(const ScratchDir&)> prepare;
    int status;
    std::optional<std::string> err;   // the whole of standard error; none: not compared
    // In bytes; with -1 no limit is set.
    long file_size_limit = -1;
};

TEST(RunStatus, EndsWith0OnlyWhenAllWasDoneAnd1WhenTheRunEndedShortOfIt) {
    // The system's reason for a directory that cannot be made in /proc, as
    // this user meets it.
    ASSERT_EQ(mkdir("/proc/tq-status", 0777), -1);
    // errno is read at once, before another call can change it, and the text is copied because
    // strerror may reuse its buffer.
    const std::string proc_reason = std::strerror(errno);
    const std::vector<StatusCase> cases = {
        // tqrestore
        {"a clean restore", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             write_dump(d / "d.dump", two_segments());
             return std::vector<std::string>{"-n", "d.dump", ">a", "out"};
         },
         0, ""},
        {"a target directory that cannot be made", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // The run goes on after the first failure: both segments get their pair of lines, and
             // the end is 1, not 4.
             write_dump(d / "d.dump", two_segments());
             // Nothing can be made in /proc, not even by root.
             return std::vector<std::string>{"-n", "d.dump", ">a", "/proc/tq-status/out"};
         },
         1, "/proc/tq-status: " + proc_reason +
             "\nUnable to create directory /proc/tq-status for file /proc/tq-status/out/one\n"
             "/proc/tq-status: " + proc_reason +
             "\nUnable to create directory /proc/tq-status for file /proc/tq-status/out/two\n"},
        {"a file-size limit", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // With a limit of 3000 bytes the 6 bytes of one fit and the 4000 of two do not, so
             // the message names out/two alone.
             write_dump(d / "d.dump", two_segments());
             return std::vector<std::string>{"-n", "d.dump", ">a", "out"};
         },
         1, "out/two: File too large\n", 3000},
        {"a dump cut inside a preamble", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // The first record is whole, and 40 words of the second one's preamble remain.
             write_file(d / "d.dump", first_bytes(dump_bytes(two_segments()), bytes_of_words(512 + 40)));
             return std::vector<std::string>{"-n", "d.dump", ">a", "out"};
         },
         1, "Premature end of file reading d.dump.\n"},
        {"a dump cut inside a record's length words", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // Nine words less than in the case above: the cut now falls inside the length words,
             // and the message is expected twice.
             write_file(d / "d.dump", first_bytes(dump_bytes(two_segments()), bytes_of_words(512 + 31)));
             return std::vector<std::string>{"-n", "d.dump", ">a", "out"};
         },
         1, "Premature end of file reading d.dump.\nPremature end of file reading d.dump.\n"},
        {"a dump cut inside contents", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // The second preamble is whole, at words 512 to 767, and 20 of the 1000 content words
             // remain. Contents go through a temporary file, so the failure is told as a failed
             // copy, and >a>two is already known by name.
             write_file(d / "d.dump", first_bytes(dump_bytes(two_segments()), bytes_of_words(512 + 256 + 20)));
             return std::vector<std::string>{"-n", "d.dump", ">a", "out"};
         },
         1, "Premature end of file reading d.dump.\nCannot copy temp file for segment contents of >a>two from d.dump.\n"},
        {"a dump cut inside contents that are passed over", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // The same cut as before, but the control file selects >a>one alone. The contents of
             // >a>two are then passed over by a seek instead of being copied, which changes the
             // message though not the status.
             write_file(d / "d.dump", first_bytes(dump_bytes(two_segments()), bytes_of_words(512 + 256 + 20)));
             write_file(d / "c.ctl", "file >a>one; new_path got;\n");
             return std::vector<std::string>{"-n", "-c", "c.ctl", "d.dump"};
         },
         1, "Error performing seek on file d.dump.\nError performing seek on file d.dump.\n"},
        {"a dump cut after the bit count of its last segment", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // The two characters are 18 bits and lie in the first of 300 words, so the cut after
             // 100 content words loses no text. The run still ends with 1, because the rest of the
             // contents cannot be passed over.
             EntrySpec seg = text_segment(">a", "short", "ab");
             seg.length_words = 300;   // the bit count ends in the first word
             write_file(d / "d.dump", first_bytes(dump_bytes({segment_record(seg)}), bytes_of_words(256 + 100)));
             return std::vector<std::string>{"-n", "d.dump", ">a", "out"};
         },
         1, "Error performing seek on file d.dump.\nError performing seek on file d.dump.\n"},
        {"bytes skipped before a record", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // Two dumps of one record each are joined with 32 zero words between them. The
             // message counts four nine-bit characters to a word: 32 * 4 = 128. Skipping alone
             // leaves the status at 0.
             std::vector<uint8_t> bytes = dump_bytes({two_segments()[0]});
             std::vector<uint8_t> second = dump_bytes({two_segments()[1]});
             bytes.insert(bytes.end(), bytes_of_words(32), 0);
             bytes.insert(bytes.end(), second.begin(), second.end());
             write_file(d / "d.dump", bytes);
             return std::vector<std::string>{"-n", "d.dump", ">a", "out"};
         },
         0, "Skipping 128 bytes looking for backup record header.\n"},
        {"missing tape blocks", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             TapeOptions options;
             options.block_data_words = 256;
             // No block is taken off the tape; the raised numbers alone make two of them look
             // lost, which gives the 2 in the message. Blocks of 256 words let the jump fall
             // between the records, since the first record fills 512 words.
             std::vector<TapeBlock> blocks = tape_blocks(dump_stream(two_segments()), options);
             // Numbers jump by two between the records: what the blocks held is lost.
             for (size_t i = 3; i < blocks.size(); ++i) blocks[i].rec_within_file += 2;
             write_file(d / "d.tape", tape_image(blocks).data());
             return std::vector<std::string>{"-n", "d.tape", ">a", "out"};
         },
         1, "2 tape blocks skipped due to read errors.\nTape blocks missing in d.tape after >a>one; what they held is lost.\n"},
        {"a statement that matched nothing", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // The pair for >b is reported as the subtree statement it stands for. Matching
             // nothing is told on standard error but does not raise the status.
             write_dump(d / "d.dump", two_segments());
             return std::vector<std::string>{"-n", "d.dump", ">a", "out", ">b", "other"};
         },
         0, "\nNo files found to match statement\n\tsubtree >b;\n"},
        {"a name that would leave the tree", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // The segment is stored, if under another name, so the status stays 0.
             write_dump(d / "d.dump", {segment_record(text_segment(">a", "..", "dots\n"))});
             return std::vector<std::string>{"-n", "d.dump", ">a", "out"};
         },
         0, "Multics name \"..\" in >a>.. cannot be used on the host; stored as \"_..\".\n"},
        {"a damaged archive to unpack", TQRESTORE_BIN,
         [](const ScratchDir& d) {
             // The damage is in the second component's header. The archive cannot be unpacked and
             // is stored whole in 8bit conversion instead; that is less than was asked, hence 1.
             std::vector<ArchiveComponent> comps = two_components();
             comps[1].end_marker = "damaged!";
             // The empty text does not matter: the contents are replaced by the archive on the
             // next line.
             EntrySpec seg = text_segment(">a", "x.archive", "");
             seg.contents = archive_9bit(comps);
             write_dump(d / "d.dump", {segment_record(seg)});
             write_file(d / "c.ctl", "subtree >a; new_path out; convert nonascii_archive unpack;\n");
             return std::vector<std::string>{"-n", "-c", "c.ctl", "d.dump"};
         },
         1, "Archive format error encountered unpacking >a>x.archive.\n"
            "Archive will be stored using 8bit conversion: >a>x.archive from d.dump.\n"},
        {"a usage error", TQRESTORE_BIN, [](const ScratchDir&) { return std::vector<std::string>{"-q", "d"}; }, 4,
         std::string(TQRESTORE_BIN) + ": illegal option -- q\n" + tqrestore_usage},
        {"a dump that cannot be opened", TQRESTORE_BIN,
         [](const ScratchDir&) { return std::vector<std::string>{"missing.dump", ">a", "out"}; }, 4,
         "missing.dump: No such file or directory\nCannot open Multics backup file missing.dump.\n"},
        // tqbundle
        {"tqbundle -x of a whole archive", TQBUNDLE_BIN,
         [](const ScratchDir& d) {
             write_file(d / "a.archive", archive_9bit(two_components()).data());
             return std::vector<std::string>{"-n", "-x", "a.archive"};
         },
         0, ""},
        {"tqbundle -x of an archive whose last header is damaged", TQBUNDLE_BIN,
         [](const ScratchDir& d) {
             // c1 and c2 are extracted and c3 is lost, so the run falls short of what was asked.
             write_file(d / "a.archive", archive_with_damaged_last_header());
             return std::vector<std::string>{"-n", "-x", "a.archive"};
         },
         1, "Archive format error encountered in a.archive.\n"},
        {"tqbundle -t of an archive whose last header is damaged", TQBUNDLE_BIN,
         [](const ScratchDir& d) {
             // The same archive as above gives the same message but status 0: a listing has
             // nothing to store, so the damage is told and no more.
             write_file(d / "a.archive", archive_with_damaged_last_header());
             return std::vector<std::string>{"-t", "a.archive"};
         },
         0, "Archive format error encountered in a.archive.\n"},
        {"tqbundle -x of an archive with bytes after its last component", TQBUNDLE_BIN,
         [](const ScratchDir& d) {
             // The added form feed and newline are the 2 bytes counted in the message; both
             // components before them are whole, so the status is 0.
             write_file(d / "a.archive", archive_9bit(two_components()).str() + "\f\n");
             return std::vector<std::string>{"-n", "-x", "a.archive"};
         },
         0, "2 bytes after the last component of a.archive were ignored.\n"},
        {"tqbundle -x of a component that is not there", TQBUNDLE_BIN,
         [](const ScratchDir& d) {
             // c2 is there and none is not. Standard error stays empty and the status 0: a missing
             // component is told on standard output, which this table does not compare.
             write_file(d / "a.archive", archive_9bit(two_components()).data());
             return std::vector<std::string>{"-n", "-x", "a.archive", "c2", "none"};
         },
         0, ""},
        {"tqbundle of an input that is not there", TQBUNDLE_BIN,
         [](const ScratchDir&) { return std::vector<std::string>{"-t", "missing.archive"}; }, 1,
         "missing.archive: No such file or directory\nCannot open Multics archive file missing.archive.\n"},
        // tqmail
        {"tqmail -x of a whole mailbox", TQMAIL_BIN,
         [](const ScratchDir& d) {
             write_file(d / "m.mbx", message_segment({mail_message("hello\n")}).data());
             return std::vector<std::string>{"-n", "-x", "m.mbx"};
         },
         0, ""},
        {"tqmail -x of a mailbox with a damaged chain", TQMAIL_BIN,
         [](const ScratchDir& d) {
             // The link from message 0 to the next is overwritten with eighteen one bits, so the
             // second message cannot be reached from the first and the extraction falls short.
             MsegImage image = build_message_segment({mail_message("one\n"), mail_message("two\n")});
             image.set_next_message(0, 0777777);
             write_file(d / "m.mbx", image.str());
             return std::vector<std::string>{"-n", "-x", "m.mbx"};
         },
         1, "Message segment format error encountered in mailbox.\n"},
        {"tqmail -t of a mailbox with a damaged chain", TQMAIL_BIN,
         [](const ScratchDir& d) {
             // As with a damaged archive, the listing reports the break and ends with 0 where the
             // extraction ends with 1.
             MsegImage image = build_message_segment({mail_message("one\n"), mail_message("two\n")});
             image.set_next_message(0, 0777777);
             write_file(d / "m.mbx", image.str());
             return std::vector<std::string>{"-t", "m.mbx"};
         },
         0, "Message segment format error encountered in mailbox.\n"},
        {"tqmail -x under a file-size limit", TQMAIL_BIN,
         [](const ScratchDir& d) {
             // 6000 characters against a limit of 4000 bytes: the message file cannot be
             // completed.
             write_file(d / "m.mbx", message_segment({mail_message(std::string(6000, 'm'))}).data());
             return std::vector<std::string>{"-n", "-x", "m.mbx"};
         },
         1, "0001.MSG: File too large\n", 4000},
        // tqmeeting
        {"tqmeeting -x of a whole meeting", TQMEETING_BIN,
         [](const ScratchDir& d) {
             write_meeting(d / "mtg", build_meeting(two_transactions()));
             return std::vector<std::string>{"-n", "-x", "mtg"};
         },
         0, ""},
        {"tqmeeting -x of a meeting without a Proceedings file", TQMEETING_BIN,
         [](const ScratchDir& d) {
             MeetingImage image = build_meeting(two_transactions());
             // The second transaction is still part of the meeting, but the file that holds its
             // text is gone.
             image.proceedings.erase(2);
             write_meeting(d / "mtg", image);
             return std::vector<std::string>{"-n", "-x", "mtg"};
         },
         1, "mtg/Proceedings.2: No such file or directory\n"},
        {"tqmeeting -t of a meeting without a Proceedings file", TQMEETING_BIN,
         [](const ScratchDir& d) {
             MeetingImage image = build_meeting(two_transactions());
             // The same loss in a listing: the reason is printed and the status stays 0.
             image.proceedings.erase(2);
             write_meeting(d / "mtg", image);
             return std::vector<std::string>{"-t", "mtg"};
         },
         0, "mtg/Proceedings.2: No such file or directory\n"},
        {"tqmeeting of a directory without a meeting", TQMEETING_BIN,
         [](const ScratchDir& d) {
             // The .keep file is there to have the directory made. An input without a meeting ends
             // with 1, where tqrestore ends with 4 for a dump it cannot open.
             write_file_in_tree(d / "empty/.keep", "");
             return std::vector<std::string>{"-n", "-x", "empty"};
         },
         1, "empty/Transactions: No such file or directory\nCannot open empty/Transactions.\n"},
        {"tqmeeting usage error", TQMEETING_BIN, [](const ScratchDir&) { return std::vector<std::string>{"mtg"}; },
         4, std::nullopt},
    };
    // A case runs in a directory of its own, so its inputs and outputs cannot reach the next one.
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::vector<std::string> args = c.prepare(dir);
        // The program's temporary directory must exist before the run; writing .keep makes it, and
        // .keep is all that the last check may find there.
        write_file_in_tree(dir / "tmp/.keep", "");
        RunOptions options = in_dir(dir.path(), {{"TMP", dir / "tmp"}, {"TZ", "UTC"}});
        options.file_size_limit = c.file_size_limit;
        RunResult r = run_program(c.program, args, options);
        // Standard error is added to the failure text because a wrong status alone does not tell
        // what the program met.
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.err) {
            EXPECT_EQ(r.err, *c.err);
        }
        // No temporary file may survive a run, whether it ended well, fell short or was refused.
        EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{".keep"});
    }
}

// The extraction that ends with 1 at a damaged header has stored every
// component before it.
TEST(RunStatus, AnExtractionThatEndsWith1KeepsWhatItExtracted) {
    ScratchDir dir;
    write_file(dir / "a.archive", archive_with_damaged_last_header());
    RunResult r = run_program(TQBUNDLE_BIN, {"-n", "-x", "a.archive"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Archive format error encountered in a.archive.\n");
    // The status table covers the message of this same run; what matters here is that the stored
    // files are complete.
    EXPECT_EQ(read_file(dir / "c1"), "first component\n");
    EXPECT_EQ(read_file(dir / "c2"), "second component\n");
}

// A failed system call on a host path: its path and the system's reason on a
// line of their own before the message that names the failure, once.
TEST(FailedCalls, ArePrecededByTheirPathAndTheSystemsReason) {
    {
        SCOPED_TRACE("a directory that cannot be made");
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(text_segment(">a", "one", "first\n"))});
        // The path expected on the first line is the directory that could not be made,
        // /proc/tq-status, not the whole target.
        RunResult r = restore({"-n", "d.dump", ">a", "/proc/tq-status/out"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "/proc/tq-status: No such file or directory\n"
                  "Unable to create directory /proc/tq-status for file /proc/tq-status/out/one\n");
    }
    {
        SCOPED_TRACE("a temporary directory that is not there");
        ScratchDir dir;
        write_dump(dir / "d.dump", {segment_record(text_segment(">a", "one", "first\n"))});
        // TMP names a directory that is never made. The path in the message still shows the XXXXXX
        // of the template, as no file was opened, and the status is 4 because the restore cannot
        // go on without its temporary file.
        RunResult r = restore({"-n", "d.dump", ">a", "out"}, in_dir(dir.path(), {{"TMP", dir / "none"}}));
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, dir / "none/tqXXXXXX: No such file or directory\nUnable to open temporary file.\n");
    }
    {
        SCOPED_TRACE("a file that cannot be created");
        ScratchDir dir;
        // The archive stays in the scratch directory and is named by its full path below, because
        // the program's working directory is /proc.
        write_file(dir / "a.archive", archive_9bit({text_component("c1", "first\n")}).data());
        // Extracting into /proc: nothing can be created there, not even by root.
        RunResult r = run_program(TQBUNDLE_BIN, {"-n", "-x", dir / "a.archive"}, in_dir("/proc"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "c1: No such file or directory\nCannot open file c1 for writing.\n");
    }
    {
        SCOPED_TRACE("a side file that cannot be opened");
        ScratchDir dir;
        EntrySpec seg = text_segment(">a", "one", "first\n");
        // An entry in the segment's acl gives the list file something to hold.
        seg.acl = {{"Person.Proj.*", 4, 0}};
        write_dump(dir / "d.dump", {segment_record(seg)});
        write_file(dir / "c.ctl", "subtree >a; new_path out; list acl global; access acl;\n");
        write_file_in_tree(dir / "tqrestore.acl/.keep", "");   // a directory where the file goes
        RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 1);
        // The system's line stands alone here, and the segment itself is stored all the same: a
        // lost side file raises the status to 1 without stopping the run.
        EXPECT_EQ(r.err, "tqrestore.acl: Is a directory\n");
        EXPECT_EQ(read_file(dir / "out/one"), "first\n");
    }
}

// Control characters of names from the input are printed in octal: one map
// entry of the usual lines, and messages that stay on their lines.
TEST(NamesFromTheInput, PrintTheirControlCharactersInOctal) {
    ScratchDir dir;
    // Printed raw, the newline would split a line and the escape character would begin a terminal
    // sequence; they are octal 012 and 033.
    const std::string hostile = "a\nb\033[2J";
    EntrySpec seg = text_segment(">udd>P\tQ", hostile, "text\n");
    write_dump(dir / "d.dump", {segment_record(seg)});
    RunResult r = restore({"d.dump", ">udd", "out"}, in_dir(dir.path(), {{"TZ", "UTC"}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string shown = "a\\012b\\033[2J";
    // The tab in the directory's name, octal 011, must be shown so in the heading and in the host
    // path, and the segment's name in its map line and in the host path.
    EXPECT_EQ(r.out, ">udd>P\\011Q\n" + entry_line(shown, 1, "ZERO", "ZERO") +
                         conversion_lines("ascii", "8bit", "out/P\\011Q/" + shown));
    // The host file keeps the name as it is.
    EXPECT_EQ(read_file(dir / ("out/P\tQ/" + hostile)), "text\n");
    // The one-line listing, its Multics path and its host path alike.
    ScratchDir listed;
    write_dump(listed / "d.dump", {segment_record(seg)});
    RunResult t = restore({"-T", "-v", "d.dump", ">udd", "out"}, in_dir(listed.path()));
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.err, "");
    // umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    std::string mode = "rw-rw-rw-";  // a new file's, under the file-creation mask
    // The permission bits are tested from the left, so bit i belongs to mode[i]. With a mask of
    // 022, i = 4 tests 020 and i = 7 tests 02, which turns rw-rw-rw- into rw-r--r--.
    for (int i = 0; i < 9; i++)
        if (mask & (0400u >> i)) mode[i] = '-';
    // The 5 is the size of the text with its newline. The entry's time, shown as ZERO in the map,
    // is the epoch here.
    EXPECT_EQ(t.out, "- " + mode + "        5 1970-01-01T00:00:00Z >udd>P\\011Q>" + shown + " => out/P\\011Q/" +
                         shown + "\n");

    // In a message: a name that cannot be used, shown on one line.
    ScratchDir second;
    // The carriage return, octal 015, is in the directory's name, while the name to be replaced is
    // "..": both treatments meet in one message.
    write_dump(second / "d.dump", {segment_record(text_segment(">a\r", "..", "dots\n"))});
    RunResult m = restore({"-n", "d.dump", ">a\r", "out"}, in_dir(second.path()));
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.err, "Multics name \"..\" in >a\\015>.. cannot be used on the host; stored as \"_..\".\n");
}

// The listings of the tools print names from their inputs the same way.
TEST(NamesFromTheInput, AreShownInOctalInTheToolsListings) {
    ScratchDir dir;
    write_file(dir / "a.archive", archive_9bit({text_component("x\n\177y", "text\n")}).data());
    RunResult r = run_program(TQBUNDLE_BIN, {"-t", "a.archive"}, in_dir(dir.path(), {{"TZ", "UTC"}}));
    EXPECT_EQ(r.status, 0);
    // The raw delete character must not reach the output, and the single newline counted below is
    // the line's own, so the newline in the name has not split the entry.
    EXPECT_EQ(r.out.find('\177'), std::string::npos) << r.out;
    ASSERT_NE(r.out.find(" x\\012\\177y "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

}  // namespace
