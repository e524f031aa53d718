// The dump is read ahead on a thread of its own. However its bytes come (in
// small pieces with pauses, cut short, more of them than the reader holds,
// compressed, or failing), a run gives exactly what a run on the same bytes
// in a file gives.

#include <gtest/gtest.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "compress.h"
#include "e2e.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

const std::string CONTROL = "subtree >udd>Demo;\nnew_path out;\n";

struct Restored {
    RunResult run;
    std::vector<std::pair<std::string, std::string>> tree;
};

// The dump as standard input: a file, or a pipe written piece bytes at a
// time (0: as fast as the pipe takes it).
Restored restore_from_stdin(const std::string& input, bool from_pipe, size_t piece = 0) {
    ScratchDir dir;
    write_file(dir / "c.ctl", CONTROL);
    RunOptions options = in_dir(dir.path(), {{"TMP", dir.path()}});
    if (from_pipe) {
        options.stdin_data = input;
        options.stdin_piece_size = piece;
    } else {
        write_file(dir / "dump", input);
        options.stdin_file = dir / "dump";
    }
    Restored r;
    r.run = restore({"-c", "c.ctl", "-"}, options);
    if (file_exists(dir / "out")) r.tree = tree_contents(dir / "out");
    return r;
}

void expect_same(const Restored& from_pipe, const Restored& from_file) {
    EXPECT_EQ(from_pipe.run.status, from_file.run.status);
    EXPECT_EQ(from_pipe.run.out, from_file.run.out);
    EXPECT_EQ(from_pipe.run.err, from_file.run.err);
    EXPECT_EQ(from_pipe.tree, from_file.tree);
}

struct Form {
    const char* name;
    std::string bytes;
};

std::vector<Form> forms_of(const BitWriter& dump) {
    TapeOptions small_blocks;
    small_blocks.block_data_words = 300;
    std::vector<Form> forms = {
        {"plain dump", as_string(dump.bytes())},
        {"tape image", as_string(tape_image_bytes(dump, small_blocks))},
        {"tape container", as_string(container_image_bytes(dump, small_blocks))},
    };
    if (auto packed = compressed(forms[1].bytes, Packing::gzip)) forms.push_back({"gzip tape image", *packed});
    return forms;
}

// Text that shows any byte out of place: no two pieces of it alike.
std::string varied_text(size_t n, unsigned seed) {
    std::string text(n, ' ');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        text[i] = (i % 61 == 60) ? '\n' : static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

}  // namespace

TEST(ReadAhead, EveryFormComingInSmallPiecesRestoresAsFromAFile) {
    for (const Form& form : forms_of(dump_stream(example_dump_records()))) {
        SCOPED_TRACE(form.name);
        const Restored from_file = restore_from_stdin(form.bytes, false);
        ASSERT_EQ(from_file.run.status, 0) << from_file.run.err;
        ASSERT_FALSE(from_file.tree.empty());
        for (size_t piece : {size_t{1}, size_t{5}, size_t{4099}}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            // Single bytes cost a write each: the first records are enough.
            const std::string input = piece == 1 ? form.bytes.substr(0, 3000) : form.bytes;
            expect_same(restore_from_stdin(input, true, piece),
                        piece == 1 ? restore_from_stdin(input, false) : from_file);
        }
    }
}

TEST(ReadAhead, AnInputCutShortEndsAsFromAFile) {
    for (const Form& form : forms_of(dump_stream(example_dump_records()))) {
        const size_t size = form.bytes.size();
        for (size_t cut : {size_t{3}, size_t{40}, size_t{4000}, size / 3, size / 2 + 1, size - 5}) {
            SCOPED_TRACE(std::string(form.name) + " cut at " + std::to_string(cut));
            const std::string input = form.bytes.substr(0, cut);
            expect_same(restore_from_stdin(input, true, 7), restore_from_stdin(input, false));
        }
    }
}

TEST(ReadAhead, MoreThanTheReaderHoldsComesWholeAndInOrder) {
    // About 3 MiB of dump, more than the reader keeps at a time.
    std::vector<BitWriter> records;
    std::vector<std::pair<std::string, std::string>> expected;
    for (unsigned i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i);
        const std::string text = varied_text(700000 + i, i);
        records.push_back(segment_record(text_segment(">udd>Demo", name, text)));
        expected.emplace_back(name, text);
    }
    const BitWriter dump = dump_stream(records);
    const std::string tape = as_string(tape_image_bytes(dump));
    struct Case {
        const char* name;
        std::string bytes;
        bool from_pipe;
    };
    std::vector<Case> cases = {{"plain dump from a file", as_string(dump.bytes()), false},
                               {"plain dump from a pipe", as_string(dump.bytes()), true},
                               {"tape image from a pipe", tape, true}};
    if (auto packed = compressed(tape, Packing::zstd)) cases.push_back({"zstd tape image from a pipe", *packed, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Restored r = restore_from_stdin(c.bytes, c.from_pipe);
        EXPECT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_EQ(r.tree, expected);
    }
}

TEST(ReadAhead, AReadErrorIsToldWhereItHappens) {
    // Standard input open for writing only: every read of it fails.
    ScratchDir dir;
    write_file(dir / "c.ctl", CONTROL);
    write_file(dir / "dump", dump_bytes(example_dump_records()));
    RunOptions options = in_dir(dir.path(), {{"TMP", dir.path()}});
    options.stdin_file = dir / "dump";
    options.stdin_file_flags = O_WRONLY;
    const RunResult r = restore({"-c", "c.ctl", "-"}, options);
    EXPECT_EQ(r.err.rfind("-: Bad file descriptor\nError reading -.\n", 0), 0u) << r.err;
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"c.ctl", "dump"}));
}
