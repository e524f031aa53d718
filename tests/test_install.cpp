// Installing this build tree: the programs, manual pages, bash completion and
// copyright file land where they belong and nothing else does, and the
// installed tqrestore restores the example dump.
#include <gtest/gtest.h>

#include <string>

#include "installcheck.h"

#ifndef TQ_BUILD_DIR
#error "TQ_BUILD_DIR must name the build tree"
#endif

namespace {

const fixture::InstallLayout kLayout = {TQ_INSTALL_BINDIR, TQ_INSTALL_MANDIR, TQ_INSTALL_DATADIR,
                                        TQ_INSTALL_DOCDIR};

fixture::RunResult install_into(const std::string& prefix) {
    return fixture::run_installing(TQ_BUILD_DIR, TQ_CMAKE_COMMAND,
                                   {"--install", TQ_BUILD_DIR, "--prefix", prefix});
}

TEST(Install, PutsEverythingInPlaceAndNothingElse) {
    fixture::ScratchDir prefix;
    auto r = install_into(prefix.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fixture::expect_installed_tree(prefix.path(), kLayout, fixture::built_programs(), TQ_SOURCE_DIR);
    for (const auto& p : fixture::built_programs()) {
        SCOPED_TRACE(p.name);
        fixture::expect_completion_registers(
            prefix / (kLayout.datadir + "/bash-completion/completions/" + p.name), p.name);
    }
}

TEST(Install, InstalledTqrestoreRestoresTheExample) {
    fixture::ScratchDir prefix;
    auto inst = install_into(prefix.path());
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    fixture::expect_restores_example(prefix / (kLayout.bindir + "/tqrestore"), TQ_SOURCE_DIR);
}

}  // namespace
