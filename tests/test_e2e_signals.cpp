// SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ end a run as the interrupt does:
// status 4, no temporary or hidden file left, a moved input named and kept
// whole, a line that says why (none for a closed pipe); a signal ignored at
// start stays ignored; a map pipe closed by its
// reader ends the run the same way, whether SIGPIPE is caught or ignored.
// Each run is held by a map far larger than a pipe holds, so the signal
// comes while it runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include <string>
#include <vector>

#include "archivebuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"

using namespace fixture;

namespace {

struct Signal {
    int number;
    const char* name;
};
const std::vector<Signal> SIGNALS = {
    {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}};

// A dump of many small segments, an archive of many components and a mailbox
// of many messages: their maps hold far more than a pipe.
std::string many_segments() {
    std::vector<BitWriter> records;
    for (int i = 0; i < 2000; ++i)
        records.push_back(segment_record(text_segment(">udd>P", "s" + std::to_string(i), "text\n")));
    return dump_stream(records).str();
}

std::string many_components() {
    std::vector<ArchiveComponent> comps;
    for (int i = 0; i < 3000; ++i) comps.push_back(text_component("c" + std::to_string(i), "text\n"));
    return archive_9bit(comps).str();
}

std::string many_messages() {
    std::vector<MsegMessage> messages;
    for (int i = 0; i < 1500; ++i) messages.push_back(mail_message("note " + std::to_string(i) + "\n"));
    MsegOptions options;
    options.block_size = 64;
    return message_segment(messages, options).str();
}

struct Program {
    const char* name;
    std::string binary;
    std::vector<std::string> args;
    std::string input_path;
    std::string input;
    std::string moved_notice;   // "Original ... is in " for a tool that moves its input
    std::string moved_to;
};

std::vector<Program> programs() {
    return {
        {"tqrestore", TQRESTORE_BIN, {"-v", "d.dump", ">udd>P", "out"}, "d.dump", many_segments(), "", ""},
        {"tqbundle", TQBUNDLE_BIN, {"-u", "big.archive"}, "big.archive", many_components(), "Original archive is in ",
         "big.archive#1"},
        {"tqmail", TQMAIL_BIN, {"-u", "big.mbx"}, "big.mbx", many_messages(), "Original mailbox is in ", "big.mbx#1"},
    };
}

RunOptions options_in(const ScratchDir& dir) {
    RunOptions options;
    options.cwd = dir / "run";
    options.env = {{"TZ", "UTC"}, {"TMP", dir / "tmp"}};
    return options;
}

// The last line of a run ended by the signal: an interrupt and the size
// limit say why, a closed pipe says nothing.
std::string last_line(const Program& p, int signal_number) {
    switch (signal_number) {
    case SIGPIPE: return "";
    case SIGXFSZ: return std::string(p.name) + ": File size limit exceeded.\n";
    default: return std::string(p.name) + ": Interrupted.\n";
    }
}

// What every ended run leaves: an empty TMP, the moved input named and whole
// under its new name, nothing hidden or temporary beside what was stored.
void expect_ended_as_interrupted(const ScratchDir& dir, const Program& p, const RunResult& r, int signal_number) {
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{});
    if (!p.moved_to.empty()) {
        EXPECT_EQ(r.err, p.moved_notice + p.moved_to + "\n" + last_line(p, signal_number));
        EXPECT_EQ(read_file(dir / ("run/" + p.moved_to)), p.input);
    } else {
        EXPECT_EQ(r.err, last_line(p, signal_number));
    }
    const std::string stored_dir = p.moved_to.empty() ? "out/" : p.input_path + "/";
    for (const std::string& path : list_tree(dir / "run")) {
        const bool expected = path == p.input_path || path == p.moved_to || path.rfind(stored_dir, 0) == 0 ||
                              stored_dir.rfind(path, 0) == 0;
        EXPECT_TRUE(expected) << path;
        EXPECT_EQ(path.find("/."), std::string::npos) << "hidden file left: " << path;
    }
}

void prepare(const ScratchDir& dir, const Program& p) {
    write_file_in_tree(dir / ("run/" + p.input_path), p.input);
    write_file_in_tree(dir / "tmp/.keep", "");
    std::remove((dir / "tmp/.keep").c_str());
}

TEST(FatalSignals, EachEndsTheRunAsTheInterruptDoes) {
    for (const Program& p : programs()) {
        for (const Signal& s : SIGNALS) {
            SCOPED_TRACE(std::string(p.name) + " " + s.name);
            ScratchDir dir;
            prepare(dir, p);
            RunOptions options = options_in(dir);
            options.interrupt_at_first_output = true;
            options.first_output_signal = s.number;
            const RunResult r = run_program(p.binary, p.args, options);
            expect_ended_as_interrupted(dir, p, r, s.number);
        }
    }
}

TEST(FatalSignals, ASignalIgnoredAtStartStaysIgnored) {
    const Program p = programs()[1];
    for (const Signal& s : SIGNALS) {
        SCOPED_TRACE(s.name);
        ScratchDir dir;
        prepare(dir, p);
        RunOptions options = options_in(dir);
        options.interrupt_at_first_output = true;
        options.first_output_signal = s.number;
        options.ignored_at_start = {{s.number, true}};
        const RunResult r = run_program(p.binary, p.args, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{});
        EXPECT_EQ(list_tree(dir / "run").size(), 3000u + 1u);   // the directory and every component
    }
}

// "| head -c N": the reader goes away after the first bytes of the map.
TEST(FatalSignals, AClosedMapPipeEndsTheRunCaughtOrIgnored) {
    for (const Program& p : programs()) {
        for (bool sigpipe_ignored : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (sigpipe_ignored ? ", SIGPIPE ignored" : ", SIGPIPE caught"));
            ScratchDir dir;
            prepare(dir, p);
            RunOptions options = options_in(dir);
            options.close_output_at_first_output = true;
            options.ignored_at_start = {{SIGPIPE, sigpipe_ignored}};
            const RunResult r = run_program(p.binary, p.args, options);
            expect_ended_as_interrupted(dir, p, r, SIGPIPE);
        }
    }
    // A listing alike.
    ScratchDir dir;
    write_file_in_tree(dir / "run/d.dump", many_segments());
    mkdir((dir / "tmp").c_str(), 0777);
    RunOptions options = options_in(dir);
    options.close_output_at_first_output = true;
    options.ignored_at_start = {{SIGPIPE, true}};
    const RunResult r = run_program(TQRESTORE_BIN, {"-t", "-x", "d.dump", ">udd>P", "out"}, options);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(list_tree(dir / "run"), std::vector<std::string>{"d.dump"});
}

// A file over the size limit raises SIGXFSZ when it is not ignored: the run
// ends at once, the file being written is not left.
TEST(FatalSignals, AFileOverTheSizeLimitEndsTheRun) {
    ScratchDir dir;
    const std::string big(300000, 'x');
    write_file_in_tree(dir / "run/d.dump",
                       dump_stream({segment_record(text_segment(">udd>P", "small", "text\n")),
                                    segment_record(text_segment(">udd>P", "big", big + "\n"))})
                           .str());
    mkdir((dir / "tmp").c_str(), 0777);
    RunOptions options = options_in(dir);
    options.file_size_limit = 200000;
    options.ignored_at_start = {{SIGXFSZ, false}};
    const RunResult r = run_program(TQRESTORE_BIN, {"d.dump", ">udd>P", "out"}, options);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(list_tree(dir / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(list_tree(dir / "run"), (std::vector<std::string>{"d.dump", "out/", "out/small"}));
    EXPECT_EQ(read_file(dir / "run/out/small"), "text\n");
}

}  // namespace
