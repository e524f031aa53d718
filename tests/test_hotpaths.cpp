// The fast paths of the loader against plain references: the 9-bit to 8-bit
// conversion and type test (read back from the contents file, or from the
// copy kept in memory while copying out of the dump), the large-chunk copy
// out of a dump, and the directories a run remembers having made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "copybits.h"
#include "cvpath.h"
#include "gettype.h"
#include "preamble.h"
#include "runprog.h"
#include "tempdirtest.h"
#include "tempfile.h"
#include "tqbitio.h"
#include "tqropts.h"

namespace {

using fixture::as_string;
using fixture::bits_from;
using Bytes = std::vector<uint8_t>;
using fixture::BitWriter;

unsigned bits_at(const Bytes& b, size_t pos, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | ((b[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1u);
    return v;
}

// The type test done the plain way, character by character: the text is the
// low 8 bits of every character up to the first group of eight (or, after
// the last whole group, the first character) with a ninth bit.
struct Expected {
    std::string type;
    std::string text;
};

Expected reference_type(const Bytes& contents, long bitcount) {
    const long n_chars = bitcount / 9;
    const long n_grouped = bitcount / 72 * 8;
    std::string text;
    long n_eight_bit = 0;
    bool ninth = false;
    for (long g = 0; g < n_grouped && !ninth; g += 8) {
        std::string group;
        for (long i = g; i < g + 8; ++i) {
            unsigned c = bits_at(contents, static_cast<size_t>(9 * i), 9);
            if (c & 0x100) ninth = true;
            group += static_cast<char>(c & 0xFF);
        }
        if (ninth) break;
        text += group;
        for (char c : group) n_eight_bit += (static_cast<unsigned char>(c) & 0x80) != 0;
    }
    for (long i = n_grouped; i < n_chars && !ninth; ++i) {
        unsigned c = bits_at(contents, static_cast<size_t>(9 * i), 9);
        if (c & 0x100) {
            ninth = true;
            break;
        }
        text += static_cast<char>(c & 0xFF);
        n_eight_bit += (c & 0x80) != 0;
    }
    const bool text_like = !ninth && 10 * n_eight_bit <= static_cast<long>(text.size());
    return {text_like ? "ascii" : "nonascii", text};
}

class HotPathTest : public fixture::TempDirTest {};

// Contents of n 9-bit characters of one kind, bitcount 9n + extra bits.
Bytes make_contents(size_t n, int kind, unsigned seed, int extra) {
    std::mt19937 rng(seed);
    BitWriter w;
    for (size_t i = 0; i < n; ++i) {
        unsigned c = 'a' + static_cast<unsigned>(i % 26);
        switch (kind) {
            case 0: break;                                            // plain text
            case 1: c = rng() % 256; break;                           // many 8-bit characters
            case 2: if (i % 10 == 3) c = 0x80 + (rng() % 128); break; // one in ten 8-bit
            case 3: if (i == n / 2) c |= 0x100; break;                // one ninth bit in the middle
            case 4: if (i + 1 == n) c = 0x1FF; break;                 // a ninth bit in the last character
            case 5: c = rng() & 0x1FF; break;                         // binary
        }
        w.char9(c);
    }
    for (int i = 0; i < extra; ++i) w.bits(1, 1);
    w.pad_to_words(1);
    return w.bytes();
}

// Both ways of the test must give what the reference gives: from the file,
// and from the copy kept while copying out of a dump (read at an offset of
// 4 bits, so that the copy is unaligned).
TEST_F(HotPathTest, TypeAndTextMatchThePlainReferenceAtEveryLength) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {4095, 4096, 4097, 65535, 65536, 65537, 65543, 65544, 131080, 200001}) lengths.push_back(n);
    const std::string dump = dir / "dump";
    tqbitiobuf* contents = get_temp_file("wt", "contents");
    tqbitiobuf* text = get_temp_file("wt", "text");
    for (size_t n : lengths) {
        for (int kind = 0; kind < 6; ++kind) {
            for (int extra : {0, 5}) {
                if (n > 200 && extra != 0 && kind != 0) continue;
                SCOPED_TRACE("n " + std::to_string(n) + " kind " + std::to_string(kind) + " extra " +
                             std::to_string(extra));
                const Bytes bytes = make_contents(n, kind, static_cast<unsigned>(n * 7 + kind), extra);
                const long bitcount = static_cast<long>(9 * n) + extra;
                const Expected want = reference_type(bytes, bitcount);

                // Read back from the contents file.
                rewind_tqbit_file(contents, "wt");
                put_tqbits(contents, bitcount, bytes.data());
                rewind_tqbit_file(contents, "rt");
                EXPECT_STREQ(get_type_by_content(contents, bitcount, text), want.type.c_str());
                ASSERT_EQ(flush_tqbit_file(text), 0);
                EXPECT_TRUE(fixture::read_file(temp_file_name(text)) == want.text);

                // Kept in memory while copied out of a dump.
                BitWriter shifted;
                shifted.bits(0xA, 4);
                for (size_t i = 0; i < static_cast<size_t>(bitcount); ++i) shifted.bits(bits_at(bytes, i, 1), 1);
                shifted.bits(0x5, 3);
                fixture::write_file(dump, shifted.data());
                tqbitiobuf* in = open_tqbit_file(dump.c_str(), "r");
                ASSERT_NE(in, nullptr);
                ASSERT_EQ(skip_tqbits(in, 4), 0);
                KeptCopy kept;
                ASSERT_EQ(copy_and_keep(in, contents, bitcount, false, &kept), 0);
                EXPECT_NE(kept_bytes_of(kept, bitcount), nullptr);
                close_tqbit_file(in);
                EXPECT_STREQ(get_type_by_content(contents, bitcount, text, &kept), want.type.c_str());
                ASSERT_EQ(flush_tqbit_file(text), 0);
                EXPECT_TRUE(fixture::read_file(temp_file_name(text)) == want.text);
                EXPECT_TRUE(fixture::read_file(temp_file_name(contents)) == as_string(bits_from(bytes, 0, bitcount)));
            }
        }
    }
}

// An object segment copied with its contents kept: the object test still
// reads the file (the map at the offset in the last word), also when no
// ninth bit but many 8-bit characters sent it there.
TEST_F(HotPathTest, TheObjectTestAfterAKeptCopyReadsTheFile) {
    for (bool ninth_bits : {true, false}) {
        SCOPED_TRACE(ninth_bits ? "ninth bits" : "8-bit characters");
        BitWriter w;
        for (size_t i = 0; i < 100; i++) w.word(ninth_bits ? 0x1FF000000ull | i : 0xC1ull * 0x8040201ull);
        w.put_at(60 * 36, 2, 36);
        for (int c = 0; c < 8; c++) w.put_at(60 * 36 + 36 + 9 * c, static_cast<unsigned char>("obj_map "[c]), 9);
        w.put_at(99 * 36, uint64_t(60) << 18, 36);
        fixture::write_file(dir / "dump", w.data());
        tqbitiobuf* contents = get_temp_file("wt", "contents");
        tqbitiobuf* text = get_temp_file("wt", "text");
        tqbitiobuf* in = open_tqbit_file((dir / "dump").c_str(), "r");
        for (long bits : {3600L, 3600L - 9}) {
            ASSERT_EQ(tqbit_pos(in, 0), 0);
            KeptCopy kept;
            ASSERT_EQ(copy_and_keep(in, contents, bits, false, &kept), 0);
            EXPECT_STREQ(get_type_by_content(contents, bits, text, &kept), bits == 3600 ? "object" : "nonascii");
        }
        close_tqbit_file(in);
        release_temp_file(contents, "contents");
        release_temp_file(text, "text");
    }
}

// A kept copy serves only its own length; a copy that did not complete
// serves no length asked for, but tells the bits that came.
TEST_F(HotPathTest, AKeptCopyServesOnlyItsOwnLength) {
    const Bytes bytes = make_contents(200, 0, 1, 0);
    fixture::write_file(dir / "dump", bytes);
    tqbitiobuf* contents = get_temp_file("wt", "contents");
    tqbitiobuf* in = open_tqbit_file((dir / "dump").c_str(), "r");
    ASSERT_EQ(copy_to_empty_file(in, contents, 72), 0);
    KeptCopy kept;
    ASSERT_EQ(copy_and_keep(in, contents, 900, false, &kept), 0);
    EXPECT_NE(kept_bytes_of(kept, 900), nullptr);
    EXPECT_EQ(kept_bytes_of(kept, 899), nullptr);
    // The input ends early.
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_and_keep(in, contents, 9000, false, &kept), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept_bytes_of(kept, 9000), nullptr);
    EXPECT_EQ(kept_bytes_of(kept, 900), nullptr);
    EXPECT_EQ(kept.n_bits, static_cast<long>(bytes.size()) * 8 - 972);
    close_tqbit_file(in);
}

// Copies out of a plain dump go in large pieces: every length and offset
// gives exactly the bits, leaves the input just after them, and an input
// that ends early leaves the whole 1024-word blocks that came, as copying
// block by block did.
TEST_F(HotPathTest, LargeChunkCopiesAreExact) {
    std::mt19937 rng(11);
    Bytes data(700000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const std::string dump = dir / "dump";
    fixture::write_file(dump, data);
    tqbitiobuf* out = get_temp_file("wt", "out");
    const long block = 36864, piece = 32 * block;
    for (long start : {0L, 1L, 4L, 7L, 36L}) {
        for (long n : {0L, 1L, 7L, 8L, 9L, 72L, block - 1, block, block + 1, piece - 8, piece, piece + 1,
                       piece + block + 13, 2 * piece + 5}) {
            SCOPED_TRACE("start " + std::to_string(start) + " bits " + std::to_string(n));
            tqbitiobuf* in = open_tqbit_file(dump.c_str(), "r");
            ASSERT_EQ(skip_tqbits(in, start), 0);
            for (bool keep : {false, true}) {
                if (keep) {
                    ASSERT_EQ(tqbit_pos(in, start), 0);
                }
                KeptCopy kept;
                ASSERT_EQ(keep ? copy_and_keep(in, out, n, false, &kept) : copy_to_empty_file(in, out, n), 0);
                ASSERT_EQ(flush_tqbit_file(out), 0);
                const std::string want = as_string(bits_from(data, static_cast<size_t>(start), static_cast<size_t>(n)));
                EXPECT_TRUE(fixture::read_file(temp_file_name(out)) == want);
                if (keep) {
                    const unsigned char* bytes = kept_bytes_of(kept, n);
                    ASSERT_NE(bytes, nullptr);
                    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(bytes), want.size()) == want);
                }
                unsigned char next[5] = {};
                ASSERT_EQ(get_tqbits(in, 36, next), 36);
                const size_t after = static_cast<size_t>(start + n);
                EXPECT_TRUE(std::string(reinterpret_cast<char*>(next), 5) == as_string(bits_from(data, after, 36)));
            }
            close_tqbit_file(in);
        }
    }
    // Ends early inside the third block of a piece: what came is kept.
    const long have = static_cast<long>(data.size()) * 8;
    for (long start : {have - 2 * block - 96, have - piece - 2 * block - 96}) {
        tqbitiobuf* in = open_tqbit_file(dump.c_str(), "r");
        ASSERT_EQ(skip_tqbits(in, start), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(copy_to_empty_file(in, out, 3 * piece), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Premature end of file reading " + dump + ".\n");
        ASSERT_EQ(flush_tqbit_file(out), 0);
        EXPECT_TRUE(fixture::read_file(temp_file_name(out)) ==
                    as_string(bits_from(data, static_cast<size_t>(start), static_cast<size_t>(have - start))));
        close_tqbit_file(in);
    }
}

// Everything the three preamble readers decode, and what they report.
std::string decoded(tqbitiobuf* file, const KeptCopy* copy = nullptr) {
    std::string out;
    auto add = [&out](const std::string& name, const std::string& value) { out += name + "=" + value + "\n"; };
    testing::internal::CaptureStderr();
    PREAMBLE pre;
    get_preamble_min(file, &pre, copy);
    add("dname", pre.dname);
    add("ename", pre.ename);
    add("bitcnt", std::to_string(pre.bitcnt));
    add("type", std::to_string(pre.record_type));
    BRANCH_PREAMBLE b;
    get_branch_preamble(file, &b, &pre, copy);
    add("author", b.author);
    add("bcauthor", b.bitcount_author);
    for (uint32_t v : {b.dtu, b.dtm, b.dtd, b.dtbm, b.uid[0], b.uid[1], b.access_class[0], b.access_class[1],
                       b.access_class[2], b.access_class[3]})
        add("word", std::to_string(v));
    add("switches", std::to_string(b.switches));
    add("length", std::to_string(b.cur_length));
    for (unsigned char r : b.rings) add("ring", std::to_string(r));
    for (uint32_t i = 0; i < b.naddnames; ++i) add("addname", addname_at(b.addnames, i));
    for (uint32_t i = 0; i < b.nacl; ++i)
        add("acl", std::string(b.acl[i].access_name) + " " + std::to_string(b.acl[i].mode[0]) + " " +
                       std::to_string(b.acl[i].mode[1]) + " " + std::to_string(b.acl[i].ext_mode[0]) + " " +
                       std::to_string(b.acl[i].ext_mode[1]));
    free_branch_preamble(&b);
    DIRLIST_PREAMBLE d;
    get_dirlist_preamble(file, &d, &pre, copy);
    for (uint32_t i = 0; i < d.nlinks; ++i) {
        const LINK& l = d.links[i];
        add("link", std::string(l.ename) + " " + l.target + " " + std::to_string(l.dtu) + " " +
                        std::to_string(l.dtm) + " " + std::to_string(l.dtd));
        for (uint32_t k = 0; k < l.naddnames; ++k) add("linkname", addname_at(l.addnames, k));
    }
    free_dirlist_preamble(&d);
    add("stderr", testing::internal::GetCapturedStderr());
    return out;
}

// A preamble just copied out of a dump is read from the copy kept in
// memory: every field, name and damage report comes out as when it is read
// back from the file, for random preambles whose pointers and counts mostly
// fall inside them.
TEST_F(HotPathTest, PreamblesReadFromTheKeptCopyAsFromTheFile) {
    std::mt19937_64 rng(5);
    const std::string dump = dir / "dump";
    tqbitiobuf* preamble_file = get_temp_file("wt", "preamble");
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long n_words = 60 + static_cast<long>(rng() % 400);
        BitWriter w;
        for (long i = 0; i < n_words; ++i) {
            uint64_t word = rng() & 0xFFFFFFFFFull;
            // Many words of text-like characters, blanks and NULs.
            if (rng() % 2) word = ((rng() % 4 ? 0x20 + rng() % 95 : (rng() % 2 ? 0 : ' ')) * 0x8040201ull) & 0xFFFFFFFFFull;
            w.word(word);
        }
        auto half = [&](long word, int which, uint64_t v) {
            if (word < n_words) w.put_at(static_cast<size_t>(word * 36 + which), v & 0x3FFFF, 18);
        };
        auto small = [&](long limit) { return rng() % 8 == 0 ? rng() & 0x3FFFF : rng() % static_cast<uint64_t>(limit); };
        half(0, 18, small(180));
        half(43, 18, small(40));
        half(53, 18, std::vector<uint64_t>{3, 19, 20}[rng() % 3]);
        const long bp = static_cast<long>(small(n_words));
        half(64, 0, static_cast<uint64_t>(bp));
        half(66, 0, small(n_words));
        half(67, 18, small(6));
        half(68, 0, small(n_words));
        half(69, 18, small(6));
        half(bp + 17, 18, small(n_words));
        half(bp + 18, 18, small(5));
        fixture::write_file(dump, w.data());
        tqbitiobuf* in = open_tqbit_file(dump.c_str(), "r");
        ASSERT_NE(in, nullptr);
        KeptCopy kept;
        ASSERT_EQ(copy_and_keep(in, preamble_file, n_words * 36, false, &kept), 0);
        ASSERT_NE(kept.bytes, nullptr);
        close_tqbit_file(in);
        const std::string from_memory = decoded(preamble_file, &kept);
        EXPECT_EQ(decoded(preamble_file), from_memory);
    }
}

TQROPTS subtree_entry(const std::string& new_path) {
    TQROPTS opts;
    opts.path_type = "subtree";
    std::snprintf(opts.path, sizeof opts.path, "%s", ">a");
    std::snprintf(opts.new_path, sizeof opts.new_path, "%s", new_path.c_str());
    opts.reload = "heirarchical";
    return opts;
}

std::string made_path(const char* dname, const char* ename, const TQROPTS& opts, std::string* err = nullptr) {
    char out[HOST_PATH_SIZE];
    testing::internal::CaptureStderr();
    int status = make_new_path(dname, ename, &opts, "", "BSD", out);
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return status == 0 ? std::string(out) : std::string("failed");
}

// Directories made earlier in the run are not tested again, but the names
// of files in them are, and a link taken on trust for one entry is not
// trusted for another that does not trust it.
TEST_F(HotPathTest, DirectoriesMadeInTheRun) {
    const std::string t = dir / "t";
    mkdir(t.c_str(), 0777);
    const TQROPTS opts = subtree_entry(t);
    EXPECT_EQ(made_path(">a>d>e", "x", opts), t + "/d/e/x");
    fixture::write_file(t + "/d/e/x", "taken");
    EXPECT_EQ(made_path(">a>d>e", "x", opts), t + "/d/e/x#1");
    EXPECT_EQ(made_path(">a>d", "y", opts), t + "/d/y");

    // Through a link in new_path (trusted) a directory is made behind it.
    const std::string real = dir / "real";
    mkdir(real.c_str(), 0777);
    ASSERT_EQ(symlink(real.c_str(), (t + "/link").c_str()), 0);
    EXPECT_EQ(made_path(">a>sub", "x", subtree_entry(t + "/link")), t + "/link/sub/x");
    // With the link's name coming from the dump, it is not followed: the
    // name is taken, and the directory goes under an alternative name.
    std::string err;
    EXPECT_EQ(made_path(">a>link>sub", "x", opts, &err), t + "/link#1/sub/x");
    EXPECT_EQ(err, "");
    EXPECT_EQ(fixture::list_tree(real).size(), 1u) << "only the sub made through new_path";

    // After the run, a directory replaced by a file is found to be one.
    ASSERT_EQ(rename((t + "/d").c_str(), (t + "/d-old").c_str()), 0);
    fixture::write_file(t + "/d", "now a file");
    forget_made_directories();
    EXPECT_EQ(made_path(">a>d>e", "x", opts), t + "/d#1/e/x");
}

}  // namespace
