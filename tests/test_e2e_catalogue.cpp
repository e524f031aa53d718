// End-to-end tests of the catalogue (-j) and of the progress line: the real
// programs on dumps, archives, mailboxes and meetings built by the fixture
// builders; every catalogue line parsed as JSON and its fields checked
// against the files on disk (SHA-256 by sha256sum), the known dates and the
// names' bytes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "catalogueread.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "meetingbuilder.h"
#include "runprog.h"

#if defined(TQRESTORE_BIN) && defined(TQBUNDLE_BIN) && defined(TQMAIL_BIN) && defined(TQMEETING_BIN)

using namespace fixture;
using json = nlohmann::json;

namespace {

constexpr int64_t USED = 489326400;      // 1985-07-04 12:00:00 UTC
constexpr int64_t MODIFIED = 483100230;  // 1985-04-23 10:30:30 UTC
constexpr int64_t DUMPED = 489326430;    // 1985-07-04 12:00:30 UTC
constexpr int64_t BRANCH = 483100290;    // 1985-04-23 10:31:30 UTC
constexpr int64_t THIS_DUMP = 489499230; // 1985-07-06 12:00:30 UTC

std::vector<json> of_kind(const std::vector<json>& objects, const std::string& kind) {
    std::vector<json> out;
    for (const json& o : objects)
        if (o.at("kind") == kind) out.push_back(o);
    return out;
}

// The SHA-256 of a file by another program than the one under test.
std::string independent_sha256(const std::string& path) {
    RunResult r = run_program("/usr/bin/sha256sum", {path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 64);
}

// A catalogue text back to the bytes it stands for: every character is one byte.
std::string latin1_bytes(const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else {
            EXPECT_TRUE(c == 0xC2 || c == 0xC3) << "not a Latin-1 character";
            bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
    }
    return bytes;
}

// Every file of an entry is on disk with the size and digest the catalogue gives.
void expect_files_as_stored(const json& entry, const std::string& cwd) {
    for (const json& file : entry.at("files")) {
        std::string path = cwd + "/" + latin1_bytes(file.at("path").get<std::string>());
        SCOPED_TRACE(path);
        ASSERT_TRUE(file_exists(path));
        EXPECT_EQ(file.at("size").get<size_t>(), read_file(path).size());
        EXPECT_EQ(file.at("sha256").get<std::string>(), independent_sha256(path));
    }
}

// A dump with a name and additional name above 127, every branch field set,
// a binary segment, one stored in both forms and a directory list.
std::vector<BitWriter> attribute_dump() {
    EntrySpec cafe = text_segment(">udd>Proj", "caf\xe9", "au lait\n");
    cafe.addnames = {"n\xe9" "e", "plain"};
    cafe.acl = {{"Person.Proj.*", 5, 0}, {"*.*.*", 4, 0}};
    cafe.dtu = USED;
    cafe.dtm = MODIFIED;
    cafe.dtbm = BRANCH;
    cafe.dtd = DUMPED;            // the dump before this one
    cafe.header_dtd = THIS_DUMP;  // this one
    cafe.author = "Author.Proj.a";
    cafe.bitcount_author = "Counter.Proj.a";
    cafe.switches_word = 1ULL << 35;  // safety
    cafe.rings[0] = 1;
    cafe.rings[1] = 5;
    cafe.rings[2] = 5;
    cafe.uid[0] = 0123456;
    cafe.uid[1] = 0654321;
    EntrySpec table;
    table.dname = ">udd>Proj";
    table.ename = "table.data";
    table.contents = chars9({0777, 0, 0400, 0177, 0200, 0300, 0777, 1});
    EntrySpec both = text_segment(">udd>Proj", "both", "two files\n");
    DirlistSpec links;
    links.dname = ">udd>Proj";
    links.links = {{"lnk", {"l2"}, USED, MODIFIED, ">udd>Other>x"}};
    return {segment_record(cafe), segment_record(table), segment_record(both), dirlist_record(links)};
}

const std::string kAttributeControl =
    "subtree >udd>Proj;\nnew_path out;\nlist link global;\n"
    "file >udd>Proj>both;\nnew_path out/both;\nforce_convert 8bit+9bit;\n"
    "file >udd>Nowhere>none;\n";

}  // namespace

TEST(Catalogue, RestoreRecordsEveryStoredFileWithItsAttributes) {
    ScratchDir dir;
    write_dump(dir / "d.dump", attribute_dump());
    write_file(dir / "c.ctl", kAttributeControl);
    RunResult r = run_program(TQRESTORE_BIN, {"-j", "cat.jsonl", "-c", "c.ctl", "d.dump"}, in_scratch(dir));
    EXPECT_EQ(r.status, 0) << r.err;

    std::vector<json> objects = read_catalogue(dir / "cat.jsonl");
    ASSERT_EQ(objects.size(), 6u);
    const json& run = objects.front();
    EXPECT_EQ(run.at("kind"), "run");
    EXPECT_EQ(run.at("program"), "tqrestore");
    EXPECT_FALSE(run.at("version").get<std::string>().empty());
    EXPECT_EQ(run.at("arguments"), json::array({"-j", "cat.jsonl", "-c", "c.ctl", "d.dump"}));
    EXPECT_EQ(run.at("start").get<std::string>().size(), 20u);  // 2026-12-24T15:00:00Z

    std::vector<json> entries = of_kind(objects, "entry");
    ASSERT_EQ(entries.size(), 3u);
    const json& cafe = entries[0];
    EXPECT_EQ(cafe.at("input"), json({{"path", "d.dump"}, {"volumes", json::array()}}));
    EXPECT_EQ(latin1_bytes(cafe.at("multics_path")), ">udd>Proj>caf\xe9");
    ASSERT_EQ(cafe.at("additional_names").size(), 2u);
    EXPECT_EQ(latin1_bytes(cafe.at("additional_names")[0]), "n\xe9" "e");
    EXPECT_EQ(cafe.at("additional_names")[1], "plain");
    EXPECT_EQ(cafe.at("record_type"), "segment");
    EXPECT_EQ(cafe.at("segment_type"), "ascii");
    EXPECT_EQ(cafe.at("conversion"), "8bit");
    EXPECT_EQ(cafe.at("bit_count"), 8 * 9);
    // The date-time used is held in 36 bits of the clock (units of 65536
    // microseconds): 12:00:00 is kept as 11:59:59.95.
    EXPECT_EQ(cafe.at("dtu"), "1985-07-04T11:59:59Z");
    EXPECT_EQ(cafe.at("dtcm"), "1985-04-23T10:30:30Z");
    EXPECT_EQ(cafe.at("dtbm"), "1985-04-23T10:31:30Z");
    // Two dump times: the branch's, of the dump before, and the record's, of this one.
    EXPECT_EQ(cafe.at("dtd"), "1985-07-04T12:00:30Z");
    EXPECT_EQ(cafe.at("dumped"), "1985-07-06T12:00:30Z");
    EXPECT_EQ(cafe.at("author"), "Author.Proj.a");
    EXPECT_EQ(cafe.at("bit_count_author"), "Counter.Proj.a");
    EXPECT_EQ(cafe.at("acl"), json::parse(R"([{"access_name":"Person.Proj.*","modes":"rw","extended_modes":""},
                                              {"access_name":"*.*.*","modes":"r","extended_modes":""}])"));
    EXPECT_EQ(cafe.at("ring_brackets"), json::array({1, 5, 5}));
    EXPECT_EQ(cafe.at("switches"), json::array({"safety"}));
    EXPECT_EQ(cafe.at("unique_id"), "123456654321");
    EXPECT_EQ(cafe.at("access_class"), "0:000000");
    ASSERT_EQ(cafe.at("files").size(), 1u);
    EXPECT_EQ(latin1_bytes(cafe.at("files")[0].at("path")), "out/caf\xe9");
    EXPECT_EQ(cafe.at("files")[0].at("form"), "8bit");
    EXPECT_EQ(read_file(dir / "out/caf\xe9"), "au lait\n");

    // A date the dump leaves at zero is null.
    const json& table = entries[1];
    EXPECT_EQ(table.at("segment_type"), "nonascii");
    EXPECT_EQ(table.at("conversion"), "9bit");
    EXPECT_TRUE(table.at("dtu").is_null());
    EXPECT_EQ(table.at("files")[0].at("size"), 9);

    const json& both = entries[2];
    EXPECT_EQ(both.at("conversion"), "8bit+9bit");
    ASSERT_EQ(both.at("files").size(), 2u);
    EXPECT_EQ(both.at("files")[0].at("path"), "out/both#A");
    EXPECT_EQ(both.at("files")[0].at("form"), "8bit");
    EXPECT_EQ(both.at("files")[1].at("path"), "out/both#B");
    EXPECT_EQ(both.at("files")[1].at("form"), "9bit");
    for (const json& entry : entries) expect_files_as_stored(entry, dir.path());

    std::vector<json> links = of_kind(objects, "links");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].at("multics_path"), ">udd>Proj");
    EXPECT_EQ(links[0].at("record_type"), "directory_list");
    // A link's dates are held in 36 bits of the clock as well.
    EXPECT_EQ(links[0].at("links"), json::parse(R"([{"multics_path":">udd>Proj>lnk","additional_names":["l2"],
        "target":">udd>Other>x","dtu":"1985-07-04T11:59:59Z","dtcm":"1985-04-23T10:30:30Z","dtd":null}])"));

    const json& totals = objects.back();
    EXPECT_EQ(totals.at("kind"), "totals");
    EXPECT_EQ(totals.at("entries_stored"), 3);
    EXPECT_EQ(totals.at("files_stored"), 4);
    EXPECT_EQ(totals.at("bytes_stored"), 8 + 9 + 10 + 12);
    EXPECT_EQ(totals.at("entries_not_stored"), 0);
    EXPECT_EQ(totals.at("unmatched_statements"), 1);
    EXPECT_EQ(totals.at("exit_status"), 0);
}

// Files are hashed on their way to the disk, handed to the catalogue's
// writer in batches: segments of the largest sizes and more entries than a
// batch holds keep their order and their own digests.
TEST(Catalogue, LargeSegmentsAndManyEntriesAreHashedAsStored) {
    ScratchDir dir;
    std::vector<BitWriter> records;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        EntrySpec big;
        big.dname = ">udd>Big";
        big.ename = "big" + std::to_string(i);
        std::vector<unsigned> chars(255 * 1024 * 4 - 4 * i);  // nearly 255 pages
        for (size_t c = 0; c < chars.size(); ++c) chars[c] = static_cast<unsigned>((c * 7 + i) % 512);
        big.contents = chars9(chars);
        records.push_back(segment_record(big));
        names.push_back(big.ename);
    }
    // Text whose digest is taken apart from its store, the last group cut short.
    for (int i = 0; i < 2; ++i) {
        std::string text;
        while (text.size() < 300003 + static_cast<size_t>(i)) text += "line " + std::to_string(text.size()) + "\n";
        text.resize(300003 + i);
        records.push_back(segment_record(text_segment(">udd>Big", "long" + std::to_string(i), text)));
        names.push_back("long" + std::to_string(i));
    }
    for (int i = 0; i < 150; ++i) {
        records.push_back(segment_record(text_segment(">udd>Big", "t" + std::to_string(i), std::to_string(i) + "\n")));
        names.push_back("t" + std::to_string(i));
    }
    write_dump(dir / "d.dump", records);
    RunResult r = run_program(TQRESTORE_BIN, {"-n", "-j", "cat.jsonl", "d.dump", ">udd>Big", "out"}, in_scratch(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> entries = of_kind(read_catalogue(dir / "cat.jsonl"), "entry");
    ASSERT_EQ(entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(entries[i].at("multics_path"), ">udd>Big>" + names[i]);
        expect_files_as_stored(entries[i], dir.path());
    }
    EXPECT_GT(entries[0].at("files")[0].at("size").get<long>(), 1000000);
}

// Digests are right at the sizes where their work is handed over: below,
// at and above the size a store's writer digests itself, and over more
// bytes than the catalogue's writer holds at once (4 MiB) of stores that
// are done at once (8bit+9bit) rather than queued (8bit).
TEST(Catalogue, DigestsAreRightAtTheSizesWhereTheWorkIsHandedOver) {
    ScratchDir dir;
    const std::vector<size_t> lengths = {65535, 65536, 65537, 1000000, 1000001, 1044480};
    std::vector<BitWriter> records;
    for (const char* group : {"queued", "atonce"}) {
        for (size_t length : lengths) {
            std::string text;
            for (size_t i = 0; text.size() < length; ++i) text += "line " + std::to_string(i) + "\n";
            text.resize(length);
            records.push_back(segment_record(
                text_segment(std::string(">udd>") + group, "t" + std::to_string(length), text)));
        }
    }
    write_dump(dir / "d.dump", records);
    write_file(dir / "c.ctl", "subtree >udd>queued;\nnew_path q;\nsubtree >udd>atonce;\nnew_path a;\n"
                              "convert ascii 8bit+9bit;\n");
    RunResult r = run_program(TQRESTORE_BIN, {"-n", "-j", "cat.jsonl", "-c", "c.ctl", "d.dump"}, in_scratch(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> entries = of_kind(read_catalogue(dir / "cat.jsonl"), "entry");
    ASSERT_EQ(entries.size(), 2 * lengths.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].at("files").size(), i < lengths.size() ? 1u : 2u);
        expect_files_as_stored(entries[i], dir.path());
    }
}

// The catalogue changes nothing else: files, side files, map and messages
// are byte for byte those of the same run without it, also with the full map.
TEST(Catalogue, RunWithoutItIsTheSameByteForByte) {
    for (const char* map : {"-x", "-l"}) {
        SCOPED_TRACE(map);
        ScratchDir plain, catalogued, beside;  // the catalogue lies outside the tree compared
        for (const ScratchDir* dir : {&plain, &catalogued}) {
            write_dump(*dir / "d.dump", attribute_dump());
            write_file(*dir / "c.ctl", kAttributeControl + "list acl local;\nlist addname global;\n");
        }
        RunResult a = run_program(TQRESTORE_BIN, {map, "-c", "c.ctl", "d.dump"}, in_scratch(plain));
        RunResult b = run_program(TQRESTORE_BIN, {map, "-j", beside / "cat.jsonl", "-c", "c.ctl", "d.dump"},
                                  in_scratch(catalogued));
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
        EXPECT_EQ(a.err, "\nNo files found to match statement\n\tfile >udd>Nowhere>none;\n");
        EXPECT_EQ(tree_contents(plain.path()), tree_contents(catalogued.path()));
        EXPECT_EQ(read_catalogue(beside / "cat.jsonl").size(), 6u);
    }
}

// Each run appends its own run, entries and totals; a catalogue that cannot
// be opened ends the run before anything is restored.
TEST(Catalogue, AppendsAndRefusesACatalogueItCannotOpen) {
    ScratchDir dir;
    write_dump(dir / "d.dump", example_dump_records());
    for (const char* target : {"one", "two"})
        EXPECT_EQ(run_program(TQRESTORE_BIN, {"-n", "-j", "cat.jsonl", "d.dump", ">udd>Demo", target}, in_scratch(dir))
                      .status,
                  0);
    std::vector<json> objects = read_catalogue(dir / "cat.jsonl");
    EXPECT_EQ(of_kind(objects, "run").size(), 2u);
    EXPECT_EQ(of_kind(objects, "totals").size(), 2u);
    EXPECT_EQ(objects.back().at("kind"), "totals");

    RunResult r = run_program(TQRESTORE_BIN, {"-n", "-j", "no/such/dir/cat.jsonl", "d.dump", ">udd>Demo", "three"},
                              in_scratch(dir));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "no/such/dir/cat.jsonl: No such file or directory\n"
                     "tqrestore:  Cannot open catalogue file no/such/dir/cat.jsonl.\n");
    EXPECT_FALSE(file_exists(dir / "three"));

    // A catalogue that is an input would be appended to while it is read.
    const std::string dump = read_file(dir / "d.dump");
    write_file(dir / "a.archive", archive_9bit({text_component("x.pl1", "x;\n")}).data());
    const std::string archive = read_file(dir / "a.archive");
    struct Refusal {
        const char* program;
        std::vector<std::string> args;
        const char* message;
        const char* stdin_file = "";
    };
    const std::vector<Refusal> refusals = {
        {TQRESTORE_BIN, {"-n", "-j", "d.dump", "d.dump", ">udd>Demo", "four"},
         "tqrestore:  The catalogue file d.dump is also an input.\n"
         "tqrestore:  Cannot open catalogue file d.dump.\n"},
        {TQRESTORE_BIN, {"-n", "-jc.ctl", "-c", "c.ctl", "d.dump"},
         "tqrestore:  The catalogue file c.ctl is also an input.\n"
         "tqrestore:  Cannot open catalogue file c.ctl.\n"},
        {TQBUNDLE_BIN, {"-n", "-x", "-j", "a.archive", "a.archive"},
         "tqbundle:  The catalogue file a.archive is also an input.\n"
         "tqbundle:  Cannot open catalogue file a.archive.\n"},
        {TQRESTORE_BIN, {"-n", "-j", "d.dump", "-", ">udd>Demo", "four"},
         "tqrestore:  The catalogue file d.dump is also an input.\n"
         "tqrestore:  Cannot open catalogue file d.dump.\n",
         "d.dump"},
        // A FIFO that nothing reads is not waited for.
        {TQRESTORE_BIN, {"-n", "-j", "fifo", "d.dump", ">udd>Demo", "four"},
         "fifo: No such device or address\n"
         "tqrestore:  Cannot open catalogue file fifo.\n"},
    };
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "c.ctl", "subtree >udd>Demo;\nnew_path five;\n");
    for (const Refusal& refusal : refusals) {
        RunOptions options = in_scratch(dir);
        if (*refusal.stdin_file) options.stdin_file = dir / refusal.stdin_file;
        RunResult refused = run_program(refusal.program, refusal.args, options);
        EXPECT_EQ(refused.status, 4);
        EXPECT_EQ(refused.err, refusal.message);
    }
    EXPECT_EQ(read_file(dir / "d.dump"), dump);
    EXPECT_EQ(read_file(dir / "a.archive"), archive);
    EXPECT_EQ(read_file(dir / "c.ctl"), "subtree >udd>Demo;\nnew_path five;\n");
    EXPECT_FALSE(file_exists(dir / "four"));
    EXPECT_FALSE(file_exists(dir / "five"));
    EXPECT_FALSE(file_exists(dir / "x.pl1"));
}

// A dump of many small text segments under >udd>Many, and their names.
std::vector<BitWriter> many_segments(int n, std::vector<std::string>* names) {
    std::vector<BitWriter> records;
    for (int i = 0; i < n; ++i) {
        const std::string name = "t" + std::to_string(i);
        records.push_back(segment_record(text_segment(">udd>Many", name, std::to_string(i) + "\n")));
        names->push_back(name);
    }
    return records;
}

// A catalogue that cannot be written to is said once, after the program's
// name; the run stores everything and ends with 1, and the catalogue keeps
// only whole lines (a write cut short by a full disk or the file size limit
// is taken back to the last whole line).
TEST(Catalogue, AFailedWriteIsSaidOnceAndLeavesOnlyWholeLines) {
    struct Case {
        const char* catalogue;
        long file_size_limit;
        const char* message;
    };
    constexpr long LIMIT = 20000;
    const std::vector<Case> cases = {
        {"/dev/full", -1, "tqrestore: /dev/full: No space left on device\n"},
        {"cat.jsonl", LIMIT, "tqrestore: cat.jsonl: File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogue);
        ScratchDir dir;
        std::vector<std::string> names;
        write_dump(dir / "d.dump", many_segments(300, &names));
        RunOptions options = in_scratch(dir);
        options.file_size_limit = c.file_size_limit;
        options.ignored_at_start = {{SIGXFSZ, true}};
        RunResult r = run_program(TQRESTORE_BIN, {"-n", "-j", c.catalogue, "d.dump", ">udd>Many", "out"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(read_file(dir / ("out/" + names[i])), std::to_string(i) + "\n");
        if (c.file_size_limit < 0) continue;
        const std::vector<json> objects = read_catalogue(dir / c.catalogue);
        EXPECT_LE(file_size(dir / c.catalogue), LIMIT);
        EXPECT_GT(file_size(dir / c.catalogue), LIMIT - 2000);
        ASSERT_GE(objects.size(), 2u);
        EXPECT_EQ(objects.front().at("kind"), "run");
        for (size_t i = 1; i < objects.size(); ++i)
            EXPECT_EQ(objects[i].at("multics_path"), ">udd>Many>" + names[i - 1]);
    }
}

// An entry whose contents end with the input is counted as not stored, in
// the catalogue's totals and in the summary on a terminal.
TEST(Catalogue, EntriesNotStoredAreCounted) {
    ScratchDir dir;
    EntrySpec whole = text_segment(">udd>Proj", "whole", "complete\n");
    EntrySpec dropped = text_segment(">udd>Proj", "dropped", "discarded\n");
    EntrySpec cut = text_segment(">udd>Proj", "cut", std::string(3000, 'x'));
    std::vector<uint8_t> bytes = dump_bytes({segment_record(whole), segment_record(dropped), segment_record(cut)});
    bytes.resize(bytes.size() - 1500);
    write_file(dir / "d.dump", bytes);
    // An entry the control file discards is neither stored nor counted as not stored.
    for (const char* target : {"out", "again"})
        write_file(dir / (std::string(target) + ".ctl"),
                   std::string("subtree >udd>Proj;\nnew_path ") + target +
                       ";\nfile >udd>Proj>dropped;\nforce_convert discard;\n");
    RunResult r = run_program(TQRESTORE_BIN, {"-n", "-j", "cat.jsonl", "-c", "out.ctl", "d.dump"}, in_scratch(dir));
    EXPECT_NE(r.status, 0);
    const json totals = read_catalogue(dir / "cat.jsonl").back();
    EXPECT_EQ(totals.at("entries_stored"), 1);
    EXPECT_EQ(totals.at("entries_not_stored"), 1);
    EXPECT_EQ(totals.at("exit_status"), r.status);

    RunResult shown = run_in_terminal(TQRESTORE_BIN, {"-n", "-c", "again.ctl", "d.dump"}, in_scratch(dir));
    const std::string summary =
        "Cannot copy temp file for segment contents of >udd>Proj>cut from d.dump.\n"
        "tqrestore: 1 segment stored (9 bytes), 1 entry not stored, 0 statements matched nothing\n";
    ASSERT_GE(shown.out.size(), summary.size());
    EXPECT_EQ(shown.out.substr(shown.out.size() - summary.size()), summary) << shown.out;
}

// A listing (-t) catalogues every entry with the host paths a restore gives
// it, and writes nothing but the catalogue.
TEST(Catalogue, ListingGivesTheEntriesAndPathsOfTheRestoreAndWritesNothingElse) {
    ScratchDir listed, restored;
    for (const ScratchDir* dir : {&listed, &restored}) {
        write_dump(*dir / "d.dump", example_dump_records());
        write_file(*dir / "c.ctl", "subtree >udd>Demo;\nnew_path out;\nconvert mbx unpack;\nlist link global;\n");
    }
    const std::vector<std::string> before = list_tree(listed.path());
    RunResult t = run_program(TQRESTORE_BIN, {"-t", "-j", "cat.jsonl", "-c", "c.ctl", "d.dump"}, in_scratch(listed));
    RunResult r = run_program(TQRESTORE_BIN, {"-n", "-j", "cat.jsonl", "-c", "c.ctl", "d.dump"}, in_scratch(restored));
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = before;
    expected.insert(std::lower_bound(expected.begin(), expected.end(), "cat.jsonl"), "cat.jsonl");
    EXPECT_EQ(list_tree(listed.path()), expected);

    std::vector<json> listing = read_catalogue(listed / "cat.jsonl");
    std::vector<json> restore = read_catalogue(restored / "cat.jsonl");
    ASSERT_EQ(listing.size(), restore.size());
    for (size_t i = 1; i + 1 < listing.size(); ++i) {
        json a = listing[i], b = restore[i];
        SCOPED_TRACE(b.dump());
        if (b.contains("files")) {
            ASSERT_EQ(a.at("files").size(), b.at("files").size());
            for (size_t f = 0; f < b.at("files").size(); ++f) {
                EXPECT_FALSE(a.at("files")[f].contains("sha256"));
                b["files"][f].erase("size");
                b["files"][f].erase("sha256");
            }
            expect_files_as_stored(restore[i], restored.path());
        }
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(listing.back().at("entries_listed"), 10);
    EXPECT_EQ(restore.back().at("entries_stored"), 8);
}

// The tools: every component, message and transaction stored is one entry
// with its file's size and digest; with -t each is listed and nothing but
// the catalogue is written.
TEST(Catalogue, ToolsRecordWhatTheyStoreAndListWhatTheyWould) {
    std::vector<ArchiveComponent> components = {text_component("alpha.pl1", "alpha: proc;\nend alpha;\n"),
                                                text_component("b\xe9ta.pl1", "dcl beta;\n")};
    std::vector<MsegMessage> messages = {mail_message("Hello.\n"), mail_message("Again.\n", "Other.Proj.a", USED)};
    MeetingSpec meeting;
    for (unsigned i = 1; i <= 3; ++i) {
        MeetingTxn txn;
        txn.idx = i;
        txn.subject = "Subject " + std::to_string(i);
        txn.text = "Text " + std::to_string(i) + "\n";
        meeting.txns.push_back(txn);
    }
    struct Case {
        const char* program;
        const char* input;
        std::vector<std::string> names;  // Multics paths of the entries, in order
    };
    const std::vector<Case> cases = {
        {TQBUNDLE_BIN, "a.archive", {"alpha.pl1", "b\xe9ta.pl1"}},
        {TQMAIL_BIN, "me.mbx", {"0001.MSG", "0002.MSG"}},
        {TQMEETING_BIN, "mtg", {"0001.TXN", "0002.TXN", "0003.TXN"}},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"-x", "-t"}) {
            SCOPED_TRACE(std::string(c.program) + " " + mode);
            ScratchDir dir, plain;
            for (const ScratchDir* d : {&dir, &plain}) {
                write_file(*d / "a.archive", archive_9bit(components).data());
                write_file(*d / "me.mbx", build_message_segment(messages).bits.data());
                write_meeting(*d / "mtg", build_meeting(meeting));
            }
            const std::vector<std::string> before = list_tree(dir.path());
            RunResult r = run_program(c.program, {mode, "-j", "cat.jsonl", c.input}, in_scratch(dir));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // The same run without the catalogue: the same map, messages and files.
            RunResult p = run_program(c.program, {mode, c.input}, in_scratch(plain));
            EXPECT_EQ(p.status, r.status);
            EXPECT_EQ(p.out, r.out);
            EXPECT_EQ(p.err, r.err);
            auto files = tree_contents(dir.path());
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [](const auto& f) { return f.first.find("cat.jsonl") != std::string::npos; }),
                        files.end());
            EXPECT_EQ(files, tree_contents(plain.path()));

            std::vector<json> objects = read_catalogue(dir / "cat.jsonl");
            std::vector<json> entries = of_kind(objects, "entry");
            ASSERT_EQ(entries.size(), c.names.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(latin1_bytes(entries[i].at("multics_path")), c.names[i]);
                EXPECT_EQ(entries[i].at("input").at("path"), c.input);
            }
            const json& totals = objects.back();
            if (std::string(mode) == "-t") {
                std::vector<std::string> expected = before;
                expected.insert(std::lower_bound(expected.begin(), expected.end(), "cat.jsonl"), "cat.jsonl");
                EXPECT_EQ(list_tree(dir.path()), expected);
                for (const json& entry : entries) EXPECT_TRUE(entry.at("files").empty());
                EXPECT_EQ(totals.at("entries_listed"), c.names.size());
                EXPECT_EQ(totals.at("files_stored"), 0);
            } else {
                for (const json& entry : entries) {
                    ASSERT_EQ(entry.at("files").size(), 1u);
                    EXPECT_EQ(entry.at("conversion"), "8bit");
                    expect_files_as_stored(entry, dir.path());
                }
                EXPECT_EQ(totals.at("entries_stored"), c.names.size());
            }
        }
    }
}

// On a terminal the run shows its progress and ends with one line of totals;
// the map in between is whole. Without a terminal none of it appears (the
// other tests compare standard error byte for byte).
TEST(Progress, ATerminalShowsTheLineAndTheSummary) {
    ScratchDir dir;
    write_dump(dir / "d.dump", attribute_dump());
    write_file(dir / "c.ctl", kAttributeControl);
    RunResult piped = run_program(TQRESTORE_BIN, {"-c", "c.ctl", "d.dump"}, in_scratch(dir));
    ScratchDir second;
    write_dump(second / "d.dump", attribute_dump());
    write_file(second / "c.ctl", kAttributeControl);
    RunResult shown = run_in_terminal(TQRESTORE_BIN, {"-c", "c.ctl", "d.dump"}, in_scratch(second));
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(piped.err.find('\033'), std::string::npos);

    // Every progress line is drawn after a carriage return and closed by an
    // erase to the end of the line, and erased before anything else is written.
    std::string rest = shown.out;
    const std::string erase = "\r\033[K";
    size_t n_lines = 0;
    for (size_t at; (at = rest.find('\r')) != std::string::npos;) {
        size_t end = rest.find("\033[K", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = rest.substr(at + 1, end - at - 1);
        if (!line.empty()) {
            EXPECT_EQ(line.rfind("tqrestore: ", 0), 0u) << line;
            EXPECT_NE(line.find(" KiB of "), std::string::npos) << line;
            EXPECT_NE(line.find("%), "), std::string::npos) << line;
            EXPECT_NE(line.find(" segments, "), std::string::npos) << line;
            n_lines++;
        }
        rest.erase(at, end + 3 - at);
    }
    EXPECT_GE(n_lines, 1u);
    EXPECT_EQ(rest, piped.out + piped.err +
                        "tqrestore: 3 segments stored (39 bytes), 0 entries not stored, "
                        "1 statement matched nothing\n");

    RunResult tool = run_in_terminal(TQMAIL_BIN, {"-n", "-x", "me.mbx"}, [&] {
        write_file(second / "me.mbx", build_message_segment({mail_message("Hello.\n")}).bits.data());
        return in_scratch(second);
    }());
    EXPECT_EQ(tool.status, 0);
    EXPECT_NE(tool.out.find("\r\033[Ktqmail: 1 message stored ("), std::string::npos) << tool.out;
    EXPECT_EQ(tool.out.find("statement"), std::string::npos);
}

#endif
