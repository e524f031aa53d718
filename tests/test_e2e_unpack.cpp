// tqrestore end to end: archives, mailboxes and message segments unpacked
// into directories of components and messages, mailboxes repacked, and the
// whole-segment fallbacks for damaged ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "maplines.h"

using namespace fixture;

namespace {

// The constants fall 30 or 50 seconds into their minute (12:00:30, 12:00:30 and 00:53:50 UTC), so
// a time that loses a second on its way through the Multics clock still prints the same minute.
constexpr int64_t JUL_4_85 = 489326430;   // " 4 Jul 85 12:00"
constexpr int64_t JUL_5_85 = 489412830;   // " 5 Jul 85 12:00" (a second early after conversion)
constexpr int64_t NOV_5_85 = 500000030;   // " 5 Nov 85 00:53"

// Every dumped entry gets the same directory, ACL and times, so the tests can expect one mode, one
// ACL text and one pair of segment times for anything stored under the segment's own attributes.
// The used time differs from the modified time, so swapping the two would show.
EntrySpec segment(const std::string& ename, const BitWriter& contents) {
    EntrySpec desc;
    desc.dname = ">udd>Proj";
    desc.ename = ename;
    desc.contents = contents;
    desc.acl = {{"Person.Proj.*", 7, 0}, {"*.Proj.*", 4, 0}};   // rew, r: permission bits 740
    desc.dtu = NOV_5_85;
    desc.dtm = JUL_4_85;
    desc.dtbm = JUL_4_85;
    return desc;
}

// The used time comes first in the argument list, while the map lines expected below print the
// modified time first. The component is taken by value, so the one passed in keeps its own times.
ArchiveComponent dated(ArchiveComponent c, const std::string& used, const std::string& modified) {
    c.time_used = used;
    c.time_modified = modified;
    return c;
}

// The first component keeps the builder's default header times. The second gets two different
// ones, so the tests can tell which header field ends up as access time and which as modification
// time.
BitWriter text_archive() {
    return archive_9bit({text_component("a.pl1", "a: proc;\nend;\n"),
                         dated(text_component("b.txt", "bee\n"), "12/01/84  0000.0", "03/15/16  0930.5")});
}

// The code 0777 needs all nine bits, so this content cannot be held as 8-bit text. Four characters
// make 36 bits, exactly one Multics word.
const BitWriter BINARY = chars9({0777, 1, 2, 3});

BitWriter binary_archive() {
    return archive_9bit({component_of("prog", BINARY), text_component("notes", "read me\n")});
}

// The inner archive comes before the plain component, so after unpacking the inner one the loader
// has to go back to the outer directory for c.txt.
BitWriter nested_archive() {
    return archive_9bit({component_of("inner.archive", archive_9bit({text_component("x.txt", "ex\n")})),
                         text_component("c.txt", "sea\n")});
}

// 45 characters and 11 characters, 56 in all; the expected MS-Length values count them as 56 * 9
// bits.
const std::string TEXT2 = "The quick brown fox jumps over the lazy dog.\n"
                          "0123456789\n";

// Three messages; the first with its mail header split over two blocks.
std::vector<MsegMessage> three_messages() {
    // The message is 468 bits of mail header and 6 * 9 bits of text, 522 in all. A first block of
    // 300 bits therefore ends inside the header, and the reader has to join the blocks before it
    // can decode it.
    MsegMessage m1 = mail_message("Hello\n", "Person.Proj.a", JUL_4_85);
    m1.block_bits = {300};
    MsegMessage m2 = mail_message(TEXT2, "Other.Proj.m", JUL_5_85);
    // The other two messages are expected at ring level 4, so this one shows that the level is
    // read from each message and is not a constant.
    m2.ring = 5;
    MsegMessage m3 = mail_message("Bye\n", "Third.Proj.x", NOV_5_85);
    return {m1, m2, m3};
}

// The first message is intact and the second is chained to a block that belongs to the first. A
// reader can therefore deliver "kept" before it meets the format error, and "lost" must not appear
// as a message of its own.
BitWriter damaged_mailbox() {
    MsegImage image = build_message_segment({mail_message("kept\n"), mail_message("lost\n")});
    image.set_next_block(1, 0, image.blocks[0][0]);   // back into the first message
    return image.bits;
}

// The flag picks the contents and with them the fallback: a text archive is stored whole by 8-bit
// conversion, a binary one by 9-bit. Only the second component's header has a wrong end marker, so
// "kept" is unpacked before the error is met.
BitWriter damaged_archive(bool text) {
    ArchiveComponent bad = text ? text_component("lost", "lost\n") : component_of("lost", BINARY);
    bad.end_marker = "\017\017\017\017\012\012\012\013";
    return archive_9bit({text ? text_component("kept", "kept\n") : component_of("kept", BINARY), bad});
}

// The access part is fixed because segment() gives every entry the same ACL. Only the Multics path
// and the host path vary, and for a fallback copy the two end in different names.
std::string acl_line(const std::string& multics, const std::string& host) {
    return "'" + multics + "' '" + host + "' rew 'Person.Proj.*' r '*.Proj.*'\n";
}

// Text archives have no convert statement here, since they are unpacked without one, as the tests
// with only a subtree and a new_path show. Binary archives, mailboxes and message segments are
// each asked for by name.
const std::string CONTROL = "subtree >udd>Proj;\nnew_path out;\nconvert nonascii_archive unpack;\n"
                            "convert mbx unpack;\nconvert ms unpack;\nlist acl global;\naccess acl;\n";

// The "MS-" lines of a message, the last one padded so that the block is a
// multiple of 8 characters long.
std::string ms_lines(const std::string& separator, int ring, int64_t time, const std::string& time_string,
                     long length, const std::string& sender) {
    // The mask keeps the low 54 bits of the clock, which are exactly 18 octal digits, so the ID
    // has a fixed width and fits the buffer with its terminating null.
    char id[32];
    std::snprintf(id, sizeof id, "%018llo",
                  static_cast<unsigned long long>(multics_clock(time) & ((1ULL << 54) - 1)));
    // The separator is part of the padded block, so the same message needs a different number of
    // blanks when repacked. The second test message has 162 characters with its newline and takes
    // 6 blanks to reach 168; with the 3-character separator it has 165 and takes 3.
    std::string lines = separator + "MS-Ring-Level: " + std::to_string(ring) + "\nMS-Message-ID: " + id +
                        "\nMS-Time: " + time_string + "\nMS-Length: " + std::to_string(length) +
                        "\nMS-Sender: " + sender + "\nMS-Authorization: 0:000000\nMS-Access: 0:000000";
    while ((lines.size() + 1) % 8 != 0) lines += ' ';
    return lines + "\n";
}

// The first message's lines, written out: 168 characters, 5 blanks of padding.
const std::string LINES1 =
    "MS-Ring-Level: 4\n"
    "MS-Message-ID: 113626575454551600\n"
    "MS-Time:  4 Jul 85 12:00\n"
    "MS-Length: 522\n"
    "MS-Sender: Person.Proj.a\n"
    "MS-Authorization: 0:000000\n"
    "MS-Access: 0:000000     \n";

// list_tree() marks directories with a trailing slash, and they are left out because the tests
// make no claim about directory times or modes.
std::vector<std::pair<std::string, FileInfo>> infos_of_files(const std::string& dir) {
    std::vector<std::pair<std::string, FileInfo>> infos;
    for (const std::string& rel : list_tree(dir))
        if (rel.back() != '/') infos.emplace_back(rel, file_info(dir + "/" + rel));
    return infos;
}

}  // namespace

// One run covers good, nested, empty and damaged segments together, which also shows that a
// damaged segment does not stop the ones after it. The order of the records in the dump fixes the
// order of the messages, the map and the ACL file compared below.
TEST(E2eUnpack, ArchivesMailboxesAndMessageSegmentsBecomeDirectories) {
    ScratchDir dir;
    // This one is built with ms_message() and not mail_message(), so it has no 468-bit mail header
    // and its expected length is just 7 * 9 = 63 bits.
    EntrySpec ms = segment("q.ms", message_segment({ms_message("queued\n", "Daemon.SysDaemon.z", JUL_4_85)}));
    write_dump(dir / "d.dump",
               {segment_record(segment("text.archive", text_archive())),
                segment_record(segment("bin.archive", binary_archive())),
                segment_record(segment("outer.archive", nested_archive())),
                segment_record(segment("me.mbx", message_segment(three_messages(), MsegOptions{.reverse_blocks = true}))),
                segment_record(ms), segment_record(segment("empty.mbx", message_segment({}))),
                segment_record(segment("bad.mbx", damaged_mailbox())),
                segment_record(segment("bad.archive", damaged_archive(true))),
                segment_record(segment("badbin.archive", damaged_archive(false)))});
    write_file(dir / "c.ctl", CONTROL);
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    // The three damaged segments make the exit status 1, although everything readable was restored
    // and each damaged segment was also stored whole.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Message segment format error encountered in mailbox >udd>Proj>bad.mbx.\n"
              "Mailbox will be stored using 9bit conversion: >udd>Proj>bad.mbx from d.dump.\n"
              "Archive format error encountered unpacking >udd>Proj>bad.archive.\n"
              "Archive will be stored using 8bit conversion: >udd>Proj>bad.archive from d.dump.\n"
              "Archive format error encountered unpacking >udd>Proj>badbin.archive.\n"
              "Archive will be stored using 9bit conversion: >udd>Proj>badbin.archive from d.dump.\n");

    // Header times are local time: 12:00 in July is four hours behind UTC and so prints as 16:00.
    const std::string jul4_edt = " 4 Jul 85 16:00";   // "07/04/85  1200.0" in a header
    // The first message is checked against the literal lines, so the layout does not rest on
    // ms_lines() alone. The others take their lines from that function.
    const std::string m1 = LINES1 + "Hello\n";
    const std::string m2 = ms_lines("", 5, JUL_5_85, " 5 Jul 85 12:00", 468 + 56 * 9, "Other.Proj.m") + TEXT2;
    const std::string m3 = ms_lines("", 4, NOV_5_85, " 5 Nov 85 00:53", 468 + 4 * 9, "Third.Proj.x") + "Bye\n";
    const std::string q1 =
        ms_lines("", 4, JUL_4_85, " 4 Jul 85 12:00", 7 * 9, "Daemon.SysDaemon.z") + "queued\n";
    // This message was built without a time and is expected at 489326400, which is 12:00:00
    // exactly. The second lost in conversion is enough to make the printed time 11:59.
    const std::string kept1 =
        ms_lines("", 4, 489326400, " 4 Jul 85 11:59", 468 + 5 * 9, "Person.Proj.a") + "kept\n";
    // The list is compared in order, sorted by byte value, so "bad.archive#1" comes before
    // "bad.archive/". The directory already holds the segment's name, so the whole copy gets "#1",
    // and "badbin.archive" is first cut to 12 characters. The empty mailbox leaves no entry at
    // all.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"bad.archive#1", eight_bit_form(damaged_archive(true))},
        {"bad.archive/", ""},
        {"bad.archive/kept", "kept\n"},
        {"bad.mbx#1", damaged_mailbox().str()},
        {"bad.mbx/", ""},
        {"bad.mbx/0001.MSG", kept1},
        {"badbin.archi#1", damaged_archive(false).str()},
        {"badbin.archive/", ""},
        {"badbin.archive/kept", BINARY.str()},
        {"bin.archive/", ""},
        {"bin.archive/notes", "read me\n"},
        {"bin.archive/prog", BINARY.str()},
        {"me.mbx/", ""},
        {"me.mbx/0001.MSG", m1},
        {"me.mbx/0002.MSG", m2},
        {"me.mbx/0003.MSG", m3},
        {"outer.archive/", ""},
        {"outer.archive/c.txt", "sea\n"},
        {"outer.archive/inner.archive/", ""},
        {"outer.archive/inner.archive/x.txt", "ex\n"},
        {"q.ms/", ""},
        {"q.ms/0001.MSG", q1},
        {"text.archive/", ""},
        {"text.archive/a.pl1", "a: proc;\nend;\n"},
        {"text.archive/b.txt", "bee\n"},
    };
    // Times and permission bits before the contents are read.
    const auto infos = infos_of_files(dir / "out");
    EXPECT_EQ(tree_contents(dir / "out"), expected);

    // Each heading is the path of the container, printed when its first entry is listed. The inner
    // archive's heading therefore comes before the outer one, whose first listed component is
    // c.txt. A fallback copy adds conversion lines under the same heading but no new entry line.
    EXPECT_EQ(r.out,
              ">udd>Proj>text.archive\n" + entry_line("a.pl1", 1, jul4_edt, jul4_edt) +
                  conversion_lines("ascii", "8bit", "out/text.archive/a.pl1") +
                  entry_line("b.txt", 1, "15 Mar 16 14:30", " 1 Dec 84 05:00") +
                  conversion_lines("ascii", "8bit", "out/text.archive/b.txt") +
                  ">udd>Proj>bin.archive\n" + entry_line("prog", 1, jul4_edt, jul4_edt) +
                  conversion_lines("nonascii", "9bit", "out/bin.archive/prog") +
                  entry_line("notes", 1, jul4_edt, jul4_edt) +
                  conversion_lines("ascii", "8bit", "out/bin.archive/notes") +
                  ">udd>Proj>outer.archive>inner.archive\n" + entry_line("x.txt", 1, jul4_edt, jul4_edt) +
                  conversion_lines("ascii", "8bit", "out/outer.archive/inner.archive/x.txt") +
                  ">udd>Proj>outer.archive\n" + entry_line("c.txt", 1, jul4_edt, jul4_edt) +
                  conversion_lines("ascii", "8bit", "out/outer.archive/c.txt") +
                  ">udd>Proj>me.mbx\n" + entry_line("0001.MSG", 1, " 4 Jul 85 12:00", " 4 Jul 85 12:00") +
                  conversion_lines("ascii", "8bit", "out/me.mbx/0001.MSG") +
                  entry_line("0002.MSG", 1, " 5 Jul 85 12:00", " 5 Jul 85 12:00") +
                  conversion_lines("ascii", "8bit", "out/me.mbx/0002.MSG") +
                  entry_line("0003.MSG", 1, " 5 Nov 85 00:53", " 5 Nov 85 00:53") +
                  conversion_lines("ascii", "8bit", "out/me.mbx/0003.MSG") +
                  ">udd>Proj>q.ms\n" + entry_line("0001.MSG", 1, " 4 Jul 85 12:00", " 4 Jul 85 12:00") +
                  conversion_lines("ascii", "8bit", "out/q.ms/0001.MSG") +
                  ">udd>Proj>bad.mbx\n" + entry_line("0001.MSG", 1, " 4 Jul 85 11:59", " 4 Jul 85 11:59") +
                  conversion_lines("ascii", "8bit", "out/bad.mbx/0001.MSG") +
                  conversion_lines("mbx", "9bit", "out/bad.mbx#1") +
                  ">udd>Proj>bad.archive\n" + entry_line("kept", 1, jul4_edt, jul4_edt) +
                  conversion_lines("ascii", "8bit", "out/bad.archive/kept") +
                  conversion_lines("ascii_archive", "8bit", "out/bad.archive#1") +
                  ">udd>Proj>badbin.archive\n" + entry_line("kept", 1, jul4_edt, jul4_edt) +
                  conversion_lines("nonascii", "9bit", "out/badbin.archive/kept") +
                  conversion_lines("nonascii_archive", "9bit", "out/badbin.archi#1"));

    // Components and messages are listed under the container's path plus their own name. A
    // fallback copy is listed under the plain segment path, and only its host path carries the
    // "#1".
    EXPECT_EQ(read_file(dir / "tqrestore.acl"),
              acl_line(">udd>Proj>text.archive>a.pl1", "out/text.archive/a.pl1") +
                  acl_line(">udd>Proj>text.archive>b.txt", "out/text.archive/b.txt") +
                  acl_line(">udd>Proj>bin.archive>prog", "out/bin.archive/prog") +
                  acl_line(">udd>Proj>bin.archive>notes", "out/bin.archive/notes") +
                  acl_line(">udd>Proj>outer.archive>inner.archive>x.txt", "out/outer.archive/inner.archive/x.txt") +
                  acl_line(">udd>Proj>outer.archive>c.txt", "out/outer.archive/c.txt") +
                  acl_line(">udd>Proj>me.mbx>0001.MSG", "out/me.mbx/0001.MSG") +
                  acl_line(">udd>Proj>me.mbx>0002.MSG", "out/me.mbx/0002.MSG") +
                  acl_line(">udd>Proj>me.mbx>0003.MSG", "out/me.mbx/0003.MSG") +
                  acl_line(">udd>Proj>q.ms>0001.MSG", "out/q.ms/0001.MSG") +
                  acl_line(">udd>Proj>bad.mbx>0001.MSG", "out/bad.mbx/0001.MSG") +
                  acl_line(">udd>Proj>bad.mbx", "out/bad.mbx#1") +
                  acl_line(">udd>Proj>bad.archive>kept", "out/bad.archive/kept") +
                  acl_line(">udd>Proj>bad.archive", "out/bad.archive#1") +
                  acl_line(">udd>Proj>badbin.archive>kept", "out/badbin.archive/kept") +
                  acl_line(">udd>Proj>badbin.archive", "out/badbin.archi#1"));

    // Components carry their header times, messages their message times, the
    // whole-segment fallbacks the segment's; all get the segment's ACL.
    const int64_t header_time = 489340800, dec_1_84 = 470725200, mar_15_16 = 1458052230;
    // This time does not survive the trip through the Multics clock unchanged, so the expected
    // value takes the same trip. JUL_4_85 and NOV_5_85 come back exact and are used directly.
    const int64_t jul_5_msg = host_time_of_clock(multics_clock(JUL_5_85));
    const int64_t kept_msg = host_time_of_clock(multics_clock(489326400));
    // Each pair is access time, then modification time. Only text.archive/b.txt and the fallback
    // copies have two different values, so they are the entries that would catch a swap.
    const std::map<std::string, std::pair<int64_t, int64_t>> times = {
        {"bad.archive#1", {NOV_5_85, JUL_4_85}},     {"bad.archive/kept", {header_time, header_time}},
        {"bad.mbx#1", {NOV_5_85, JUL_4_85}},         {"bad.mbx/0001.MSG", {kept_msg, kept_msg}},
        {"badbin.archi#1", {NOV_5_85, JUL_4_85}},    {"badbin.archive/kept", {header_time, header_time}},
        {"bin.archive/notes", {header_time, header_time}}, {"bin.archive/prog", {header_time, header_time}},
        {"me.mbx/0001.MSG", {JUL_4_85, JUL_4_85}},   {"me.mbx/0002.MSG", {jul_5_msg, jul_5_msg}},
        {"me.mbx/0003.MSG", {NOV_5_85, NOV_5_85}},   {"outer.archive/c.txt", {header_time, header_time}},
        {"outer.archive/inner.archive/x.txt", {header_time, header_time}},
        {"q.ms/0001.MSG", {JUL_4_85, JUL_4_85}},     {"text.archive/a.pl1", {header_time, header_time}},
        {"text.archive/b.txt", {dec_1_84, mar_15_16}},
    };
    // The loop below only visits files that exist, so a missing one would go unnoticed without
    // this comparison of the counts.
    ASSERT_EQ(infos.size(), times.size());
    for (const auto& [path, info] : infos) {
        SCOPED_TRACE(path);
        // Stops at an unexpected path before at() could throw on it.
        ASSERT_EQ(times.count(path), 1u);
        // The person's rew gives the owner 7, the project's r gives the group 4, and others get
        // nothing.
        EXPECT_EQ(info.mode, 0740u);
        EXPECT_EQ(info.atime, times.at(path).first);
        EXPECT_EQ(info.mtime, times.at(path).second);
    }
}

// Mailboxes of each layout version of the message descriptor, unpacked by
// the loader: every message whole, with its own header lines.
TEST(E2eUnpack, MailboxesOfEveryDescriptorVersionUnpack) {
    ScratchDir dir;
    std::vector<BitWriter> records;
    const std::vector<MsegMessage> messages = three_messages();
    // All versions go into one dump with the same three messages, so any difference between the
    // resulting directories comes from the descriptor layout.
    for (unsigned version : {2u, 3u, 4u, 5u})
        records.push_back(segment_record(segment("v" + std::to_string(version) + ".mbx",
                                                 message_segment(messages, MsegOptions{.version = version}))));
    write_dump(dir / "d.dump", records);
    write_file(dir / "c.ctl", "subtree >udd>Proj;\nnew_path out;\nconvert mbx unpack;\n");
    RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string texts[] = {"Hello\n", TEXT2, "Bye\n"};
    // The directories are added in version order, which is also the sorted order that
    // tree_contents() is compared in.
    std::vector<std::pair<std::string, std::string>> expected;
    for (unsigned version : {2u, 3u, 4u, 5u}) {
        const std::string mbx = "v" + std::to_string(version) + ".mbx/";
        expected.emplace_back(mbx, "");
        // The fixed "000" prefix gives the four-digit message number only while there are fewer
        // than ten messages.
        for (int i = 0; i < 3; ++i)
            expected.emplace_back(mbx + "000" + std::to_string(i + 1) + ".MSG",
                                  expected_message_file(messages[i], texts[i], false));
    }
    EXPECT_EQ(tree_contents(dir / "out"), expected);
}

// Repacking gives one file per mailbox, with the segment's own name, times and ACL. An empty
// mailbox becomes an empty file here, whereas unpacking leaves nothing for it.
TEST(E2eUnpack, RepackedMailboxesAreOneTextFile) {
    ScratchDir dir;
    write_dump(dir / "d.dump", {segment_record(segment("me.mbx", message_segment(three_messages(), MsegOptions{.reverse_blocks = true}))),
                                segment_record(segment("empty.mbx", message_segment({}))),
                                segment_record(segment("bad.mbx", damaged_mailbox()))});
    write_file(dir / "c.ctl", "subtree >udd>Proj;\nnew_path out;\nconvert mbx repack;\nlist acl global;\naccess acl;\n");
    RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Message segment format error encountered in mailbox >udd>Proj>bad.mbx.\n"
              "Mailbox will be stored using 9bit conversion: >udd>Proj>bad.mbx from d.dump.\n");
    // Stands before every message but the first, and ms_lines() counts its three characters when
    // it pads the block.
    const std::string separator = "\f\n\n";
    const std::string repacked =
        LINES1 + "Hello\n" +
        ms_lines(separator, 5, JUL_5_85, " 5 Jul 85 12:00", 468 + 56 * 9, "Other.Proj.m") + TEXT2 +
        ms_lines(separator, 4, NOV_5_85, " 5 Nov 85 00:53", 468 + 4 * 9, "Third.Proj.x") + "Bye\n";
    // The repacked damaged mailbox holds the messages read before the damage,
    // and the whole mailbox is kept beside it.
    const std::string kept = ms_lines("", 4, 489326400, " 4 Jul 85 11:59", 468 + 5 * 9, "Person.Proj.a") + "kept\n";
    // The repacked file takes the name "bad.mbx" first, so the whole copy stored after the error
    // has to be "bad.mbx#1".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"bad.mbx", kept}, {"bad.mbx#1", damaged_mailbox().str()}, {"empty.mbx", ""}, {"me.mbx", repacked}};
    // Taken before tree_contents() opens the files, because reading them can change the access
    // times compared below.
    const auto infos = infos_of_files(dir / "out");
    EXPECT_EQ(tree_contents(dir / "out"), expected);
    for (const auto& [path, info] : infos) {
        SCOPED_TRACE(path);
        EXPECT_EQ(info.mode, 0740u);
        // A repacked file carries the segment's times and not those of its messages, which is why
        // every file here, the fallback included, has the same pair.
        EXPECT_EQ(info.atime, NOV_5_85);
        EXPECT_EQ(info.mtime, JUL_4_85);
    }

    // The repacked file is listed as the mailbox itself, forced to 8-bit text.
    const std::string conversion = B19 + "Conversion Type: 8bit\n" + B19 + "Loading Into:    ";
    // The record count is part of this text, so the empty mailbox, listed with 0 records, needs
    // its line spelt out separately.
    const std::string records1 = "  1 SEG    4 Jul 85 12:00    5 Nov 85 00:53\n";
    // The blanks fill the name column to 32 characters: 6 + 26, 9 + 23 and 7 + 25.
    EXPECT_EQ(r.out, ">udd>Proj\n me.mbx" + std::string(26, ' ') + records1 + conversion + "out/me.mbx\n" +
                         " empty.mbx" + std::string(23, ' ') + "  0 SEG    4 Jul 85 12:00    5 Nov 85 00:53\n" +
                         conversion + "out/empty.mbx\n" + " bad.mbx" + std::string(25, ' ') + records1 +
                         conversion + "out/bad.mbx\n" + conversion_lines("mbx", "9bit", "out/bad.mbx#1"));
    EXPECT_EQ(read_file(dir / "tqrestore.acl"),
              acl_line(">udd>Proj>me.mbx", "out/me.mbx") + acl_line(">udd>Proj>empty.mbx", "out/empty.mbx") +
                  acl_line(">udd>Proj>bad.mbx", "out/bad.mbx") + acl_line(">udd>Proj>bad.mbx", "out/bad.mbx#1"));
}

// With text conversion "9bit" a text archive is unpacked from its 9-bit form,
// and every component has its type decided by its own contents.
TEST(E2eUnpack, TextArchiveUnderNineBitTextConversionIsUnpackedFromItsNineBitForm) {
    ScratchDir dir;
    // The first two codes lie above 0177 but fit in eight bits. This component can therefore be
    // stored as two high bytes and a newline from the 8-bit form, yet counts as nonascii when
    // judged from the 9-bit form.
    const BitWriter high = chars9({0301, 0302, 012});
    write_dump(dir / "d.dump",
               {segment_record(segment("t.archive", archive_9bit({text_component("plain", std::string(40, 'p')),
                                                                   component_of("high", high)})))});
    for (const char* text_conversion : {"8bit", "9bit"}) {
        SCOPED_TRACE(text_conversion);
        // Each pass restores into a directory of its own. In a shared one the second pass would
        // find the names of the first already in use.
        ScratchDir out;
        write_file(dir / "c.ctl", "subtree >udd>Proj;\nnew_path " + out.path() + ";\nconvert ascii " +
                                      text_conversion + ";\n");
        RunResult r = restore({"-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const bool nine = std::string(text_conversion) == "9bit";
        // The tree is compared in sorted order, "high" before "plain", while the map below follows
        // the order in the archive.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"t.archive/", ""},
            {"t.archive/high", nine ? high.str() : "\301\302\n"},
            {"t.archive/plain", nine ? text9(std::string(40, 'p')).str() : std::string(40, 'p')}};
        EXPECT_EQ(tree_contents(out.path()), expected);
        const std::string jul4_edt = " 4 Jul 85 16:00";
        EXPECT_EQ(r.out, ">udd>Proj>t.archive\n" + entry_line("plain", 1, jul4_edt, jul4_edt) +
                             conversion_lines("ascii", text_conversion, out.path() + "/t.archive/plain") +
                             entry_line("high", 1, jul4_edt, jul4_edt) +
                             conversion_lines(nine ? "nonascii" : "ascii", nine ? "9bit" : "8bit",
                                              out.path() + "/t.archive/high"));
    }
}

// A text archive is unpacked from its 8-bit form: a component whose bit
// count keeps 0, 1, 5 or 8 bits of a last character holds only its whole
// characters, and the next component comes out exactly.
TEST(E2eUnpack, TextArchiveComponentsHoldWholeCharactersOfAnyBitCount) {
    // 63 bits are exactly seven characters; 64, 68 and 71 add 1, 5 and 8 bits of the eighth. All
    // four counts take two 36-bit words, so the next header starts at the same word each time.
    for (long bitcnt : {63L, 64L, 68L, 71L}) {
        SCOPED_TRACE(bitcnt);
        ScratchDir dir;
        ArchiveComponent odd = text_component("odd", "abcdefgh");
        // Overrides the count that belongs to the eight characters, 72 bits, so the "h" is cut off
        // entirely or in part and must not appear in the output.
        odd.bitcnt = bitcnt;
        write_dump(dir / "d.dump",
                   {segment_record(segment("t.archive", archive_9bit({odd, text_component("next", "after\n")})))});
        write_file(dir / "c.ctl", "subtree >udd>Proj;\nnew_path out;\n");
        RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"t.archive/", ""}, {"t.archive/next", "after\n"}, {"t.archive/odd", "abcdefg"}};
        EXPECT_EQ(tree_contents(dir / "out"), expected);
    }
}

// Component names come from outside: names that would climb out of the tree,
// also through the directory of a nested archive, are stored harmlessly.
TEST(E2eUnpack, HostileComponentNamesStayInsideTheTree) {
    ScratchDir dir;
    const BitWriter evil = archive_9bit({text_component("payload", "bad\n")});
    // The first component takes the host name "_..", so the nested archive's first level, which
    // maps to the same name, must become the directory "_..#1". Its name is split at each ">" into
    // three levels.
    write_dump(dir / "d.dump", {segment_record(segment(
                                   "t.archive", archive_9bit({text_component("..", "dotdot\n"), text_component(".", "dot\n"),
                                                              text_component("", "empty\n"), text_component("a/b", "slash\n"),
                                                              component_of("..>..>evil.archive", evil)})))});
    write_file(dir / "c.ctl", "subtree >udd>Proj;\nnew_path out;\n");
    RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    // The nested path gives the same message twice, once for each ".." level. The name "a/b" is
    // stored as "a-b" without any message.
    EXPECT_EQ(r.err,
              "Multics name \"..\" in >udd>Proj>t.archive>.. cannot be used on the host; stored as \"_..\".\n"
              "Multics name \".\" in >udd>Proj>t.archive>. cannot be used on the host; stored as \"_.\".\n"
              "Multics name \"\" in >udd>Proj>t.archive> cannot be used on the host; stored as \"_\".\n"
              "Multics name \"..\" in >udd>Proj>t.archive>..>..>evil.archive>payload cannot be used on the host; "
              "stored as \"_..\".\n"
              "Multics name \"..\" in >udd>Proj>t.archive>..>..>evil.archive>payload cannot be used on the host; "
              "stored as \"_..\".\n");
    // The whole scratch directory is compared, with the control file and the dump, so a file
    // written beside "out" and not below it would also make the test fail.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"c.ctl", "subtree >udd>Proj;\nnew_path out;\n"},
        {"d.dump", read_file(dir / "d.dump")},
        {"out/", ""},
        {"out/t.archive/", ""},
        {"out/t.archive/_", "empty\n"},
        {"out/t.archive/_.", "dot\n"},
        {"out/t.archive/_..", "dotdot\n"},
        {"out/t.archive/_..#1/", ""},
        {"out/t.archive/_..#1/_../", ""},
        {"out/t.archive/_..#1/_../evil.archive/", ""},
        {"out/t.archive/_..#1/_../evil.archive/payload", "bad\n"},
        {"out/t.archive/a-b", "slash\n"},
    };
    EXPECT_EQ(tree_contents(dir.path()), expected);
}

// "dataend page_boundary" keeps the archive's whole words, but its components
// are still stored at their own bit counts, none of them lost.
TEST(E2eUnpack, PageBoundaryEntryStillUnpacksEveryComponent) {
    // Neither component fills its last word.
    const BitWriter ODD = chars9({0777, 1, 2});
    ScratchDir dir;
    // Each component has three characters, 27 bits, and so ends 9 bits short of a word. Rounding a
    // component up to whole words would add a fourth character and show in the contents.
    write_dump(dir / "d.dump", {segment_record(segment("t.archive", archive_9bit({text_component("a", "on\n"),
                                                                                    component_of("b", ODD)})))});
    // The code 0777 in the second component makes this a nonascii archive, so it needs its own
    // convert statement to be unpacked.
    write_file(dir / "c.ctl", "subtree >udd>Proj;\nnew_path out;\ndataend page_boundary;\nconvert nonascii_archive unpack;\n");
    RunResult r = restore({"-n", "-c", "c.ctl", "d.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"t.archive/", ""}, {"t.archive/a", "on\n"}, {"t.archive/b", ODD.str()}};
    EXPECT_EQ(tree_contents(dir / "out"), expected);
}
