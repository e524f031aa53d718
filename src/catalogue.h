// The record of what a run stores: the JSON Lines catalogue of -j (one
// object for the run, one for every entry stored or, in a listing, that
// would be stored, one for the links of every directory list recorded, and
// one with the totals), and the run's totals (runstatus) that the catalogue
// and the progress summary show.
//
// The drivers bracket every selected entry (segment, component, message,
// transaction) with catalogue_begin_entry and catalogue_end_entry and name
// each host file they write in between; entries nest (an archive's
// components are entries inside the archive's). Nothing here writes to the
// map or the side files; standard error gets only the catalogue's own
// failures, said on the run's thread: "PROGRAM: PATH: REASON" once when a
// line cannot be written (the run goes on and ends with status 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "preamble.h"

// Opens the catalogue at path for appending and writes the run's first
// object (program, version, arguments, start time). false after a
// "PATH: REASON" line when it cannot be opened (a FIFO without a reader is
// not waited for), and after a message naming program when it is a file
// that another argument names or standard input reads (an input or a
// control file, which appending would change); path is the -j argument as
// getopt gave it, inside argv.
// A path of "-" is the standard output: the map and whatever else the run
// writes there go to standard error instead (catalogue_claim_output).
bool catalogue_open(const char* path, const char* program, int argc, char** argv);
// With path "-", claims the standard output for the catalogue before
// anything is written there; the drivers call it before the progress line
// starts. Nothing for any other path.
void catalogue_claim_output(const char* path);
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
// The current entry's contents were cut by missing tape blocks: only
// bits_stored bits of them came, and what is stored of it is damaged.
void catalogue_entry_damaged(uint32_t bits_stored);
// A host file of the current entry has been written, in the form "8bit" or
// "9bit". Its bytes when the caller has them all in memory, else null: the
// size and SHA-256 are then those seen as store_file wrote the file (the
// catalogue watches every store), or read back from the file when it was
// written some other way.
void catalogue_file(const char* host_path, const char* form, const unsigned char* bytes, size_t n_bytes);
// The same for a file stored on a writer thread, with its size and SHA-256
// as the store took them (an empty digest: the file was stored at once).
void catalogue_stored_file(const char* host_path, const char* form, uint64_t size, const std::string& sha256);
// A host file of the current entry that was already there with the
// contents a store would have written (-k): listed with its size and SHA-256
// and "already_present": true, and counted apart from the files stored.
void catalogue_present_file(const char* host_path, const char* form, uint64_t size, const std::string& sha256);
// In a listing: the host path the current entry would be stored at.
void catalogue_would_store(const char* host_path, const char* form);
// Writes the current entry's object when it stored a file or its contents
// were stored as entries of their own (an unpacked archive); counts it as not
// stored otherwise, unless it was discarded.
void catalogue_end_entry();

// The links of a directory-list record that the run records.
void catalogue_links(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr);

// Writes the last object (totals, end time, exit status) and closes the
// catalogue; does nothing the second time. The status to exit with:
// exit_status, or 1 instead of 0 when a line could not be written.
int catalogue_close(int exit_status);
