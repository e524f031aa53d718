// tqrestore end to end on inputs that are no dump at all and on tapes that
// lost blocks, end early or are written in forms other than the usual one:
// the status, the whole of standard error, the stored tree and the full map,
// from a file and from a pipe.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogueread.h"
#include "e2e.h"
#include "maplines.h"
#include "runprog.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

using Bytes = std::vector<uint8_t>;
using Tree = std::vector<std::pair<std::string, std::string>>;

// The tests put everything under out. The trees they compare name the files relative to it, as
// "big" and not "out/big".
const std::string CONTROL = "subtree >a; new_path out;\n";

// 3000 characters, 750 words of contents: with blocks of 256 words the
// record (256 words of preamble, 768 of contents with padding) takes four
// blocks, the contents begin with the second.
std::string big_text() {
    std::string text;
    for (int i = 0; text.size() < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    // The loop stops at or beyond 3000 characters, usually in the middle of a line. Cutting to
    // 2999 and adding a newline gives exactly 3000, which the counts of 750 words and 27000 bits
    // in the tests depend on.
    text.resize(2999);
    return text + "\n";
}

// The record type can be chosen so that the same entry can also be written as a record of the
// first format. The stored file and the map must come out the same for both.
EntrySpec big_segment(int record_type = 19) {
    EntrySpec big = text_segment(">a", "big", big_text());
    big.record_type = record_type;
    big.dtm = big.dtu = 489326430;
    return big;
}

// Stands after the damaged entry in the dumps and shows that reading finds its way again. The
// catalogue test relies on its length of 16 characters.
EntrySpec next_segment() { return text_segment(">a", "next", "the entry after\n"); }

// An entry of the first format's directory records, with a directory's branch.
EntrySpec old_directory() {
    // Put in front of the other records in the first-format case. It must leave no file, no map
    // line and no message, as that case expects exactly the reference result.
    EntrySpec dir;
    dir.dname = ">a";
    dir.ename = "sub";
    dir.record_type = 2;
    dir.author.clear();
    return dir;
}

std::vector<BitWriter> records() { return {segment_record(big_segment()), segment_record(next_segment())}; }

// The block size decides where a missing block cuts a record. With 256 words the first data block
// is the whole preamble of >a>big, with 128 words it is only half of it.
TapeOptions blocks_of(size_t words) {
    TapeOptions options;
    options.block_data_words = words;
    return options;
}

Bytes image(const std::vector<TapeBlock>& blocks) { return tape_image(blocks).bytes(); }

// The blocks of the records without data blocks n to n + count - 1 (the
// label is block 0).
Bytes image_without(size_t n, size_t count, size_t block_words, const std::vector<BitWriter>& recs = records()) {
    std::vector<TapeBlock> blocks = tape_blocks(dump_stream(recs), blocks_of(block_words));
    // The added 1 skips the label. With n = 2 and count = 1 the block at index 3 goes: index 1 is
    // the preamble, index 2 the first 256 words of contents, index 3 the next 256. n + count must
    // not pass the last data block, or the end-of-reel block would go as well.
    blocks.erase(blocks.begin() + static_cast<long>(n) + 1, blocks.begin() + static_cast<long>(n + count) + 1);
    return image(blocks);
}

std::string pdf_like() {
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    while (pdf.size() < 5000) pdf += "0000000010 00000 n \n";
    return pdf + "%%EOF\n";
}

const std::string HTML_ERROR =
    "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
    "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p></body></html>\n";

// Compared field by field with a run, so a field left empty means that nothing may be there. The
// cases fill it by position: status, standard error, tree, map, standard output.
struct Expected {
    int status = 0;
    std::string err;
    Tree tree;
    std::string map;
    std::string out;
};

struct Case {
    const char* name;
    std::string input;
    // What the run must give, for the input's name in messages ("d.tap" or "-").
    std::function<Expected(const std::string& name)> expected;
};

// What a restore of the plain dump of these records gives: the reference.
RestoredInput reference(const std::vector<BitWriter>& recs) {
    // Gives the tree and map from an undamaged dump, so that the cases need not spell them out.
    // The run must itself end with status 0 and no messages, or a fault common to both runs would
    // pass as agreement.
    RestoredInput r = restore_input(CONTROL, dump_stream(recs).str(), false, "d.dump");
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.err, "");
    return r;
}

// Standard output for a tape with a label and an end-of-reel block. A plain dump prints neither
// line, and a tape without the end-of-reel block only the first.
const std::string TAPE_OUT = "Reading Multics Tape TAPE01\nEnd of reel encountered\n";

TEST(DamagedInput, IsToldWithItsNameAndEndsWith1WhileWhatCameWholeIsStored) {
    const RestoredInput whole = reference(records());
    const RestoredInput only_next = reference({segment_record(next_segment())});
    const std::string text = big_text();
    const Tree whole_tree = whole.tree;
    // The damaged entry's first 256 words (1024 characters), then the next whole.
    const Tree cut_tree = {{"big", text.substr(0, 1024)}, {"next", "the entry after\n"}};
    // The map of the damaged run is the whole map with one line more. find stops at the first
    // "Segment Type:", which belongs to >a>big because that is the first entry, and insert throws
    // if the text is not there.
    std::string cut_map = whole.map;
    cut_map.insert(cut_map.find(B19 + "Segment Type:"),
                   B37 + "Damaged:         256 of 750 words; tape blocks are missing after them\n");

    // Nothing is stored and standard output stays empty, since these inputs are not taken for a
    // tape either.
    const auto no_dump = [](const std::string& name) {
        return Expected{1, "tqrestore:  " + name + " does not appear to be a Multics backup dump.\n", {}, "", ""};
    };
    std::vector<Case> cases = {
        {"random bytes", as_string(random_bytes(100000, 7)), no_dump},
        {"a PDF", pdf_like(), no_dump},
        {"an HTML error page", HTML_ERROR, no_dump},
        {"an empty file", "", no_dump},
        {"a tape image holding no backup record", as_string(tape_image_bytes(random_words(1300, 3), blocks_of(256))),
         [](const std::string& name) {
             // The label and the end-of-reel block are valid and so their lines are printed. Only
             // after reading the data in between is it clear that there is no dump.
             return Expected{1, "tqrestore:  " + name + " does not appear to be a Multics backup dump.\n", {}, "",
                             TAPE_OUT};
         }},
        {"a block missing inside a segment's contents", as_string(image_without(2, 1, 256)),
         [&](const std::string& name) {
             // Of the contents only the block before the gap is kept: 256 words of 4 characters,
             // the 1024 bytes of cut_tree. The fourth data block did arrive but is not joined on,
             // as its words would then stand in the wrong place.
             return Expected{1,
                             "1 tape blocks skipped due to read errors.\n"
                             "Tape blocks missing in " + name +
                                 " cut >a>big after 256 of 750 words; the words before are kept, marked as damaged.\n",
                             cut_tree, cut_map, TAPE_OUT};
         }},
        {"a block missing inside a preamble", as_string(image_without(1, 1, 128)),
         [&](const std::string& name) {
             // With blocks of 128 words the second half of the 256-word preamble is lost. The
             // message counts 96 words, 32 fewer than the 128 that came. Without its preamble the
             // entry cannot be loaded, so tree and map are those of a dump holding >a>next alone.
             return Expected{1,
                             "1 tape blocks skipped due to read errors.\n"
                             "Damaged preamble of >a>big from " + name +
                                 ": 96 words are shorter than the 128-word header.\n"
                             "Tape blocks missing in " + name + " cut the preamble of >a>big; it is not loaded.\n",
                             only_next.tree, only_next.map, TAPE_OUT};
         }},
        // A record of 512 words between the two, in the blocks missing.
        {"blocks missing between records",
         as_string(image_without(4, 2, 256,
                                 {segment_record(big_segment()), segment_record(text_segment(">a", "lost", "lost\n")),
                                  segment_record(next_segment())})),
         [&](const std::string& name) {
             // >a>big fills data blocks 0 to 3 and the lost record blocks 4 and 5, so the gap
             // falls exactly between records. No entry is cut, and the message can only name the
             // one before the gap. The status is still 1, although tree and map match the
             // reference, which never had the lost record.
             return Expected{1,
                             "2 tape blocks skipped due to read errors.\n"
                             "Tape blocks missing in " + name + " after >a>big; what they held is lost.\n",
                             whole_tree, whole.map, TAPE_OUT};
         }},
    };
    {
        TapeOptions options = blocks_of(256);
        options.end_of_reel = false;
        cases.push_back({"a tape image without an end-of-reel block", as_string(tape_image_bytes(dump_stream(records()), options)),
                         [&](const std::string& name) {
                             // All the records came before the tape ended, so the missing block is
                             // worth a message but leaves the status at 0.
                             return Expected{0, "The tape image " + name + " ends without an end-of-reel block.\n",
                                             whole_tree, whole.map, "Reading Multics Tape TAPE01\n"};
                         }});
        std::vector<TapeBlock> blocks = tape_blocks(dump_stream(records()), options);
        // Here the input simply stops, with no later block to show a gap. The 256 words that came
        // are not stored, unlike those before a missing block.
        blocks.resize(3);  // the label, the preamble and the contents' first 256 words
        cases.push_back({"a tape image that ends inside a segment", as_string(image(blocks)),
                         [&](const std::string& name) {
                             return Expected{1,
                                             "The tape image " + name + " ends without an end-of-reel block.\n"
                                             "Cannot copy temp file for segment contents of >a>big from " + name + ".\n",
                                             {}, "", "Reading Multics Tape TAPE01\n"};
                         }});
    }
    {
        TapeOptions options = blocks_of(256);
        options.bootable = true;
        cases.push_back({"a bootable label", as_string(tape_image_bytes(dump_stream(records()), options)),
                         [&](const std::string&) { return Expected{0, "", whole_tree, whole.map, TAPE_OUT}; }});
        cases.push_back({"a bootable label in a tape container",
                         as_string(container_image_bytes(dump_stream(records()), options)),
                         [&](const std::string&) { return Expected{0, "", whole_tree, whole.map, TAPE_OUT}; }});
    }
    {
        // The first format's records: read as those of today's.
        const std::vector<BitWriter> old = {segment_record(old_directory()), segment_record(big_segment(1)),
                                            segment_record(next_segment())};
        cases.push_back({"records of the first format", dump_stream(old).str(),
                         [&](const std::string&) { return Expected{0, "", whole_tree, whole.map, ""}; }});
        EntrySpec odd = text_segment(">a", "odd", "of no known type\n");
        odd.record_type = 7;
        // The unknown record comes first, so the two after it show that it is skipped by its full
        // length and costs only the status.
        const std::vector<BitWriter> with_odd = {segment_record(odd), segment_record(big_segment()),
                                                 segment_record(next_segment())};
        cases.push_back({"a record of an unknown type", dump_stream(with_odd).str(), [&](const std::string& name) {
                             return Expected{1,
                                             "tqrestore:  Unrecognized record type 7 of >a>odd in " + name +
                                                 "; it is not loaded.\n",
                                             whole_tree, whole.map, ""};
                         }});
    }

    for (const Case& c : cases) {
        for (bool from_pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (from_pipe ? ", from a pipe" : ", from a file"));
            // A pipe cannot be read again from the start, so telling a dump from a tape and
            // reading it must work in one pass. Each case therefore has to give the same result
            // both ways, apart from the name "-" in the messages.
            const RestoredInput r = restore_input(CONTROL, c.input, from_pipe, "d.tap");
            const Expected want = c.expected(from_pipe ? "-" : "d.tap");
            EXPECT_EQ(r.run.status, want.status);
            EXPECT_EQ(r.run.err, want.err);
            EXPECT_EQ(r.run.out, want.out);
            EXPECT_EQ(r.tree, want.tree);
            EXPECT_EQ(r.map, want.map);
            // No temporary file may be left, not even when the run ended in the middle of an
            // entry.
            EXPECT_EQ(r.temporary, std::vector<std::string>{});
        }
    }
}

// The catalogue marks the damaged entry, with the bits that came and the
// digest of what was stored of it; the entry after it is whole.
TEST(DamagedInput, IsMarkedInTheCatalogue) {
    ScratchDir dir;
    write_file(dir / "d.tap", image_without(2, 1, 256));
    write_file(dir / "c.ctl", CONTROL);
    const RunResult r = run_restore(TQRESTORE_BIN, {"-n", "-j", "cat.jsonl", "-c", "c.ctl", "d.tap"}, in_dir(dir.path()));
    EXPECT_EQ(r.status, 1);
    std::vector<nlohmann::json> entries;
    // The catalogue holds objects of other kinds as well. Only the entries are kept, in the order
    // of the dump.
    for (const nlohmann::json& object : read_catalogue(dir / "cat.jsonl"))
        if (object.at("kind") == "entry") entries.push_back(object);
    // An ASSERT, since the lines below index the two entries.
    ASSERT_EQ(entries.size(), 2u);
    const nlohmann::json& big = entries[0];
    EXPECT_EQ(big.at("multics_path"), ">a>big");
    EXPECT_EQ(big.at("damaged"), true);
    // The bit count stays that of the whole segment, 750 * 36 = 27000. bits_stored is what came,
    // 256 * 36 = 9216 bits, which make 1024 characters of 9 bits and so the size of the file.
    EXPECT_EQ(big.at("bit_count"), 27000);
    EXPECT_EQ(big.at("bits_stored"), 256 * 36);
    ASSERT_EQ(big.at("files").size(), 1u);
    EXPECT_EQ(big.at("files")[0].at("size"), 1024);
    // sha256sum computes the digest independently of tqrestore. The first 64 characters of its
    // output are the digest in hexadecimal, before the file name.
    const RunResult digest = run_program("/usr/bin/sha256sum", {dir / "out/big"});
    EXPECT_EQ(big.at("files")[0].at("sha256"), digest.out.substr(0, 64));
    // A whole entry has no damaged key at all, rather than one that is false.
    EXPECT_FALSE(entries[1].contains("damaged"));
    EXPECT_EQ(entries[1].at("files")[0].at("size"), 16);
}

}  // namespace
