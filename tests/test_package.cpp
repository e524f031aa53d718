// The Debian package that "cpack -G DEB" makes in the build tree: its control
// fields, exactly the files of an install under /usr (the programs stripped),
// programs that give the package's version, an installed tqrestore that
// restores the example dump from the package's contents, and no error from
// lintian where it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "installcheck.h"

#ifndef TQ_BUILD_DIR
#error "TQ_BUILD_DIR must name the build tree"
#endif

namespace {

// A Debian package installs under /usr.
const fixture::InstallLayout kLayout = {
    "usr/" TQ_INSTALL_BINDIR, "usr/" TQ_INSTALL_MANDIR, "usr/" TQ_INSTALL_DATADIR,
    "usr/share/doc/tqrestore"};

// One test: making the package takes seconds.
TEST(Package, InstallsUnderUsrAndItsTqrestoreRestoresTheExample) {
    const std::string dpkg_deb = fixture::find_on_path("dpkg-deb");
    if (dpkg_deb.empty())
        GTEST_SKIP() << "dpkg-deb is not installed (Debian package dpkg); the package was not tried";

    fixture::ScratchDir out;
    fixture::RunOptions in_build;
    in_build.cwd = TQ_BUILD_DIR;
    auto made = fixture::run_installing(TQ_BUILD_DIR, TQ_CPACK_COMMAND, {"-G", "DEB", "-B", out.path()},
                                        in_build);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string deb;
    for (const auto& e : std::filesystem::directory_iterator(out.path()))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << "cpack -G DEB made no package:\n" << made.out;
    EXPECT_EQ(std::filesystem::path(deb).filename().string().rfind("tqrestore_" TQ_PACKAGE_VERSION "_", 0), 0u)
        << deb;

    auto field = [&](const std::string& name) {
        auto r = fixture::run_program(dpkg_deb, {"-f", deb, name});
        return r.status == 0 ? r.out : "(" + r.err + ")";
    };
    EXPECT_EQ(field("Package"), "tqrestore\n");
    EXPECT_EQ(field("Maintainer"), "The tqrestore developers <tqrestore-devel@example.org>\n");
    EXPECT_EQ(field("Recommends"), "bash-completion, tzdata\n");
    EXPECT_EQ(field("Version"), TQ_PACKAGE_VERSION "\n");
    if (!fixture::find_on_path("dpkg-shlibdeps").empty()) {
        EXPECT_NE(field("Depends").find("libc6"), std::string::npos) << field("Depends");
    }

    fixture::ScratchDir root;
    auto x = fixture::run_program(dpkg_deb, {"-x", deb, root.path()});
    ASSERT_EQ(x.status, 0) << x.err;
    fixture::expect_installed_tree(root.path(), kLayout, fixture::built_programs(), TQ_SOURCE_DIR,
                                   /*stripped_programs=*/true);
    for (const auto& p : fixture::built_programs()) {
        SCOPED_TRACE(p.name);
        fixture::expect_completion_registers(
            root / (kLayout.datadir + "/bash-completion/completions/" + p.name), p.name);
    }
    // The package is versioned as the programs and the changelog's newest entry say.
    EXPECT_EQ(fixture::read_file(TQ_SOURCE_DIR "/packaging/changelog").rfind("tqrestore (" TQ_PACKAGE_VERSION ") ", 0), 0u);
    for (const auto& p : fixture::built_programs()) {
        auto v = fixture::run_program(root / (kLayout.bindir + "/" + p.name), {"--version"});
        EXPECT_EQ(v.out.substr(0, v.out.find('\n') + 1), p.name + " " TQ_PACKAGE_VERSION "\n") << v.err;
    }
    fixture::expect_restores_example(root / (kLayout.bindir + "/tqrestore"), TQ_SOURCE_DIR);

    // Debian's own checks find no error in it.
    const std::string lintian = fixture::find_on_path("lintian");
    if (lintian.empty()) {
        std::printf("lintian is not installed (Debian package lintian); the package was not checked\n");
        return;
    }
    auto checked = fixture::run_program(lintian, {"--fail-on", "error", deb});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

}  // namespace
