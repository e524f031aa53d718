// The single-letter option parser: letters, grouped letters, arguments in the
// same or the next word, the ends of the options, and its two messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "getopt.h"

namespace {

struct Parsed {
    std::string events;  // one token per result: letter, letter=arg, or ?x
    int optind = 0;
    std::string err;     // everything written to file descriptor 2
};

// Runs the parser to its end over args (args[0] is the program name),
// capturing what it writes to descriptor 2.
Parsed parse(const std::vector<std::string>& args, const char* optstring, int opterr = 1) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::FILE* capture = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(capture), 2);

    tq::optind = 1;
    tq::opterr = opterr;
    Parsed result;
    int c;
    while ((c = tq::getopt(static_cast<int>(storage.size()), argv.data(), optstring)) != -1) {
        if (!result.events.empty()) result.events += ' ';
        if (c == '?') {
            result.events += '?';
            result.events += static_cast<char>(tq::optopt);
        } else {
            result.events += static_cast<char>(c);
            if (tq::optarg != nullptr) result.events += std::string("=") + tq::optarg;
        }
    }
    result.optind = tq::optind;

    dup2(saved, 2);
    close(saved);
    std::rewind(capture);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, capture)) > 0) result.err.append(buf, n);
    std::fclose(capture);
    return result;
}

struct Case {
    std::vector<std::string> args;
    std::string events;
    int optind;
    std::string err;
};

TEST(Getopt, TableOfCommandLines) {
    const char* opts = "bc:g:lnvx";
    const Case cases[] = {
        {{"tqrestore"}, "", 1, ""},
        {{"tqrestore", "dump"}, "", 1, ""},
        {{"tqrestore", "-b", "dump"}, "b", 2, ""},
        {{"tqrestore", "-vx", "dump"}, "v x", 2, ""},
        {{"tqrestore", "-cctl", "dump"}, "c=ctl", 2, ""},
        {{"tqrestore", "-c", "ctl", "dump"}, "c=ctl", 3, ""},
        {{"tqrestore", "-vc", "ctl", "-g", "m", "dump"}, "v c=ctl g=m", 5, ""},
        {{"tqrestore", "-vcctl", "-l"}, "v c=ctl l", 3, ""},
        // the argument is the next word even when it looks like an option
        {{"tqrestore", "-c", "-v", "dump"}, "c=-v", 3, ""},
        // a lone "-" ends the options and stays (standard input)
        {{"tqrestore", "-v", "-", "x"}, "v", 2, ""},
        // "--" ends the options and is consumed
        {{"tqrestore", "-v", "--", "-x"}, "v", 3, ""},
        // the first non-option argument ends them
        {{"tqrestore", "dump", "-v"}, "", 1, ""},
        {{"tqrestore", "-q", "dump"}, "?q", 2, "tqrestore: illegal option -- q\n"},
        {{"tqrestore", "-vqx"}, "v ?q x", 2, "tqrestore: illegal option -- q\n"},
        {{"tqrestore", "-:"}, "?:", 2, "tqrestore: illegal option -- :\n"},
        {{"tqrestore", "-c"}, "?c", 2, "tqrestore: option requires an argument -- c\n"},
        {{"tqrestore", "-vg"}, "v ?g", 2, "tqrestore: option requires an argument -- g\n"},
        {{"./bin/tqrestore", "-z"}, "?z", 2, "./bin/tqrestore: illegal option -- z\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Parsed p = parse(c.args, opts);
        EXPECT_EQ(p.events, c.events);
        EXPECT_EQ(p.optind, c.optind);
        EXPECT_EQ(p.err, c.err);
    }
}

TEST(Getopt, OpterrZeroSilencesTheMessages) {
    Parsed p = parse({"prog", "-q", "-c"}, "c:", 0);
    EXPECT_EQ(p.events, "?q ?c");
    EXPECT_EQ(p.err, "");
}

// Restarting with optind = 1 in the middle of a grouped argument must start
// the new vector at its first letter, not at the old position.
TEST(Getopt, RestartInsideGroupedLettersStartsAfresh) {
    std::string a0 = "prog", a1 = "-vxb";
    char* first[] = {a0.data(), a1.data(), nullptr};
    tq::optind = 1;
    EXPECT_EQ(tq::getopt(2, first, "vxb"), 'v');
    EXPECT_EQ(tq::getopt(2, first, "vxb"), 'x');

    std::string b1 = "-b";
    char* second[] = {a0.data(), b1.data(), nullptr};
    tq::optind = 1;
    EXPECT_EQ(tq::getopt(2, second, "vxb"), 'b');
    EXPECT_EQ(tq::getopt(2, second, "vxb"), -1);
    EXPECT_EQ(tq::optind, 2);
}

}  // namespace
