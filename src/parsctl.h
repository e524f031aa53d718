// The control-file reader and the statements that build the retrieval list.
#pragma once

#include <cstdio>

#include "tqropts.h"
#include "tqroptsi.h"

// Reads the control files in order and the command-line pairs (Multics path,
// host path); returns the sorted retrieval list, or with return_defaults set
// the defaults record. Any error ends the run with status 4 first. Runs once
// per process: a new call starts afresh and drops the records of the last.
TQROPTS* parsctl(int n_ctl_paths, char** ctl_paths, int n_subtree_paths, char** subtree_paths,
                 int return_defaults);

// Whether "-" (the standard input, which can be read once) is named more
// than once among the control files and the inputs.
bool standard_input_named_twice(int n_ctl_paths, char* const* ctl_paths, int n_inputs, char* const* inputs);

// The slot of an option by its keyword, e.g. attr_value(opts, "name_type").
const char* attr_value(const TQROPTS* opts, const char* keyword);
const char* file_cv_value(const TQROPTS* opts, const char* seg_type);
const char* list_value(const TQROPTS* opts, const char* keyword);

// ---------------------------------------------------------------------------
// The reader below parsctl: statements, tokens and the error frame.

constexpr int STMT_SIZE = 200;   // a statement holds at most 199 characters, its ";" included

// One token of a statement; str points into the statement text, unterminated.
struct token {
    token* next = nullptr;
    int strlen = 0;
    int is_delimiter = 0;
    char* str = nullptr;
};

// The next statement of ctl_file (ending in ";"), or null at its end.
char* get_next_stmt(std::FILE* ctl_file);
int getc_counting_lines(std::FILE* file);
void ungetc_counting_lines(std::FILE* file, int c);

token* tokenize_stmt(char* line);
token* make_token(char* strptr, int strlen, int is_delim, token* headptr);
void free_tokens(token* headptr);
// Copies the token, cut to target_str_len - 1 characters; a cut also
// shortens the token itself.
void copy_token_str(char* target_str, int target_str_len, token* token_ptr);
// 0 when the statement has exactly n_tokens_required tokens ending in ";",
// else reports invalid syntax and returns 1.
int check_tokens(token* headptr, int n_tokens_required);

void display_line_no();
void display_statement();
void invalid_syntax(const char* stmt_type);
void statement_must_follow_path_stmt(const char* stmt_type);
