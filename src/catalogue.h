// The record of what a run stores: the JSON Lines catalogue of -j (one
// object for the run, one for every entry stored or, in a listing, that
// would be stored, one for the links of every directory list recorded, and
// one with the totals), and the totals that the progress summary shows.
//
// The drivers bracket every selected entry (segment, component, message,
// transaction) with catalogue_begin_entry and catalogue_end_entry and name
// each host file they write in between; entries nest (an archive's
// components are entries inside the archive's). Nothing here writes to the
// map, the side files or standard error except the catalogue's own failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "preamble.h"

// What the run has stored so far.
struct RunTotals {
    long entries_stored = 0;     // entries with at least one host file
    long files_stored = 0;
    int64_t bytes_stored = 0;
    long entries_not_stored = 0; // selected, not discarded, and no host file
    long entries_listed = 0;     // entries of a listing (nothing stored)
    long unmatched_statements = 0;
};

// Opens the catalogue at path for appending and writes the run's first
// object (program, version, arguments, start time). false after a
// "PATH: REASON" line when it cannot be opened, and after a message naming
// program when it is a file that another argument names (an input or a
// control file, which appending would change); path is the -j argument as
// getopt gave it, inside argv.
bool catalogue_open(const char* path, const char* program, int argc, char** argv);
// Keeps the totals even without a catalogue (for the progress summary).
void catalogue_keep_totals();
// A listing: entries are written with the host paths they would get, and no file is stored.
void catalogue_set_listing();

// The input the entries that follow come from; a tape volume read in it.
void catalogue_input(const char* path);
void catalogue_volume(const char* volume_id);

// One selected entry. Its fields are taken from the records when it ends, so
// they must live until then; branch_preamble_ptr may be null (no branch).
void catalogue_begin_entry(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr);
// The current entry's type and the conversion chosen for it; "discard"
// means it is not to be stored.
void catalogue_entry_type(const char* seg_type, const char* conversion_type);
// A host file of the current entry has been written, in the form "8bit" or
// "9bit". Its bytes when the caller has them all in memory, else null: the
// size and SHA-256 are then those seen as store_file wrote the file (the
// catalogue watches every store), or read back from the file when it was
// written some other way.
void catalogue_file(const char* host_path, const char* form, const unsigned char* bytes, size_t n_bytes);
// The same for a file stored on a writer thread, with its size and SHA-256
// as the store took them (an empty digest: the file was stored at once).
void catalogue_stored_file(const char* host_path, const char* form, uint64_t size, const std::string& sha256);
// In a listing: the host path the current entry would be stored at.
void catalogue_would_store(const char* host_path, const char* form);
// Writes the current entry's object when it stored a file or its contents
// were stored as entries of their own (an unpacked archive); counts it as not
// stored otherwise, unless it was discarded.
void catalogue_end_entry();

// The links of a directory-list record that the run records.
void catalogue_links(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr);

void catalogue_unmatched_statements(long n);
const RunTotals& catalogue_totals();

// Writes the last object (totals, end time, exit status) and closes the
// catalogue; does nothing the second time.
void catalogue_close(int exit_status);

// Helpers of the catalogue's fields, exposed for their tests.
// The bytes of text (up to its NUL or max_length) taken as Latin-1: each
// byte above 127 becomes the character of that code, in UTF-8.
std::string latin1_to_utf8(const char* text, size_t max_length);
// "1985-07-04T16:00:00Z" for a host time; empty for 0 (no date).
std::string iso_utc_time(uint32_t host_time);
// The SHA-256 of n bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const unsigned char* bytes, size_t n);
// The same as SHA256_BYTES bytes at md; false when it could not be taken.
// Any thread may call it.
constexpr size_t SHA256_BYTES = 32;
bool sha256_of(const unsigned char* bytes, size_t n, unsigned char* md);
// The same in pieces: begun, the bytes added, ended into md. Each thread
// has a digest of its own, and takes one at a time.
bool sha256_begin();
bool sha256_add(const unsigned char* bytes, size_t n);
bool sha256_end(unsigned char* md);
