// Finding backup logical records in a dump and reading or skipping contents.
#pragma once

#include "preamble.h"
#include "tqbitio.h"

constexpr int SENTINEL_LENGTH = 120;  // characters
extern const char backup_record_sentinel[SENTINEL_LENGTH + 1];

// 0 when a record was read; -1 at the end of the dump or when the record
// could not be read; -2 when its preamble could not be written to the
// preamble file.
int rdbkrcd(tqbitiobuf* infile, tqbitiobuf* preamble_file, PREAMBLE* preamble_ptr);
// With a null contents_file the contents are skipped.
int rdseg(tqbitiobuf* infile, tqbitiobuf* contents_file, PREAMBLE* preamble_ptr);
