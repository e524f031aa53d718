// The loader's own routines: the main loop's helpers, segment processing,
// attribute setting and the side files. The driver hooks process_seg and
// process_ascii_seg, tqrargs and tqrexit are declared in tqrargs.h.
#pragma once

#include <cstdio>

#include "preamble.h"
#include "segtype.h"
#include "storefile.h"
#include "tqbitio.h"
#include "tqrargs.h"
#include "tqropts.h"

// Names of the files the loader keeps beside what it restores.
inline constexpr const char* LOCAL_MAP_NAME = "tqrestore.map";
inline constexpr const char* ACL_FILE_NAME = "tqrestore.acl";
inline constexpr const char* ADDNAME_FILE_NAME = "tqrestore.addname";
inline constexpr const char* LINKS_FILE_NAME = "tqrestore.links";

// ---------------------------------------------------------------------------
// Command line and main loop (tqrestore.cpp).

// The usage text; usage() writes it to standard error and exits with 4.
void write_usage(std::FILE* out);
[[noreturn]] void usage();
void check_file_matches(TQROPTS* retrieval_list_ptr);
// The dump being read, as the command line names it (for messages).
const char* dump_name();
void onintr(int signal_number);

// ---------------------------------------------------------------------------
// Segment processing and conversion dispatch (tqrestore_seg.cpp).

// With in_memory the segment's contents are taken from memory where it holds them.
void convert_seg(tqbitiobuf* contents_file, tqbitiobuf* preconverted_contents_file,
                 PREAMBLE* preamble_ptr, BRANCH_PREAMBLE* branch_preamble_ptr, const char* seg_type,
                 const char* conversion_type, TQROPTS* retrieval_options_ptr,
                 const SegmentInMemory* in_memory = nullptr);
// The path of a file of a fixed name (a local map or side file) in the host
// directory that receives the entries of the Multics directory dname; the
// fixed name alone (current directory) when that directory is the current one.
// 0, or -1 when the path cannot be made.
int make_new_path_fixed_name(const char* dname, const char* fixed_name,
                             const TQROPTS* retrieval_options_ptr, const char* name_type,
                             char* new_path);
void open_local_map(const char* dir, const TQROPTS* retrieval_options_ptr);

// ---------------------------------------------------------------------------
// Host paths of the loader (tqrestore_paths.cpp).

// The entry to hand to the path routines: a "file" entry without a new_path
// stores its segment under its own name in the current directory.
const TQROPTS* path_options(const TQROPTS* retrieval_options_ptr, TQROPTS* scratch);
// make_new_path for a stored segment; a name that a side file of the loader
// uses is never given to a segment (it gets a numbered alternative), so that
// no later side-file write can append to restored data.
int make_segment_path(const char* dname, const char* ename, const TQROPTS* retrieval_options_ptr,
                      const char* add_chars, const char* name_type, char* new_path);
bool is_side_file_name(const char* entryname);
// Opens a side file for appending, creating it, through the descriptor of
// its directory (path: what make_new_path_fixed_name gave, or a fixed name in
// the current directory), never through a symbolic link, and only when it is
// a regular file of one link (else refused with a message); the descriptor,
// or -1.
int open_side_file(const char* path);

// ---------------------------------------------------------------------------
// Attribute setting (tqrestore_attrs.cpp).

// What a stored segment gets: its times, and its permission bits (access
// "acl") and owner and group (user translations) when the entry asks.
constexpr int SEGMENT_ID_NAME_SIZE = 32;  // as USER_TRANSLATION::unix_name
struct SegmentAttributes {
    StoreAttributes store;
    bool has_permission_bits = false;
    unsigned permission_bits = 0;
    bool has_owner = false;
    int uid = -1;
    int gid = -1;
    char owner_name[SEGMENT_ID_NAME_SIZE] = "";
    char group_name[SEGMENT_ID_NAME_SIZE] = "";
};
SegmentAttributes segment_attributes(const TQROPTS* retrieval_options_ptr, const PREAMBLE* preamble_ptr,
                                     const BRANCH_PREAMBLE* branch_preamble_ptr);
// After the store (or in a listing): the side files, the verbose attribute
// lines, and the owner that could not be set (owner_errno).
void report_segment_attributes(const char* new_path, const SegmentAttributes& attributes, int owner_errno,
                               const TQROPTS* retrieval_options_ptr, const PREAMBLE* preamble_ptr,
                               const BRANCH_PREAMBLE* branch_preamble_ptr);
unsigned permission_bits(const char* project_id, const char* person_id, const BRANCH_PREAMBLE* branch_preamble_ptr);
void choose_owner(const USER_TRANSLATION* xlation_ptr, const char* project_id, const char* person_id,
                  SegmentAttributes* attributes);
// Person and project parts of an access name Person.Project.tag; both
// buffers hold ENAME_SIZE characters.
void get_person(const char* access_id, char* pers_id);
void get_project(const char* access_id, char* proj_id);

// ---------------------------------------------------------------------------
// Side files (tqrestore_side.cpp).

int write_quoted_string(std::FILE* file, const char* string);
void store_acl(const char* new_path, const TQROPTS* retrieval_options_ptr, const PREAMBLE* preamble_ptr,
               const BRANCH_PREAMBLE* branch_preamble_ptr, const char* name_type, int global_file);
void store_addnames(const char* new_path, const TQROPTS* retrieval_options_ptr,
                    const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr,
                    const char* name_type, int global_file);
// Releases the link records however it ends.
void file_links(const PREAMBLE* preamble_ptr, DIRLIST_PREAMBLE* dirlist_preamble_ptr,
                const TQROPTS* retrieval_options_ptr, int global_file);
