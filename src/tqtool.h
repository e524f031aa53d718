// What the companion tools (tqbundle, tqmail, tqmeeting) share: their
// command line, the map lines between inputs, the input that one moves aside
// while its contents take its place, the interrupt and the exit.
#pragma once

#include <cstdio>

#include "preamble.h"
#include "storefile.h"
#include "tqbitio.h"
#include "tqropts.h"

constexpr int MAX_CONTROL_FILES = 50;

struct ToolOptions {
    bool table = false;    // -t: only the map
    bool unpack = false;   // -u
    bool repack = false;   // -r
    bool extract = false;  // -x
    bool no_map = false;   // -n
    char* catalogue_file = nullptr;  // -j
    int n_control_files = 0;
    char* control_files[MAX_CONTROL_FILES] = {};  // the -c paths, in order
};

// Puts tqrargs back to its start (the map on standard output) and, unless
// interrupts are ignored, catches them (see fatalsignals.h): a run that ends
// at once names a moved input after moved_input_notice (e.g. "Original
// archive is in "; null for a tool that never moves one), removes the
// temporary files and exits with 4. program names the run in its last line.
void start_tool(const char* program, const char* moved_input_notice);

// Reads the options of optstring ("c:j:kM:ntuUxz:" or "c:j:kM:ntruUxz:"; -U
// spells names in UTF-8, utf8names.h; -k keeps what is there,
// keep_what_is_there). false
// when the program must show its usage: an unknown option, a -c beyond
// MAX_CONTROL_FILES, an unknown zone for -z, a -M that is no size or "-"
// named twice among the control files and inputs (each said first, after
// "<program>:  "), or not exactly one
// of -t, -u, -r and -x. --help writes the usage text to the standard output
// and --version the program's name and version; the run then ends with 0.
bool parse_tool_options(int argc, char** argv, const char* optstring, const char* program,
                        void (*write_usage)(std::FILE*), ToolOptions* options);

// Starts the progress line when standard error is a terminal (progress.h),
// with standard error and, on a terminal, standard output (and the map
// stream when it is standard output) replaced by streams that erase it.
void start_progress(const char* program, const char* singular, const char* plural, bool statements);

// The end of a selected entry: catalogue_end_entry, and the progress line
// brought up to date.
void end_entry();

// Takes the zone of -z, in which archive times were written (the loader's
// too). false after "<program>:  Unknown time zone <name> (no zone file of
// that name in <directory>)." when there is no such zone.
bool take_archive_time_zone(const char* program, const char* zone_name);

// Opens the catalogue of -j (the run ends with status 4 when it cannot be
// opened; a table is a listing) and starts the progress line on a terminal;
// singular and plural name the tool's entries.
void start_run_record(const ToolOptions& options, const char* program, int argc, char** argv,
                      const char* singular, const char* plural);
// The input whose entries follow: named in the catalogue, watched by the
// progress line.
void begin_input(const char* path, const tqbitiobuf* input);
// The end of that input: the progress line lets it go and it is closed.
// result is what reading it gave (non-zero: it was not read whole, or could
// not be moved aside), which leaves the run incomplete unless it was only
// listed; a move aside is finished, the input kept when it was not read
// whole or an entry of it failed. true when the input was read whole and
// every entry of it stored.
bool end_input(tqbitiobuf* input, int result, bool listing);

// Begins the catalogue entry of an entry of the input; in table mode the
// entry is listed and ended, and true says that nothing more is to be done.
bool entry_only_listed(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr);

// An entry of the input, or a part of one, that could not be stored whole;
// the run then ends with 1.
void count_entry_failure();

// Stores one host file of an entry: the host path of the entry with
// add_chars (the run ends with status 4 when it cannot be made), the
// conversion lines of seg_type and conversion_type (both null: the path
// alone), then the file with the times of times_from (null: the time of
// its making), named in the catalogue in its form ("8bit" or "9bit").
// Contents in memory may be handed to the store queue (storequeue.h): the
// conversion lines, a failure's message and the record of the file then
// follow when the store is done, and end_input waits for them. A file not
// stored is counted (count_entry_failure).
void store_entry_file(const PREAMBLE* preamble_ptr, const TQROPTS* retrieval_options_ptr, const char* add_chars,
                      const char* seg_type, const char* conversion_type, const StoreContents& contents,
                      const BRANCH_PREAMBLE* times_from, const char* form);

// -k: a file already holding what a store would write is taken as present
// (storepath.h), and the totals count such files apart.
void keep_what_is_there();

// Sets the map for the options: table mode, and under -n /dev/null (the
// run ends with status 4 when it cannot be opened).
void open_tool_map(const ToolOptions& options);

// The entry every segment is stored under: null in table mode, else the
// control files' defaults, reloaded flat for -x and -r, and for -r into one
// file.
TQROPTS* tool_defaults(const ToolOptions& options);

// The map lines before input i (from 0) of n_inputs: an empty line before
// every input but the first, and the input's path when several were named.
void map_input_heading(int i, int n_inputs, const char* path);

// Moves the input at path aside, under its SysV name or a numbered
// alternative of it, so that what it holds can be stored in its place: with
// make_directory a new directory under the input's name (in the entry's
// name style), else one file at path. path becomes the defaults' new_path.
// All of it goes through the descriptor of the input's directory (the
// user's path to it is followed): nothing is replaced, and the directory
// made is reached through its own descriptor until end_input, so
// that a link put in its place is never followed. false after a message
// when the path is too long (too_long_format prints it), the input cannot
// be moved, or the directory cannot be made (the input is then moved back
// where it can be). Until end_input, an exit or an interrupt says
// where the input is. end_input finishes the move: the input's new name is
// said when it is kept, else it is removed while it is still the file that
// was moved; a directory made that holds nothing is removed again.
bool move_input_aside(const char* path, const char* too_long_format, bool make_directory,
                      TQROPTS* retrieval_options_ptr);

// The host file's access and modification times as the branch's dtu, dtm
// and dtbm; nothing changes when the file cannot be examined.
void take_host_times(const char* path, BRANCH_PREAMBLE* branch_preamble_ptr);
// The same for the file name in the directory dir_fd.
void take_host_times_at(int dir_fd, const char* name, BRANCH_PREAMBLE* branch_preamble_ptr);

// A temporary bit file open for writing; the run ends with status 4 when none can be had.
tqbitiobuf* temp_file_or_exit(const char* comment);

// The host path of the segment under the entry's name_type, with add_chars;
// the run ends with status 4 when it cannot be made (reported).
void new_path_or_exit(const PREAMBLE* preamble_ptr, const TQROPTS* retrieval_options_ptr, const char* add_chars,
                      char* new_path);

// The end of every run, the loader's too (it answers an interrupt that comes
// now): the queued stores are settled, a run ending for an interrupt says
// so, the map and the standard output are flushed (a failure makes a status
// of 0 a 1, a map lost to a closed pipe makes it 4), interrupts are ignored
// from here on, the temporary files are
// removed, the catalogue and the progress line are closed. The status to
// exit with (1 instead of 0 when the catalogue could not be written).
int finish_run(int status);

// What each tool's tqrexit does: a moved input is named, and the run ends
// through finish_run with status.
[[noreturn]] void exit_tool(int status);
