// Checking an installed tree: what `cmake --install` puts under a prefix, or
// what the Debian package holds under its root.
#pragma once

#include <string>
#include <vector>

#include "programs.h"
#include "runprog.h"

namespace fixture {

// Where an install puts things, relative to the root of the tree.
struct InstallLayout {
    std::string bindir;
    std::string mandir;
    std::string datadir;
    std::string docdir;
};

// Runs a program that installs the build tree (cmake --install, cpack). Every
// install writes the tree's install manifest and the tests of one build tree
// run in parallel, so installs take turns.
RunResult run_installing(const std::string& build_dir, const std::string& program,
                         const std::vector<std::string>& args, const RunOptions& options = {});

// Expects below root exactly the installed files, and nothing else: each
// program as built (or, with stripped_programs, without its symbol table),
// its manual page (gzipped) and bash completion, the page of the
// control-file language (gzipped), the copyright file and the changelog
// (gzipped), the last four as in the source tree.
void expect_installed_tree(const std::string& root, const InstallLayout& layout,
                           const std::vector<BuiltProgram>& programs,
                           const std::string& source_dir, bool stripped_programs = false);

// Runs an installed tqrestore on the bundled example and expects every file
// that its map lists as loaded, and no temporary file left behind.
void expect_restores_example(const std::string& tqrestore, const std::string& source_dir);

// Expects that sourcing an installed completion script in bash registers a
// completion function for program. Skips with a message when bash is missing.
void expect_completion_registers(const std::string& script, const std::string& program);

}  // namespace fixture
