// Names in UTF-8 (-U): the sequences recognised, cuts and widths, the name
// styles' cuts, and the catalogue's text and escaped form of host paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogueobjects.h"
#include "cvpath.h"
#include "utf8names.h"

namespace {

// -U for the life of the object; the default again after it.
class Utf8NamesOn {
public:
    Utf8NamesOn() { set_utf8_names(true); }
    ~Utf8NamesOn() { set_utf8_names(false); }
};

const std::string E_ACUTE = "\xc3\xa9";  // U+00E9 in UTF-8

std::string repeated(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += text;
    return out;
}

std::string styled(const char* type, const std::string& name, const char* suffix) {
    char buf[HOST_PATH_SIZE];
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    tack_on_chars(buf, suffix, type);
    return buf;
}

}  // namespace

TEST(Utf8Names, WellFormedSequencesOnly) {
    struct Case {
        std::string text;
        size_t pos;
        size_t length;
    };
    const std::vector<Case> cases = {
        {"caf" + E_ACUTE, 3, 2},
        {"caf" + E_ACUTE, 4, 0},            // a continuation byte starts nothing
        {"\xe2\x82\xac", 0, 3},             // U+20AC
        {"\xf0\x9f\x98\x80", 0, 4},         // U+1F600
        {"\xf4\x8f\xbf\xbf", 0, 4},         // U+10FFFF
        {"\xf4\x90\x80\x80", 0, 0},         // above U+10FFFF
        {"\xc0\xaf", 0, 0},                 // overlong "/"
        {"\xc1\xbf", 0, 0},
        {"\xe0\x80\xaf", 0, 0},             // overlong
        {"\xf0\x80\x80\xaf", 0, 0},
        {"\xed\xa0\x80", 0, 0},             // a surrogate
        {"\xc3", 0, 0},                     // cut short
        {"\xe2\x82", 0, 0},
        {"\xc3(", 0, 0},
        {"caf\xe9", 3, 0},                  // Latin-1
        {"a", 0, 0},
        {"a", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " at " + std::to_string(c.pos));
        EXPECT_EQ(utf8_sequence_at(c.text, c.pos), c.length);
    }
    EXPECT_EQ(latin1_to_utf8(std::string("caf\xe9 \xff\x80", 7)), "caf" + E_ACUTE + " \xc3\xbf\xc2\x80");
}

TEST(Utf8Names, CutsAndWidthsCountCharactersOnlyUnderTheOption) {
    const std::string name = "a" + E_ACUTE + "b" + E_ACUTE;  // 6 bytes, 4 characters
    EXPECT_EQ(host_spelling("caf\xe9"), "caf\xe9");
    EXPECT_EQ(character_cut(name, 2), 2u);
    EXPECT_EQ(host_text_width(name), 6u);
    Utf8NamesOn on;
    EXPECT_EQ(host_spelling("caf\xe9"), "caf" + E_ACUTE);
    for (auto [max, cut] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 4}, {5, 4},
                                                                   {6, 6}, {9, 6}}) {
        SCOPED_TRACE(max);
        EXPECT_EQ(character_cut(name, max), cut);
    }
    // A byte outside a sequence is a character of its own.
    EXPECT_EQ(character_cut("\xe9\xe9\xe9", 2), 2u);
    EXPECT_EQ(host_text_width(name), 4u);
    EXPECT_EQ(host_text_width("\xe9" + E_ACUTE), 2u);
}

TEST(Utf8Names, NameStylesNeverCutInsideACharacter) {
    struct Case {
        const char* type;
        std::string name;
        const char* suffix;
        std::string expected_bytes;    // by default: every byte a character
        std::string expected_utf8;     // under -U
    };
    const std::string e8 = repeated(E_ACUTE, 8);
    const std::vector<Case> cases = {
        // 13 - 1 bytes before "#1": six characters of two bytes, or five after an "a".
        {"SysV", e8, "1", e8.substr(0, 12) + "#1", repeated(E_ACUTE, 6) + "#1"},
        {"SysV", "a" + e8, "1", ("a" + e8).substr(0, 12) + "#1", "a" + repeated(E_ACUTE, 5) + "#1"},
        {"SysV", e8, "", e8, e8},
        {"BSD", e8, "1", e8 + "#1", e8 + "#1"},
        // A name part of 8 bytes, an extension of 3 (MSDOS) or 8 (CMS).
        {"MSDOS", "abcdefg" + E_ACUTE + ".txt", "", "ABCDEFG\xc3.TXT", "ABCDEFG.TXT"},
        {"MSDOS", "x." + E_ACUTE + E_ACUTE, "", "X." + E_ACUTE + "\xc3", "X." + E_ACUTE},
        {"MSDOS", E_ACUTE + E_ACUTE + E_ACUTE + E_ACUTE + ".a", "1", E_ACUTE + E_ACUTE + E_ACUTE + "#1.A",
         E_ACUTE + E_ACUTE + E_ACUTE + "#1.A"},
        {"MSDOS", "ab" + E_ACUTE + E_ACUTE + E_ACUTE, "12", "AB" + E_ACUTE + "\xc3#12", "AB" + E_ACUTE + "#12"},
        {"CMS", "a.bcdefgh" + E_ACUTE, "", "A.BCDEFGH\xc3", "A.BCDEFGH"},
    };
    for (bool utf8 : {false, true}) {
        set_utf8_names(utf8);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.type) + " " + testing::PrintToString(c.name) + (utf8 ? " -U" : ""));
            EXPECT_EQ(styled(c.type, c.name, c.suffix), utf8 ? c.expected_utf8 : c.expected_bytes);
        }
    }
    set_utf8_names(false);
}

TEST(Utf8Names, CataloguePathTextAndEscapedForm) {
    struct Case {
        std::string path;
        bool utf8;
        std::string text;
        std::string escaped;  // empty: no field
    };
    const std::vector<Case> cases = {
        {"out/plain.txt", false, "out/plain.txt", ""},
        {"out/plain.txt", true, "out/plain.txt", ""},
        {"out/caf\xe9.txt", false, "out/caf" + E_ACUTE + ".txt", "out/caf\\0351.txt"},
        {"out/caf" + E_ACUTE + ".txt", true, "out/caf" + E_ACUTE + ".txt", ""},
        // UTF-8 bytes without -U are Latin-1 characters as before: the text
        // is not the bytes.
        {"out/caf" + E_ACUTE, false, "out/caf\xc3\x83\xc2\xa9", "out/caf\\0303\\0251"},
        // A byte outside UTF-8 under -U (a host path of the user's).
        {"caf\xe9/" + E_ACUTE, true, "caf" + E_ACUTE + "/" + E_ACUTE, "caf\\0351/" + E_ACUTE},
        {"a\\b", false, "a\\b", "a\\0134b"},
        {"a\nb", true, "a\nb", "a\\0012b"},
        {std::string("t\tx\x7f", 4), false, "t\tx\x7f", "t\\0011x\\0177"},
        {"50%", false, "50%", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path) + (c.utf8 ? " -U" : ""));
        set_utf8_names(c.utf8);
        EXPECT_EQ(host_path_text(c.path), c.text);
        EXPECT_EQ(escaped_host_path(c.path), c.escaped);
    }
    set_utf8_names(false);
}
