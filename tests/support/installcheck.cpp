/*
 * Checks an installed tree against the source and build trees, and tries out what was installed.
 * expect_installed_tree derives the complete list of paths from the layout and the programs,
 * compares it with the listing, then compares contents file by file. The other checks run the
 * installed loader on the bundled example and source the completion script in bash. Installing
 * itself goes through run_installing, which holds a lock file in the build directory while the
 * installer runs.
 */
#include "installcheck.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fixture {

RunResult run_installing(const std::string& build_dir, const std::string& program,
                         const std::vector<std::string>& args, const RunOptions& options) {
    std::string lock_path = build_dir + "/.test_install.lock";
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    // The lock excludes other processes that open the same file, and closing the descriptor
    // releases it. If the file cannot be opened, the program runs without a lock.
    if (lock >= 0) flock(lock, LOCK_EX);
    auto r = run_program(program, args, options);
    if (lock >= 0) close(lock);
    return r;
}

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// Directories are listed with a final "/"; every level appears once.
void add_dirs(std::vector<std::string>& listing, const std::string& dir) {
    std::string so_far;
    std::stringstream parts(dir);
    // "usr/share/man" adds "usr/", "usr/share/" and "usr/share/man/". The path must be relative,
    // since a leading "/" would yield an empty first part and so an entry "/".
    for (std::string part; std::getline(parts, part, '/');) {
        so_far += part + "/";
        if (std::find(listing.begin(), listing.end(), so_far) == listing.end())
            listing.push_back(so_far);
    }
}

}  // namespace

void expect_installed_tree(const std::string& root, const InstallLayout& layout,
                           const std::vector<BuiltProgram>& programs,
                           const std::string& source_dir, bool stripped_programs) {
    ASSERT_FALSE(programs.empty());
    const std::string completions = layout.datadir + "/bash-completion/completions";
    // installed path -> the file it must equal, and whether it is gzipped
    struct Installed {
        std::string path;
        std::string original;
        bool gzipped = false;
    };
    // Holds the files whose bytes must equal a source file. The programs are kept apart because a
    // stripped one differs from the file that was built.
    std::vector<Installed> files;
    for (const auto& p : programs) {
        files.push_back({layout.mandir + "/man1/" + p.name + ".1.gz", source_dir + "/man/" + p.name + ".1", true});
        files.push_back({completions + "/" + p.name, source_dir + "/packaging/tq-completion.bash"});
    }
    files.push_back({layout.mandir + "/man5/tqrestore.ctl.5.gz", source_dir + "/man/tqrestore.ctl.5", true});
    files.push_back({layout.docdir + "/copyright", source_dir + "/packaging/copyright"});
    files.push_back({layout.docdir + "/changelog.gz", source_dir + "/packaging/changelog", true});

    std::vector<std::string> expected;
    for (const auto& dir : {layout.bindir, layout.mandir + "/man1", layout.mandir + "/man5",
                            completions, layout.docdir})
        add_dirs(expected, dir);
    for (const auto& f : files) expected.push_back(f.path);
    for (const auto& p : programs) expected.push_back(layout.bindir + "/" + p.name);
    // The vectors are compared element by element, so order counts; a surplus path fails the test
    // just as a missing one does.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_tree(root), expected);

    const std::string gzip = find_on_path("gzip");
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        std::string installed = read_file(root + "/" + f.path);
        if (f.gzipped) {
            ASSERT_FALSE(gzip.empty()) << "gzip is not installed";
            // Compares the unpacked text, because the compressed bytes also depend on the
            // compression level and the gzip header.
            installed = run_program(gzip, {"-dc", root + "/" + f.path}).out;
        }
        // Comparing inside EXPECT_TRUE keeps the contents of both files out of the failure
        // message.
        EXPECT_TRUE(installed == read_file(f.original)) << "differs from " << f.original;
    }
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string installed = root + "/" + layout.bindir + "/" + p.name;
        EXPECT_TRUE(is_executable_file(installed));
        // The length 8 takes in the zero byte after the seven characters, so the search matches
        // the whole section name as an ELF name table stores it.
        if (stripped_programs)
            EXPECT_EQ(read_file(installed).find(std::string(".symtab", 8)), std::string::npos)
                << "the program keeps its symbol table";
        else
            EXPECT_TRUE(read_file(installed) == read_file(p.binary)) << "differs from " << p.binary;
    }
}

void expect_restores_example(const std::string& tqrestore, const std::string& source_dir) {
    const std::string dump = source_dir + "/examples/example.dump";
    const std::string ctl = source_dir + "/examples/example.ctl";
    ASSERT_TRUE(file_exists(dump) && file_exists(ctl)) << "the bundled example is missing";

    // The control file restores into ./example-restored.
    ScratchDir work;
    ScratchDir tmp;
    std::filesystem::create_directory(work / "example-restored");
    RunOptions options;
    options.cwd = work.path();
    options.env["TMP"] = tmp.path();
    // The program runs in the scratch directory, so source_dir has to be absolute for the two
    // paths to be found.
    auto r = run_program(tqrestore, {"-c", ctl, dump}, options);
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
        // Strips the blanks after the label. For a name of blanks alone find_first_not_of gives
        // npos, and erase then leaves an empty string.
        path.erase(0, path.find_first_not_of(' '));
        if (path.empty() || path[0] != '/') path = work / path;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        ++loaded;
    }
    // Without this count, a map with no such lines would pass, as the loop would have checked
    // nothing.
    EXPECT_GT(loaded, 0) << "the map lists no file loaded:\n" << r.out;

    EXPECT_TRUE(list_tree(tmp.path()).empty()) << "a temporary file was left behind";
}

void expect_completion_registers(const std::string& script, const std::string& program) {
    std::string bash = find_on_path("bash");
    // GTEST_SKIP returns from this function only; the calling test goes on with its next
    // statement.
    if (bash.empty()) GTEST_SKIP() << "bash is not installed; the completion was not tried";
    // The word after the command text becomes $0, so script and program arrive as $1 and $2 and
    // need no quoting of their own.
    auto r = run_program(bash, {"-c", "source \"$1\" && complete -p \"$2\"", "bash", script, program});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _tq_complete " + program + "\n") << r.err;
}

}  // namespace fixture
