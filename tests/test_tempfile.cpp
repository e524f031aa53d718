// The temporary-file table: where files are made, the ten slots, reuse
// without stale bytes, replacement after a move, and removal of everything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "runprog.h"
#include "tempdirtest.h"
#include "tempfile.h"
#include "tqbitio.h"

namespace {

using fixture::file_size;

// Drives the table of temporary files through its records and checks the files on disk.
// get_temp_file hands out a record open for writing, release_temp_file frees its slot but leaves
// the file for reuse, replace_temp_file gives the same record a new file, and cleanup_temp_files
// deletes what the table still holds. TMP is looked at when a file is made, so tests can change it
// between calls.
const unsigned char TEN_BYTES[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

class TempFileTest : public fixture::TempDirTest {};

TEST_F(TempFileTest, FilesAreMadeFromTheTemplateInTheChosenDirectory) {
    struct Case {
        std::optional<std::string> tmp;
        std::string prefix;
    };
    // A trailing slash in TMP is not doubled, and an empty TMP counts as unset: both fall back to
    // /tmp.
    const std::vector<Case> cases = {
        {dir.path(), dir.path() + "/tq"},
        {dir.path() + "/", dir.path() + "/tq"},
        {std::string(), "/tmp/tq"},
        {std::nullopt, "/tmp/tq"},
    };
    for (const Case& c : cases) {
        if (c.tmp)
            setenv("TMP", c.tmp->c_str(), 1);
        else
            unsetenv("TMP");
        tqbitiobuf* f = get_temp_file("wt", "contents");
        ASSERT_NE(f, nullptr);
        std::string name = temp_file_name(f);
        EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix);
        // The template's six X's are replaced by as many characters, so the length is fixed though
        // the name is not.
        EXPECT_EQ(name.size(), c.prefix.size() + 6);
        EXPECT_TRUE(fixture::file_exists(name));
        EXPECT_EQ(f->temp_file, 1);
        EXPECT_EQ(f->write, 1);
        EXPECT_EQ(f->saved_input_ptr, nullptr);
        // This deletes the file and empties the table, so that the next case makes a new file from
        // its own TMP instead of reusing this one.
        cleanup_temp_files();
        EXPECT_FALSE(fixture::file_exists(name));
    }
}

TEST_F(TempFileTest, TenSlotsThenNull) {
    std::set<tqbitiobuf*> files;
    std::set<std::string> names;
    for (int i = 0; i < N_TEMP_FILES; ++i) {
        tqbitiobuf* f = get_temp_file("wt", "nested");
        ASSERT_NE(f, nullptr);
        files.insert(f);
        names.insert(temp_file_name(f));
    }
    EXPECT_EQ(files.size(), 10u);
    EXPECT_EQ(names.size(), 10u);
    testing::internal::CaptureStderr();
    // A full table is shown by the null result alone; no message is printed.
    EXPECT_EQ(get_temp_file("wt", "eleventh"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A released slot is the one handed out next.
    tqbitiobuf* third = *std::next(files.begin(), 3);
    // The set is ordered by address, so this need not be the fourth record handed out. Any one
    // would do: with the other nine in use, the slot freed here is the only one left.
    release_temp_file(third, "nested");
    EXPECT_EQ(get_temp_file("wt", "again"), third);
}

TEST_F(TempFileTest, ReusedFilesStartEmpty) {
    // Last used for reading.
    tqbitiobuf* f = get_temp_file("wt", "preamble");
    std::string name = temp_file_name(f);
    put_tqbits(f, 80, TEN_BYTES);
    rewind_tqbit_file(f, "rt");
    unsigned char s[10];
    // The record is now in reading mode with ten bytes in its file, so the next get_temp_file has
    // to switch it back to writing and empty the file.
    ASSERT_EQ(get_tqbits(f, 80, s), 80);
    release_temp_file(f, "preamble");
    EXPECT_EQ(get_temp_file("wt", "preamble"), f);
    EXPECT_EQ(f->write, 1);
    ASSERT_EQ(flush_tqbit_file(f), 0);
    EXPECT_EQ(file_size(name), 0);
    // Still open for writing: no bytes of the earlier contents stay behind.
    put_tqbits(f, 80, TEN_BYTES);
    release_temp_file(f, "preamble");
    EXPECT_EQ(get_temp_file("wt", "preamble"), f);
    // Three bytes go where ten were put before. If any of the ten survived, in the file or waiting
    // in the record, the file would not hold just these three.
    put_tqbits(f, 24, TEN_BYTES);
    rewind_tqbit_file(f, "rt");
    EXPECT_EQ(fixture::read_file(name), std::string("\1\2\3", 3));
    release_temp_file(f, "preamble");
    EXPECT_EQ(get_temp_file("wt", "preamble"), f);
    put_tqbits(f, 8, TEN_BYTES);
    ASSERT_EQ(flush_tqbit_file(f), 0);
    EXPECT_EQ(fixture::read_file(name), std::string("\1", 1));
}

TEST_F(TempFileTest, ReplacementKeepsTheRecordAndLeavesTheMovedFile) {
    tqbitiobuf* f = get_temp_file("wt", "raw file contents");
    std::string old_name = temp_file_name(f);
    const unsigned char bits[3] = {0x01, 0x02, 0xF0};
    // 20 bits are two whole bytes and the upper half of 0xF0.
    put_tqbits(f, 20, bits);  // the last four bits wait in the record
    ASSERT_EQ(rename(old_name.c_str(), (dir / "placed").c_str()), 0);
    replace_temp_file(f);
    // An open file follows its rename, so the waiting four bits are written to the moved file,
    // filled up with zeros to the byte 0xF0. None of them reach the new file, which starts empty.
    EXPECT_EQ(fixture::read_file(dir / "placed"), "\x01\x02\xF0");
    std::string new_name = temp_file_name(f);
    EXPECT_NE(new_name, old_name);
    EXPECT_EQ(file_size(new_name), 0);
    EXPECT_EQ(f->write, 1);
    // The slot stays in use, and the record writes to the new file.
    EXPECT_NE(get_temp_file("wt", "other"), f);
    put_tqbits(f, 16, TEN_BYTES);
    cleanup_temp_files();
    // Cleanup deletes the replacement and the other file, but the moved one no longer belongs to
    // the table and stays.
    EXPECT_EQ(fixture::list_tree(dir.path()), std::vector<std::string>{"placed"});
}

TEST_F(TempFileTest, CleanupRemovesEveryFile) {
    std::vector<tqbitiobuf*> files;
    for (int i = 0; i < 4; ++i) files.push_back(get_temp_file("wt", "x"));
    // The four files are left in different states: written to, rewound for reading, released and
    // untouched. Cleanup must delete them all.
    put_tqbits(files[0], 80, TEN_BYTES);
    rewind_tqbit_file(files[1], "rt");
    release_temp_file(files[2], "x");
    // A released file is still on disk; only its slot is free.
    EXPECT_EQ(fixture::list_tree(dir.path()).size(), 4u);
    cleanup_temp_files();
    EXPECT_TRUE(fixture::list_tree(dir.path()).empty());
    EXPECT_EQ(temp_file_name(files[0]), nullptr);
}

TEST_F(TempFileTest, CreationFailureIsReported) {
    struct Case {
        std::string tmp;
        std::string err;
    };
    // The first line of each message shows the template with its X's unfilled. In the second case
    // it is 1 + 250 + 9 = 260 characters long, and the length is what must be reported.
    const std::vector<Case> cases = {
        {dir / "missing",
         dir / "missing" + "/tqXXXXXX: No such file or directory\nUnable to open temporary file.\n"},
        {"/" + std::string(250, 'd'),
         "/" + std::string(250, 'd') + "/tqXXXXXX: File name too long\nUnable to open temporary file.\n"},
    };
    for (const Case& c : cases) {
        setenv("TMP", c.tmp.c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_temp_file("wt", "contents"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        cleanup_temp_files();
    }
}

TEST_F(TempFileTest, FilesOutsideTheTableHaveNoName) {
    fixture::write_file(dir / "other", "x");
    // This record was opened directly and has no slot, so releasing or replacing it must change
    // nothing, and the caller still closes it.
    tqbitiobuf* f = open_tqbit_file((dir / "other").c_str(), "rt");
    EXPECT_EQ(temp_file_name(f), nullptr);
    release_temp_file(f, "not ours");
    replace_temp_file(f);
    EXPECT_EQ(fixture::read_file(dir / "other"), "x");
    close_tqbit_file(f);
}

}  // namespace
