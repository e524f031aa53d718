// The objects of the JSON Lines catalogue, each made as one line of text
// with its newline: the run's first object, the entries, the links of a
// directory list, the totals. Names and texts from the input are taken as
// Latin-1; the host paths of files as they were made (see host_path_text).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "preamble.h"
#include "runstatus.h"

// The input of the entries that follow; a new record for every volume read,
// so that an entry keeps the volumes read before it.
struct CatalogueInput {
    std::string path;            // host_path_text
    std::string path_escaped;    // escaped_host_path
    std::vector<std::string> volumes;
};

struct CatalogueFile {
    std::string path;
    const char* form = "";
    bool listed = false;       // in a listing: no size or digest
    bool already_present = false;  // found there with its contents (-k), not stored
    int64_t size = 0;
    long digest_number = -1;   // the writer's digest of the store seen, or
    std::string sha256;        // one taken when the file was named
};

// An entry as it is written: copies of its records' fields (the run reuses
// the records for the next entry).
struct CatalogueEntry {
    std::shared_ptr<const CatalogueInput> input;
    PREAMBLE preamble;
    bool has_branch = false;
    BRANCH_PREAMBLE branch;    // its arrays are the vectors below
    std::vector<char> addnames;
    std::vector<ACL> acl;
    const char* seg_type = nullptr;
    std::string conversion;
    std::vector<CatalogueFile> files;
    long n_inner_entries = 0;  // entries stored from its contents
};

// The entry's fields, copied from its records; branch_preamble_ptr may be null.
CatalogueEntry catalogue_entry_of(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr);

std::string run_line(const char* program, int argc, char** argv);
// The files' digests are those in their sha256 fields. For one thread
// only: the objects are kept from line to line.
std::string entry_line(const CatalogueEntry& entry);
std::string links_line(const std::shared_ptr<const CatalogueInput>& input, const PREAMBLE* preamble_ptr,
                       const DIRLIST_PREAMBLE* dirlist_preamble_ptr);
// interrupted: the run ends for an interrupt.
std::string totals_line(const RunTotals& totals, bool listing, int exit_status, bool interrupted);

// Helpers of the fields, exposed for their tests.
// The bytes of text (up to its NUL or max_length) taken as Latin-1: each
// byte above 127 becomes the character of that code, in UTF-8.
std::string latin1_to_utf8(const char* text, size_t max_length);
// A host path as the text of its "path" field: its bytes taken as Latin-1,
// or under -U its UTF-8 as it is (any byte outside a UTF-8 sequence taken as
// Latin-1).
std::string host_path_text(const std::string& path);
// Its "path_escaped" field: the path as printf's %b turns back into its
// bytes, with every backslash, control character (below 040, and 0177) and
// byte from 0200 up that the text does not give as it is written as "\0"
// and three octal digits; empty (no field) when the text gives the bytes
// exactly and holds none of them.
std::string escaped_host_path(const std::string& path);
// "1985-07-04T16:00:00Z" for a host time; empty for 0 (no date).
std::string iso_utc_time(uint32_t host_time);
