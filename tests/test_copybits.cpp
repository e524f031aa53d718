// The copy routines and the store of one file: exact sizes and bytes, 9-bit
// text to 8-bit text, never writing through or over an existing file, write
// failures that leave nothing under the name, and the file's attributes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "copybits.h"
#include "preamble.h"
#include "runprog.h"
#include "tempdirtest.h"
#include "storefile.h"
#include "tempfile.h"
#include "tqbitio.h"
#include "tqropts.h"

namespace {

using fixture::as_string;
using fixture::bits_from;
using fixture::random_bytes;
using Bytes = std::vector<uint8_t>;

// The tests share this fixture's scratch directory, and both contents() overloads ask for their
// temporary file under the purpose name "contents". A test that calls them in a loop must
// therefore release the file under that same name before the next round.
class CopyTest : public fixture::TempDirTest {
protected:
    // A temporary file holding the bits, rewound for reading.
    tqbitiobuf* contents(const fixture::BitWriter& bits) {
        tqbitiobuf* f = get_temp_file("wt", "contents");
        // The length is passed in bits, so nine 9-bit characters go in as 81 bits and not as the
        // 88 bits of the 11 bytes that hold them.
        put_tqbits(f, static_cast<long>(bits.bit_length()), bits.data().data());
        rewind_tqbit_file(f, "rt");
        return f;
    }
    tqbitiobuf* contents(const Bytes& bytes) {
        fixture::BitWriter w;
        // Bytes are packed without gaps, so bit i of the file is bit 7 - i % 8 of bytes[i / 8].
        // The expected values in the tests are computed on that basis.
        for (uint8_t b : bytes) w.bits(b, 8);
        return contents(w);
    }
};

TEST_F(CopyTest, CopyToEmptyFileWritesWholeBytes) {
    const Bytes data = random_bytes(40, 1);
    struct Case {
        long bits;
        size_t bytes;
    };
    tqbitiobuf* out = get_temp_file("wt", "out");
    // These 100 bytes must vanish at the first copy. If the copy overwrote without emptying the
    // file, the 40-bit case would find 100 bytes instead of 5.
    put_tqbits(out, 800, random_bytes(100, 2).data());  // earlier, longer contents
    // The sizes round up to whole bytes: 36 bits need 5 bytes and 9 bits need 2. The order matters
    // too, since the same output file has to shrink to nothing for 0 bits and then grow again for
    // 9.
    for (const Case& c : std::vector<Case>{{40, 5}, {36, 5}, {0, 0}, {9, 2}}) {
        tqbitiobuf* in = contents(data);
        ASSERT_EQ(copy_to_empty_file(in, out, c.bits), 0);
        release_temp_file(in, "contents");
        // The file is read back by its name, past the bit file's own buffering, so whatever still
        // waits in the buffer has to be flushed first.
        ASSERT_EQ(flush_tqbit_file(out), 0);
        EXPECT_EQ(fixture::read_file(temp_file_name(out)), as_string(bits_from(data, 0, static_cast<size_t>(c.bits))))
            << c.bits << " bits";
        EXPECT_EQ(fixture::read_file(temp_file_name(out)).size(), c.bytes);
    }
}

TEST_F(CopyTest, CopyToEmptyFileFromAnUnalignedPositionInLargeChunks) {
    const Bytes data = random_bytes(20000, 3);
    fixture::write_file(dir / "dump", data);
    tqbitiobuf* in = open_tqbit_file((dir / "dump").c_str(), "r");
    tqbitiobuf* out = get_temp_file("wt", "out");
    // Skipping 36 bits leaves the input in the middle of byte 4, so no input byte lines up with an
    // output byte. The 144000 bits copied from there end at bit 144036, well inside the 160000
    // bits of the dump.
    ASSERT_EQ(skip_tqbits(in, 36), 0);
    ASSERT_EQ(copy_to_empty_file(in, out, 36 * 4000), 0);
    flush_tqbit_file(out);
    EXPECT_TRUE(fixture::read_file(temp_file_name(out)) == as_string(bits_from(data, 36, 36 * 4000)));
    // The input ends early: -1, and the output keeps what came; only a short
    // block read of whole bytes names the dump.
    for (long start : {0L, 4L}) {
        ASSERT_EQ(tqbit_pos(in, start), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(copy_to_empty_file(in, out, 36864L * 5), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  start == 0 ? "Premature end of file reading " + (dir / "dump") + ".\n" : "");
        flush_tqbit_file(out);
        // From bit 4 there are 159996 bits left, so the last output byte is only half filled and
        // bits_from must be asked for exactly that count.
        const size_t came = data.size() * 8 - static_cast<size_t>(start);
        EXPECT_TRUE(fixture::read_file(temp_file_name(out)) == as_string(bits_from(data, static_cast<size_t>(start), came)));
    }
    close_tqbit_file(in);
}

TEST_F(CopyTest, CopyBitsAppendsAtTheBitPosition) {
    const Bytes data = random_bytes(3000, 4);
    tqbitiobuf* in = contents(data);
    tqbitiobuf* out = get_temp_file("wt", "repacked mailbox");
    const unsigned char head = 0xA0;
    // The top three bits of 0xA0 are 101, the value 5 that the expected stream starts with. They
    // put the output off the byte boundary, so each copied byte is spread over two output bytes.
    put_tqbits(out, 3, &head);
    EXPECT_EQ(copy_bits(in, out, 20001), 20001);
    fixture::BitWriter expected;
    expected.bits(5, 3);
    // Bits are taken from the high end of each byte: i = 9 picks byte 1 and shifts it right by 6.
    for (size_t i = 0; i < 20001; ++i) expected.bits((data[i / 8] >> (7 - i % 8)) & 1, 1);
    // Fewer bits than asked: the count of those copied.
    EXPECT_EQ(copy_bits(in, out, 8000), 3000 * 8 - 20001);
    for (size_t i = 20001; i < 3000 * 8; ++i) expected.bits((data[i / 8] >> (7 - i % 8)) & 1, 1);
    const unsigned char one = 0x80;  // a set last bit, so that the last partial byte is written
    put_tqbits(out, 1, &one);
    expected.bits(1, 1);
    rewind_tqbit_file(out, "rt");
    EXPECT_TRUE(fixture::read_file(temp_file_name(out)) == expected.str());
}

// Stores through the self-contained step into the scratch directory.
struct Stored {
    StoreResult result;
    std::string err;
};

// Both the base name, relative to dir_fd, and the full path are handed over, and the full path is
// what the messages and host_path show. An O_PATH descriptor serves only to locate the directory,
// not to read it. Messages are captured around the store alone, and a caller must not have a
// capture of its own running, since gtest allows one at a time.
Stored store_in(const std::string& dir, const std::string& name, const StoreContents& contents,
                const StoreAttributes& attributes = {}) {
    int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY);
    testing::internal::CaptureStderr();
    StoreResult r = store_file_at(dir_fd, name.c_str(), (dir + "/" + name).c_str(), contents, attributes);
    std::string err = testing::internal::GetCapturedStderr();
    close(dir_fd);
    return {r, err};
}

// The unit of size depends on nine_to_eight: bytes for a plain store, bits for 9-bit text. So 4097
// means 4097 bytes, while 99 with the flag set means 11 characters.
StoreContents from_file(tqbitiobuf* f, long size, bool nine_to_eight = false) {
    StoreContents c;
    c.file = f;
    c.size = size;
    c.nine_to_eight = nine_to_eight;
    return c;
}

TEST_F(CopyTest, NineBitTextBecomesEightBitText) {
    std::string long_text;
    // At 9 bits each, these characters take 1350027 bits, 3 more than a whole number of bytes, so
    // the text ends inside a byte.
    for (int i = 0; i < 150003; ++i) long_text += static_cast<char>('a' + i % 26);
    struct Case {
        std::string name;
        fixture::BitWriter bits;
        long bitcount;
        std::string text;
    };
    // Only whole characters come out. Of 80 bits, 72 make eight characters and the other 8 are
    // dropped; 77 bits likewise give eight. The text with a zero byte needs its explicit length of
    // 8, as a plain literal would end at that byte.
    std::vector<Case> cases = {
        {"81 bits", fixture::text9("abcdefghi"), 81, "abcdefghi"},
        {"80 bits", fixture::text9("abcdefghi"), 80, "abcdefgh"},
        {"0 bits", fixture::text9("abc"), 0, ""},
        {"long", fixture::text9(long_text), 9 * 150003, long_text},
        {"trailing bits", fixture::text9(std::string("line\nx\0y", 8)), 9 * 8 + 5, std::string("line\nx\0y", 8)},
    };
    fixture::BitWriter high;
    // Values above 8 bits lose their top bit: 0541 is 0x161 and becomes 0x61, the letter a, and
    // 0777 becomes 0xFF. An ordinary character such as z passes unchanged.
    high.char9(0541);
    high.char9(0777);
    high.char9('z');
    cases.push_back({"high", high, 27, "\x61\xFFz"});
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // From the bit file and from the same bytes in memory.
        tqbitiobuf* in = contents(c.bits);
        // The case number in the name keeps the cases apart, since a store refuses a name that
        // already exists.
        Stored from_bits = store_in(dir.path(), "text" + std::to_string(i), from_file(in, c.bitcount, true));
        ASSERT_TRUE(from_bits.result.stored) << from_bits.err;
        EXPECT_EQ(fixture::read_file(dir / ("text" + std::to_string(i))), c.text);
        EXPECT_EQ(from_bits.result.bytes_written, c.text.size());
        StoreContents memory;
        memory.bytes = c.bits.data().data();
        memory.size = c.bitcount;
        memory.nine_to_eight = true;
        ASSERT_TRUE(store_in(dir.path(), "mem" + std::to_string(i), memory).result.stored);
        EXPECT_EQ(fixture::read_file(dir / ("mem" + std::to_string(i))), c.text);
        release_temp_file(in, "contents");
    }
}

// A name taken since it was chosen, by a file or by a link swapped in to an
// outside decoy: nothing is written, and no attribute reaches the decoy.
TEST_F(CopyTest, StoresNeverWriteThroughOrOverAnExistingName) {
    tqbitiobuf* in = contents(fixture::text9("new text"));
    fixture::ScratchDir outside;
    const std::string decoy = outside / "decoy";
    fixture::write_file(decoy, "decoy");
    chmod(decoy.c_str(), 0600);
    fixture::write_file(dir / "taken", "old");
    ASSERT_EQ(symlink(decoy.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "missing").c_str(), (dir / "dangling").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(decoy.c_str(), &before), 0);
    // Each attribute differs from what the decoy has: its times are current, its mode is 0600 and
    // root owns it when root runs the test. Without root the owner cannot be changed, so the uid
    // is -1, which chown takes as "leave it alone".
    StoreAttributes hostile;
    hostile.set_times = true;  // times 0
    hostile.set_mode = true;
    hostile.mode = 0777;
    hostile.set_owner = true;
    hostile.uid = geteuid() == 0 ? 1 : static_cast<uid_t>(-1);
    // The dangling link needs its own case: a create that followed it would meet no existing file
    // and would make "missing" in the outside directory. The listing of that directory below would
    // show it.
    for (const std::string& name : {std::string("taken"), std::string("link"), std::string("dangling")}) {
        Stored s = store_in(dir.path(), name, from_file(in, 72, true), hostile);
        EXPECT_FALSE(s.result.stored);
        EXPECT_EQ(s.err, dir / name + ": File exists\nCannot open file " + dir / name + " for writing.\n");
    }
    EXPECT_EQ(fixture::read_file(dir / "taken"), "old");
    EXPECT_EQ(fixture::read_file(decoy), "decoy");
    struct stat after {};
    ASSERT_EQ(stat(decoy.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(fixture::list_tree(outside.path()), std::vector<std::string>{"decoy"});
    // Nothing else is left in the directory.
    EXPECT_EQ(fixture::list_tree(dir.path()).size(), 4u);  // the three names and the temporary file
}

TEST_F(CopyTest, BytesOfAFileAreStoredUpToTheCount) {
    const Bytes data = random_bytes(300000, 5);
    tqbitiobuf* in = contents(data);
    // The count is an upper limit: asking for 400000 bytes of a 300000-byte file succeeds and
    // stores what there is.
    ASSERT_TRUE(store_in(dir.path(), "all", from_file(in, 400000)).result.stored);
    EXPECT_TRUE(fixture::read_file(dir / "all") == as_string(data));
    // The previous store read the same file to its end and nothing rewinds it here, yet the first
    // 4097 bytes are expected. A store starts from the beginning of its file, not from the current
    // position.
    Stored part = store_in(dir.path(), "part", from_file(in, 4097));
    ASSERT_TRUE(part.result.stored);
    EXPECT_EQ(part.result.bytes_written, 4097u);
    EXPECT_EQ(part.result.host_path, dir / "part");
    EXPECT_TRUE(fixture::read_file(dir / "part") == as_string(data).substr(0, 4097));
}

// A file written into again with fewer bits holds exactly its own contents,
// with the bits still waiting in the record.
TEST_F(CopyTest, ABitFileIsStoredWithItsLastBits) {
    tqbitiobuf* f = get_temp_file("wt", "raw file contents");
    put_tqbits(f, 8000, random_bytes(1000, 8).data());
    release_temp_file(f, "raw file contents");
    // The same record must come back, or the 1000 bytes written before would belong to another
    // file and the test would prove nothing about leftovers.
    ASSERT_EQ(get_temp_file("wt", "raw file contents"), f);
    const unsigned char bits[3] = {0x12, 0x34, 0x50};
    // Twenty bits fill two bytes and half of a third. The low half of 0x50 is zero, so the padded
    // third byte equals the one given here, and no flush or rewind comes before the store.
    put_tqbits(f, 20, bits);
    ASSERT_TRUE(store_in(dir.path(), "seg", from_file(f, 3)).result.stored);
    EXPECT_EQ(fixture::read_file(dir / "seg"), "\x12\x34\x50");
}

TEST_F(CopyTest, WriteFailuresLeaveNoFileUnderTheName) {
    const Bytes data = random_bytes(10000, 6);
    tqbitiobuf* in = contents(data);
    // A full disk shows only when the stream is flushed.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_8bit_to_file(in, full, 9 * 10), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No space left on device\n");
    // A file size limit; the captured messages stay far below it.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // store can report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit drops; the hard limit stays, so the saved value can be put back without
    // privileges. Both stores exceed 4096 bytes: 10000 bytes plain, and 80000 bits, which make
    // 8888 characters.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Stored plain = store_in(dir.path(), "big", from_file(in, 10000));
    Stored text = store_in(dir.path(), "big8", from_file(in, 80000, true));
    // The limit and the handler are restored before the results are checked, so that a failing
    // check can still write its report.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(plain.err, dir / "big" + ": File too large\n");
    EXPECT_EQ(text.err, dir / "big8" + ": File too large\n");
    EXPECT_FALSE(plain.result.stored);
    EXPECT_FALSE(text.result.stored);
    EXPECT_FALSE(fixture::file_exists(dir / "big"));
    EXPECT_FALSE(fixture::file_exists(dir / "big8"));
}

TEST_F(CopyTest, TimesModeAndOwnerComeWithTheFile) {
    BRANCH_PREAMBLE branch;
    branch.dtu = 1000000000u;
    branch.dtm = 900000000u;
    struct Case {
        const char* access;
        const char* modification;
        bool branch_atime, branch_mtime;
    };
    int n = 0;
    for (const Case& c : std::vector<Case>{{"dtu", "dtcm", true, true}, {"now", "dtcm", false, true},
                                           {"dtu", "now", true, false}}) {
        TQROPTS opts;
        // Index 3 selects the source of the access time and index 4 that of the modification time.
        // In the expected values "dtu" takes branch.dtu, "dtcm" takes branch.dtm and "now" ignores
        // the branch.
        opts.attr_cv_values[3] = c.access;
        opts.attr_cv_values[4] = c.modification;
        // Taken before entry_file_times, so the range checked below holds whether "now" is fixed
        // there or during the store.
        const std::time_t before = std::time(nullptr);
        StoreAttributes attributes;
        entry_file_times(&opts, &branch, &attributes);
        attributes.set_mode = true;
        attributes.mode = 0640;
        StoreContents text;
        text.bytes = reinterpret_cast<const unsigned char*>("x");
        text.size = 1;
        const std::string name = "seg" + std::to_string(n++);
        ASSERT_TRUE(store_in(dir.path(), name, text, attributes).result.stored);
        const std::time_t after = std::time(nullptr);
        struct stat st {};
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
        // The mask strips the file type and keeps the permission and set-id bits, so the mode must
        // be exactly 0640 whatever the umask.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (c.branch_atime)
            EXPECT_EQ(st.st_atime, 1000000000);
        else
            EXPECT_TRUE(st.st_atime >= before && st.st_atime <= after);
        if (c.branch_mtime)
            EXPECT_EQ(st.st_mtime, 900000000);
        else
            EXPECT_TRUE(st.st_mtime >= before && st.st_mtime <= after);
    }
}

// An observer (the catalogue's way in) sees the bytes as they are written
// and the result, also of a failed store.
TEST_F(CopyTest, AnObserverSeesTheBytesAndTheResultOfEveryStore) {
    struct Seen {
        std::string bytes;
        std::vector<StoreResult> results;
    } seen;
    StoreObserver observer;
    // The callbacks are lambdas without captures, so this pointer is their only way to the
    // collected bytes and results.
    observer.context = &seen;
    observer.bytes = [](void* c, const unsigned char* data, size_t n) {
        static_cast<Seen*>(c)->bytes.append(reinterpret_cast<const char*>(data), n);
    };
    observer.finished = [](void* c, const StoreResult& r) { static_cast<Seen*>(c)->results.push_back(r); };
    set_store_observer(&observer);
    const Bytes data = random_bytes(200000, 9);
    tqbitiobuf* in = contents(data);
    Stored stored = store_in(dir.path(), "seen", from_file(in, 200000));
    fixture::write_file(dir / "taken", "old");
    Stored refused = store_in(dir.path(), "taken", from_file(in, 10));
    // Removed before the assertions: one that returned early would otherwise leave later tests
    // with an observer whose context is a dead local.
    set_store_observer(nullptr);
    ASSERT_TRUE(stored.result.stored);
    // Only the first 200000 bytes are compared, so bytes reported for the refused second store
    // would not disturb the check.
    EXPECT_TRUE(seen.bytes.substr(0, 200000) == as_string(data));
    ASSERT_EQ(seen.results.size(), 2u);
    EXPECT_TRUE(seen.results[0].stored);
    EXPECT_EQ(seen.results[0].host_path, dir / "seen");
    EXPECT_EQ(seen.results[0].bytes_written, 200000u);
    EXPECT_FALSE(seen.results[1].stored);
    EXPECT_FALSE(refused.result.stored);
}

// Where unnamed files cannot be had, a store goes through a hidden name
// that the temporary-file table knows until the file has its final name.
TEST_F(CopyTest, HiddenNamesAreNeverLeftBehind) {
    use_hidden_names_for_stores(true);
    tqbitiobuf* in = contents(fixture::text9("hidden text"));
    StoreAttributes attributes;
    attributes.set_mode = true;
    attributes.mode = 0604;
    ASSERT_TRUE(store_in(dir.path(), "seg", from_file(in, 99, true), attributes).result.stored);
    EXPECT_EQ(fixture::read_file(dir / "seg"), "hidden text");
    struct stat st {};
    ASSERT_EQ(stat((dir / "seg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    fixture::write_file(dir / "taken", "old");
    Stored refused = store_in(dir.path(), "taken", from_file(in, 99, true));
    EXPECT_FALSE(refused.result.stored);
    EXPECT_EQ(refused.err, dir / "taken" + ": File exists\nCannot open file " + dir / "taken" + " for writing.\n");
    EXPECT_EQ(fixture::read_file(dir / "taken"), "old");
    // The switch applies to the whole process, so it is turned off again for the stores of other
    // tests.
    use_hidden_names_for_stores(false);
    for (const std::string& p : fixture::list_tree(dir.path()))
        EXPECT_EQ(p.find(HIDDEN_NAME_PREFIX), std::string::npos) << p;

    // The interrupt handler removes a hidden file still waiting for its name.
    int dir_fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
    char name[HIDDEN_NAME_SIZE];
    int fd = create_hidden_file(dir_fd, HIDDEN_NAME_PREFIX, name);
    ASSERT_GE(fd, 0);
    // Closing the descriptor leaves the file on disk, as the check below confirms; the handler has
    // to find it by directory and name.
    close(fd);
    EXPECT_TRUE(fixture::file_exists(dir / name));
    remove_temp_files_on_signal();
    EXPECT_FALSE(fixture::file_exists(dir / name));
    // The table entry is dropped while dir_fd is still open, so the table does not keep a
    // descriptor number that may later mean another directory.
    forget_hidden_file(dir_fd, name);
    close(dir_fd);
}

}  // namespace
