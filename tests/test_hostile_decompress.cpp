// Compressed input that asks for much: a decoder takes at most the memory
// that -M allows (128M by default) and refuses a member that needs more,
// saying what it needs; the tools decompress an input into memory, at most
// one Multics segment of it. Peak memory is that of the program alone
// (ru_maxrss), against generous bounds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "archivebuilder.h"
#include "compress.h"
#include "e2e.h"

using namespace fixture;

namespace {

constexpr long MIB = 1024;  // in the KiB of peak_memory_kib
constexpr long HOSTILE_PEAK_KIB = 160 * MIB;
constexpr long TOOL_PEAK_KIB = 64 * MIB;
constexpr long PLAIN_PEAK_KIB = 16 * MIB;
constexpr uint64_t LARGEST_SEGMENT = 1175040;  // 255 pages of 1024 words, packed

struct Measured {
    RunResult run;
    std::vector<std::string> tree;       // the scratch directory after the run
    std::vector<std::string> temporary;  // left in TMP
};

// Runs program in a fresh directory holding the files given, with TMP a
// directory of its own and the program's peak memory measured.
Measured run_measured(const std::string& program, const std::vector<std::pair<std::string, std::string>>& files,
                      const std::vector<std::string>& args) {
    ScratchDir dir;
    ScratchDir tmp;
    for (const auto& [name, bytes] : files) write_file_in_tree(dir / name, bytes);
    RunOptions options = in_dir(dir.path(), {{"TMP", tmp.path()}});
    options.measure_peak_memory = true;
    Measured m;
    m.run = run_restore(program, args, options);
    m.tree = list_tree(dir.path());
    m.temporary = list_tree(tmp.path());
    return m;
}

const std::string CONTROL = "subtree >udd>Demo;\nnew_path out;\n";

TEST(DecoderMemory, APlainDumpTakesLittle) {
    const std::string dump = dump_stream(example_dump_records()).str();
    Measured m = run_measured(TQRESTORE_BIN, {{"dump", dump}, {"c.ctl", CONTROL}}, {"-c", "c.ctl", "dump"});
    EXPECT_EQ(m.run.status, 0) << m.run.err;
    expect_peak_memory_below(m.run.peak_memory_kib, PLAIN_PEAK_KIB);
}

// A gigabyte of zeros in every format, the zstd frame claiming the largest
// window allowed without -M: the loader reads it all within bounds, and
// each tool refuses it once it holds more than a segment, in less memory
// and without a temporary file. The runs go side by side.
TEST(DecoderMemory, AGigabyteOfZerosInEveryFormat) {
    constexpr uint64_t ZEROS = uint64_t{1} << 30;
    struct Case {
        std::string label;
        std::string program;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::string expected_err;
        int status;
        long bound;
        Measured result;
    };
    std::vector<Case> cases;
    for (Packing packing : all_packings) {
        const std::string format = packing_name(packing);
        const std::optional<std::string> zeros = compressed_zeros(ZEROS, packing, 27);
        if (!zeros) continue;
        cases.push_back({format + " dump", TQRESTORE_BIN, {{"dump", *zeros}, {"c.ctl", CONTROL}},
                         {"-n", "-c", "c.ctl", "dump"},
                         "tqrestore:  dump does not appear to be a Multics backup dump.\n", 1, HOSTILE_PEAK_KIB, {}});
        const std::string refused =
            "The " + format + " data in in." + format + " decompresses to more than 1175040 bytes, the most a "
            "Multics segment holds.\n";
        cases.push_back({format + " archive", TQBUNDLE_BIN, {{"in." + format, *zeros}}, {"-t", "in." + format},
                         refused + "Cannot open Multics archive file in." + format + ".\n", 1, TOOL_PEAK_KIB, {}});
        cases.push_back({format + " mailbox", TQMAIL_BIN, {{"in." + format, *zeros}}, {"-x", "in." + format},
                         refused + "Cannot open Multics mailbox file in." + format + ".\n", 1, TOOL_PEAK_KIB, {}});
    }
    std::vector<std::thread> runs;
    for (Case& c : cases) runs.emplace_back([&c] { c.result = run_measured(c.program, c.files, c.args); });
    for (std::thread& t : runs) t.join();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.result.run.status, c.status);
        expect_peak_memory_below(c.result.run.peak_memory_kib, c.bound);
        EXPECT_EQ(c.result.temporary, std::vector<std::string>{});
        EXPECT_EQ(c.result.run.err, c.expected_err);
    }
}

// A member that claims more than the limit is refused before its decoder
// takes the memory; -M lets it through, and it reads as the plain dump.
TEST(DecoderMemory, AClaimBeyondTheLimitIsRefusedAndMLetsItThrough) {
    const std::string dump = dump_stream(example_dump_records()).str();
    const RestoredInput plain = restore_input(CONTROL, dump, false, "dump");
    ASSERT_EQ(plain.run.status, 0);
    struct Case {
        const char* label;
        std::optional<std::string> packed;
        std::string format;
        std::string needed;  // as -M takes it
        std::string allowing;
    };
    const std::vector<Case> cases = {
        {"an xz dictionary of 1.5 GiB", xz_claiming_dictionary(dump, uint64_t{3} << 29), "xz", "1537M", "2G"},
        {"a zstd window of 256 MiB", zstd_claiming_window(dump, 28), "zstd", "256M", "256M"},
    };
    for (const Case& c : cases) {
        if (!c.packed) continue;
        SCOPED_TRACE(c.label);
        for (bool from_pipe : {false, true}) {
            const std::string name = from_pipe ? "-" : "dump";
            SCOPED_TRACE(name);
            ScratchDir dir;
            write_file(dir / "c.ctl", CONTROL);
            RunOptions options = in_dir(dir.path(), {{"TMP", dir.path()}});
            options.measure_peak_memory = true;
            if (from_pipe)
                options.stdin_data = *c.packed;
            else
                write_file(dir / "dump", *c.packed);
            RunResult r = run_restore(TQRESTORE_BIN, {"-c", "c.ctl", name}, options);
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.err, "The " + c.format + " data in " + name + " needs " + c.needed +
                                 " of memory to be decompressed, more than the 128M allowed (-M " + c.needed +
                                 " allows it).\nCannot open Multics backup file " + name + ".\n");
            expect_peak_memory_below(r.peak_memory_kib, HOSTILE_PEAK_KIB);
            EXPECT_FALSE(file_exists(dir / "out"));

            // Allowed, the decoder takes only what the data uses.
            r = run_restore(TQRESTORE_BIN, {"-M", c.allowing, "-c", "c.ctl", name}, options);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(tree_contents(dir / "out"), plain.tree);
            expect_peak_memory_below(r.peak_memory_kib, HOSTILE_PEAK_KIB);
        }
    }
}

// A later member refused ends the input there: what came before it is
// restored, and the run ends with 1.
TEST(DecoderMemory, ALaterMemberBeyondTheLimitEndsTheInput) {
    const std::vector<BitWriter> records = example_dump_records();
    const std::string first = dump_stream({records.begin(), records.begin() + 3}).str();
    const std::string rest = dump_stream({records.begin() + 3, records.end()}).str();
    const RestoredInput head = restore_input(CONTROL, first, false, "dump");
    struct Case {
        Packing packing;
        std::optional<std::string> second;
        std::string needed;
    };
    const std::vector<Case> cases = {
        {Packing::xz, xz_claiming_dictionary(rest, uint64_t{3} << 29), "1537M"},
        {Packing::zstd, zstd_claiming_window(rest, 28), "256M"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> packed_first = compressed(first, c.packing);
        if (!packed_first || !c.second) continue;
        const std::string format = packing_name(c.packing);
        SCOPED_TRACE(format);
        const RestoredInput r = restore_input(CONTROL, *packed_first + *c.second, true, "dump");
        EXPECT_EQ(r.run.status, 1);
        EXPECT_EQ(r.run.err, "The " + format + " data in - needs " + c.needed +
                                 " of memory to be decompressed, more than the 128M allowed (-M " + c.needed +
                                 " allows it).\n");
        EXPECT_EQ(r.tree, head.tree);
    }
}

// A refused input of a tool is one that cannot be opened: status 1.
TEST(DecoderMemory, AToolRefusesAClaimBeyondTheLimitUnlessMAllowsIt) {
    const std::string archive = archive_9bit({text_component("a.pl1", "first\n")}).str();
    const std::optional<std::string> packed = xz_claiming_dictionary(archive, uint64_t{3} << 29);
    if (!packed) GTEST_SKIP() << "this build has no xz";
    Measured m = run_measured(TQBUNDLE_BIN, {{"a.xz", *packed}}, {"-t", "a.xz"});
    EXPECT_EQ(m.run.status, 1);
    EXPECT_EQ(m.run.err, "The xz data in a.xz needs 1537M of memory to be decompressed, more than the 128M allowed "
                         "(-M 1537M allows it).\nCannot open Multics archive file a.xz.\n");
    EXPECT_EQ(m.run.out, "");
    expect_peak_memory_below(m.run.peak_memory_kib, TOOL_PEAK_KIB);
    m = run_measured(TQBUNDLE_BIN, {{"a.xz", *packed}}, {"-M", "1537M", "-t", "a.xz"});
    EXPECT_EQ(m.run.status, 0) << m.run.err;
    EXPECT_EQ(m.run.err, "");
    EXPECT_NE(m.run.out.find("a.pl1"), std::string::npos) << m.run.out;
    expect_peak_memory_below(m.run.peak_memory_kib, TOOL_PEAK_KIB);
}

// The largest segment decompressed is read (these zeros are no archive);
// one byte more is refused.
TEST(ToolInputs, DecompressedBeyondTheLargestSegmentAreRefused) {
    for (Packing packing : all_packings) {
        const std::optional<std::string> whole = compressed(std::string(LARGEST_SEGMENT, '\0'), packing);
        const std::optional<std::string> beyond = compressed(std::string(LARGEST_SEGMENT + 1, '\0'), packing);
        if (!whole || !beyond) continue;
        const std::string format = packing_name(packing);
        SCOPED_TRACE(format);
        Measured m = run_measured(TQBUNDLE_BIN, {{"a", *whole}}, {"-t", "a"});
        EXPECT_EQ(m.run.status, 1);
        EXPECT_EQ(m.run.err, "tqbundle:  a does not appear to be a Multics archive.\n");
        m = run_measured(TQBUNDLE_BIN, {{"a", *beyond}}, {"-t", "a"});
        EXPECT_EQ(m.run.status, 1);
        EXPECT_EQ(m.run.err, "The " + format +
                                 " data in a decompresses to more than 1175040 bytes, the most a Multics segment "
                                 "holds.\nCannot open Multics archive file a.\n");
        EXPECT_EQ(m.temporary, std::vector<std::string>{});
    }
}

TEST(MemoryOption, TakesASizeWithAUnit) {
    ScratchDir dir;
    write_file(dir / "c.ctl", CONTROL);
    write_file(dir / "dump", dump_stream(example_dump_records()).str());
    for (const char* good : {"1G", "512m", "64K", "200000000"}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(run_restore(TQRESTORE_BIN, {"-n", "-M", good, "-c", "c.ctl", "dump", ">udd>Demo>src", "src"},
                              in_dir(dir.path()))
                      .status,
                  0);
    }
    for (const char* bad : {"", "0", "12Q", "1.5G", "M", "99999999999999999999", "-1"}) {
        SCOPED_TRACE(bad);
        RunResult r = run_restore(TQRESTORE_BIN, {"-M", bad, "-c", "c.ctl", "dump"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "tqrestore:  -M takes a size such as 128M or 1G, not \"" + std::string(bad) + "\".\n" +
                             tqrestore_usage);
        r = run_restore(TQMAIL_BIN, {"-M", bad, "-t", "mbx"}, in_dir(dir.path()));
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err.rfind("tqmail:  -M takes a size such as 128M or 1G, not \"" + std::string(bad) + "\".\n"
                              "Usage: tqmail ", 0), 0u) << r.err;
    }
}

}  // namespace
