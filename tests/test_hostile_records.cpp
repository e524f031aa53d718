// The run's own records that cannot be written: the -g map, a local map, a
// side file (a file-size limit with SIGXFSZ ignored standing in for a full
// disk) and the standard output (/dev/full). Each failure is reported once,
// "PROGRAM: PATH: REASON", the run stores everything and ends with 1. With
// SIGXFSZ at its default the limit ends the run at once, saying so.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "meetingbuilder.h"

using namespace fixture;

namespace {

constexpr long LIMIT = 4096;   // bytes any one file of the run may hold
constexpr int N_SEGMENTS = 200;

std::string text_of_segment(int i) { return "segment " + std::to_string(i) + "\n"; }

// Small segments with an ACL and additional names, and a directory of many
// links: each record of them grows far past the limit, no stored file does.
std::vector<BitWriter> many_small_entries() {
    std::vector<BitWriter> records;
    for (int i = 0; i < N_SEGMENTS; ++i) {
        EntrySpec seg = text_segment(">udd>P", "s" + std::to_string(i), text_of_segment(i));
        seg.acl = {{"Person.Proj.*", 5, 0}};
        seg.addnames = {"alias" + std::to_string(i)};
        records.push_back(segment_record(seg));
    }
    DirlistSpec links;
    links.dname = ">udd>P";
    for (int i = 0; i < N_SEGMENTS; ++i) links.links.push_back({"l" + std::to_string(i), {}, 0, 0, ">udd>Other>x"});
    records.push_back(dirlist_record(links));
    return records;
}

// Every segment stored whole below out/, whatever else lies there.
void expect_all_segments_stored(const std::string& out) {
    std::vector<std::string> stored;
    for (const std::string& p : list_tree(out))
        if (p.rfind("tqrestore.", 0) != 0) stored.push_back(p);
    EXPECT_EQ(stored.size(), static_cast<size_t>(N_SEGMENTS));
    for (int i = 0; i < N_SEGMENTS; ++i)
        EXPECT_EQ(read_file(out + "/s" + std::to_string(i)), text_of_segment(i)) << i;
}

TEST(HostileRecords, AMapOrSideFileThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string control;   // after the subtree statement
        std::string err;
    };
    const std::vector<Case> cases = {
        {"-g map", {"-g", "m.map"}, "", "tqrestore: m.map: File too large\n"},
        {"local map", {"-l"}, "", "tqrestore: out/tqrestore.map: File too large\n"},
        {"global ACL file", {"-n"}, "list acl global;\n", "tqrestore: tqrestore.acl: File too large\n"},
        {"local addname file", {"-n"}, "list addname local;\n",
         "tqrestore: out/tqrestore.addname: File too large\n"},
        {"global links file", {"-n"}, "list link global;\n", "tqrestore: tqrestore.links: File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_dump(dir / "d.dump", many_small_entries());
        write_file(dir / "c.ctl", "subtree >udd>P; new_path out;\n" + c.control);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-c", "c.ctl", "d.dump"});
        RunOptions options = in_scratch(dir);
        options.file_size_limit = LIMIT;
        const RunResult r = run_program(TQRESTORE_BIN, args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        expect_all_segments_stored(dir / "out");
    }
}

// The inputs of the four programs, each listing more than a pipe holds.
struct Program {
    const char* name;
    std::string binary;
    std::vector<std::string> args;
    std::function<void(const ScratchDir&)> prepare;
    std::vector<std::string> stored;   // some of the files the run stores, below the scratch directory
};

std::vector<Program> programs() {
    std::vector<ArchiveComponent> components;
    for (int i = 0; i < 300; ++i) components.push_back(text_component("c" + std::to_string(i), "text\n"));
    std::vector<MsegMessage> messages;
    for (int i = 0; i < 300; ++i) messages.push_back(mail_message("note\n"));
    MeetingSpec meeting;
    for (int i = 1; i <= 100; ++i) {
        MeetingTxn txn;
        txn.idx = i;
        txn.subject = "subject " + std::to_string(i);
        txn.text = "text\n";
        meeting.txns.push_back(txn);
    }
    return {
        {"tqrestore", TQRESTORE_BIN, {"-c", "c.ctl", "d.dump"},
         [](const ScratchDir& d) {
             write_dump(d / "d.dump", many_small_entries());
             write_file(d / "c.ctl", "subtree >udd>P; new_path out;\n");
         },
         {"out/s0", "out/s199"}},
        {"tqbundle", TQBUNDLE_BIN, {"-x", "a.archive"},
         [components](const ScratchDir& d) { write_file(d / "a.archive", archive_9bit(components).str()); },
         {"c0", "c299"}},
        {"tqmail", TQMAIL_BIN, {"-x", "m.mbx"},
         [messages](const ScratchDir& d) { write_file(d / "m.mbx", message_segment(messages).str()); },
         {"0001.MSG", "0300.MSG"}},
        {"tqmeeting", TQMEETING_BIN, {"-x", "forum"},
         [meeting](const ScratchDir& d) { write_meeting(d / "forum", build_meeting(meeting)); },
         {"0001.TXN", "0100.TXN"}},
    };
}

TEST(HostileRecords, AStandardOutputThatCannotBeWrittenIsReportedAndEverythingIsStored) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        ScratchDir dir;
        p.prepare(dir);
        RunOptions options = in_scratch(dir);
        options.stdout_file = "/dev/full";
        const RunResult r = run_program(p.binary, p.args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(p.name) + ": standard output: No space left on device\n");
        for (const std::string& path : p.stored) EXPECT_TRUE(file_exists(dir / path)) << path;
    }
}

// A file over the limit with SIGXFSZ at its default: the run ends at once
// with status 4 and says why.
TEST(HostileRecords, TheFileSizeLimitEndsTheRunWithAMessage) {
    const std::string big = text_of(5000, 1);
    MeetingSpec meeting;
    MeetingTxn txn;
    txn.idx = 1;
    txn.subject = "big";
    txn.text = big;
    meeting.txns = {txn};
    struct Case {
        const char* name;
        std::string binary;
        std::vector<std::string> args;
        std::function<void(const ScratchDir&)> prepare;
    };
    const std::vector<Case> cases = {
        {"tqrestore", TQRESTORE_BIN, {"d.dump", ">udd>P", "out"},
         [&](const ScratchDir& d) { write_dump(d / "d.dump", {segment_record(text_segment(">udd>P", "big", big))}); }},
        {"tqbundle", TQBUNDLE_BIN, {"-x", "a.archive"},
         [&](const ScratchDir& d) { write_file(d / "a.archive", archive_9bit({text_component("big", big)}).str()); }},
        {"tqmail", TQMAIL_BIN, {"-x", "m.mbx"},
         [&](const ScratchDir& d) { write_file(d / "m.mbx", message_segment({mail_message(big)}).str()); }},
        {"tqmeeting", TQMEETING_BIN, {"-x", "forum"},
         [&](const ScratchDir& d) { write_meeting(d / "forum", build_meeting(meeting)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.prepare(dir);
        RunOptions options = in_scratch(dir);
        options.file_size_limit = 2000;
        options.ignored_at_start = {{SIGXFSZ, false}};
        const RunResult r = run_program(c.binary, c.args, options);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, std::string(c.name) + ": File size limit exceeded.\n");
    }
}

}  // namespace
