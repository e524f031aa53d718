// Finding backup logical records in a dump and reading or skipping contents.
#pragma once

#include "preamble.h"
#include "tqbitio.h"

constexpr int SENTINEL_LENGTH = 120;  // characters
extern const char backup_record_sentinel[SENTINEL_LENGTH + 1];

// 0 when a record was read; -1 at the end of the dump or when the record
// could not be read; -2 when its preamble could not be written to the
// preamble file. A record that missing tape blocks cut before its contents
// is told and passed over; the search goes on after the gap. With
// preamble_copy the preamble is held in memory alone where it fits (the
// preamble file is then not written; the preamble readers take the copy).
int rdbkrcd(tqbitiobuf* infile, tqbitiobuf* preamble_file, PREAMBLE* preamble_ptr,
            KeptCopy* preamble_copy = nullptr);
// With a null contents_file the contents are skipped. When missing tape
// blocks cut the contents, what came before the cut is copied and the
// preamble marked damaged (adjusted_bitcnt then counts the bits that came).
// With contents_copy the contents are also held in memory where they fit
// (copy_and_keep; with only_in_memory contents_file is then not written).
int rdseg(tqbitiobuf* infile, tqbitiobuf* contents_file, PREAMBLE* preamble_ptr, KeptCopy* contents_copy = nullptr,
          bool only_in_memory = true);
// Whether the search has found a backup record in infile.
bool backup_record_found(const tqbitiobuf* infile);
