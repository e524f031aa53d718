// The table of temporary bit files, reused from one segment to the next.
#pragma once

#include "tqbitio.h"

constexpr int N_TEMP_FILES = 10;

tqbitiobuf* get_temp_file(const char* mode, const char* comment);
void release_temp_file(tqbitiobuf* tempfile, const char* comment);
void replace_temp_file(tqbitiobuf* tempfile);
const char* temp_file_name(tqbitiobuf* tempfile);
void cleanup_temp_files();
// For an interrupt handler: removes every temporary file by name, and does
// nothing that is unsafe in a signal handler (no stream, no heap). The table
// keeps interrupts waiting while it changes, so it always names every file.
void remove_temp_files_on_signal();
