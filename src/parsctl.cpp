/*
 * Turns control files and command-line path pairs into the linked list of retrieval entries that
 * parsctl returns. Statements are read one at a time into a shared buffer, split into tokens that
 * point into it, and handed to the handler for their keyword. A path statement appends an entry
 * that copies the default options as they stand; later lower-case statements change the latest
 * entry, capitalised ones the defaults. Errors are printed and counted as they are met, and the
 * count ends the run once all input is read. Entries and translations live in static stores that
 * the next parsctl call clears.
 */
#include "parsctl.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "printname.h"
#include "starname.h"
#include "tqrargs.h"

// ---------------------------------------------------------------------------
// Keyword tables: lookups by exact, case-sensitive comparison of whole strings.

keyword_list get_keyword_values(keyword_table keyword_array, const char* keyword) {
    // A null table or keyword finds nothing, so callers may pass on the result of an earlier
    // lookup unchecked.
    if (keyword_array == nullptr || keyword == nullptr) return nullptr;
    for (int i = 0; keyword_array[i] != nullptr; i++)
        if (std::strcmp(keyword_array[i][0], keyword) == 0) return keyword_array[i];
    return nullptr;
}

int count_keywords(keyword_table keyword_array) {
    int n = 0;
    if (keyword_array != nullptr)
        while (keyword_array[n] != nullptr) n++;
    return n;
}

// The row found also serves as the slot in an entry's value arrays, so a table's row order and
// those arrays must stay in step.
int get_keyword_values_index(keyword_table keyword_array, const char* keyword) {
    if (keyword_array == nullptr || keyword == nullptr) return -1;
    for (int i = 0; keyword_array[i] != nullptr; i++)
        if (std::strcmp(keyword_array[i][0], keyword) == 0) return i;
    return -1;
}

// The pointer returned is the table's own string, not the caller's. Statement handlers pass a
// stack buffer and keep the result in an entry, so returning value itself would leave a dangling
// pointer.
const char* get_keyword_value(keyword_list keyword_values, const char* value) {
    if (keyword_values == nullptr || value == nullptr || keyword_values[0] == nullptr) return nullptr;
    // Element 0 is the keyword itself and never a value.
    for (int i = 1; keyword_values[i] != nullptr; i++)
        if (std::strcmp(keyword_values[i], value) == 0) return keyword_values[i];
    return nullptr;
}

const char* attr_value(const TQROPTS* opts, const char* keyword) {
    int idx = get_keyword_values_index(attr_cv_types, keyword);
    // The upper bound guards the value array, whose size is a constant apart from the table: a
    // table with more rows than slots would otherwise be read past the array's end.
    if (opts == nullptr || idx < 0 || idx >= N_ATTR_CV_TYPES) return nullptr;
    return opts->attr_cv_values[idx];
}

const char* file_cv_value(const TQROPTS* opts, const char* seg_type) {
    int idx = get_keyword_values_index(file_cv_types, seg_type);
    if (opts == nullptr || idx < 0 || idx >= N_FILE_CV_TYPES) return nullptr;
    return opts->file_cv_values[idx];
}

const char* list_value(const TQROPTS* opts, const char* keyword) {
    int idx = get_keyword_values_index(list_types, keyword);
    if (opts == nullptr || idx < 0 || idx >= N_LIST_TYPES) return nullptr;
    return opts->list_values[idx];
}

// ---------------------------------------------------------------------------
// Reader state. One reader per process; parsctl resets it at its start.

namespace {

// Raised by display_line_no, and directly by the checks that have no control file line to show.
// parsctl looks at it only at its end, so one run can report many errors.
int error_count = 0;
int cur_line_no = 0;
// Holds one statement at a time. Tokens point into it, so they are void once get_next_stmt runs
// again.
char cur_stmt[STMT_SIZE] = {};
const char* cur_ctl_path = "";

// The sequence of control files being read.
std::FILE* cur_ctl_file = nullptr;
int n_ctl_paths_given = 0;
// Borrowed from parsctl's caller, as are the strings; cur_ctl_path points at one of them while its
// file is read.
char** ctl_paths_given = nullptr;
int next_ctl_path = 0;

// A fixed set rather than isspace, whose answer depends on the locale.
bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Letters, digits and punctuation other than ";". The language is ASCII: a
// byte above 127 is never a word character, so it stands as a delimiter and
// the statement holding it is reported as invalid.
bool is_word_char(int c) {
    // A plain char may be negative, and the ctype functions are defined only for unsigned char
    // values and EOF.
    unsigned char u = static_cast<unsigned char>(c);
    if (u > 127 || u == ';') return false;
    return std::isalnum(u) || std::ispunct(u);
}

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

void close_ctl_file() {
    // Standard input is left open, since it was not opened here. Setting the pointer to null
    // afterwards lets the function be called again without harm.
    if (cur_ctl_file != nullptr && cur_ctl_file != stdin) std::fclose(cur_ctl_file);
    cur_ctl_file = nullptr;
}

bool is_directory(std::FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

void open_ctl_file(char* name) {
    std::FILE* f = nullptr;
    if (std::strcmp(name, "-") == 0) {
        f = stdin;
    } else {
        f = std::fopen(name, "r");
        // A directory opens for reading but yields nothing: it is no control file.
        if (f != nullptr && is_directory(f)) {
            std::fclose(f);
            f = nullptr;
            // Set after fclose, which may itself change errno.
            errno = EISDIR;
        }
        if (f == nullptr) report_path_error(name);
    }
    if (f == nullptr) {
        std::fprintf(stderr, "Unable to open control file %s.\n", name);
        tqrexit(4);
    }
    cur_ctl_file = f;
    cur_ctl_path = name;
    // Lines are counted afresh for each file, so that a message's number belongs to the path
    // printed beside it.
    cur_line_no = 1;
}

}  // namespace

// Standard input can be read only once, so "-" may appear once among control files and inputs
// taken together: one in each list gives n = 2 and true.
bool standard_input_named_twice(int n_ctl_paths, char* const* ctl_paths, int n_inputs, char* const* inputs) {
    int n = 0;
    for (int i = 0; i < n_ctl_paths; i++) n += std::strcmp(ctl_paths[i], "-") == 0;
    for (int i = 0; i < n_inputs; i++) n += std::strcmp(inputs[i], "-") == 0;
    return n > 1;
}

namespace {

// The next statement from the sequence of control files, or null after the last.
char* next_statement() {
    // After reset_reader no file is open, so the first call gets null from get_next_stmt and opens
    // the first path just as it later opens the others. A file without statements is passed over
    // by the same loop, and no statement runs on from one file into the next.
    for (;;) {
        char* stmt = get_next_stmt(cur_ctl_file);
        if (stmt != nullptr) return stmt;
        if (next_ctl_path >= n_ctl_paths_given) return nullptr;
        close_ctl_file();
        open_ctl_file(ctl_paths_given[next_ctl_path++]);
    }
}

void reset_reader(int n_ctl_paths, char** ctl_paths) {
    // Comes first because it needs the old file pointer: an earlier run may have left a file open.
    close_ctl_file();
    error_count = 0;
    cur_line_no = 0;
    cur_stmt[0] = '\0';
    cur_ctl_path = "";
    n_ctl_paths_given = n_ctl_paths;
    ctl_paths_given = ctl_paths;
    next_ctl_path = 0;
}

// Skips a comment whose "/*" has been read; false when the file ends inside it.
// The "*" of the opening pair may close it: "/*/" is a whole comment.
bool skip_comment(std::FILE* ctl_file) {
    bool after_star = true;
    for (;;) {
        int c = getc_counting_lines(ctl_file);
        if (c == EOF) return false;
        if (after_star && c == '/') return true;
        after_star = (c == '*');
    }
}

void report(const char* message) {
    display_line_no();
    std::fputs(message, stderr);
    display_statement();
}

}  // namespace

int getc_counting_lines(std::FILE* file) {
    int c = std::getc(file);
    if (c == '\n') cur_line_no++;
    return c;
}

void ungetc_counting_lines(std::FILE* file, int c) {
    // At the end of the file there is nothing to put back. One character is all that C promises to
    // take back, and get_next_stmt never returns more than one between reads.
    if (c == EOF) return;
    if (c == '\n') cur_line_no--;
    std::ungetc(c, file);
}

char* get_next_stmt(std::FILE* ctl_file) {
    if (ctl_file == nullptr) return nullptr;
    int n = 0;
    cur_stmt[0] = '\0';
    for (;;) {
        int c = getc_counting_lines(ctl_file);
        if (c == EOF) break;
        if (c == '/') {
            int next = getc_counting_lines(ctl_file);
            if (next == '*') {
                if (skip_comment(ctl_file)) continue;
                report("Control file ends in a comment.\n");
                break;
            }
            ungetc_counting_lines(ctl_file, next);
        }
        // Blanks after the last statement therefore leave n at 0 and are not taken for an
        // unfinished statement at the end of the file.
        if (n == 0 && is_blank(c)) continue;
        // The last byte is kept for the NUL, and the test stands before the store. tqrexit must
        // not return here, or the next two lines would write up to and past the buffer's end.
        if (n == STMT_SIZE - 1) {
            display_line_no();
            std::fputs("Control file line is too long.\n", stderr);
            tqrexit(4);
        }
        cur_stmt[n++] = static_cast<char>(c);
        // Ended after every character, because an error message may print the statement while it
        // is still incomplete.
        cur_stmt[n] = '\0';
        if (c == ';') return cur_stmt;
    }
    // Text without its semicolon is reported and dropped, not handled as a statement.
    if (n > 0) report("Last statement does not end with a semicolon.\n");
    return nullptr;
}

// Appends a token and returns the head, which is the new token itself when the list was empty. The
// token only points at its text, which has no NUL after it: readers must go by strlen.
token* make_token(char* strptr, int strlen, int is_delim, token* headptr) {
    token* t = new token;
    t->str = strptr;
    t->strlen = strlen;
    t->is_delimiter = is_delim;
    if (headptr == nullptr) return t;
    token* tail = headptr;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = t;
    return headptr;
}

// Frees the tokens alone; their text belongs to the statement buffer.
void free_tokens(token* headptr) {
    while (headptr != nullptr) {
        token* next = headptr->next;
        delete headptr;
        headptr = next;
    }
}

// Splits without changing the line. Punctuation belongs to words, so "file >a>b;" gives three
// tokens: "file", ">a>b" and the delimiter ";". An empty line gives null.
token* tokenize_stmt(char* line) {
    token* head = nullptr;
    char* p = line;
    while (*p != '\0') {
        if (is_blank(static_cast<unsigned char>(*p))) {
            p++;
        } else if (is_word_char(*p)) {
            char* start = p;
            while (*p != '\0' && is_word_char(*p)) p++;
            head = make_token(start, static_cast<int>(p - start), 0, head);
        } else {
            // A ";" or a byte above 127 stands alone, one token per byte. Such bytes inside a path
            // raise the token count, which is how check_tokens comes to refuse the statement.
            head = make_token(p, 1, 1, head);
            p++;
        }
    }
    return head;
}

void copy_token_str(char* target_str, int target_str_len, token* token_ptr) {
    if (target_str_len <= 0) return;
    if (token_ptr == nullptr) {
        target_str[0] = '\0';
        return;
    }
    // The cut is made in the token itself, so it lasts: a word of 25 letters copied to a field of
    // 20 leaves 19 in both. A test of the original length has to come before the copy.
    if (token_ptr->strlen >= target_str_len) token_ptr->strlen = target_str_len - 1;
    std::memcpy(target_str, token_ptr->str, static_cast<size_t>(token_ptr->strlen));
    target_str[token_ptr->strlen] = '\0';
}

// Returns 0 when the statement is well formed and 1 after reporting it. The number counts the
// keyword and the semicolon: "file >a;" has 3 tokens, while "file >a >b;" has 4 and fails where 3
// are required.
int check_tokens(token* headptr, int n_tokens_required) {
    int n = 0;
    token* last = nullptr;
    for (token* t = headptr; t != nullptr; t = t->next) {
        n++;
        last = t;
    }
    bool ends_in_semicolon = last != nullptr && last->is_delimiter && last->str[0] == ';';
    if (n == n_tokens_required && ends_in_semicolon) return 0;
    char stmt_type[20];
    copy_token_str(stmt_type, sizeof stmt_type, headptr);
    invalid_syntax(stmt_type);
    return 1;
}

// Begins every message about a control file and is what counts the error, so a message must call
// it exactly once.
void display_line_no() {
    std::fprintf(stderr, "Error on line %d of control file %s.\n", cur_line_no, cur_ctl_path);
    error_count++;
}

void display_statement() { std::fprintf(stderr, "\tSOURCE:\t%s\n\n", cur_stmt); }

void invalid_syntax(const char* stmt_type) {
    display_line_no();
    std::fprintf(stderr, "Invalid syntax in %s statement.\n", stmt_type);
    display_statement();
}

void statement_must_follow_path_stmt(const char* stmt_type) {
    display_line_no();
    std::fprintf(stderr, "%s statement must follow a file, directory or subtree statement.\n", stmt_type);
    display_statement();
}

// ---------------------------------------------------------------------------
// Statements and the retrieval list.

namespace {

constexpr int KEYWORD_SIZE = 20;       // keywords are compared cut to 19 characters
constexpr int CV_OPERAND_SIZE = 100;   // convert, list, attribute and force_convert operands
constexpr int WORD_OPERAND_SIZE = 20;  // reload, access and dataend values
constexpr int MULTICS_NAME_SIZE = 24;  // USER_TRANSLATION::multics_name
constexpr int HOST_NAME_SIZE = 40;     // host user or group operand, cut to 39
constexpr int UNIX_NAME_SIZE = 32;     // USER_TRANSLATION::unix_name

constexpr const char* PROCESS_NAME = "(process)";

// The option values without a keyword table of their own.
constexpr const char* path_type_values[] = {"file", "directory", "subtree"};
// In this array and the two below, initialize_defaults picks the default by position: element 1
// here, element 0 in the others. Reordering the words changes the defaults.
constexpr const char* access_values[] = {"acl", "default"};
constexpr const char* reload_values[] = {"heirarchical", "flat"};
constexpr const char* dataend_values[] = {"bitcount", "page_boundary"};

// Retrieval entries and translations live until the next parsctl (the end of
// the process in the programs); deques keep their addresses fixed.
std::deque<TQROPTS> entry_store;
std::deque<USER_TRANSLATION> translation_store;
// Changed by capitalised statements and copied into each entry when its path statement is read.
// parsctl may return its address, and the next call overwrites it.
TQROPTS default_options;

TQROPTS* new_entry() {
    entry_store.emplace_back();
    return &entry_store.back();
}

USER_TRANSLATION* new_translation() {
    translation_store.emplace_back();
    return &translation_store.back();
}

// Like get_keyword_value, returns the array's own string, which may be kept after the caller's
// buffer is gone.
template <size_t N>
const char* find_value(const char* const (&values)[N], const char* value) {
    for (const char* v : values)
        if (std::strcmp(v, value) == 0) return v;
    return nullptr;
}

// Token n of the statement, the keyword being number 0, or null past the end. The handlers use the
// result unchecked because check_tokens has already fixed the count.
token* operand(token* headptr, int n) {
    token* t = headptr;
    for (int i = 0; i < n && t != nullptr; i++) t = t->next;
    return t;
}

// The line that follows a wrong value's message: what would have been right.
void show_valid_values(const std::string& values) {
    if (!values.empty()) std::fprintf(stderr, "Valid values are: %s.\n", values.c_str());
}

// Formats with a single %s may be used too: printf ignores the surplus argument b.
void report_with(const char* format, const char* a, const char* b = nullptr, const std::string& valid = "") {
    display_line_no();
    std::fprintf(stderr, format, a, b);
    show_valid_values(valid);
    display_statement();
}

std::string joined(const char* const* words, size_t n) {
    std::string text;
    // Two ways to stop: the word arrays in this file have no closing null and rely on n, while
    // keyword lists are passed with SIZE_MAX and rely on their null.
    for (size_t i = 0; i < n && words[i] != nullptr; i++) text += (text.empty() ? "" : ", ") + std::string(words[i]);
    return text;
}

// The values of a keyword's list (its elements after the keyword).
std::string values_of(keyword_list list) { return joined(list + 1, SIZE_MAX); }

// The keywords of a table.
std::string keywords_of(keyword_table table) {
    std::string text;
    for (; *table != nullptr; table++) text += (text.empty() ? "" : ", ") + std::string((*table)[0]);
    return text;
}

void report_id(const char* format, int id) {
    display_line_no();
    std::fprintf(stderr, format, id);
    display_statement();
}

void append_translation(TQROPTS* opts, USER_TRANSLATION* tr) {
    // Walks the links rather than the nodes, so an empty list needs no case of its own.
    // Translations stay in the order written.
    USER_TRANSLATION** tail = &opts->user_translations;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = tr;
}

// Copies a string into a fixed field, cut to fit.
void copy_cut(char* target, size_t size, const char* source) {
    // The size must be at least 1: a size of 0 would wrap round to a huge limit.
    size_t n = strnlen(source, size - 1);
    std::memcpy(target, source, n);
    target[n] = '\0';
}

}  // namespace

static void initialize_defaults(TQROPTS* default_options_ptr) {
    *default_options_ptr = TQROPTS{};
    // The first value after the keyword in each table row is the default, so the order of values
    // within a row matters. The same holds for the two loops below.
    for (int i = 0; i < N_ATTR_CV_TYPES; i++) default_options_ptr->attr_cv_values[i] = attr_cv_types[i][1];
    for (int i = 0; i < N_LIST_TYPES; i++) default_options_ptr->list_values[i] = list_types[i][1];
    for (int i = 0; i < N_FILE_CV_TYPES; i++) default_options_ptr->file_cv_values[i] = file_cv_types[i][1];
    default_options_ptr->force_convert = nullptr;
    default_options_ptr->access = access_values[1];
    default_options_ptr->reload = reload_values[0];
    default_options_ptr->dataend = dataend_values[0];
    default_options_ptr->path_type = path_type_values[2];
}

// Copies all options but gives the target its own translation nodes. With shared nodes, a person
// statement for one entry would append to the defaults' list and so reach other entries as well.
static void copy_options_struct(TQROPTS* to_options_ptr, TQROPTS* from_options_ptr) {
    *to_options_ptr = *from_options_ptr;
    // Must be cleared before the loop, or append_translation would walk onto the source's own
    // list.
    to_options_ptr->user_translations = nullptr;
    for (USER_TRANSLATION* from = from_options_ptr->user_translations; from != nullptr; from = from->next) {
        USER_TRANSLATION* copy = new_translation();
        *copy = *from;
        // The copied link still points into the source's list; left there, it would join the two
        // lists.
        copy->next = nullptr;
        append_translation(to_options_ptr, copy);
    }
}

// A star name may stand only as a path's last name, and "***" is none.
static bool is_valid_star_path(const char* path) {
    // Splits at the last ">": ">a>b*" has directory ">a" and name "b*" and may pass, while ">a*>b"
    // is refused for the star in its directory. Without a ">" the whole path is the name.
    const char* last = std::strrchr(path, '>');
    const std::string_view directory(path, last != nullptr ? last - path : 0);
    return !is_star_name(directory) && is_valid_star_name(last != nullptr ? last + 1 : path);
}

static void path_stmts(token* headptr, TQROPTS* default_options_ptr, const char* stmt_type, TQROPTS* file_opt_ptr) {
    // The entry is already in the list when this runs, and copying the defaults overwrites its
    // link, so the link is saved and put back.
    TQROPTS* next = file_opt_ptr->next;
    // Done before the syntax check, so that even a malformed path statement leaves a filled entry
    // for the statements that follow it.
    copy_options_struct(file_opt_ptr, default_options_ptr);
    file_opt_ptr->next = next;
    file_opt_ptr->path_type = stmt_type;
    if (check_tokens(headptr, 3)) return;
    copy_token_str(file_opt_ptr->path, PATH_SIZE, operand(headptr, 1));
    if (!is_valid_star_path(file_opt_ptr->path))
        report_with("Invalid star name in %s statement:  %s\n", stmt_type, file_opt_ptr->path);
}

// The target is always an entry: handle_stmt passes the latest one even for a capitalised keyword,
// since a new path has no default.
static void new_path_stmt(token* headptr, TQROPTS* opts) {
    if (opts == nullptr) {
        statement_must_follow_path_stmt("new_path");
        return;
    }
    if (check_tokens(headptr, 3)) return;
    copy_token_str(opts->new_path, PATH_SIZE, operand(headptr, 1));
}

static void convert_stmt(token* headptr, TQROPTS* opts) {
    if (opts == nullptr) {
        statement_must_follow_path_stmt("convert");
        return;
    }
    if (check_tokens(headptr, 4)) return;
    token* type_token = operand(headptr, 1);
    if (type_token->strlen >= CV_OPERAND_SIZE) invalid_syntax("convert");
    char file_type[CV_OPERAND_SIZE];
    char cv_type[CV_OPERAND_SIZE];
    copy_token_str(file_type, CV_OPERAND_SIZE, type_token);
    copy_token_str(cv_type, CV_OPERAND_SIZE, operand(headptr, 2));
    int idx = get_keyword_values_index(file_cv_types, file_type);
    if (idx < 0) {
        report_with("Invalid file type %s in convert statement.\n", file_type, nullptr, keywords_of(file_cv_types));
        return;
    }
    // An unknown value stores null. The error reported next makes parsctl exit instead of
    // returning an entry with that null in it.
    opts->file_cv_values[idx] = get_keyword_value(file_cv_types[idx], cv_type);
    if (opts->file_cv_values[idx] == nullptr)
        report_with("Invalid conversion type for %s file type:  %s\n", file_type, cv_type,
                    values_of(file_cv_types[idx]));
}

static void list_stmt(token* headptr, TQROPTS* opts) {
    if (opts == nullptr) {
        statement_must_follow_path_stmt("list");
        return;
    }
    if (check_tokens(headptr, 4)) return;
    token* keyword_token = operand(headptr, 1);
    // Tested before copy_token_str, which would shorten the token and hide its true length.
    if (keyword_token->strlen >= CV_OPERAND_SIZE) {
        invalid_syntax("list");
        return;
    }
    char list_type[CV_OPERAND_SIZE];
    char list_val[CV_OPERAND_SIZE];
    copy_token_str(list_type, CV_OPERAND_SIZE, keyword_token);
    copy_token_str(list_val, CV_OPERAND_SIZE, operand(headptr, 2));
    int idx = get_keyword_values_index(list_types, list_type);
    if (idx < 0) {
        report_with("Invalid list type %s in list statement.\n", list_type, nullptr, keywords_of(list_types));
        return;
    }
    opts->list_values[idx] = get_keyword_value(list_types[idx], list_val);
    if (opts->list_values[idx] == nullptr)
        report_with("Invalid list option:  %s\n", list_val, nullptr, values_of(list_types[idx]));
}

// Here the statement's keyword is itself the table row, so a value is the only operand. stmt_type
// is the keyword as written, capital included, and serves only the messages.
static void attr_stmt(const char* stmt_type, int attr_idx, token* headptr, TQROPTS* opts) {
    if (opts == nullptr) {
        statement_must_follow_path_stmt(stmt_type);
        return;
    }
    if (check_tokens(headptr, 3)) return;
    char value[CV_OPERAND_SIZE];
    copy_token_str(value, CV_OPERAND_SIZE, operand(headptr, 1));
    opts->attr_cv_values[attr_idx] = get_keyword_value(attr_cv_types[attr_idx], value);
    if (opts->attr_cv_values[attr_idx] == nullptr)
        report_with("Invalid conversion type in %s statement:  %s\n", stmt_type, value,
                    values_of(attr_cv_types[attr_idx]));
}

static void force_convert_stmt(token* headptr, TQROPTS* opts) {
    if (opts == nullptr) {
        statement_must_follow_path_stmt("force_convert");
        return;
    }
    if (check_tokens(headptr, 3)) return;
    char value[CV_OPERAND_SIZE];
    copy_token_str(value, CV_OPERAND_SIZE, operand(headptr, 1));
    opts->force_convert = get_keyword_value(force_convert_file_cv_types, value);
    if (opts->force_convert == nullptr)
        report_with("Invalid conversion type in force_convert statement:  %s\n", value, nullptr,
                    values_of(force_convert_file_cv_types));
}

namespace {

// reload, access and dataend: a value from a fixed pair.
template <size_t N>
void word_stmt(const char* stmt_type, const char* const (&values)[N], const char* message, token* headptr,
               TQROPTS* opts, const char* TQROPTS::*slot) {
    // A null target means that no path statement has come before; for capitalised statements the
    // target is the defaults and never null.
    if (opts == nullptr) {
        statement_must_follow_path_stmt(stmt_type);
        return;
    }
    if (check_tokens(headptr, 3)) return;
    char value[WORD_OPERAND_SIZE];
    copy_token_str(value, WORD_OPERAND_SIZE, operand(headptr, 1));
    const char* found = find_value(values, value);
    if (found == nullptr) {
        report_with(message, value, nullptr, joined(values, N));
        return;
    }
    // Stores the array's string, not the local buffer. After a wrong value the option keeps what
    // it had.
    opts->*slot = found;
}

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Decimal value of a digit string; ids beyond the range of an int are held
// at INT_MAX, which names no user or group.
int id_value(const char* digits) {
    // Checked against INT_MAX after each digit, so v cannot overflow however long the string:
    // "4294967296" passes the limit at its tenth digit and gives 2147483647. The string must hold
    // digits only, as all_digits ensures.
    long long v = 0;
    for (; *digits != '\0'; digits++) {
        v = v * 10 + (*digits - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

// Fills in the half of the translation that the statement did not give: the name for a numeric id,
// the id for a name. A failed lookup is reported and counted, and leaves that half as it was.
void look_up_user(USER_TRANSLATION* tr, const char* host_name, bool by_id) {
    if (by_id) {
        // The result lies in storage that later password lookups may overwrite, so its name is
        // copied out at once.
        struct passwd* pw = getpwuid(static_cast<uid_t>(tr->id));
        if (pw == nullptr)
            report_id("UID %d not found in password file.\n", tr->id);
        else
            copy_cut(tr->unix_name, UNIX_NAME_SIZE, pw->pw_name);
    } else {
        struct passwd* pw = getpwnam(host_name);
        if (pw == nullptr)
            report_with("User name %s not found in password file.\n", host_name);
        else
            tr->id = static_cast<int>(pw->pw_uid);
    }
}

void look_up_group(USER_TRANSLATION* tr, const char* host_name, bool by_id) {
    if (by_id) {
        struct group* gr = getgrgid(static_cast<gid_t>(tr->id));
        if (gr == nullptr)
            report_id("GID %d not found in group file.\n", tr->id);
        else
            copy_cut(tr->unix_name, UNIX_NAME_SIZE, gr->gr_name);
    } else {
        struct group* gr = getgrnam(host_name);
        if (gr == nullptr)
            report_with("Group name %s not found in group file.\n", host_name);
        else
            tr->id = static_cast<int>(gr->gr_gid);
    }
}

}  // namespace

static void reload_stmt(token* headptr, TQROPTS* opts) {
    word_stmt("reload", reload_values, "Invalid reload type in reload statement:  %s\n", headptr, opts,
              &TQROPTS::reload);
}

static void access_stmt(token* headptr, TQROPTS* opts) {
    word_stmt("access", access_values, "Invalid access type in access statement:  %s\n", headptr, opts,
              &TQROPTS::access);
}

static void dataend_stmt(token* headptr, TQROPTS* opts) {
    word_stmt("dataend", dataend_values, "Invalid dataend type in dataend statement:  %s\n", headptr, opts,
              &TQROPTS::dataend);
}

static void user_stmt(token* headptr, TQROPTS* opts, const char* stmt_type) {
    if (opts == nullptr) {
        statement_must_follow_path_stmt(stmt_type);
        return;
    }
    if (check_tokens(headptr, 4)) return;
    USER_TRANSLATION* tr = new_translation();
    copy_token_str(tr->multics_name, MULTICS_NAME_SIZE, operand(headptr, 1));
    char host_name[HOST_NAME_SIZE];
    copy_token_str(host_name, HOST_NAME_SIZE, operand(headptr, 2));
    // stmt_type is the lower-cased keyword, so "Project" is recognised as well as "project".
    tr->is_group = std::strcmp(stmt_type, "project") == 0;
    bool by_id = all_digits(host_name);
    if (by_id) {
        tr->id = id_value(host_name);
    } else {
        // unix_name holds 31 characters; a longer name is looked up whole.
        tr->id = -1;
        copy_cut(tr->unix_name, UNIX_NAME_SIZE, host_name);
    }
    // "(process)" is not looked up: the translation keeps that word as its name and -1 as its id.
    if (by_id || std::strcmp(host_name, PROCESS_NAME) != 0) {
        if (tr->is_group)
            look_up_group(tr, host_name, by_id);
        else
            look_up_user(tr, host_name, by_id);
    }
    append_translation(opts, tr);
}

// Unlinks without freeing, as entry_store owns the entries. The removed entry's own link is left
// alone, and an entry that is not in the list changes nothing.
static TQROPTS* remove_from_list(TQROPTS* head_ptr, TQROPTS* opt_ptr) {
    if (head_ptr == opt_ptr) return head_ptr->next;
    for (TQROPTS* p = head_ptr; p != nullptr; p = p->next) {
        if (p->next == opt_ptr) {
            p->next = opt_ptr->next;
            break;
        }
    }
    return head_ptr;
}

static TQROPTS* add_to_list(TQROPTS* head_ptr, TQROPTS* opt_ptr) {
    // Cuts the entry off from whatever followed it, so a caller walking the old list must save the
    // link first.
    opt_ptr->next = nullptr;
    if (head_ptr == nullptr) return opt_ptr;
    TQROPTS* tail = head_ptr;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = opt_ptr;
    return head_ptr;
}

// File entries first, then directory entries, then subtree entries, each
// group in the order written: the first entry that fits is the one used.
static TQROPTS* resort_options(TQROPTS* head) {
    TQROPTS* sorted = nullptr;
    // One pass for each kind, moving matches to the end of the sorted list. For subtree A, file B,
    // directory C, file D the result is B, D, C, A.
    for (char type_letter : {'f', 'd', 's'}) {
        TQROPTS* p = head;
        while (p != nullptr) {
            // Saved now because add_to_list clears p->next.
            TQROPTS* next = p->next;
            if (p->path_type != nullptr && p->path_type[0] == type_letter) {
                head = remove_from_list(head, p);
                sorted = add_to_list(sorted, p);
            }
            p = next;
        }
    }
    return sorted;
}

// Makes the entry that a subtree statement followed by a new_path statement would make. It runs
// after all control files are read, so their default statements apply to it. Neither path is cut
// here, as the caller has checked both lengths.
static void fake_subtree_and_new_path_stmts(TQROPTS* default_options_ptr, TQROPTS* file_opt_ptr, char* multics_path,
                                     char* unix_path) {
    copy_options_struct(file_opt_ptr, default_options_ptr);
    file_opt_ptr->next = nullptr;
    file_opt_ptr->path_type = path_type_values[2];
    copy_cut(file_opt_ptr->path, PATH_SIZE, multics_path);
    copy_cut(file_opt_ptr->new_path, PATH_SIZE, unix_path);
}

namespace {

struct parse_state {
    TQROPTS* head = nullptr;
    TQROPTS* latest = nullptr;   // entry of the latest path statement
};

void append_entry(parse_state& st, TQROPTS* entry) {
    st.head = add_to_list(st.head, entry);
    st.latest = entry;
}

// The first letter's case chooses the target: "reload flat;" changes the latest entry, "Reload
// flat;" the defaults. A lone ";" has itself as keyword and ends as an unrecognized statement.
void handle_stmt(token* headptr, parse_state& st) {
    char keyword[KEYWORD_SIZE] = {};
    copy_token_str(keyword, KEYWORD_SIZE, headptr);
    bool is_default = is_capital(keyword[0]);
    char lower[KEYWORD_SIZE];
    std::memcpy(lower, keyword, sizeof lower);
    // Only the first letter is lowered, so "RELOAD" becomes "rELOAD" and does not match "reload".
    if (is_default) lower[0] = static_cast<char>(lower[0] - 'A' + 'a');

    // The statement is still handled after this report, so that its own errors show in the same
    // run.
    if (is_default && st.latest != nullptr)
        report("Default statements must precede all directory and subtree statements.\n");

    for (const char* path_type : path_type_values) {
        // Compares the keyword as written, not lowered: "File" starts no entry, since a path
        // statement has no default form.
        if (std::strcmp(keyword, path_type) == 0) {
            TQROPTS* entry = new_entry();
            append_entry(st, entry);
            path_stmts(headptr, &default_options, path_type, entry);
            return;
        }
    }

    // Null until the first path statement; each handler reports that itself.
    TQROPTS* target = is_default ? &default_options : st.latest;
    int attr_idx = -1;
    if (std::strcmp(lower, "convert") == 0)
        convert_stmt(headptr, target);
    else if (std::strcmp(lower, "list") == 0)
        list_stmt(headptr, target);
    else if (std::strcmp(lower, "person") == 0 || std::strcmp(lower, "project") == 0)
        user_stmt(headptr, target, lower);
    else if (std::strcmp(lower, "new_path") == 0)
        new_path_stmt(headptr, st.latest);
    else if (std::strcmp(lower, "reload") == 0)
        reload_stmt(headptr, target);
    else if (std::strcmp(lower, "dataend") == 0)
        dataend_stmt(headptr, target);
    else if (std::strcmp(lower, "access") == 0)
        access_stmt(headptr, target);
    else if (std::strcmp(lower, "force_convert") == 0)
        force_convert_stmt(headptr, target);
    else if ((attr_idx = get_keyword_values_index(attr_cv_types, lower)) >= 0)
        attr_stmt(keyword, attr_idx, headptr, target);
    else
        report_with("Unrecognized statement type: %s\n", keyword);
}

// A command-line path that does not fit its field would select or write
// somewhere else than asked: it is refused, not cut.
bool pair_path_fits(const char* path) {
    // strnlen returns PATH_SIZE when no NUL lies within the field's size, so a path of PATH_SIZE -
    // 1 characters is the longest that fits.
    if (strnlen(path, PATH_SIZE) < PATH_SIZE) return true;
    std::fprintf(stderr, "Path %s is longer than %d characters.\n", path, PATH_SIZE - 1);
    error_count++;
    return false;
}

bool pair_star_name_valid(const char* path) {
    if (is_valid_star_path(path)) return true;
    std::fprintf(stderr, "Invalid star name in path %s.\n", path);
    error_count++;
    return false;
}

void add_command_line_pairs(parse_state& st, int n_subtree_paths, char** subtree_paths) {
    // Paths come in twos, Multics path then new path. An odd last one is left out: with 5 paths
    // the loop runs for 0 and 2 only.
    for (int i = 0; i + 1 < n_subtree_paths; i += 2) {
        bool fits = pair_path_fits(subtree_paths[i]);
        // The call stands before "&& fits" so that the second path is checked, and reported, even
        // when the first is too long.
        fits = pair_path_fits(subtree_paths[i + 1]) && fits;
        if (!fits || !pair_star_name_valid(subtree_paths[i])) continue;
        TQROPTS* entry = new_entry();
        fake_subtree_and_new_path_stmts(&default_options, entry, subtree_paths[i], subtree_paths[i + 1]);
        append_entry(st, entry);
    }
}

}  // namespace

// Returns the sorted entries, or the defaults alone when return_defaults is set. Either belongs to
// static storage and is valid until the next call, which clears the stores.
TQROPTS* parsctl(int n_ctl_paths, char** ctl_paths, int n_subtree_paths, char** subtree_paths,
                 int return_defaults) {
    reset_reader(n_ctl_paths, ctl_paths);
    entry_store.clear();
    translation_store.clear();
    initialize_defaults(&default_options);

    parse_state st;
    while (char* stmt = next_statement()) {
        // The tokens point into the statement buffer, so the statement must be finished before
        // next_statement reads another.
        token* tokens = tokenize_stmt(stmt);
        handle_stmt(tokens, st);
        free_tokens(tokens);
    }
    close_ctl_file();

    TQROPTS* result = &default_options;
    // A caller wanting only the defaults needs no path statement: the pairs and the check for an
    // empty list are both skipped.
    if (!return_defaults) {
        add_command_line_pairs(st, n_subtree_paths, subtree_paths);
        // Tested after the pairs are added, so pairs alone are enough, without a path statement in
        // the control files.
        if (st.head == nullptr) {
            std::fputs("Error in control file(s).  The control file(s) must\n"
                       "contain at least one file, directory or\n"
                       "subtree statement.\n",
                       stderr);
            error_count++;
        }
        result = resort_options(st.head);
    }
    // Comes last so that all errors are printed before the run ends; no result is returned when
    // there was one.
    if (error_count != 0) tqrexit(4);
    return result;
}
