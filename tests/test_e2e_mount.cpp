// tqmount end to end: the mounted tree is what a restore of the same input
// stores (names, contents, times, modes, owners), with the Multics
// attributes as extended attributes, and nothing can be changed in it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "e2e.h"
#include "fusemount.h"
#include "programs.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

#ifdef TQMOUNT_BIN
// The tests are compiled without tqmount too. The pointer is then null, so each test must call
// SKIP_WITHOUT_FUSE before it uses it.
const char* const MOUNT_BINARY = TQMOUNT_BIN;
#else
const char* const MOUNT_BINARY = nullptr;
#endif

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test
// itself. The reason is static, so one test looks for FUSE only once even when it is repeated in
// the same process.
#define SKIP_WITHOUT_FUSE()                                                                \
    do {                                                                                   \
        if (MOUNT_BINARY == nullptr) GTEST_SKIP() << "tqmount is not built (no libfuse3)"; \
        static const std::string reason = fuse_unavailable_reason(MOUNT_BINARY);          \
        if (!reason.empty()) GTEST_SKIP() << reason;                                       \
    } while (0)

// Everything a restore stores and sets: permission bits from the ACL, an
// unpacked archive and mailbox, side files (which the mount does not show).
const std::string& CONTROL = example_control_with_acl_access;

bool is_side_file(const std::string& rel) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
    const std::string name = rel.substr(rel.rfind('/') + 1);
    return name.rfind("tqrestore.", 0) == 0;
}

// Each path below dir (side files and symbolic links left out) with its
// kind, permission bits, owner and group, and for a file its times and bytes.
std::vector<std::string> tree_facts(const std::string& dir) {
    // Two trees are equal when these lists are equal. For directories no times are recorded, so
    // they may differ between a mount and a restore.
    std::vector<std::string> facts;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string rel = e.path().lexically_relative(dir).string();
        if (is_side_file(rel)) continue;
        struct stat st;
        // lstat does not follow links, so a link is seen as one and left out. It also runs before
        // read_file, which might otherwise change the access time being recorded.
        if (lstat((dir + "/" + rel).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        std::string fact = rel + " " + std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid);
        if (S_ISREG(st.st_mode))
            fact += " " + std::to_string(st.st_mtime) + " " + std::to_string(st.st_atime) + " " +
                    read_file(dir + "/" + rel);
        facts.push_back(fact);
    }
    // The directory iterator gives entries in no fixed order, so lists of two trees can be
    // compared only once sorted.
    std::sort(facts.begin(), facts.end());
    return facts;
}

struct Scene {
    // Must stay before mnt, which is initialised from it. The mount lies inside this directory, so
    // a FuseMount has to be declared after its Scene: it is then destroyed first, before the
    // directory is removed.
    ScratchDir dir;
    std::string mnt;
    Scene() : mnt(dir / "mnt") {
        mkdir(mnt.c_str(), 0755);
        mkdir((dir / "tmp").c_str(), 0700);
        write_file(dir / "c.ctl", CONTROL);
    }
    FuseMount mount(const std::vector<std::string>& args) {
        // dir / "tmp" is where tqmount puts its private tree. Tests list it after the unmount to
        // see that nothing is left there.
        return FuseMount(MOUNT_BINARY, args, dir.path(), mnt, dir / "tmp");
    }
};

std::string copy_of(const Scene& scene) {
    // Lies beside the mount and not in it, as the mount cannot be written to. The "/." makes cp
    // copy what the mount holds instead of creating a directory mnt in the copy, and -a keeps
    // modes, times, links and, where permitted, owners.
    const std::string copy = scene.dir / "copy";
    const RunResult r = run_program(find_on_path("cp"), {"-a", scene.mnt + "/.", copy});
    EXPECT_EQ(r.status, 0) << r.err;
    return copy;
}

std::string xattr(const std::string& path, const std::string& name) {
    char value[4096];
    // The value has no terminating null, so the string is built with the length returned. On
    // failure the error text comes back in angle brackets, which shows the cause in a failed
    // comparison and lets a test expect a particular error.
    const ssize_t n = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    return n < 0 ? "<" + std::string(std::strerror(errno)) + ">" : std::string(value, n);
}

}  // namespace

// cp -a of the mount equals the restore of the same input, for each kind of
// input; the private tree is gone after the unmount.
TEST(Mount, CopyOfTheMountEqualsTheRestore) {
    SKIP_WITHOUT_FUSE();
    const BitWriter dump = dump_stream(example_dump_records());
    TapeOptions small_blocks;
    small_blocks.block_data_words = 300;
    // The dump is cut at half its length in bytes, so the second reel goes on where the first
    // stops. Both use the small blocks.
    const std::vector<std::vector<TapeBlock>> reels = reel_set(dump, {dump.bit_length() / 8 / 2}, small_blocks);
    struct Case {
        const char* name;
        std::vector<std::string> files;  // the inputs, given in order
    };
    std::vector<Case> cases = {
        {"a plain dump", {dump.str()}},
        {"a raw tape image", {as_string(tape_image_bytes(dump, small_blocks))}},
        {"a tape container", {as_string(container_image_bytes(dump, small_blocks))}},
        {"two reels", {as_string(reel_bytes(reels[0], true)), as_string(reel_bytes(reels[1], false))}},
    };
    // compressed gives no value when the data cannot be packed here, and the case is then left out
    // instead of failing.
    if (const std::optional<std::string> packed = compressed(as_string(tape_image_bytes(dump)), Packing::gzip))
        cases.push_back({"a compressed reel", {*packed}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        std::vector<std::string> names;
        std::string whole;
        for (size_t i = 0; i < c.files.size(); ++i) {
            names.push_back("reel" + std::to_string(i + 1));
            write_file(scene.dir / names.back(), c.files[i]);
            // tqmount gets the reels as separate files, while the restore reads them joined into
            // one. The two agree on standard error only as long as no message names an input.
            whole += c.files[i];
        }
        ScratchDir restored;
        write_file(restored / "c.ctl", CONTROL);
        write_file(restored / "dump", whole);
        const RunResult r = restore({"-n", "-c", "c.ctl", "dump"}, in_scratch(restored));
        ASSERT_EQ(r.status, 0) << r.err;

        std::vector<std::string> args = {"-c", "c.ctl"};
        args.insert(args.end(), names.begin(), names.end());
        {
            // The block ends the life of the mount before the private tree is checked. Its
            // messages are compared after the unmount, when the process has written all it will
            // write.
            FuseMount mount = scene.mount(args);
            ASSERT_TRUE(mount.mounted()) << mount.err();
            EXPECT_EQ(tree_facts(copy_of(scene) + "/out"), tree_facts(restored / "out"));
            EXPECT_EQ(mount.unmount(), 0);
            EXPECT_EQ(mount.err(), r.err);
        }
        EXPECT_EQ(list_tree(scene.dir / "tmp"), std::vector<std::string>{}) << "the private tree was left";
    }
}

// The Multics attributes are the catalogue's; links are symbolic links,
// and a target that is no Multics path (a damaged record) makes none.
TEST(Mount, AttributesAndLinks) {
    SKIP_WITHOUT_FUSE();
    Scene scene;
    std::vector<BitWriter> records = example_dump_records();
    // A link whose target has no ">" and so is not a Multics path. It must neither appear in the
    // mount nor keep the dump from being mounted.
    DirlistSpec odd;
    odd.dname = ">udd>Demo";
    odd.links = {{"escape", {}, 0, 0, "/etc/passwd"}};
    records.push_back(dirlist_record(odd));
    write_dump(scene.dir / "dump", records);
    FuseMount mount = scene.mount({"-c", "c.ctl", "dump"});
    ASSERT_TRUE(mount.mounted()) << mount.err();
    const std::string readme = scene.mnt + "/out/README";
    // Lists such as the additional names and the ACL are joined with newlines in one value. The
    // bit count of 819 is 91 characters of 9 bits.
    const std::pair<const char*, const char*> expected[] = {
        {"user.multics.path", ">udd>Demo>README"},
        {"user.multics.additional_names", "read.me\ninfo"},
        {"user.multics.author", "Jones.Demo.a"},
        {"user.multics.bit_count_author", "Jones.Demo.a"},
        {"user.multics.acl", "rw Jones.Demo.*\nr *.SysDaemon.*\nr *.*.*"},
        {"user.multics.ring_brackets", "4,4,4"},
        {"user.multics.segment_type", "ascii"},
        {"user.multics.conversion", "8bit"},
        {"user.multics.bit_count", "819"},
        {"user.multics.dtcm", "1985-04-23T10:30:30Z"},
        {"user.multics.dtu", "1985-06-19T03:33:49Z"},
        {"user.multics.dtd", "1985-07-04T12:00:30Z"},
        {"user.multics.unique_id", "000000000000"},
        {"user.multics.access_class", "0:000000"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(xattr(readme, name), value) << name;
    // An attribute that does not exist must give ENODATA, not an empty value.
    EXPECT_EQ(xattr(readme, "user.multics.nothing"), "<" + std::string(std::strerror(ENODATA)) + ">");

    char target[256] = {};
    // readlink adds no terminating null. The zeroed array and the length of sizeof target - 1 make
    // sure that one follows.
    ASSERT_GT(readlink((scene.mnt + "/out/library").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), "src/tools.archive");
    // The target library points to is in the dump, so the link leads to its host path and can be
    // followed. It is an archive shown as a directory, whose components read the same by either
    // way.
    EXPECT_EQ(read_file(scene.mnt + "/out/library/sort.pl1"), read_file(scene.mnt + "/out/src/tools.archive/sort.pl1"));
    // Without this the end of "src/tools.archive" would remain behind the shorter second target.
    std::fill(std::begin(target), std::end(target), 0);
    ASSERT_GT(readlink((scene.mnt + "/out/sysdoc").c_str(), target, sizeof target - 1), 0);
    // The target is not in the mounted tree, so the link keeps the Multics path as it is.
    EXPECT_EQ(std::string(target), ">doc>info");
    EXPECT_FALSE(file_exists(scene.mnt + "/out/tqrestore.acl"));
    EXPECT_FALSE(file_exists(scene.mnt + "/out/escape"));
}

// Every change is refused with EROFS.
TEST(Mount, ChangesFailWithReadOnlyFileSystem) {
    SKIP_WITHOUT_FUSE();
    Scene scene;
    write_dump(scene.dir / "dump", example_dump_records());
    FuseMount mount = scene.mount({"-c", "c.ctl", "dump"});
    ASSERT_TRUE(mount.mounted()) << mount.err();
    const std::string readme = scene.mnt + "/out/README";
    struct Change {
        const char* name;
        int result;
    };
    // The calls are made here, in this order, while the array is filled. Each may overwrite errno,
    // so the loop can check only the results, and three of the changes are made again below to see
    // their errno.
    const Change changes[] = {
        {"open for writing", open(readme.c_str(), O_WRONLY)},
        {"create", open((scene.mnt + "/out/new").c_str(), O_WRONLY | O_CREAT, 0644)},
        {"mkdir", mkdir((scene.mnt + "/out/d").c_str(), 0755)},
        {"unlink", unlink(readme.c_str())},
        {"rename", rename(readme.c_str(), (scene.mnt + "/out/R").c_str())},
        {"chmod", chmod(readme.c_str(), 0600)},
        {"truncate", truncate(readme.c_str(), 0)},
        {"setxattr", setxattr(readme.c_str(), "user.x", "1", 1, 0)},
        {"symlink", symlink("x", (scene.mnt + "/out/l").c_str())},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        EXPECT_EQ(change.result, -1);
    }
    // Each in turn, for its errno.
    errno = 0;
    EXPECT_EQ(open(readme.c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, EROFS);
    errno = 0;
    EXPECT_EQ(unlink(readme.c_str()), -1);
    EXPECT_EQ(errno, EROFS);
    errno = 0;
    EXPECT_EQ(setxattr(readme.c_str(), "user.x", "1", 1, 0), -1);
    EXPECT_EQ(errno, EROFS);
}

// SIGINT and SIGTERM unmount and remove the private tree.
TEST(Mount, SignalsUnmount) {
    SKIP_WITHOUT_FUSE();
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        Scene scene;
        write_dump(scene.dir / "dump", example_dump_records());
        FuseMount mount = scene.mount({"-c", "c.ctl", "dump"});
        ASSERT_TRUE(mount.mounted()) << mount.err();
        // A mounted file system has a device number of its own. Once it is gone, the same path is
        // the plain directory below it again, with another number.
        const dev_t mounted_dev = file_info(scene.mnt).dev;
        kill(mount.pid(), signal_number);
        // A status of 0 shows that tqmount caught the signal and ended in order, and was not
        // killed by it.
        EXPECT_EQ(mount.wait_for_exit(), 0) << mount.err();
        EXPECT_NE(file_info(scene.mnt).dev, mounted_dev) << "still mounted";
        EXPECT_EQ(list_tree(scene.dir / "tmp"), std::vector<std::string>{});
    }
}

// A damaged dump is mounted with what could be read, with the restore's
// messages, and the unmount gives the restore's status.
TEST(Mount, DamagedDumpMountsWhatCouldBeRead) {
    SKIP_WITHOUT_FUSE();
    Scene scene;
    const std::string whole = dump_stream(example_dump_records()).str();
    // An absolute path, since the two programs run in different directories and their messages
    // must match to the letter.
    const std::string dump = scene.dir / "dump";  // named whole in both runs' messages
    // Keeps the first three fifths of the dump. The two ASSERTs below make sure that this really
    // damages it, as the comparison would otherwise prove nothing about damaged input.
    write_file(dump, whole.substr(0, whole.size() * 3 / 5));
    ScratchDir restored;
    write_file(restored / "c.ctl", CONTROL);
    const RunResult r = restore({"-n", "-c", "c.ctl", dump}, in_scratch(restored));
    ASSERT_EQ(r.status, 1) << r.err;
    ASSERT_NE(r.err, "");

    FuseMount mount = scene.mount({"-c", "c.ctl", dump});
    ASSERT_TRUE(mount.mounted()) << mount.err();
    EXPECT_EQ(tree_facts(scene.mnt + "/out"), tree_facts(restored / "out"));
    // Two empty lists would also be equal, so the mount must show at least one entry.
    EXPECT_FALSE(tree_facts(scene.mnt + "/out").empty());
    // The mount itself succeeds. That the input was damaged is told only by the status at the end,
    // as in a restore.
    EXPECT_EQ(mount.unmount(), 1);
    EXPECT_EQ(mount.err(), r.err);
}

// Without control files or pairs the whole dump is shown from the root; a
// name byte above 127 keeps its attributes; a host path that leads out of
// the mount, a mount point that is no directory or an input that cannot be
// opened is refused before anything is read.
TEST(Mount, WholeDumpNamesAndRefusedHostPaths) {
    SKIP_WITHOUT_FUSE();
    Scene scene;
    std::vector<BitWriter> records = example_dump_records();
    records.push_back(segment_record(text_segment(">udd>Demo", "caf\xe9", "au lait\n")));
    write_dump(scene.dir / "dump", records);
    {
        // In a block of its own, so that it is unmounted before the mounts below use the same
        // directory.
        FuseMount mount = scene.mount({"dump"});
        ASSERT_TRUE(mount.mounted()) << mount.err();
        EXPECT_EQ(read_file(scene.mnt + "/udd/Demo/caf\xe9"), "au lait\n");
        // The name in the mount keeps its single byte 0xE9. In the attribute the same character is
        // written in UTF-8, as the two bytes 0xC3 0xA9.
        EXPECT_EQ(xattr(scene.mnt + "/udd/Demo/caf\xe9", "user.multics.path"), ">udd>Demo>caf\xc3\xa9");
        EXPECT_TRUE(file_exists(scene.mnt + "/udd/Demo/README"));
    }
    // One absolute path and one that climbs out: in "a/../../up" the first ".." only takes back
    // "a", the second leaves the mount.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"dump", ">udd>Demo", "/tmp/elsewhere"}, {"dump", ">udd>Demo", "a/../../up"}}) {
        SCOPED_TRACE(args.back());
        FuseMount mount = scene.mount(args);
        EXPECT_FALSE(mount.mounted());
        EXPECT_EQ(mount.wait_for_exit(), 4);
        EXPECT_EQ(mount.err(), "tqmount:  The host path " + args.back() +
                                   " leads outside the mount; give it relative to the mount.\n");
    }
    // Run directly and not through scene.mount, which always gives the real mount directory. The
    // last argument is the mount point and those before it are the inputs.
    RunResult r = run_program(MOUNT_BINARY, {"dump", "no-such-dir"}, in_dir(scene.dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tqmount:  The mount point no-such-dir is not a directory.\n");
    r = run_program(MOUNT_BINARY, {"dump", "no-such-reel", "mnt"}, in_dir(scene.dir.path()));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tqmount:  Cannot open no-such-reel: No such file or directory.\n");
}

// Eight readers at once, each reading every large file in pieces of its own
// size, get the bytes the restore stored.
TEST(Mount, ConcurrentReadersGetTheRightBytes) {
    SKIP_WITHOUT_FUSE();
    Scene scene;
    std::vector<BitWriter> records;
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i) {
        std::string text;
        // Each line holds the segment and line number, so bytes from another file or another
        // offset cannot pass for the right ones.
        for (int line = 0; text.size() < 900000; ++line)
            text += "segment " + std::to_string(i) + " line " + std::to_string(line) + "\n";
        texts.push_back(text);
        records.push_back(segment_record(text_segment(">udd>Demo", "big" + std::to_string(i), text)));
    }
    write_dump(scene.dir / "dump", records);
    FuseMount mount = scene.mount({"-c", "c.ctl", "dump"});
    ASSERT_TRUE(mount.mounted()) << mount.err();
    // One slot for each reader, so the threads write to separate strings and need no lock. The
    // check itself is made in the main thread.
    std::vector<std::string> failures(8);
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 8; ++reader)
        readers.emplace_back([&, reader] {
            // 4096 bytes for reader 0, 8209 for reader 1, up to 32887 for reader 7. Apart from the
            // first, the sizes are no multiple of 4096, so the reads start and end at uneven
            // offsets.
            const size_t piece = 4096 * (reader + 1) + 17 * reader;
            for (int i = 0; i < 4; ++i) {
                // Readers start with different files: reader 1 reads big1, big2, big3, big0. Two
                // readers, such as 1 and 5, share each order and so read the same file at about
                // the same time.
                const int file = (i + reader) % 4;
                const int fd = open((scene.mnt + "/out/big" + std::to_string(file)).c_str(), O_RDONLY);
                if (fd < 0) {
                    failures[reader] = "cannot open";
                    return;
                }
                std::string got;
                std::vector<char> buffer(piece);
                ssize_t n;
                while ((n = read(fd, buffer.data(), buffer.size())) > 0) got.append(buffer.data(), n);
                close(fd);
                // A read error ends the loop just as the end of the file does. It shows here,
                // because the bytes collected are then too few.
                if (got != texts[file]) failures[reader] = "wrong bytes in big" + std::to_string(file);
            }
        });
    // All threads must have ended before failures is read, and before texts and the mount go out
    // of scope.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures, std::vector<std::string>(8));
}
