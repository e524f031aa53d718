// Map entries: what was loaded and from what, at three levels of detail;
// and the report of a write that failed on one of the run's records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "preamble.h"

struct StoreResult;

constexpr int ACCESS_CLASS_STRING_SIZE = 50;

// The branch switches by their names, in the order the map lists them.
struct SwitchName {
    int32_t bit;
    const char* name;
};
inline constexpr SwitchName SWITCH_NAMES[] = {
    {SWITCH_SAFETY, "safety"}, {SWITCH_GATE, "gate"},           {SWITCH_SOOS, "soos"},
    {SWITCH_AUDIT, "audit"},   {SWITCH_MULTICLASS, "multiclass"}, {SWITCH_MDIR, "mdir"},
};

// Bits 0 to 6 of an ACL entry's extended-mode word as digits; trailing zeros
// are not written.
std::string extended_mode_digits(unsigned char ext_mode);

void display_branch_preamble(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr);
void display_dirlist_preamble(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr);
void display_conversion_info(const char* newpath, const char* segtype, const char* conversion_type);
// The line after "Loading Into:" when the file there already held the
// contents (-k): "Already Present: not written again".
void display_already_present();
// The conversion lines of a store that has ended, naming the path it used
// (and, with -k, that the file was there already).
void display_stored_conversion(const StoreResult& stored, const char* segtype, const char* conversion_type);
void format_access_class(const uint32_t access_class[4], char* access_class_string);

// The one-line listing of tqrestore -T (tqrargs.one_line), written in place
// of every other map line: one line for each host file a segment would be
// stored as, and one for each link of a directory list, in fixed columns
//   TYPE MODE SIZE DATE MULTICS_PATH
// TYPE "-" for a file and "l" for a link, MODE the permission bits as
// "rw-r--r--" ("---------" for a link), SIZE in bytes right-justified in 8
// columns (0 for a link), DATE the modification time as
// "1985-07-04T16:00:00Z"; then, for a link, " -> " and its target, and for
// a file under -v or -x, " => " and its host path. Names are printed as
// the map prints them.
void display_one_line_file(const PREAMBLE* preamble_ptr, const char* host_path, unsigned mode, uint64_t size,
                           int64_t modification_time);
void display_one_line_links(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr);

// A map line of another module (an attribute line, an input heading), to
// tqrargs.map_file as the map's own lines are.
void map_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Names the map stream just opened at path (a -g or local map file), for the
// report of its failures; the standard output needs no name.
void name_map_stream(std::FILE* map, const char* path);
// Flushes map (at the exit, or before another takes its place) and, with
// close, closes it unless it is the standard output; a failure is reported.
void finish_map_stream(std::FILE* map, bool close);
// A write to one of the run's records (the map, a side file, the standard
// output) failed: "PROGRAM: PATH: REASON" on standard error the first time
// for path, and the run is left incomplete (status 1).
void report_record_failure(const char* path, int error);
