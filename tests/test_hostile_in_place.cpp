// The companion tools' in-place work (tqbundle -u, tqmail -u and -r,
// tqmeeting -u and -r) while someone who can write the input's directory
// changes it at the worst moment: a link planted where the input was, the
// input's directory or the meeting swapped for a link to a directory outside,
// the moved input replaced. The moment is made exact by a preloaded shim
// that changes the file system right after a chosen call of the program.
// Nothing outside the input's directory is ever created, changed or removed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archivebuilder.h"
#include "mailboxbuilder.h"
#include "meetingbuilder.h"
#include "runprog.h"

#if defined(TQ_PLANT_SHIM) && defined(TQBUNDLE_BIN) && defined(TQMAIL_BIN) && defined(TQMEETING_BIN)

using namespace fixture;

namespace {

// What the shim does: after the nth successful call of one of calls, move
// (when not empty) is renamed to move + ".real" and link becomes a symbolic
// link to target.
struct Change {
    std::string calls;
    std::string move;
    std::string link;
    std::string target;
    int nth = 1;
};

RunResult run_changed(const std::string& program, const ScratchDir& dir, const std::vector<std::string>& args,
                      const Change& change) {
    RunOptions options = in_scratch(dir);
    options.env["LD_PRELOAD"] = TQ_PLANT_SHIM;
    options.env["TQ_SHIM_CALLS"] = change.calls;
    options.env["TQ_SHIM_NTH"] = std::to_string(change.nth);
    options.env["TQ_SHIM_LINK"] = change.link;
    options.env["TQ_SHIM_TARGET"] = change.target;
    if (!change.move.empty()) options.env["TQ_SHIM_MOVE"] = change.move;
    // A sanitized build would refuse a library preloaded before its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    return run_program(program, args, options);
}

// The directory outside, with decoys of the names the tools use.
struct Outside {
    explicit Outside(const std::vector<std::string>& names) {
        for (const std::string& name : names) write_file(dir / name, "decoy " + name + "\n");
        before = contents();
    }
    std::vector<std::pair<std::string, std::string>> contents() const {
        std::vector<std::pair<std::string, std::string>> all;
        for (const std::string& path : list_tree(dir.path()))
            all.emplace_back(path, path.back() == '/' ? "" : read_file(dir / path));
        return all;
    }
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> before;
};

std::vector<ArchiveComponent> two_components() {
    return {text_component("c1", "first component\n"), text_component("c2", "second component\n")};
}

std::string mailbox_bytes() {
    return message_segment({mail_message("Hello there.\n"), mail_message("Second note.\n", "Other.Proj.a")}).str();
}

}  // namespace

// A link put where the input was, in the moment it is moved aside: the
// directory cannot be made there; nothing is written through the link, and
// the input stays under the name it was moved to.
TEST(InPlace, LinkPlantedWhereTheInputWasIsNeverFollowed) {
    struct Case {
        const char* program;
        const char* input;
        std::string bytes;
        const char* noun;
    } cases[] = {
        {TQBUNDLE_BIN, "a.archive", archive_9bit(two_components()).str(), "archive"},
        {TQMAIL_BIN, "me.mbx", mailbox_bytes(), "mailbox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ScratchDir dir;
        Outside outside({c.input});
        write_file(dir / c.input, c.bytes);
        RunResult r = run_changed(c.program, dir, {"-n", "-u", c.input},
                                  {"rename,renameat2", "", dir / c.input, outside.dir.path()});
        const std::string moved = std::string(c.input) + "#1";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.input) + ": File exists\nCannot create directory " + c.input +
                             ".\nOriginal " + c.noun + " is in " + moved + "\n");
        EXPECT_EQ(read_file(dir / moved), c.bytes);
        EXPECT_EQ(outside.contents(), outside.before);
    }
}

// The same for a repacked mailbox: it is stored beside the link, under the
// next free name, and the moved mailbox is removed.
TEST(InPlace, LinkPlantedWhereTheRepackedMailboxGoesIsNeverFollowed) {
    ScratchDir dir;
    Outside outside({"me.mbx"});
    write_file(dir / "me.mbx", mailbox_bytes());
    RunResult r = run_changed(TQMAIL_BIN, dir, {"-n", "-r", "me.mbx"},
                              {"rename,renameat2", "", dir / "me.mbx", outside.dir / "me.mbx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(dir / "me.mbx#1"));
    EXPECT_EQ(read_file(dir / "me.mbx#2"), expected_message_file(mail_message("Hello there.\n"), "Hello there.\n", false) +
                                               expected_message_file(mail_message("Second note.\n", "Other.Proj.a"),
                                                                     "Second note.\n", true));
    EXPECT_EQ(outside.contents(), outside.before);
}

// The directory that holds the input swapped for a link to a directory
// outside, in the moment the input is moved aside: every entry goes into
// the real directory, and the moved input is removed from there, never a
// file of its name outside.
TEST(InPlace, SwappedInputDirectoryIsNeverFollowed) {
    struct Case {
        const char* program;
        const char* mode;
        const char* input;
        std::string bytes;
        std::vector<std::string> tree;   // of the real directory afterwards
    } cases[] = {
        {TQBUNDLE_BIN, "-u", "a.archive", archive_9bit(two_components()).str(),
         {"a.archive/", "a.archive/c1", "a.archive/c2"}},
        {TQMAIL_BIN, "-u", "me.mbx", mailbox_bytes(), {"me.mbx/", "me.mbx/0001.MSG", "me.mbx/0002.MSG"}},
        {TQMAIL_BIN, "-r", "me.mbx", mailbox_bytes(), {"me.mbx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.mode);
        ScratchDir dir;
        const std::string moved = std::string(c.input) + "#1";
        Outside outside({moved, "c1", "0001.MSG"});
        ASSERT_EQ(mkdir((dir / "in").c_str(), 0777), 0);
        write_file(dir / ("in/" + std::string(c.input)), c.bytes);
        RunResult r = run_changed(c.program, dir, {"-n", c.mode, "in/" + std::string(c.input)},
                                  {"rename,renameat2", dir / "in", dir / "in", outside.dir.path()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_tree(dir / "in.real"), c.tree);
        EXPECT_EQ(outside.contents(), outside.before);
    }
}

// The meeting directory swapped for a link to a decoy meeting outside once
// the first transaction is stored: the rest are stored and the meeting's own
// files removed in the real directory; the decoys stay.
TEST(InPlace, SwappedMeetingDirectoryIsNeverFollowed) {
    MeetingSpec desc;
    for (unsigned i = 1; i <= 3; ++i) {
        MeetingTxn t;
        t.idx = i;
        t.subject = "Subject " + std::to_string(i);
        t.text = "Text " + std::to_string(i) + ".\n";
        desc.txns.push_back(t);
    }
    const MeetingImage image = build_meeting(desc);
    struct Case {
        const char* mode;
        std::vector<std::string> tree;
    } cases[] = {
        {"-u", {"0001.TXN", "0002.TXN", "0003.TXN"}},
        {"-r", {"Proceedings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScratchDir dir;
        Outside outside({"Attendees", "Transactions", "Proceedings.1", "Proceedings.2", "0002.TXN"});
        write_meeting(dir / "mtg", image);
        // The repacked meeting is stored once, at the end: there the swap
        // comes between its store and the removal of the meeting's files.
        RunResult r = run_changed(TQMEETING_BIN, dir, {"-n", c.mode, "mtg"},
                                  {"linkat,renameat2", dir / "mtg", dir / "mtg", outside.dir.path()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_tree(dir / "mtg.real"), c.tree);
        EXPECT_EQ(outside.contents(), outside.before);
    }
}

// A meeting named through a link is not replaced (its listing is as ever).
TEST(InPlace, MeetingNamedThroughALinkIsNotReplaced) {
    MeetingSpec desc;
    MeetingTxn t;
    t.subject = "Only";
    t.text = "Only text.\n";
    desc.txns.push_back(t);
    ScratchDir dir;
    write_meeting(dir / "real", build_meeting(desc));
    ASSERT_EQ(symlink("real", (dir / "mtg").c_str()), 0);
    const std::vector<std::string> before = list_tree(dir / "real");
    for (const char* mode : {"-u", "-r"}) {
        RunResult r = run_program(TQMEETING_BIN, {"-n", mode, "mtg"}, in_scratch(dir));
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.err, "mtg: Not a directory\nCannot open mtg/Transactions.\n") << mode;
        EXPECT_EQ(list_tree(dir / "real"), before) << mode;
    }
    RunResult listed = run_program(TQMEETING_BIN, {"-t", "mtg"}, in_scratch(dir));
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_NE(listed.out, "");
}

// The moved input replaced by something else before the end (here a link to
// a file outside, once the first component is stored): it is not removed.
TEST(InPlace, ReplacedMovedInputIsNotRemoved) {
    ScratchDir dir;
    Outside outside({"decoy"});
    const std::string bytes = archive_9bit(two_components()).str();
    write_file(dir / "a.archive", bytes);
    RunResult r = run_changed(TQBUNDLE_BIN, dir, {"-n", "-u", "a.archive"},
                              {"linkat,renameat2", dir / "a.archive#1", dir / "a.archive#1", outside.dir / "decoy", 2});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.archive#1 is no longer the input moved there; it is left as it is.\n");
    EXPECT_EQ(read_file(dir / "a.archive#1.real"), bytes);
    EXPECT_EQ(read_file(dir / "a.archive#1"), "decoy decoy\n");   // the link, followed
    EXPECT_EQ(read_file(dir / "a.archive/c2"), "second component\n");
    EXPECT_EQ(outside.contents(), outside.before);
}

#endif
