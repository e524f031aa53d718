// The control-file language in-process: statements, tokens, the error frame,
// defaults and the order of the retrieval list.
#include <grp.h>
#include <pwd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "parsctl.h"
#include "runprog.h"
#include "stub_hooks.h"

namespace {

using fixture::control_error;
using fixture::ScratchDir;

// When parsctl exits, result stays null and status holds the exit code. The file names are kept
// because the expected messages quote them.
struct Parsed {
    TQROPTS* result = nullptr;
    std::string err;
    int status = -1;   // -1: parsctl returned
    std::vector<std::string> names;   // control file names as given
};

// Writes each text as a control file and runs parsctl over them and the pairs.
Parsed parse(const ScratchDir& dir, const std::vector<std::string>& texts,
             std::vector<std::string> pairs = {}, int return_defaults = 0) {
    Parsed p;
    for (size_t i = 0; i < texts.size(); i++) {
        p.names.push_back(dir / ("ctl" + std::to_string(i)));
        fixture::write_file(p.names.back(), texts[i]);
    }
    // parsctl keeps pointers to the names for its messages.
    static std::vector<std::string> names_store, pairs_store;
    // A later call replaces both stores, so whatever parsctl still refers to from an earlier call
    // ends there. Tests take what they need from one result before parsing again.
    names_store = p.names;
    pairs_store = std::move(pairs);
    std::vector<char*> argv_names, argv_pairs;
    // The pointers are taken only once the stores are complete, since a vector that grows may move
    // its strings. The two pointer arrays are local; the strings they point to are not.
    for (auto& s : names_store) argv_names.push_back(s.data());
    for (auto& s : pairs_store) argv_pairs.push_back(s.data());
    testing::internal::CaptureStderr();
    // The exit is caught here so that the capture is ended on both paths. A capture left open
    // would swallow the output of later tests.
    try {
        p.result = parsctl(static_cast<int>(argv_names.size()), argv_names.data(),
                           static_cast<int>(argv_pairs.size()), argv_pairs.data(), return_defaults);
    } catch (const fixture::TqrExit& e) {
        p.status = e.status;
    }
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

Parsed parse1(const ScratchDir& dir, const std::string& text, int return_defaults = 0) {
    return parse(dir, {text}, {}, return_defaults);
}

std::vector<std::string> entry_paths(TQROPTS* head) {
    std::vector<std::string> v;
    // Walking the links gives the entries in the order in which they are searched, so comparing
    // this list checks the sorting as well as the contents.
    for (TQROPTS* p = head; p != nullptr; p = p->next) v.push_back(std::string(p->path_type) + " " + p->path);
    return v;
}

std::string user_name_of(uid_t uid) {
    // getpwuid returns storage that its next call may overwrite, hence the copy into a string. An
    // unknown uid gives an empty name.
    struct passwd* pw = getpwuid(uid);
    return pw ? pw->pw_name : "";
}

std::string group_name_of(gid_t gid) {
    struct group* gr = getgrgid(gid);
    return gr ? gr->gr_name : "";
}

// ---------------------------------------------------------------------------
// Keyword tables

TEST(KeywordLookup, FindsListsSlotsAndTheTablesOwnStrings) {
    // Pointers are compared here, not text: the lookup must return the table's own list. Case
    // counts, so "Mbx" finds nothing.
    EXPECT_EQ(get_keyword_values(file_cv_types, "mbx"), mbx_cv_values);
    EXPECT_EQ(get_keyword_values(file_cv_types, "Mbx"), nullptr);
    // The constants size the loops and arrays that run beside these tables, so a row added to a
    // table needs its constant raised too.
    EXPECT_EQ(count_keywords(file_cv_types), N_FILE_CV_TYPES);
    EXPECT_EQ(count_keywords(attr_cv_types), N_ATTR_CV_TYPES);
    EXPECT_EQ(count_keywords(list_types), N_LIST_TYPES);
    // The row number of a keyword is also its slot in an entry's value array, which makes the
    // order of the rows significant. An unknown keyword gives -1 and must not be used as an index.
    EXPECT_EQ(get_keyword_values_index(attr_cv_types, "name_type"), 0);
    EXPECT_EQ(get_keyword_values_index(attr_cv_types, "modification_time"), 4);
    EXPECT_EQ(get_keyword_values_index(list_types, "addname"), 2);
    EXPECT_EQ(get_keyword_values_index(list_types, "name_type"), -1);
    // A separate array has an address of its own, so only a comparison of text can find the value.
    // The answer must still be the table's pointer and not the one passed in.
    char repack[] = "repack";
    EXPECT_EQ(get_keyword_value(mbx_cv_values, repack), mbx_cv_values[3]);
    // The keyword itself is never a value.
    EXPECT_EQ(get_keyword_value(mbx_cv_values, "mbx"), nullptr);
    EXPECT_EQ(get_keyword_value(force_convert_file_cv_types, "force_convert"), nullptr);
    // A value that exists for another file type is refused here: unpack belongs to archives and
    // mbx, not to ascii.
    EXPECT_EQ(get_keyword_value(ascii_cv_values, "unpack"), nullptr);
}

// ---------------------------------------------------------------------------
// Tokens

struct TokenCase {
    const char* text;
    std::vector<std::string> tokens;   // delimiters as "<c>"
};

TEST(Tokenizer, CutsWordsAndDelimiters) {
    // White space separates words and leaves no token, while other bytes outside the word
    // characters become one-byte delimiter tokens. The characters >, *, + and parentheses belong
    // to words, so "file>a" stays whole. The space after \x01 also ends the escape; "\x01b" would
    // be read as the single byte 0x1b.
    const TokenCase cases[] = {
        {"file >a;", {"file", ">a", "<;>"}},
        {"file>a;", {"file>a", "<;>"}},
        {";", {"<;>"}},
        {"convert mbx 8bit+9bit ;", {"convert", "mbx", "8bit+9bit", "<;>"}},
        {"person\t*\n(process);", {"person", "*", "(process)", "<;>"}},
        {"a\x01 b;", {"a", "<\x01>", "b", "<;>"}},
        {"caf\xe9 x;", {"caf", "<\xe9>", "x", "<;>"}},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        token* head = tokenize_stmt(text.data());
        std::vector<std::string> got;
        for (token* t = head; t != nullptr; t = t->next) {
            // The length bounds the read, because nothing here promises a terminator after a
            // token's text.
            std::string s(t->str, static_cast<size_t>(t->strlen));
            got.push_back(t->is_delimiter ? "<" + s + ">" : s);
        }
        free_tokens(head);
        EXPECT_EQ(got, c.tokens) << c.text;
    }
}

TEST(Tokenizer, CopyCutsTheTokenItself) {
    std::string text = "abcdef;";
    token* head = tokenize_stmt(text.data());
    // The two sizes show both outcomes: six characters fit into ten bytes, but four bytes hold
    // only three characters and the terminator.
    char small[4], large[10];
    copy_token_str(large, sizeof large, head);
    EXPECT_STREQ(large, "abcdef");
    copy_token_str(small, sizeof small, head);
    EXPECT_STREQ(small, "abc");
    // A copy that cuts also shortens the token, so the cut is lasting: the next copy into the
    // large buffer gives "abc" again. Code that needs the full text must copy it into a large
    // enough field first.
    EXPECT_EQ(head->strlen, 3);
    copy_token_str(large, sizeof large, head);
    EXPECT_STREQ(large, "abc");
    // Exactly target_str_len - 1 characters fit uncut.
    char exact[4];
    copy_token_str(exact, sizeof exact, head);
    EXPECT_STREQ(exact, "abc");
    EXPECT_EQ(head->strlen, 3);
    free_tokens(head);
}

// ---------------------------------------------------------------------------
// Statements and comments

TEST(Statements, CommentsVanishWithoutSeparatingTokens) {
    ScratchDir dir;
    auto p = parse1(dir,
                    "/*/ fi/* split */le >a/**//**/b;\n"
                    "new_path /tmp/*in a path*/x;  /**/ /**/\n"
                    "directory >d; new_path ab/* c */cd;\n");
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.err, "");
    ASSERT_EQ(entry_paths(p.result), (std::vector<std::string>{"file >ab", "directory >d"}));
    EXPECT_STREQ(p.result->new_path, "/tmpx");
    EXPECT_STREQ(p.result->next->new_path, "abcd");
}

TEST(Statements, SlashNotBeforeStarIsOrdinary) {
    ScratchDir dir;
    // The first slash is followed by another slash and stays. The second one, followed by a star,
    // opens the comment, which leaves "/x/y".
    auto p = parse1(dir, "subtree >a;\nnew_path //*c*/x/y;\n");
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_STREQ(p.result->new_path, "/x/y");
}

TEST(Statements, ErrorsNameTheLineOfTheSemicolon) {
    ScratchDir dir;
    auto p = parse1(dir, "\n\nfile\n>a\n  b;\nfile >ok;\n");
    EXPECT_EQ(p.status, 4);
    EXPECT_EQ(p.err, control_error(5, p.names[0], "Invalid syntax in file statement.\n", "file\n>a\n  b;"));
}

TEST(Statements, LengthLimitIs199WithTheSemicolon) {
    ScratchDir dir;
    // Five characters of "file ", 193 of path and the semicolon make 199. The comment and white
    // space before the statement are outside the count, or this one would already be too long.
    std::string stmt199 = "file " + std::string(193, 'p') + ";";
    ASSERT_EQ(stmt199.size(), 199u);
    auto ok = parse1(dir, "  /* not counted */\n\t" + stmt199 + "\n");
    ASSERT_EQ(ok.status, -1) << ok.err;
    EXPECT_EQ(std::strlen(ok.result->path), 169u);   // cut to its field, silently

    std::string stmt200 = "file " + std::string(194, 'p') + ";";
    // One character more ends the run at once: the second file's bad statement gets no message.
    // This message also comes without the statement text that control_error would add.
    auto bad = parse(dir, {"file >a;\n" + stmt200 + "\n", "junk;"});
    EXPECT_EQ(bad.status, 4);
    EXPECT_EQ(bad.err, "Error on line 2 of control file " + bad.names[0] + ".\nControl file line is too long.\n");
}

TEST(Statements, EndOfFileErrors) {
    ScratchDir dir;
    // The name must be the one parse gives its first file, since the messages quote it.
    const std::string name = dir / "ctl0";
    const std::string no_semicolon = "Last statement does not end with a semicolon.\n";
    const std::string in_comment = "Control file ends in a comment.\n";
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"file >a;\nsubtree >b", control_error(2, name, no_semicolon, "subtree >b")},
        {"file >a;\nsubtree >b/", control_error(2, name, no_semicolon, "subtree >b/")},
        {"file >a;\n/* open\n\n", control_error(4, name, in_comment, "")},
        {"file >a;\nnew_path x /* open\n",
         control_error(3, name, in_comment, "new_path x ") + control_error(3, name, no_semicolon, "new_path x ")},
    };
    for (const auto& c : cases) {
        auto p = parse1(dir, c.text);
        EXPECT_EQ(p.status, 4) << c.text;
        EXPECT_EQ(p.err, c.expected) << c.text;
    }
}

TEST(Statements, FilesWithoutStatementsArePassedOver) {
    ScratchDir dir;
    // Files that yield no statement are neither an error nor an end to the reading, so the entry
    // comes from the third one.
    auto p = parse(dir, {"", "/* only a comment */\n\n  \n", "file >a;"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(entry_paths(p.result), std::vector<std::string>{"file >a"});
}

TEST(Statements, UnopenableFileEndsTheRunAtOnce) {
    ScratchDir dir;
    std::string missing = dir / "missing";
    // These are static because parsctl keeps pointers to the names for its messages.
    static std::string a, b;
    a = dir / "ok";
    b = missing;
    // The error in the first file does not stop the run, so its message must come before the one
    // about the second file. The capital form of the statement is still named in lower case in the
    // message.
    fixture::write_file(a, "Convert bad 9bit;\n");
    char* names[] = {a.data(), b.data()};
    testing::internal::CaptureStderr();
    int status = -1;
    try {
        parsctl(2, names, 0, nullptr, 0);
    } catch (const fixture::TqrExit& e) {
        status = e.status;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 4);
    EXPECT_EQ(err, control_error(1, a, "Invalid file type bad in convert statement.\n" "Valid values are: ascii, nonascii, object, ascii_archive, nonascii_archive, mbx, ms.\n", "Convert bad 9bit;") +
                       missing + ": No such file or directory\n" "Unable to open control file " + missing + ".\n");
    // A directory is no control file either.
    b = dir.path();
    testing::internal::CaptureStderr();
    // Resetting the status keeps the result of the first run from passing for that of the second.
    status = -1;
    try {
        parsctl(2, names, 0, nullptr, 0);
    } catch (const fixture::TqrExit& e) {
        status = e.status;
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 4);
    EXPECT_EQ(err, control_error(1, a, "Invalid file type bad in convert statement.\n" "Valid values are: ascii, nonascii, object, ascii_archive, nonascii_archive, mbx, ms.\n", "Convert bad 9bit;") +
                       dir.path() + ": Is a directory\n" "Unable to open control file " + dir.path() + ".\n");
}

// Every message of the statements, byte for byte, after a valid path statement.
TEST(Statements, EveryMessageInItsFrame) {
    ScratchDir dir;
    // At 120 characters the word exceeds the field it is copied into. The convert statement then
    // reports the syntax and also the type cut to 99 characters, while the list statement stops
    // after the syntax error.
    std::string long_type(120, 't');
    struct Case {
        // A first word with a capital counts as a default statement, which is out of place after a
        // path statement. If the word is no keyword either, as with File or CONVERT, a second
        // message follows; New_path is known and gets only the first.
        std::string stmt;
        std::string messages;   // one or more messages, joined by "|"
    } cases[] = {
        {"Convert ascii 9bit;", "Default statements must precede all directory and subtree statements.\n"},
        {"File >b;",
         "Default statements must precede all directory and subtree statements.\n|"
         "Unrecognized statement type: File\n"},
        {"frobnicate x;", "Unrecognized statement type: frobnicate\n"},
        {"CONVERT ascii 9bit;",
         "Default statements must precede all directory and subtree statements.\n|"
         "Unrecognized statement type: CONVERT\n"},
        {"a_keyword_longer_than_nineteen x;", "Unrecognized statement type: a_keyword_longer_th\n"},
        {"convert ascii;", "Invalid syntax in convert statement.\n"},
        {"file >a >b;", "Invalid syntax in file statement.\n"},
        {"name_type\x01 BSD;", "Invalid syntax in name_type statement.\n"},
        {"convert text 8bit;", "Invalid file type text in convert statement.\n" "Valid values are: ascii, nonascii, object, ascii_archive, nonascii_archive, mbx, ms.\n"},
        {"convert ascii unpack;", "Invalid conversion type for ascii file type:  unpack\n" "Valid values are: 8bit, 8bit+9bit, 9bit, discard.\n"},
        {"convert " + long_type + " 8bit;",
         "Invalid syntax in convert statement.\n|Invalid file type " + std::string(99, 't') +
             " in convert statement.\nValid values are: ascii, nonascii, object, ascii_archive, nonascii_archive, mbx, ms.\n"},
        {"list links global;", "Invalid list type links in list statement.\n" "Valid values are: link, acl, addname.\n"},
        {"list " + long_type + " global;", "Invalid syntax in list statement.\n"},
        {"list acl everywhere;", "Invalid list option:  everywhere\n" "Valid values are: none, global, local.\n"},
        {"name_type VMS;", "Invalid conversion type in name_type statement:  VMS\n" "Valid values are: SysV, BSD, CMS, MSDOS.\n"},
        {"owner me;", "Invalid conversion type in owner statement:  me\n" "Valid values are: author, bit_count_author.\n"},
        {"force_convert unpack;", "Invalid conversion type in force_convert statement:  unpack\n" "Valid values are: 8bit, 8bit+9bit, 9bit, discard.\n"},
        {"reload hierarchical;", "Invalid reload type in reload statement:  hierarchical\n" "Valid values are: heirarchical, flat.\n"},
        {"access all;", "Invalid access type in access statement:  all\n" "Valid values are: acl, default.\n"},
        {"dataend page;", "Invalid dataend type in dataend statement:  page\n" "Valid values are: bitcount, page_boundary.\n"},
        {"person Jones tq_no_such_user_zq9;", "User name tq_no_such_user_zq9 not found in password file.\n"},
        {"person Jones 1999999999;", "UID 1999999999 not found in password file.\n"},
        {"project Proj tq_no_such_group_zq9;", "Group name tq_no_such_group_zq9 not found in group file.\n"},
        {"project Proj 1999999999;", "GID 1999999999 not found in group file.\n"},
        {"New_path /x;", "Default statements must precede all directory and subtree statements.\n"},
        // Bytes above 127 are no word characters.
        {"file >caf\xe9;", "Invalid syntax in file statement.\n"},
    };
    for (const auto& c : cases) {
        auto p = parse1(dir, "file >a;\n" + c.stmt + "\nfile >z;\n");
        EXPECT_EQ(p.status, 4) << c.stmt;
        std::string expected;
        const std::string& source = c.stmt;   // the statement text is never cut
        size_t pos = 0;
        // Each part between bars gets a frame of its own. The bound includes the size so that the
        // last part is taken too: for "A|B", of size 3, the parts start at 0 and 2, and pos
        // becomes 4 and ends the loop.
        while (pos <= c.messages.size()) {
            size_t bar = c.messages.find('|', pos);
            if (bar == std::string::npos) bar = c.messages.size();
            expected += control_error(2, p.names[0], c.messages.substr(pos, bar - pos), source);
            pos = bar + 1;
        }
        EXPECT_EQ(p.err, expected) << c.stmt;
    }
}

TEST(Statements, BoundStatementsNeedAPathStatement) {
    ScratchDir dir;
    // The second string is the keyword as the message spells it, which is lower case even for
    // New_path.
    const char* stmts[][2] = {
        {"convert ascii 9bit;", "convert"},   {"list acl global;", "list"},
        {"person A root;", "person"},          {"project P root;", "project"},
        {"new_path /x;", "new_path"},          {"New_path /x;", "new_path"},
        {"reload flat;", "reload"},            {"dataend bitcount;", "dataend"},
        {"access acl;", "access"},             {"force_convert 8bit;", "force_convert"},
        {"modification_time now;", "modification_time"},
    };
    for (const auto& s : stmts) {
        // The path statement comes too late for the statement under test, but it keeps away the
        // separate message about control files without one.
        auto p = parse1(dir, std::string(s[0]) + "\nfile >a;\n");
        EXPECT_EQ(p.status, 4) << s[0];
        EXPECT_EQ(p.err, control_error(1, p.names[0],
                               std::string(s[1]) + " statement must follow a file, directory or subtree statement.\n",
                               s[0]));
    }
    // Written with a capital, the same statement sets the defaults instead.
    auto p = parse1(dir, "Convert ascii 9bit;\nfile >a;\n");
    ASSERT_EQ(p.status, -1) << p.err;
    // The entry was created after the default changed, so it holds 9bit in place of the initial
    // 8bit.
    EXPECT_STREQ(file_cv_value(p.result, "ascii"), "9bit");
}

TEST(Statements, SeveralErrorsReportedThenStatus4AfterTheLastFile) {
    ScratchDir dir;
    // Line numbers start again with each file, but the current entry carries over: the reload
    // statement that opens the second file still belongs to >a, so its value is judged and there
    // is no complaint about a missing path statement.
    auto p = parse(dir, {"file >a;\nconvert ascii unpack;\nnew_path /x;\n", "reload hierarchical;\nfile >b;\nbogus;\n"});
    EXPECT_EQ(p.status, 4);
    EXPECT_EQ(p.err, control_error(2, p.names[0], "Invalid conversion type for ascii file type:  unpack\n" "Valid values are: 8bit, 8bit+9bit, 9bit, discard.\n",
                           "convert ascii unpack;") +
                         control_error(1, p.names[1], "Invalid reload type in reload statement:  hierarchical\n"
                                                      "Valid values are: heirarchical, flat.\n",
                               "reload hierarchical;") +
                         control_error(3, p.names[1], "Unrecognized statement type: bogus\n", "bogus;"));
}

// ---------------------------------------------------------------------------
// Defaults and entries

TEST(Defaults, InitialValuesAndCapitalForms) {
    ScratchDir dir;
    // When the defaults are asked for, even an empty control file is enough and no path statement
    // is required.
    auto p = parse1(dir, "", 1);
    ASSERT_EQ(p.status, -1) << p.err;
    const TQROPTS* d = p.result;
    // The values follow the order of the rows in file_cv_types: ascii, nonascii, object,
    // ascii_archive, nonascii_archive, mbx, ms. A new row needs its value at the same place here.
    const char* expected_cv[] = {"8bit", "9bit", "discard", "unpack", "9bit", "9bit", "discard"};
    for (int i = 0; i < N_FILE_CV_TYPES; i++) {
        EXPECT_STREQ(d->file_cv_values[i], expected_cv[i]);
        EXPECT_EQ(d->file_cv_values[i], file_cv_types[i][1]);   // the table's own string
    }
    EXPECT_STREQ(attr_value(d, "name_type"), "SysV");
    EXPECT_STREQ(attr_value(d, "owner"), "author");
    EXPECT_STREQ(attr_value(d, "group"), "author");
    EXPECT_STREQ(attr_value(d, "access_time"), "dtu");
    EXPECT_STREQ(attr_value(d, "modification_time"), "dtcm");
    for (const char* l : {"link", "acl", "addname"}) EXPECT_STREQ(list_value(d, l), "none");
    // Null means that no conversion is forced; unlike the other settings this one has no initial
    // keyword.
    EXPECT_EQ(d->force_convert, nullptr);
    EXPECT_STREQ(d->access, "default");
    // This spelling is the keyword of the control language. "hierarchical" is refused as an
    // invalid reload type, so correcting the word would break control files that use it.
    EXPECT_STREQ(d->reload, "heirarchical");
    EXPECT_STREQ(d->dataend, "bitcount");
    // The defaults have the form of an entry of their own, a subtree with an empty path.
    EXPECT_STREQ(d->path_type, "subtree");
    EXPECT_STREQ(d->path, "");
    EXPECT_EQ(d->user_translations, nullptr);

    // Several statements may share a line. Both path statements come after the defaults, and the
    // last convert is bound to >a>c, the nearest one before it.
    auto q = parse1(dir,
                    "Convert mbx repack; Name_type MSDOS; Owner bit_count_author; Access_time now;\n"
                    "List acl local; Force_convert 8bit+9bit; Reload flat; Access acl; Dataend page_boundary;\n"
                    "file >a>b; file >a>c; convert mbx unpack;\n",
                    0);
    ASSERT_EQ(q.status, -1) << q.err;
    for (TQROPTS* e = q.result; e != nullptr; e = e->next) {
        EXPECT_STREQ(attr_value(e, "name_type"), "MSDOS");
        EXPECT_STREQ(attr_value(e, "owner"), "bit_count_author");
        // The settings that no statement names, group here and link below, must keep their initial
        // values beside the changed ones.
        EXPECT_STREQ(attr_value(e, "group"), "author");
        EXPECT_STREQ(attr_value(e, "access_time"), "now");
        EXPECT_STREQ(list_value(e, "acl"), "local");
        EXPECT_STREQ(list_value(e, "link"), "none");
        EXPECT_STREQ(e->force_convert, "8bit+9bit");
        EXPECT_STREQ(e->reload, "flat");
        EXPECT_STREQ(e->access, "acl");
        EXPECT_STREQ(e->dataend, "page_boundary");
    }
    // The bound statement changes its own entry alone.
    EXPECT_STREQ(file_cv_value(q.result, "mbx"), "repack");
    EXPECT_STREQ(file_cv_value(q.result->next, "mbx"), "unpack");
    // The entry holds the table's own string and not a copy of the operand, so it does not depend
    // on the control text staying in memory.
    EXPECT_EQ(file_cv_value(q.result, "mbx"), mbx_cv_values[3]);
}

TEST(Defaults, OnlyDefaultsNeedsAPathStatementUnlessDefaultsAreAsked) {
    ScratchDir dir;
    auto p = parse1(dir, "Convert ascii discard;\n");
    EXPECT_EQ(p.status, 4);
    EXPECT_EQ(p.err,
              "Error in control file(s).  The control file(s) must\n"
              "contain at least one file, directory or\n"
              "subtree statement.\n");
    // Asking for the defaults returns them alone: the file statement is accepted, yet the result
    // has an empty path and no next entry.
    auto q = parse1(dir, "Convert ascii discard;\nfile >a;\n", 1);
    ASSERT_EQ(q.status, -1) << q.err;
    EXPECT_STREQ(file_cv_value(q.result, "ascii"), "discard");
    EXPECT_STREQ(q.result->path, "");
    EXPECT_EQ(q.result->next, nullptr);
}

TEST(Entries, NewPathSecondReplacesFirst) {
    ScratchDir dir;
    auto p = parse1(dir, "subtree >a; new_path /one; NEW_PATH x; new_path /two;\n");
    // NEW_PATH is not a keyword; the statement after it still applies.
    EXPECT_EQ(p.status, 4);
    auto q = parse1(dir, "subtree >a; new_path /one; new_path /two;\n");
    ASSERT_EQ(q.status, -1);
    EXPECT_STREQ(q.result->new_path, "/two");
}

TEST(Entries, TranslationsDefaultsFirstThenTheEntrysOwn) {
    ScratchDir dir;
    // Names for id 0 differ between systems, so they are looked up and not written into the test.
    // The statements use a number in one place and a name in another to cover both directions of
    // the lookup.
    std::string root_user = user_name_of(0), root_group = group_name_of(0);
    ASSERT_FALSE(root_user.empty());
    auto p = parse1(dir, "Person Jones 0;\nProject SysAdmin " + root_group +
                             ";\nfile >a;\nperson Jones (process);\nproject Other 0;\nfile >b;\n");
    ASSERT_EQ(p.status, -1) << p.err;
    struct Expected {
        const char* multics;
        std::string unix_name;
        int id;
        int is_group;
    };
    // Defaults come before the entry's own translations, and a second one for Jones is added
    // without replacing the first. "(process)" names no account and carries the id -1.
    std::vector<Expected> a = {{"Jones", root_user, 0, 0}, {"SysAdmin", root_group, 0, 1},
                               {"Jones", "(process)", -1, 0}, {"Other", root_group, 0, 1}};
    // The bound statements came before file >b and belong to >a, so the second entry gets only the
    // two defaults.
    std::vector<Expected> b = {a[0], a[1]};
    auto check = [](const TQROPTS* e, const std::vector<Expected>& want) {
        size_t i = 0;
        for (USER_TRANSLATION* t = e->user_translations; t != nullptr; t = t->next, i++) {
            // The assertion guards the index into want and leaves only this lambda when it fails.
            // A list that is too short is caught by the count after the loop.
            ASSERT_LT(i, want.size());
            EXPECT_STREQ(t->multics_name, want[i].multics);
            EXPECT_EQ(t->unix_name, want[i].unix_name);
            EXPECT_EQ(t->id, want[i].id);
            EXPECT_EQ(t->is_group, want[i].is_group);
        }
        EXPECT_EQ(i, want.size());
    };
    check(p.result, a);
    check(p.result->next, b);
    // Each entry holds copies: the lists share no node.
    EXPECT_NE(p.result->user_translations, p.result->next->user_translations);
}

TEST(Entries, OperandsCutToTheirFields) {
    ScratchDir dir;
    // Forty characters are cut to 23 without a message, unlike an overlong path in a pair, which
    // is refused.
    std::string long_multics(40, 'M');
    auto p = parse1(dir, "file >a;\nperson " + long_multics + " (process);\n");
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(std::string(p.result->user_translations->multics_name), std::string(23, 'M'));
}

TEST(Entries, SortedFileDirectorySubtreeThenPairs) {
    ScratchDir dir;
    // Entries are grouped by kind across both files, and within a kind they keep the order in
    // which they were read. The pairs count as subtrees read after the last file, so they come
    // behind s1 and s2.
    auto p = parse(dir, {"subtree >s1; directory >d1; file >f1;\n", "subtree >s2; file >f2; directory >d2;\n"},
                   {">p1", "/host/p1", ">p2", "/host/p2"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(entry_paths(p.result),
              (std::vector<std::string>{"file >f1", "file >f2", "directory >d1", "directory >d2", "subtree >s1",
                                        "subtree >s2", "subtree >p1", "subtree >p2"}));
}

// Every field of an entry but its link, as text.
std::string describe(const TQROPTS* e) {
    // Unset values such as force_convert may be null, and a std::string must not be built from a
    // null pointer.
    auto v = [](const char* s) { return std::string(s ? s : "(null)"); };
    std::string d = v(e->path_type) + " " + e->path + " -> " + e->new_path + ";";
    for (const char* a : e->attr_cv_values) d += " " + v(a);
    for (const char* f : e->file_cv_values) d += " " + v(f);
    for (const char* l : e->list_values) d += " " + v(l);
    d += " " + v(e->force_convert) + " " + v(e->access) + " " + v(e->reload) + " " + v(e->dataend);
    // The counters are part of the text as well, so an entry that did not start from the same
    // counts would show up in a comparison.
    d += " " + std::to_string(e->n_files_matched) + " " + std::to_string(e->n_files_loaded);
    for (const USER_TRANSLATION* t = e->user_translations; t != nullptr; t = t->next)
        d += " [" + std::string(t->multics_name) + "=" + t->unix_name + "/" + std::to_string(t->id) + "/" +
             std::to_string(t->is_group) + "]";
    return d;
}

TEST(Entries, PairEqualsSubtreeAndNewPathWrittenLast) {
    ScratchDir dir;
    // Both runs share this text, so the entry under test is the second one, behind file >f. The
    // defaults differ from the initial values to show that a pair takes them over too.
    const std::string defaults = "Name_type BSD; Person Jones 0; List acl global; Force_convert 9bit;\nfile >f;\n";
    auto p = parse(dir, {defaults}, {">udd>Proj", "out/proj"});
    ASSERT_EQ(p.status, -1) << p.err;
    ASSERT_NE(p.result->next, nullptr);
    // The description is a copy made before the second parse, which replaces the stored names and
    // pairs.
    std::string from_pair = describe(p.result->next);
    auto q = parse(dir, {defaults, "subtree >udd>Proj; new_path out/proj;\n"});
    ASSERT_EQ(q.status, -1) << q.err;
    EXPECT_EQ(from_pair, describe(q.result->next));
    // Equality alone would also hold if both entries lacked the defaults, so the text is searched
    // for the changed name type and the translation.
    EXPECT_NE(from_pair.find("subtree >udd>Proj -> out/proj; BSD"), std::string::npos) << from_pair;
    EXPECT_NE(from_pair.find("[Jones="), std::string::npos) << from_pair;
}

TEST(Entries, OverlongPairPathsAreRefusedNotCut) {
    ScratchDir dir;
    // This path has 171 characters, two over the limit. The pair is refused and nothing else
    // supplies an entry, so the message about missing path statements follows.
    std::string long_host = "/" + std::string(170, 'h');
    auto p = parse(dir, {}, {">a", long_host});
    EXPECT_EQ(p.status, 4);
    EXPECT_EQ(p.err, "Path " + long_host + " is longer than 169 characters.\n"
                     "Error in control file(s).  The control file(s) must\n"
                     "contain at least one file, directory or\n"
                     "subtree statement.\n");
    // Exactly 169 characters are accepted and must arrive uncut.
    std::string host169 = "/" + std::string(168, 'h');
    auto q = parse(dir, {}, {">a", host169});
    ASSERT_EQ(q.status, -1) << q.err;
    EXPECT_EQ(q.result->new_path, host169);
}

TEST(Statements, ANulByteCutsTheStatementText) {
    ScratchDir dir;
    static const char text[] = "file >a;\n\0junk;\nfile >b\0c;\n";
    // The explicit length keeps the zero bytes; built from the pointer alone, the string would end
    // after the first statement. Reading goes on past a zero byte to the semicolon, which keeps
    // the line numbers right, but the statement's text ends at the zero. The first is therefore
    // empty, and the second has lost its semicolon.
    auto p = parse1(dir, std::string(text, sizeof text - 1));
    EXPECT_EQ(p.status, 4);
    EXPECT_EQ(p.err, control_error(2, p.names[0], "Unrecognized statement type: \n", "") +
                         control_error(3, p.names[0], "Invalid syntax in file statement.\n", "file >b"));
}

TEST(Entries, ALoneSemicolonIsAStatement) {
    ScratchDir dir;
    // The semicolon is the first token, so it is looked up as the keyword and named in the
    // message. An empty statement is an error and is not passed over.
    auto p = parse1(dir, "file >a;\n;\n");
    EXPECT_EQ(p.status, 4);
    EXPECT_EQ(p.err, control_error(2, p.names[0], "Unrecognized statement type: ;\n", ";"));
}

}  // namespace
