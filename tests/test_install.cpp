// Installing this build tree: the programs and manual pages land where they
// belong and nothing else does, and the installed tqrestore restores the
// example dump.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"

#ifndef TQ_BUILD_DIR
#error "TQ_BUILD_DIR must name the build tree"
#endif

namespace {

const std::string kSource = TQ_SOURCE_DIR;
const std::string kBinDir = TQ_INSTALL_BINDIR;
const std::string kManDir = TQ_INSTALL_MANDIR;

struct Program {
    std::string name;
    std::string built;  // the program in the build tree
};

std::vector<Program> built_programs() {
    return {
#ifdef TQRESTORE_BIN
        {"tqrestore", TQRESTORE_BIN},
#endif
#ifdef TQBUNDLE_BIN
        {"tqbundle", TQBUNDLE_BIN},
#endif
#ifdef TQMAIL_BIN
        {"tqmail", TQMAIL_BIN},
#endif
#ifdef TQMEETING_BIN
        {"tqmeeting", TQMEETING_BIN},
#endif
    };
}

// Installs the build tree into prefix. The tests of one build tree run in
// parallel, and every install writes the tree's install manifest, so installs
// take turns.
fixture::RunResult install_into(const std::string& prefix) {
    std::string lock_path = std::string(TQ_BUILD_DIR) + "/.test_install.lock";
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    auto r = fixture::run_program(TQ_CMAKE_COMMAND,
                                  {"--install", TQ_BUILD_DIR, "--prefix", prefix});
    if (lock >= 0) close(lock);
    return r;
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

TEST(Install, PutsProgramsAndPagesInPlaceAndNothingElse) {
    const auto programs = built_programs();
    ASSERT_FALSE(programs.empty());
    fixture::ScratchDir prefix;
    auto r = install_into(prefix.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Directories are listed with a final "/"; every level of the two
    // destinations appears once.
    std::vector<std::string> expected;
    auto add_dirs = [&](const std::string& dir) {
        std::string so_far;
        std::stringstream parts(dir);
        for (std::string part; std::getline(parts, part, '/');) {
            so_far += part + "/";
            if (std::find(expected.begin(), expected.end(), so_far) == expected.end())
                expected.push_back(so_far);
        }
    };
    add_dirs(kBinDir);
    add_dirs(kManDir + "/man1");
    add_dirs(kManDir + "/man5");
    for (const auto& p : programs) {
        expected.push_back(kBinDir + "/" + p.name);
        expected.push_back(kManDir + "/man1/" + p.name + ".1");
    }
    expected.push_back(kManDir + "/man5/tqrestore.ctl.5");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fixture::list_tree(prefix.path()), expected);

    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        std::string installed = prefix / (kBinDir + "/" + p.name);
        EXPECT_TRUE(is_executable_file(installed));
        EXPECT_TRUE(fixture::read_file(installed) == fixture::read_file(p.built))
            << "installed program differs from the one built";
        std::string page = prefix / (kManDir + "/man1/" + p.name + ".1");
        EXPECT_EQ(fixture::read_file(page), fixture::read_file(kSource + "/man/" + p.name + ".1"));
    }
    EXPECT_EQ(fixture::read_file(prefix / (kManDir + "/man5/tqrestore.ctl.5")),
              fixture::read_file(kSource + "/man/tqrestore.ctl.5"));
}

TEST(Install, InstalledTqrestoreRestoresTheExample) {
    const std::string dump = kSource + "/examples/example.dump";
    const std::string ctl = kSource + "/examples/example.ctl";
    if (!fixture::file_exists(dump) || !fixture::file_exists(ctl))
        GTEST_SKIP() << "examples/example.dump or examples/example.ctl is not there yet";
    fixture::ScratchDir prefix;
    auto inst = install_into(prefix.path());
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;

    // The control file restores into ./example-restored.
    fixture::ScratchDir work;
    fixture::ScratchDir tmp;
    std::filesystem::create_directory(work / "example-restored");
    fixture::RunOptions options;
    options.cwd = work.path();
    options.env["TMP"] = tmp.path();
    auto r = fixture::run_program(prefix / (kBinDir + "/tqrestore"), {"-c", ctl, dump}, options);
    ASSERT_EQ(r.status, 0) << r.err;

    int regular_files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work / "example-restored"))
        if (e.is_regular_file()) ++regular_files;
    EXPECT_GT(regular_files, 0) << "nothing was restored";

    // Every host file that the map says was loaded is there.
    int loaded = 0;
    std::stringstream map(r.out);
    for (std::string line; std::getline(map, line);) {
        const std::string label = "Loading Into:";
        auto at = line.find(label);
        if (at == std::string::npos) continue;
        std::string path = line.substr(at + label.size());
        path.erase(0, path.find_first_not_of(' '));
        if (path.empty() || path[0] != '/') path = work / path;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        ++loaded;
    }
    EXPECT_GT(loaded, 0) << "the map lists no file loaded:\n" << r.out;

    // No temporary file is left behind.
    EXPECT_TRUE(fixture::list_tree(tmp.path()).empty());
}

}  // namespace
