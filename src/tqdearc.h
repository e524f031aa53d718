// Splitting a Multics archive into its components.
#pragma once

#include "preamble.h"
#include "tqbitio.h"
#include "tqropts.h"

constexpr int ARCHIVE_HEADER_CHARS = 100;
extern const char archive_header_begin[8];
extern const char archive_header_end[8];

// Hands every component to the driver's process_seg (9-bit form) or
// process_ascii_seg (8-bit form, is_ascii set). 0 at the end of the archive,
// also when it ends in bytes after the last component that begin no
// component header (they are counted in a message); -1 when no temporary
// file can be had or the archive is malformed. Messages name the archive by
// its dname and ename, or by arc_host_name when its ename is empty.
int tqdearc(tqbitiobuf* arc_contents_file, const PREAMBLE* arc_preamble_ptr,
            const TQROPTS* retrieval_opt_ptr, const BRANCH_PREAMBLE* arc_branch_preamble_ptr,
            int is_ascii, const char* arc_host_name = nullptr);

// A host time for a 16-character header time field "MM/DD/YY  HHMM.T", in
// the archive time zone (arczone; two-digit years below 70 are 2000-2069);
// 0 when unconvertible.
long cv_arctime(const char* time_string);
