// --help and --version of the four programs: the usage text, or the name and
// version and the compressed formats read, on the standard output, status 0; any other long option is an
// unknown option as before.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "programs.h"
#include "runprog.h"
#include "version.h"

namespace {

// The line after the version: each format this build reads, with its library's version.
const std::string kDecompressors = [] {
    std::string formats;
    for (const char* format : {
#ifdef TQ_HAVE_ZLIB
             "gzip \\(zlib [0-9.]+\\)",
#endif
#ifdef TQ_HAVE_LZMA
             "xz \\(liblzma [0-9.a-z]+\\)",
#endif
#ifdef TQ_HAVE_BZIP2
             "bzip2 \\(libbz2 [0-9.]+\\)",
#endif
#ifdef TQ_HAVE_ZSTD
             "zstd \\(libzstd [0-9.]+\\)",
#endif
             static_cast<const char*>(nullptr)}) {
        if (format != nullptr) formats += std::string(formats.empty() ? " " : ", ") + format;
    }
    return "Compressed input:" + (formats.empty() ? std::string(" none") : formats) + "\n";
}();

TEST(LongOptions, HelpAndVersionOfEveryProgram) {
    const auto programs = fixture::built_programs();
    ASSERT_EQ(programs.size(), fixture::N_PROGRAMS_BUILT);
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        // The usage text as a usage error writes it.
        const fixture::RunResult usage = fixture::run_program(p.binary, {});
        ASSERT_EQ(usage.status, 4);
        ASSERT_NE(usage.err.find("--help\t\t= print this text and exit\n"), std::string::npos);

        fixture::RunResult r = fixture::run_program(p.binary, {"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage.err);
        EXPECT_EQ(r.err, "");

        // After other options as well, and before anything the run would need.
        r = fixture::run_program(p.binary, {p.name == "tqmount" ? "-f" : "-n", "--version", "no such input"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(std::regex_match(r.out, std::regex(p.name + " " + TQ_VERSION + "\n" + kDecompressors)))
            << r.out;
        EXPECT_EQ(r.err, "");

        for (const std::string other : {"--helpme", "--verbose", "--"}) {
            r = fixture::run_program(p.binary, {other});
            EXPECT_EQ(r.status, 4) << other;
            EXPECT_EQ(r.out, "") << other;
        }
        r = fixture::run_program(p.binary, {"--verbose"});
        EXPECT_EQ(r.err, p.binary + ": illegal option -- -\n" + usage.err);
    }
}

}  // namespace
