// The archive unpacker: components handed to the driver hooks with their
// records and exact contents, both archive forms, header dates, nesting, and
// every kind of damaged header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archivebuilder.h"
#include "runprog.h"
#include "stub_hooks.h"
#include "tempfile.h"
#include "tqdearc.h"

using namespace fixture;

namespace {

// What a hook saw of one component. Names and contents are copied, since the records and the file
// belong to the unpacker and are used again for the next component; acl stays a pointer so that a
// test can check which list was passed.
struct Component {
    std::string dname, ename;
    uint32_t bitcnt = 0, adjusted_bitcnt = 0, length = 0, maximum_bitcnt = 0;
    int32_t record_type = 0;
    uint32_t dtu = 0, dtm = 0, dtbm = 0, naddnames = 0;
    const ACL* acl = nullptr;
    std::string author;
    std::string path_type, new_path;
    bool ascii = false;
    std::string contents;      // the bits handed on, packed (9-bit form) or the bytes (8-bit form)
    bool ends_there = false;   // the file holds nothing after them
};

// Rounds up to whole bytes, 100 bits giving 13. A short read returns a text that matches no
// expected contents, so the failure explains itself in the test output.
std::string read_bits(tqbitiobuf* f, long n_bits) {
    std::string buf(static_cast<size_t>((n_bits + 7) / 8), '\0');
    long got = get_tqbits(f, n_bits, reinterpret_cast<unsigned char*>(buf.data()));
    if (got != n_bits) return "<short read>";
    return buf;
}

// Must run inside the hook, while the file stands at the start of the component. It uses up the
// contents, so nothing can read them again from the same position.
Component capture(tqbitiobuf* f, const BRANCH_PREAMBLE* b, const PREAMBLE* p, const TQROPTS* o, bool ascii) {
    Component c;
    c.dname = p->dname;
    c.ename = p->ename;
    c.bitcnt = p->bitcnt;
    c.adjusted_bitcnt = p->adjusted_bitcnt;
    c.length = p->length;
    c.maximum_bitcnt = p->maximum_bitcnt;
    c.record_type = p->record_type;
    c.dtu = b->dtu;
    c.dtm = b->dtm;
    c.dtbm = b->dtbm;
    c.naddnames = b->naddnames;
    c.acl = b->acl;
    c.author = b->author;
    c.path_type = o->path_type ? o->path_type : "";
    c.new_path = o->new_path;
    c.ascii = ascii;
    // The 8-bit form counts 9 bits for a character but stores 8. Dividing first drops a partial
    // character: 45 gives 5 characters and 40 bits, 71 gives 7 and 56.
    long n_bits = ascii ? p->adjusted_bitcnt / 9 * 8 : p->bitcnt;
    c.contents = read_bits(f, n_bits);
    // Whatever follows lies within the last partial byte.
    c.ends_there = skip_tqbits(f, (8 - n_bits % 8) % 8 + 1) != 0;
    return c;
}

class Dearc : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks are globals shared by the tests. Here they are cleared and then set to lambdas
        // that hold this fixture's address.
        reset_hooks();
        on_process_seg = [this](tqbitiobuf* f, BRANCH_PREAMBLE* b, PREAMBLE* p, TQROPTS* o, int) {
            got.push_back(capture(f, b, p, o, false));
        };
        on_process_ascii_seg = [this](BRANCH_PREAMBLE* b, tqbitiobuf* f, PREAMBLE* p, TQROPTS* o) {
            got.push_back(capture(f, b, p, o, true));
        };
        std::strcpy(preamble.dname, ">udd>Proj");
        std::strcpy(preamble.ename, "x.archive");
        preamble.record_type = RECORD_TYPE_SEGMENT;
        // The archive gets two added names, so that the 0 expected in the components has to be set
        // by the unpacker and not merely inherited.
        branch.naddnames = 2;
        branch.nacl = 1;
        branch.acl = &acl;
        std::strcpy(branch.author, "Person.Proj.a");
        branch.dtd = 77;
    }
    // Removes the lambdas before the fixture they point to is destroyed.
    void TearDown() override { reset_hooks(); }

    // Runs the unpacker over a temporary file holding the given bytes, as the
    // loader does, or over a host file, as tqbundle does.
    int unpack(const std::string& bytes, int is_ascii, const TQROPTS* opts = nullptr, bool host_file = false) {
        tqbitiobuf* f;
        if (host_file) {
            write_file(dir / "arc", bytes);
            f = open_tqbit_file((dir / "arc").c_str(), "r");
        } else {
            // The file is handed over still in the writing direction, without a rewind, so
            // tqdearc() has to turn it round itself.
            f = get_temp_file("wt", "archive");
            if (f) put_tqbits(f, static_cast<long>(bytes.size()) * 8, reinterpret_cast<const unsigned char*>(bytes.data()));
        }
        // An ASSERT macro returns without a value and cannot stand in a function that returns int,
        // so the check is followed by an explicit return of -99, a result no test expects.
        EXPECT_NE(f, nullptr);
        if (!f) return -99;
        // The capture encloses just the call to tqdearc(), so err holds its messages and those of
        // the hooks it runs.
        testing::internal::CaptureStderr();
        int result = tqdearc(f, &preamble, opts, &branch, is_ascii);
        err = testing::internal::GetCapturedStderr();
        // A file goes back the way it came: an opened one is closed, a temporary one is released
        // so that it can be handed out again.
        if (host_file)
            close_tqbit_file(f);
        else
            release_temp_file(f, "archive");
        return result;
    }

    ScratchDir dir;
    PREAMBLE preamble;
    BRANCH_PREAMBLE branch;
    ACL acl;
    // Grows over all calls to unpack() in a test; tests that unpack in a loop clear it before each
    // round.
    std::vector<Component> got;
    std::string err;
};

// The formula yields the bits 0, 1, 0 over and over. The period of 3 does not divide 8, so
// contents displaced by a bit or by a byte differ from the expected ones.
BitWriter bits_of_length(size_t n) {
    BitWriter w;
    for (size_t i = 0; i < n; ++i) w.bits((i * 7 + i / 3) & 1u, 1);
    return w;
}

TEST_F(Dearc, NineBitFormHandsOnEveryComponentWithItsRecordsAndExactContents) {
    ArchiveComponent text = text_component("read.me", "Hello, Multics.\n");
    ArchiveComponent binary = component_of("data.bin", bits_of_length(100));     // fill of 8 bits
    binary.time_used = "12/01/84  0000.0";
    binary.time_modified = "01/01/71  0000.0";
    // A component without contents still has a header, so the hook must be called for it with a
    // bit count of 0.
    ArchiveComponent empty = component_of("nothing", BitWriter{});
    std::vector<ArchiveComponent> components = {text, binary, empty};

    ASSERT_EQ(unpack(archive_9bit(components).str(), 0), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(got.size(), 3u);
    for (const Component& c : got) {
        EXPECT_EQ(c.dname, ">udd>Proj>x.archive");
        EXPECT_EQ(c.record_type, RECORD_TYPE_SEGMENT);
        // The added names belong to the archive and not to its components, so the count is 0 here
        // although the branch record passed in has 2.
        EXPECT_EQ(c.naddnames, 0u);
        EXPECT_EQ(c.acl, &acl);           // shared, not copied
        EXPECT_EQ(c.author, "Person.Proj.a");
        EXPECT_EQ(c.path_type, "subtree");
        EXPECT_FALSE(c.ascii);
        EXPECT_TRUE(c.ends_there) << c.ename;
    }
    EXPECT_EQ(got[0].ename, "read.me");
    EXPECT_EQ(got[0].bitcnt, 16u * 9);
    EXPECT_EQ(got[0].adjusted_bitcnt, 16u * 9);
    // The length is in words of 36 bits: 16 characters are 144 bits and fill four of them exactly.
    EXPECT_EQ(got[0].length, 4u);
    EXPECT_EQ(got[0].maximum_bitcnt, 144u);
    EXPECT_EQ(got[0].contents, text.contents.str());

    EXPECT_EQ(got[1].ename, "data.bin");
    EXPECT_EQ(got[1].bitcnt, 100u);
    // 100 bits need three words. The maximum is therefore 108, while the bit count stays at 100
    // and leaves the fill out of the contents.
    EXPECT_EQ(got[1].length, 3u);
    EXPECT_EQ(got[1].maximum_bitcnt, 108u);
    EXPECT_EQ(got[1].contents, binary.contents.str());
    EXPECT_EQ(got[1].dtu, 470725200u);    // 1984-12-01 00:00 EST
    // 365 days are 31536000 seconds; the other 18000 are the five hours by which Eastern Standard
    // Time lies behind UTC.
    EXPECT_EQ(got[1].dtm, 31554000u);     // 1971-01-01 00:00 EST
    EXPECT_EQ(got[1].dtm, got[1].dtbm);

    EXPECT_EQ(got[2].ename, "nothing");
    EXPECT_EQ(got[2].bitcnt, 0u);
    EXPECT_EQ(got[2].length, 0u);
    EXPECT_EQ(got[2].contents, "");
}

TEST_F(Dearc, LastComponentWithoutFillIsUnpackedCompletely) {
    std::vector<ArchiveComponent> components = {component_of("a", bits_of_length(37)), component_of("b", bits_of_length(41))};
    // The second argument leaves out the fill after the last component: 41 bits would be followed
    // by 31 more up to 72. Input that ends right after the contents is not an error.
    ASSERT_EQ(unpack(archive_9bit(components, false).str(), 0), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].contents, components[1].contents.str());
    EXPECT_EQ(err, "");
}

TEST_F(Dearc, EmptyArchiveYieldsNoComponent) {
    // No input at all is a valid archive in both forms, unlike input whose first bytes are no
    // header.
    EXPECT_EQ(unpack("", 0), 0);
    EXPECT_EQ(unpack("", 1), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(err, "");
}

TEST_F(Dearc, EightBitFormHandsOnBytesAndSkipsTheFillAsEightNinths) {
    // 5, 4 and 1 characters: fills of 3, 0 and 3 characters.
    std::vector<ArchiveComponent> components = {text_component("one", "abcde"), text_component("two", "wxyz"),
                                                text_component("three", "!")};
    ASSERT_EQ(unpack(archive_8bit(components), 1), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].ascii);
    EXPECT_EQ(got[0].ename, "one");
    EXPECT_EQ(got[0].contents, "abcde");
    EXPECT_EQ(got[0].bitcnt, 45u);
    EXPECT_EQ(got[0].adjusted_bitcnt, 45u);
    // 45 bits round up to 72, a fill of 27 bits. At eight ninths that is 24 bits, the three
    // characters that lie before the next header.
    EXPECT_EQ(got[0].maximum_bitcnt, 72u);
    EXPECT_EQ(got[1].contents, "wxyz");
    EXPECT_EQ(got[2].contents, "!");
    EXPECT_TRUE(got[2].ends_there);
}

TEST_F(Dearc, EightBitFormHoldsWholeCharactersAndStaysAlignedAfterAnyBitCount) {
    // Eight characters lie in the archive; the bit count keeps 7 of them and
    // 0, 1, 5 or 8 bits of the eighth, which are no character of the text.
    for (long bitcnt : {63L, 64L, 68L, 71L}) {
        SCOPED_TRACE(bitcnt);
        got.clear();
        ArchiveComponent odd = text_component("odd", "abcdefgh");
        odd.bitcnt = bitcnt;
        std::vector<ArchiveComponent> components = {odd, text_component("next", "after")};
        ASSERT_EQ(unpack(archive_8bit(components), 1), 0);
        EXPECT_EQ(err, "");
        ASSERT_EQ(got.size(), 2u);
        // The bit count is passed on as the header gives it, though the contents hold just the
        // whole characters.
        EXPECT_EQ(got[0].bitcnt, static_cast<uint32_t>(bitcnt));
        EXPECT_EQ(got[0].contents, "abcdefg");
        EXPECT_TRUE(got[0].ends_there);
        EXPECT_EQ(got[1].ename, "next");
        EXPECT_EQ(got[1].contents, "after");
        EXPECT_TRUE(got[1].ends_there);
    }
}

TEST_F(Dearc, ComponentNamesStopAtTheFirstBlankAndTakeThirtyTwoCharactersWhole) {
    // 32 characters fill the name field, so no blank ends the name and the reader has to stop at
    // the width of the field.
    const std::string name32 = "abcdefghijklmnopqrstuvwxyz012345";
    std::vector<ArchiveComponent> components = {text_component(name32, "x"), text_component("two words", "y")};
    ASSERT_EQ(unpack(archive_9bit(components).str(), 0), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ename, name32);
    EXPECT_EQ(got[1].ename, "two");
}

TEST_F(Dearc, BitCountFieldIsReadAsDecimalAfterLeadingBlanks) {
    struct Case {
        std::string field;
        uint32_t bitcnt;
    } cases[] = {{"      18", 18}, {"18      ", 18}, {"  18xx99", 18}, {"        ", 0}, {"abc     ", 0}};
    for (const Case& c : cases) {
        got.clear();
        // The contents have to agree with the number that will be read, since the next header is
        // looked for where that number leads.
        ArchiveComponent a = component_of("a", c.bitcnt ? text9("xy") : BitWriter{});
        a.bitcnt_field = c.field;
        ASSERT_EQ(unpack(archive_9bit({a, text_component("b", "z")}).str(), 0), 0) << c.field;
        ASSERT_EQ(got.size(), 2u) << c.field;
        EXPECT_EQ(got[0].bitcnt, c.bitcnt) << c.field;
        // Finding the second component intact shows that the unpacker moved on by the number it
        // had read.
        EXPECT_EQ(got[1].contents, text9("z").str()) << c.field;
    }
}

TEST_F(Dearc, DamagedArchivesEndWithTheFormatErrorAfterTheGoodComponents) {
    ArchiveComponent good = text_component("good", "kept\n");
    ArchiveComponent bad_end = text_component("bad", "lost\n");
    bad_end.end_marker = "\017\017\017\017\012\012\012\013";
    ArchiveComponent bad_begin = text_component("bad", "lost\n");
    bad_begin.begin_marker = "\014\012\012\012\017\012\011 ";
    ArchiveComponent absurd = text_component("bad", "lost\n");
    // The largest number the eight digits of the field can show, far more bits than the archive
    // holds.
    absurd.bitcnt = 99999999;
    // Its size marks where the second component starts in the longer archives below: 60 bytes more
    // reach into the second header, 4 more just into its begin marker.
    const std::string good_bits = archive_9bit({good}).str();
    BitWriter header_after_words = archive_9bit({good});
    // One word of zeros and then a complete header. Stray words alone would be ignored, but a real
    // header behind them means that components would be lost, so this must be an error.
    header_after_words.bits(0, 36);
    header_after_words.append(archive_9bit({good}));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"wrong end marker", archive_9bit({good, bad_end}).str()},
        {"wrong begin marker", archive_9bit({good, bad_begin}).str()},
        {"bit count beyond the archive", archive_9bit({good, absurd}).str()},
        {"archive ends inside a header", archive_9bit({good, good}).str().substr(0, good_bits.size() + 60)},
        {"archive ends inside the begin marker", archive_9bit({good, good}).str().substr(0, good_bits.size() + 4)},
        {"header in words after the last component", header_after_words.str()},
    };
    for (const Case& c : cases) {
        got.clear();
        EXPECT_EQ(unpack(c.bytes, 0), -1) << c.what;
        EXPECT_EQ(err, "Archive format error encountered unpacking >udd>Proj>x.archive.\n") << c.what;
        // Components are handed on as they are met, so the one before the damage has already
        // reached the hook when the error is found.
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].ename, "good") << c.what;
    }
}

// Bytes after the last component that begin no header (a notice appended
// to the archive, unused words of a segment) are counted and ignored, in
// both forms and from a host file too, without a read past its end. The
// count is of the whole bytes read after the last component.
TEST_F(Dearc, BytesAfterTheLastComponentThatBeginNoHeaderAreIgnored) {
    ArchiveComponent good = text_component("good", "kept\n");
    ArchiveComponent notice = text_component("notice.txt", "Copyright\n");
    std::string crlf_header = archive_header(notice);
    // The search resumes two characters on, behind the line feed just put in. From the next
    // character it would find that same line feed again and not end.
    for (size_t at = crlf_header.find('\n'); at != std::string::npos; at = crlf_header.find('\n', at + 2))
        crlf_header.replace(at, 1, "\r\n");
    BitWriter nine = archive_9bit({good});
    // Three words are 108 bits or thirteen and a half bytes, and the message is expected to count
    // the 13 whole ones.
    nine.append(random_words(3, 7));
    nine.put_at(nine.bit_length() - 108, 0, 9);   // no form feed where a header begins
    struct Case {
        const char* what;
        std::string bytes;
        int is_ascii;
        bool host_file;
        long ignored;
    } cases[] = {
        {"zero words after a 9-bit archive", archive_9bit({good}).str() + std::string(9, '\0'), 0, false, 9},
        {"words of any value after a 9-bit archive", nine.str(), 0, true, 13},
        {"a notice with a CR+LF header after an 8-bit archive", archive_8bit({good}) + crlf_header + "Copyright\r\n",
         1, true, 119},
        {"one byte after an 8-bit archive", archive_8bit({good}) + "x", 1, true, 1},
    };
    for (const Case& c : cases) {
        got.clear();
        // Ignored bytes give a message but still the result 0, so a caller cannot tell from the
        // result that something was left over.
        EXPECT_EQ(unpack(c.bytes, c.is_ascii, nullptr, c.host_file), 0) << c.what;
        EXPECT_EQ(err, std::to_string(c.ignored) + " bytes after the last component of >udd>Proj>x.archive were ignored.\n")
            << c.what;
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].ename, "good") << c.what;
    }
    // Before any component, such bytes are no archive.
    got.clear();
    EXPECT_EQ(unpack(std::string(16, 'x'), 1), -1);
    EXPECT_EQ(err, "Archive format error encountered unpacking >udd>Proj>x.archive.\n");
    EXPECT_TRUE(got.empty());
}

TEST_F(Dearc, HostFileArchiveEndingEarlyIsReportedByTheReaderToo) {
    ArchiveComponent absurd = text_component("bad", "lost\n");
    absurd.bitcnt = 99999999;
    // The file is opened with "r", so the reader reports the early end before the unpacker adds
    // its own line. The same damage in a temporary file yields the second line alone.
    EXPECT_EQ(unpack(archive_9bit({text_component("good", "kept\n"), absurd}).str(), 0, nullptr, true), -1);
    EXPECT_EQ(err, "Premature end of file reading " + (dir / "arc") +
                       ".\nArchive format error encountered unpacking >udd>Proj>x.archive.\n");
    ASSERT_EQ(got.size(), 1u);
}

TEST_F(Dearc, ArchiveWithoutNameIsNamedByItsHostNameWhenGiven) {
    ArchiveComponent bad = text_component("bad", "x");
    bad.end_marker = "--------";
    // With both names empty the message has no archive path to show. It then uses the host name,
    // or leaves the name out if that is null as well.
    preamble.ename[0] = '\0';
    preamble.dname[0] = '\0';
    const std::string damaged = archive_8bit({text_component("good", "y"), bad});
    // The added bytes start with a form feed as a header does, but a carriage return follows. They
    // count as ignored bytes, three of them, and not as a damaged header.
    const std::string trailer = archive_8bit({text_component("good", "y")}) + "\f\r\n";
    struct Case {
        std::string bytes;
        // A host name may hold control characters; the line feed in the second case is printed as
        // \012, so the message stays on one line.
        const char* host_name;
        int result;
        std::string err;
    } cases[] = {
        {damaged, nullptr, -1, "Archive format error encountered\n"},
        {damaged, "dir/a\n.archive", -1, "Archive format error encountered in dir/a\\012.archive.\n"},
        {trailer, nullptr, 0, "3 bytes after the last component were ignored.\n"},
        {trailer, "a.archive", 0, "3 bytes after the last component of a.archive were ignored.\n"},
    };
    for (const Case& c : cases) {
        got.clear();
        // Makes its own temporary file instead of calling unpack(), which passes no host name.
        tqbitiobuf* f = get_temp_file("wt", "archive");
        ASSERT_NE(f, nullptr);
        put_tqbits(f, static_cast<long>(c.bytes.size()) * 8, reinterpret_cast<const unsigned char*>(c.bytes.data()));
        testing::internal::CaptureStderr();
        EXPECT_EQ(tqdearc(f, &preamble, nullptr, &branch, 1, c.host_name), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        release_temp_file(f, "archive");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].dname, "");   // both names empty, as tqbundle passes them
    }
}

TEST_F(Dearc, ComponentDirectoryIsTheArchiveNameAloneWhenTheArchiveHasNoDirectory) {
    // Without a directory no '>' is put in front, so the components' directory is not mistaken for
    // one below the root.
    preamble.dname[0] = '\0';
    ASSERT_EQ(unpack(archive_9bit({text_component("c", "x")}).str(), 0), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dname, "x.archive");
}

TEST_F(Dearc, RetrievalEntryIsCopiedWithPathTypeSubtreeAndCallerRecordsStayUnchanged) {
    TQROPTS opts;
    // The hook must see "subtree" while the caller's entry keeps "file", so the change has to be
    // made in a copy; new_path is carried over into it.
    opts.path_type = "file";
    std::strcpy(opts.new_path, "/host/dir");
    // Whole records are saved and compared byte for byte afterwards, so a change to any field
    // shows, not just to those a component replaces.
    const PREAMBLE preamble_before = preamble;
    const BRANCH_PREAMBLE branch_before = branch;
    ASSERT_EQ(unpack(archive_9bit({text_component("c", "x")}).str(), 0, &opts), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path_type, "subtree");
    EXPECT_EQ(got[0].new_path, "/host/dir");
    EXPECT_STREQ(opts.path_type, "file");
    EXPECT_EQ(std::memcmp(&preamble, &preamble_before, sizeof preamble), 0);
    EXPECT_EQ(std::memcmp(&branch, &branch_before, sizeof branch), 0);
}

TEST_F(Dearc, RecordsChangedByTheHookAreRebuiltForTheNextComponent) {
    // Captures first and then spoils the records, as a hook may do with what it is given. The
    // second component must not show any of it.
    on_process_seg = [this](tqbitiobuf* f, BRANCH_PREAMBLE* b, PREAMBLE* p, TQROPTS* o, int) {
        got.push_back(capture(f, b, p, o, false));
        std::strcpy(p->dname, "changed");
        p->adjusted_bitcnt = p->maximum_bitcnt;
        b->dtd = 5;
    };
    ASSERT_EQ(unpack(archive_9bit({text_component("a", "1"), text_component("b", "2")}).str(), 0), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].dname, ">udd>Proj>x.archive");
    // One character is 9 bits. The hook had raised the first component's count to its maximum, and
    // 36 here would mean that the change was carried over.
    EXPECT_EQ(got[1].adjusted_bitcnt, 9u);
}

TEST_F(Dearc, NoTemporaryFileMeansMinusOneWithoutAMessage) {
    // Takes temporary files until none is left, without relying on how many there are.
    std::vector<tqbitiobuf*> held;
    while (tqbitiobuf* t = get_temp_file("wt", "test")) held.push_back(t);
    // The archive has to be a host file here, because unpack() could not get a temporary one to
    // put it in.
    EXPECT_EQ(unpack(archive_9bit({text_component("c", "x")}).str(), 0, nullptr, true), -1);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(got.empty());
    // The files must go back, or later tests in the same process would find none.
    for (tqbitiobuf* t : held) release_temp_file(t, "test");
}

TEST_F(Dearc, TooLongComponentDirectoryIsRefusedWithAMessage) {
    // Joined, the path has 171 + 1 + 32 = 204 characters. The length is checked before a component
    // is handed on, so the hook is not called at all.
    std::string long_dname = ">" + std::string(170, 'd');
    std::strcpy(preamble.dname, long_dname.c_str());
    std::strcpy(preamble.ename, "abcdefghijklmnopqrstuvwx.archive");
    EXPECT_EQ(unpack(archive_9bit({text_component("c", "x")}).str(), 0), -1);
    EXPECT_EQ(err, "Path of the components of " + long_dname + ">" + std::string(preamble.ename) + " is too long.\n");
    EXPECT_TRUE(got.empty());
}

// An archive inside an archive comes back through the hook and is unpacked in
// turn; each level holds one more temporary file, and the level that cannot
// get one returns -1 without a message.
TEST_F(Dearc, NestedArchivesAreUnpackedThroughTheHookUntilTemporaryFilesRunOut) {
    std::vector<int> inner_results;
    // Stands in for a driver that unpacks archives as it meets them: the records of the component
    // become those of the inner archive, which is how the directory path grows by one name per
    // level.
    on_process_seg = [&](tqbitiobuf* f, BRANCH_PREAMBLE* b, PREAMBLE* p, TQROPTS* o, int) {
        std::string name = p->ename;
        if (name.size() > 8 && name.substr(name.size() - 8) == ".archive")
            inner_results.push_back(tqdearc(f, p, o, b, 0));
        else
            got.push_back(capture(f, b, p, o, false));
    };
    // Eleven levels below x.archive: l1.archive holds l2.archive and file2, ...
    BitWriter arc = archive_9bit({text_component("leaf", "deepest")});
    for (int level = 11; level >= 1; --level)
        arc = archive_9bit({component_of("l" + std::to_string(level) + ".archive", arc),
                            text_component("file" + std::to_string(level), "at level")});

    // The test's archive file and x.archive's component file take two of the
    // ten temporary files; l1 ... l8 take one each, l9 finds none.
    ASSERT_EQ(unpack(arc.str(), 0), 0);
    EXPECT_EQ(err, "");
    // A result is stored when its call returns, so the deepest comes first: -1 for l9, then 0 for
    // l8 up to l1. A failure inside does not make the level around it fail.
    EXPECT_EQ(inner_results, (std::vector<int>{-1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // file9 down to file1. The component after the failed archive is still delivered at its level,
    // while the leaf, file11 and file10 lie inside l9 and are not reached.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0].ename, "file9");
    EXPECT_EQ(got[0].dname, ">udd>Proj>x.archive>l1.archive>l2.archive>l3.archive>l4.archive>l5.archive>l6.archive"
                            ">l7.archive>l8.archive");
    EXPECT_EQ(got[0].contents, text9("at level").str());
    EXPECT_EQ(got.back().ename, "file1");
    EXPECT_EQ(got.back().dname, ">udd>Proj>x.archive");
}

TEST(CvArctime, ReadsUsEasternHeaderDatesIncludingYearsAfter1999) {
    struct Case {
        // The digits after the point are tenths of a minute: 5 adds 30 seconds, and 57 adds 342.
        // That is why the character behind the field matters and the cases supply it.
        const char* field;   // 16 characters and the one after them
        long expected;
    } cases[] = {
        {"07/04/85  1200.0 ", 489340800},   // EDT on the first of July
        {"01/01/71  0000.0 ", 31554000},
        {"06/15/70  0000.0 ", 14 * 86400},  // 1970 counts from the epoch
        {"07/04/85  1200.5 ", 489340800 + 30},
        {"07/04/85  1200.57", 489340800 + 342},   // the tenths run into the next field
        {"03/15/16  0930.5 ", 1458052230},  // 2016, EST on the first of March
        {"01/01/00  0000.0 ", 946702800},
        {"12/31/69  2359.0 ", 3155777940},  // 2069 is the last year read
        {"00/04/85  1200.0 ", 0},           // no such month
        {"13/04/85  1200.0 ", 0},
        {"01/00/70  0000.0 ", 0},           // before the epoch
        {"xx/xx/xx  xxxx.x ", 0},
    };
    // Two-digit years from 70 on belong to the 1900s and 00 to 69 to the 2000s. A date that cannot
    // be read, or that lies before the epoch, gives 0.
    for (const Case& c : cases) EXPECT_EQ(cv_arctime(c.field), c.expected) << c.field;
}

}  // namespace
