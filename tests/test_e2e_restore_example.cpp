// The bundled example restores as the quick start shows it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e.h"

using namespace fixture;

namespace {
// The restore runs inside a scratch directory, so the control file and the dump are named through
// the source directory and not relative to the working directory.
const std::string EXAMPLES = std::string(TQ_SOURCE_DIR) + "/examples";
}

// Compares the stored dump byte for byte with one built from the current records, so a change to
// those records or to the way they are encoded fails here until the file is regenerated.
TEST(RestoreExample, CommittedDumpIsTheGeneratedOne) {
    const std::vector<uint8_t> bytes = dump_bytes(example_dump_records());
    EXPECT_EQ(read_file(EXAMPLES + "/example.dump"), std::string(bytes.begin(), bytes.end()))
        << "regenerate with: make_example examples/example.dump";
}

TEST(RestoreExample, RestoresTheExpectedTree) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "example-restored").c_str(), 0777), 0);
    RunResult r = restore({"-v", "-c", EXAMPLES + "/example.ctl", EXAMPLES + "/example.dump"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 0);
    // An empty error stream also means that no statement of the control file went unmatched.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(">udd>Demo\n README "));
    // The whole tree is compared, so an extra or missing side file fails too. The order is by byte
    // value, capitals before small letters, and directories end in a slash. The archive and the
    // mailbox appear as directories holding their parts.
    const std::vector<std::string> expected = {
        "example-restored/",
        "example-restored/Jones.mbx/",
        "example-restored/Jones.mbx/0001.MSG",
        "example-restored/Jones.mbx/0002.MSG",
        "example-restored/Jones.mbx/tqrestore.acl",
        "example-restored/README",
        "example-restored/notes/",
        "example-restored/notes/todo.txt",
        "example-restored/notes/tqrestore.acl",
        "example-restored/src/",
        "example-restored/src/hello.pl1",
        "example-restored/src/tools.archive/",
        "example-restored/src/tools.archive/count.pl1",
        "example-restored/src/tools.archive/sort.pl1",
        "example-restored/src/tools.archive/tqrestore.acl",
        "example-restored/src/tqrestore.acl",
        "example-restored/table.data",
        "example-restored/tqrestore.acl",
        "example-restored/tqrestore.addname",
        "example-restored/tqrestore.links",
    };
    EXPECT_EQ(list_tree(dir.path()), expected);
    EXPECT_EQ(read_file(dir / "example-restored/src/tools.archive/sort.pl1"), "sort: proc;\nend sort;\n");
    EXPECT_EQ(read_file(dir / "example-restored/tqrestore.links"),
              "'library' 'library' '>udd>Demo>src>tools.archive' 'lib'\n'sysdoc' 'sysdoc' '>doc>info'\n");
    EXPECT_EQ(read_file(dir / "example-restored/tqrestore.addname"), "'README' 'README' 'read.me' 'info'\n");
    // Execute bits do not come from the usual 0666 creation mode, so the restore has to set this
    // mode itself.
    EXPECT_EQ(file_info(dir / "example-restored/src/hello.pl1").mode, 0750u);
}
