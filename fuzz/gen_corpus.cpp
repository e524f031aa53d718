// Writes the seed corpora of the fuzz targets from the fixture builders:
//   fuzz_gen_corpus DIR [DICT]   (DIR/<target>/<seed>, normally fuzz/corpus;
//                                 DICT the dictionary, fuzz/formats.dict)
// The seeds are small, well-formed inputs of every kind each target reads,
// plus a few damaged ones, so that the fuzzer starts from real structure.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <cstdio>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "bitwriter.h"
#include "compress.h"
#include "dumpbuilder.h"
#include "e2e.h"
#include "mailboxbuilder.h"
#include "meetingbuilder.h"
#include "runprog.h"
#include "tapebuilder.h"

using namespace fixture;

namespace {

// Set by main before any of the seed functions runs, since seed builds every path from it.
std::string root;

// The result of mkdir is ignored because the directory already exists from the second seed of a
// target on. Only one level is made, so the root must be there first.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    mkdir((root + "/" + target).c_str(), 0777);
    write_file(root + "/" + target + "/" + name, bytes);
}

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The bytes in every compressed form this build reads, as seeds name.gzip, ...
void compressed_seeds(const std::string& target, const std::string& name, const std::string& prefix,
                      const std::string& bytes) {
    for (Packing packing : all_packings)
        if (auto packed = compressed(bytes, packing)) seed(target, name + "." + packing_name(packing), prefix + *packed);
}

// The bytes compressed in every form this build reads and then damaged: cut
// short, a byte changed half-way, data after the end, and two streams one
// after the other.
void damaged_compressed_seeds(const std::string& target, const std::string& name, const std::string& prefix,
                              const std::string& bytes) {
    for (Packing packing : all_packings) {
        auto packed = compressed(bytes, packing);
        if (!packed) continue;
        const std::string base = name + "." + packing_name(packing);
        seed(target, base + "-cut", prefix + packed->substr(0, packed->size() / 2));
        std::string changed = *packed;
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x55);
        seed(target, base + "-changed", prefix + changed);
        seed(target, base + "-trailing", prefix + *packed + "trailing bytes");
        seed(target, base + "-twice", prefix + *packed + *packed);
    }
}

// The two option bytes of the loader target (fuzz_restore.cpp): the first
// chooses the control file, -j, -t, the map and the verbosity, the second the
// name style, a path pair and the standard input.
std::string restore_options(unsigned options, unsigned more) {
    return std::string(1, static_cast<char>(options)) + static_cast<char>(more);
}

// The option bytes of the archive and mailbox tool targets (tool_input.h):
// the mode, -j, the map and the control file; more inputs.
std::string tool_options(unsigned options, unsigned inputs) {
    return std::string(1, static_cast<char>(options)) + static_cast<char>(inputs);
}

// Puts the 3-byte big-endian length in front that the meeting target reads back: 300 bytes are
// preceded by 00 01 2C. The length must stay below 2^24, as higher bits are not written.
std::string piece(const std::string& bytes) {
    size_t n = bytes.size();
    std::string out;
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
    return out + bytes;
}

// Meeting input: the options byte (the mode and the options of
// fuzz::tool_arguments), then the index and the Proceedings files as pieces,
// each compressed with packing when one is given.
std::string meeting_input(unsigned options, const MeetingImage& image, std::optional<Packing> packing = {}) {
    auto packed = [&](const std::string& bytes) {
        if (!packing) return bytes;
        return compressed(bytes, *packing).value_or(bytes);
    };
    std::string out(1, static_cast<char>(options));
    out += piece(packed(image.transactions_str()));
    unsigned last = 0;
    for (const auto& [segno, bytes] : image.proceedings) last = std::max(last, segno);
    for (unsigned segno = 1; segno <= last; ++segno) {
        auto it = image.proceedings.find(segno);
        out += piece(packed(it != image.proceedings.end() ? it->second : std::string()));
    }
    return out;
}

void dump_seeds() {
    std::vector<BitWriter> example = example_dump_records();
    const std::string plain = bytes_of(dump_bytes(example));
    seed("dump", "example.dump", plain);
    TapeOptions tape;
    tape.block_data_words = 256;
    std::string taped = bytes_of(tape_image_bytes(dump_stream(example), tape));
    seed("dump", "example.tape", taped);
    // The same in a tape container, and cut over two reels of containers.
    ContainerOptions container;
    container.tape_marks_after = {0};
    std::string contained = bytes_of(container_image_bytes(dump_stream(example), tape, container));
    seed("dump", "example.tap", contained);
    const BitWriter stream = dump_stream(example);
    std::string reels;
    for (const auto& reel : reel_set(stream, {stream.data().size() / 2}, tape))
        reels += bytes_of(container_bytes(container_records(reel)));
    seed("dump", "example-reels.tap", reels);
    // The example compressed in every form this build reads.
    compressed_seeds("dump", "example.dump", "", plain);
    compressed_seeds("dump", "example.tape", "", taped);
    damaged_compressed_seeds("dump", "example.dump", "", plain);

    EntrySpec text = text_segment(">udd>Proj", "notes.txt", "one line\nanother line\n");
    text.addnames = {"n", "nn"};
    text.acl = {{"Person.Proj.a", 5, 0}, {"*.*.*", 4, 0}};
    const std::string text_dump = bytes_of(dump_bytes({segment_record(text)}));
    seed("dump", "text.dump", text_dump);

    EntrySpec damaged = text_segment(">udd>Proj", "bad", "text");
    damaged.name_count_override = 200000;
    damaged.aclc_override = 70000;
    seed("dump", "damaged-counts.dump", bytes_of(dump_bytes({segment_record(damaged)})));

    EntrySpec nested;
    nested.dname = ">udd>Proj";
    nested.ename = "outer.archive";
    ArchiveComponent inner;
    inner.name = "inner.archive";
    inner.contents = archive_9bit({text_component("a", "alpha\n")});
    nested.contents = archive_9bit({inner, text_component("b", "beta\n")});
    EntrySpec box;
    box.dname = ">udd>Proj>Person";
    box.ename = "Person.mbx";
    box.contents = message_segment({mail_message("hello\n")});
    EntrySpec queue;
    queue.dname = ">udd>Proj";
    queue.ename = "queue.ms";
    queue.contents = message_segment({ms_message("queued\n")});
    DirlistSpec links;
    links.links = {{"up", {"..", "."}, 0, 0, ">udd"}};
    // A file where a directory must go, the same file twice, names the host cannot take.
    EntrySpec blocker = text_segment(">udd>Proj", "Person", "in the way\n");
    EntrySpec dot = text_segment(">udd>Proj", "..", "dots\n");
    // Segments under the names of side files, and a directory under one.
    EntrySpec side = text_segment(">udd>Proj", "tqrestore.map", "not a map\n");
    EntrySpec side_dir = text_segment(">udd>Proj>tqrestore.acl", "inside", "in a directory\n");
    std::string mixed = bytes_of(
        dump_bytes({segment_record(blocker), segment_record(side_dir), segment_record(nested), segment_record(box),
                    segment_record(queue), dirlist_record(links), segment_record(text), segment_record(text),
                    segment_record(dot), segment_record(side)}));
    seed("dump", "mixed.dump", mixed);

    // The loader: each dump with options that reach another part of it; the
    // mixed dump under every control file, with the catalogue.
    seed("restore", "example.dump", restore_options(0x00, 0) + plain);
    seed("restore", "example-catalogue-local-map.dump", restore_options(0x15, 1) + plain);
    seed("restore", "example-table-stdin.dump", restore_options(0x2A, 0x0A) + plain);
    seed("restore", "example.tape", restore_options(0x86, 3) + taped);
    seed("restore", "example.tap", restore_options(0x07, 0x04) + contained);
    seed("restore", "example-reels.tap", restore_options(0x44, 2) + reels);
    for (unsigned control = 0; control < 4; ++control)
        seed("restore", "mixed-" + std::to_string(control) + ".dump",
             restore_options(0x04 | control, control) + mixed);
    // Stores handed to writer threads: no side files (the fourth control file).
    for (unsigned style = 0; style < 4; ++style)
        seed("restore", "example-queued-" + std::to_string(style) + ".dump",
             restore_options(0x23 | (style & 1) << 6, style) + plain);
    seed("restore", "text-persons.dump", restore_options(0x07, 0x05) + text_dump);
    seed("restore", "mixed-terminal.dump", restore_options(0x33, 0xD0) + mixed);
    // Refused command lines, and runs without temporary files or with hidden names.
    for (unsigned choice = 1; choice < 16; ++choice)
        seed("restore", "text-choice-" + std::to_string(choice) + ".dump",
             restore_options(0x03, choice << 4) + text_dump);
    compressed_seeds("restore", "example.dump", restore_options(0x05, 0), plain);
    compressed_seeds("restore", "mixed.dump", restore_options(0x06, 0x08), mixed);
    // One-line listings (-T) and names in UTF-8 (-U), with names above octal 177.
    EntrySpec high = text_segment(">udd>Proj>caf\xe9", "na\xefve.txt", "accents\n");
    high.addnames = {"\xe0\xe9"};
    const std::string high_dump = bytes_of(dump_bytes({segment_record(high), segment_record(text)}));
    seed("restore", "mixed-one-line.dump", restore_options(0x80, 0) + mixed);
    for (unsigned style = 0; style < 4; ++style)
        seed("restore", "high-utf8-" + std::to_string(style) + ".dump", restore_options(0xC4 | style, style) + high_dump);
    // Tape images compressed: the framing is found in the decompressed bytes.
    compressed_seeds("restore", "example.tape", restore_options(0x07, 1), taped);
    compressed_seeds("restore", "example.tap", restore_options(0x04, 0x08), contained);
    // With a decompressor's memory too small (-M 4K).
    compressed_seeds("restore", "example-small-memory.dump", restore_options(0x03, 11 << 4), plain);
}

void control_seeds() {
    seed("control", "example.ctl", read_file(std::string(TQ_SOURCE_DIR) + "/examples/example.ctl"));
    seed("control", "all.ctl",
         "/* defaults */ Name_type BSD; Owner bit_count_author; Group author; Access_time now;\n"
         "Modification_time dtcm; Convert ascii 8bit+9bit; Force_convert 9bit; List link global;\n"
         "Person Smith root; Project Demo 0; Access acl; Reload flat; Dataend page_boundary;\n"
         "file >udd>Proj>x; new_path out/x; convert mbx repack; list acl local;\n"
         "directory >udd>Proj; new_path out/dir; person Jones (process);\n"
         "subtree >; new_path .; dataend bitcount; reload heirarchical;\n");
    seed("control", "errors.ctl", "subtree;\nnew_path a b;\nconvert nothing 8bit;\nlist acl;\nfile >x\n");
    seed("control", "persons.ctl",
         "Person Person (process); Project Proj (process); Person Smith root; Project SysDaemon 0;\n"
         "Person NoSuchPersonAnywhere nosuchuser; Project NoSuchProject 4294967295;\n"
         "subtree >udd; new_path out; person Jones 1000; project Demo nogroup; owner author;\n"
         "group bit_count_author; person Person.Proj root; project;\n");
    seed("control", "stars.ctl",
         "file >udd>Proj>*.txt; new_path out/t; file >udd>Proj>**.pl1; new_path out/p;\n"
         "directory >udd>?roj; new_path out/d; subtree >udd>**; new_path out/s; subtree >a>***; new_path x;\n"
         "file >udd>x.**.y*; new_path out/q; file >udd>Proj>me.mbx   ; new_path out/m;\n");
}

void archive_seeds() {
    std::vector<ArchiveComponent> comps = {text_component("read.me", "Hello, Multics.\n"),
                                           text_component("empty", "")};
    ArchiveComponent bin;
    bin.name = "data.bin";
    for (unsigned i = 0; i < 40; ++i) bin.contents.char9(i * 13);
    bin.time_modified = "01/02/16  0930.5";
    comps.push_back(bin);
    const std::string plain = archive_9bit(comps).str();
    const std::string eight = archive_8bit(comps);
    seed("archive", "plain.9bit", plain);
    seed("archive", "plain.8bit", eight);
    compressed_seeds("archive", "plain.9bit", "", plain);
    ArchiveComponent inner;
    inner.name = "inner.archive";
    inner.contents = archive_9bit({text_component("deep", "deep text\n")});
    ArchiveComponent box;
    box.name = "Person.mbx";
    box.contents = message_segment({mail_message("in an archive\n")});
    ArchiveComponent queue;
    queue.name = "queue.ms";
    queue.contents = message_segment({ms_message("queued in an archive\n")});
    const std::string nested = archive_9bit({inner, box, queue}).str();
    seed("archive", "nested.9bit", nested);
    ArchiveComponent broken = text_component("broken", "x");
    broken.bitcnt_field = "99999999";
    const std::string damaged = archive_9bit({broken}).str();
    seed("archive", "broken.9bit", damaged);

    // tqbundle: each mode and option over the same archives.
    seed("bundle", "plain-table.9bit", tool_options(0x08, 0) + plain);
    seed("bundle", "plain-unpack.9bit", tool_options(0x0D, 1) + plain);
    seed("bundle", "plain-extract.9bit", tool_options(0x8E, 0x0C) + plain);
    seed("bundle", "plain-extract.8bit", tool_options(0x9F, 2) + eight);
    seed("bundle", "nested-unpack.9bit", tool_options(0xA5, 0) + nested);
    seed("bundle", "nested-extract.9bit", tool_options(0xC6, 4) + nested);
    seed("bundle", "nested-persons.9bit", tool_options(0x95, 0) + nested);
    seed("bundle", "broken.9bit", tool_options(0x0D, 0) + damaged);
    const std::string high = archive_9bit({text_component("na\xefve", "accents\n"), text_component("\xe9t\xe9", "")}).str();
    seed("bundle", "high-utf8-extract.9bit", tool_options(0x1E, 0) + high);
    seed("bundle", "high-utf8-unpack.9bit", tool_options(0x1D, 0) + high);
    seed("bundle", "controls-error.9bit", tool_options(0xF1, 0) + plain);
    for (unsigned choice = 1; choice < 16; ++choice)
        seed("bundle", "plain-choice-" + std::to_string(choice) + ".9bit", tool_options(0x0D, choice << 4) + plain);
    compressed_seeds("bundle", "plain.9bit", tool_options(0x0D, 0), plain);
    compressed_seeds("bundle", "nested.9bit", tool_options(0xB6, 0), nested);
    compressed_seeds("bundle", "plain-small-memory.9bit", tool_options(0x0D, 11 << 4), plain);
    damaged_compressed_seeds("bundle", "plain.9bit", tool_options(0x0E, 0), plain);
    // Compressed, with no temporary file for the decompressed contents.
    compressed_seeds("bundle", "plain-no-temp.9bit", tool_options(0x0D, 14 << 4), plain);
}

void mseg_seeds() {
    const std::string mailbox =
        message_segment({mail_message("first\n"), mail_message("second message\n", "Smith.Demo.a")}).str();
    seed("mseg", "mailbox", mailbox);
    MsegOptions v4;
    v4.version = 4;
    v4.block_size = 40;
    v4.mailbox_sentinel = false;
    MsegMessage split = ms_message(std::string(300, 'x'));
    split.block_bits = {100, 500};
    seed("mseg", "ms-v4", message_segment({ms_message("queued\n"), split}, v4).str());
    MsegOptions rev;
    rev.reverse_blocks = true;
    const std::string reversed = message_segment({mail_message(std::string(200, 'y'))}, rev).str();
    seed("mseg", "reversed", reversed);
    MsegImage loop = build_message_segment({mail_message(std::string(200, 'z'))});
    if (!loop.blocks.empty() && loop.blocks[0].size() > 1) loop.set_next_block(0, 1, loop.blocks[0][0]);
    const std::string looping = loop.str();
    seed("mseg", "looping", looping);

    // tqmail: each mode and option over the same mailboxes.
    seed("mail", "table", tool_options(0x08, 0) + mailbox);
    seed("mail", "unpack", tool_options(0x0D, 1) + mailbox);
    seed("mail", "repack", tool_options(0x8E, 2) + mailbox);
    seed("mail", "extract", tool_options(0x9F, 4) + mailbox);
    seed("mail", "reversed-repack", tool_options(0xB6, 0) + reversed);
    seed("mail", "looping-unpack", tool_options(0x05, 0) + looping);
    seed("mail", "controls-error", tool_options(0xF1, 0) + mailbox);
    for (unsigned choice = 1; choice < 16; ++choice)
        seed("mail", "unpack-choice-" + std::to_string(choice), tool_options(0x0D, choice << 4) + mailbox);
    compressed_seeds("mail", "unpack", tool_options(0x0D, 0), mailbox);
    compressed_seeds("mail", "repack", tool_options(0xAE, 0), mailbox);
    compressed_seeds("mail", "unpack-no-temp", tool_options(0x0D, 14 << 4), mailbox);
    damaged_compressed_seeds("mail", "unpack", tool_options(0x0D, 0), mailbox);
}

void meeting_seeds() {
    MeetingSpec desc;
    MeetingTxn a;
    a.idx = 1;
    a.subject = "First";
    a.text = "The first transaction.\n";
    MeetingTxn b;
    b.idx = 2;
    b.subject = "Re: First";
    b.text = "A reply.\n";
    b.pref = 0;
    b.segno = 2;
    MeetingTxn c;
    c.idx = 3;
    c.deleted_flags = 1;
    c.subject = "gone";
    c.text = "deleted\n";
    desc.txns = {a, b, c};
    desc.eight_bit_segnos = {2};
    const MeetingImage image = build_meeting(desc);
    for (unsigned mode = 0; mode < 4; ++mode) seed("meeting", "meeting-" + std::to_string(mode), meeting_input(mode, image));
    // With the map, the catalogue and each control file.
    for (unsigned control = 0; control < 8; ++control)
        seed("meeting", "meeting-options-" + std::to_string(control),
             meeting_input(0x80 | control << 4 | 0x0C | (control & 3), image));
    for (Packing packing : all_packings)
        seed("meeting", std::string("meeting-") + packing_name(packing), meeting_input(0x0D, image, packing));
    // Damaged indexes: a Proceedings file beyond the last, links and texts
    // outside their files, a chain that leaves the index.
    const std::pair<const char*, void (*)(MeetingImage&)> damages[] = {
        {"segno", [](MeetingImage& m) { m.set_segno(0, 150); }},
        {"next", [](MeetingImage& m) { m.set_next_record(0, 0777777); }},
        {"pref", [](MeetingImage& m) { m.set_pref(1, 0777777); }},
        {"text", [](MeetingImage& m) { m.set_text(1, 0777777, 40); }},
        {"subject", [](MeetingImage& m) { m.set_subject(0, 2, 100000); }},
        {"first", [](MeetingImage& m) { m.set_first_record(0777777); }},
    };
    for (const auto& [name, damage] : damages) {
        MeetingImage damaged = image;
        damage(damaged);
        seed("meeting", std::string("meeting-damaged-") + name, meeting_input(0x0D, damaged));
    }
}

// Catalogues that the loader writes (-j), with and without -U, of the mixed
// dump and of names above octal 177; the first byte says whether names are
// in UTF-8.
void mountindex_seeds() {
    EntrySpec text = text_segment(">udd>Proj", "notes.txt", "one line\n");
    text.addnames = {"n"};
    text.acl = {{"Person.Proj.a", 5, 0}};
    EntrySpec high = text_segment(">udd>Proj>caf\xe9", "na\xefve.txt", "accents\n");
    EntrySpec box;
    box.dname = ">udd>Proj>Person";
    box.ename = "Person.mbx";
    box.contents = message_segment({mail_message("hello\n")});
    DirlistSpec links;
    links.links = {{"up", {"..", "."}, 0, 0, ">udd"}};
    const std::vector<uint8_t> dump =
        dump_bytes({segment_record(text), segment_record(high), segment_record(box), dirlist_record(links)});
    for (bool utf8 : {false, true}) {
        ScratchDir dir;
        write_file(dir / "dump", dump);
        write_file(dir / "ctl", "subtree >;\nnew_path .;\nconvert mbx unpack;\nlist link global;\n");
        std::vector<std::string> args = {"-n", "-j", "catalogue", "-c", "ctl", "dump"};
        if (utf8) args.insert(args.begin(), "-U");
        RunResult run = run_program(TQRESTORE_BIN, args, in_scratch(dir));
        if (run.status != 0) std::fprintf(stderr, "fuzz_gen_corpus: the loader said: %s", run.err.c_str());
        // The run's start and end as fixed times, so that the seeds are made alike every time.
        const std::string catalogue = std::regex_replace(read_file(dir / "catalogue"),
                                                         std::regex(R"re("(start|end)":"[^"]*")re"),
                                                         "\"$1\":\"2027-01-01T00:00:00Z\"");
        seed("mountindex", utf8 ? "catalogue-utf8" : "catalogue", std::string(1, utf8 ? '\1' : '\0') + catalogue);
    }
}

// The formats' fixed texts as they stand in the input, for the fuzzers'
// dictionary: the record sentinel in 9-bit characters (starting on a byte and
// half-way into one, as a record may start at either), the tape header and
// trailer magic words, the lengths of tape containers, the archive marker
// and the mailbox sentinel.
std::string dictionary_entry(const std::string& name, const std::string& bytes) {
    // Every byte is written as a hex escape, printable or not, so quotes and backslashes in a text
    // need no case of their own.
    std::string line = name + "=\"";
    // The byte must be unsigned: a negative char such as 0x80 would print as FFFFFF80 and be cut
    // to \xFF by the 5-byte buffer.
    for (unsigned char c : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        line += hex;
    }
    return line + "\"\n";
}

// Drops the first skip_bits bits, packs the rest again from the top of a byte and keeps at most
// n_bytes. Callers choose n_bytes so that no padding bits from a part-filled last byte get into
// the entry, since those would keep it from matching real input.
std::string packed(const BitWriter& w, size_t skip_bits, size_t n_bytes) {
    const std::vector<uint8_t> all = w.bytes();
    BitWriter shifted;
    for (size_t bit = skip_bits; bit < w.bit_length(); ++bit)
        shifted.bits((all[bit / 8] >> (7 - bit % 8)) & 1, 1);
    std::vector<uint8_t> b = shifted.bytes();
    return std::string(b.begin(), b.begin() + static_cast<long>(std::min(n_bytes, b.size())));
}

// The lowest byte comes first whatever the host's own order: 4680 (0x1248) gives 48 12 00 00.
std::string little_endian(uint32_t n) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
}

void write_dictionary(const std::string& path) {
    std::string dict = "# Fixed texts of the input formats; written by fuzz_gen_corpus.\n";
    BitWriter sentinel;
    sentinel.chars(" z z z z");
    // Eight 9-bit characters are 72 bits, exactly 9 bytes.
    dict += dictionary_entry("sentinel_z", packed(sentinel, 0, 9));
    BitWriter half;
    // Records are made of 36-bit words, so one starts at bit 0 or bit 4 of a byte. The four zero
    // bits give the second case; the text then needs 76 bits, and the cut at 9 bytes drops the
    // last 4.
    half.bits(0, 4);
    half.chars(" z z z z");
    dict += dictionary_entry("sentinel_z_half", packed(half, 0, 9));
    BitWriter middle;
    middle.chars("This is the beginning of a backup logical record.");
    // 27 bytes are 216 bits, the first 24 characters: "This is the beginning of". In the shifted
    // entry below the same cut ends 5 bits into the 24th character.
    dict += dictionary_entry("sentinel_middle", packed(middle, 0, 27));
    BitWriter middle_half;
    middle_half.bits(0, 4);
    middle_half.chars("This is the beginning of a backup logical record.");
    dict += dictionary_entry("sentinel_middle_half", packed(middle_half, 0, 27));
    BitWriter magic;
    magic.word(0670314355245ULL);
    // One word is four and a half bytes. The zero word fills the entry up to 9 whole bytes, so it
    // matches where the magic word is followed by a zero word.
    magic.word(0);
    dict += dictionary_entry("tape_header_magic", packed(magic, 0, 9));
    BitWriter trailer;
    trailer.word(0107463422532ULL);
    trailer.word(0);
    dict += dictionary_entry("tape_trailer_magic", packed(trailer, 0, 9));
    // A Multics tape block: 1024 data words and 16 of header and trailer.
    dict += dictionary_entry("container_block_length", little_endian(1040 * 9 / 2));
    dict += dictionary_entry("container_mark", little_endian(0));
    dict += dictionary_entry("container_end_of_medium", little_endian(0xFFFFFFFFu));
    BitWriter marker;
    marker.chars("\014\012\012\012\017\012\011\011");
    // The same eight characters take 9 bytes in the 9-bit form and 8 bytes in the 8-bit form.
    dict += dictionary_entry("archive_marker_9bit", packed(marker, 0, 9));
    dict += dictionary_entry("archive_marker_8bit", "\014\012\012\012\017\012\011\011");
    dict += dictionary_entry("mailbox_sentinel", std::string(4, '\x55'));
    // The signatures of compressed input.
    dict += dictionary_entry("gzip_signature", std::string("\x1f\x8b\x08", 3));
    // The explicit length keeps the final zero byte, which would otherwise end the string. The
    // literal is split because "7" is a hex digit and would be taken into the \xfd escape.
    dict += dictionary_entry("xz_signature", std::string("\xfd" "7zXZ\0", 6));
    dict += dictionary_entry("bzip2_signature", "BZh9");
    dict += dictionary_entry("zstd_signature", "\x28\xb5\x2f\xfd");
    write_file(path, dict);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fuzz_gen_corpus output_dir [dictionary_file]\n");
        return 2;
    }
    if (argc == 3) write_dictionary(argv[2]);
    root = argv[1];
    mkdir(root.c_str(), 0777);
    dump_seeds();
    control_seeds();
    archive_seeds();
    mseg_seeds();
    meeting_seeds();
    mountindex_seeds();
    return 0;
}
