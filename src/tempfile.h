// The table of temporary bit files, reused from one segment to the next.
#pragma once

#include "tqbitio.h"

constexpr int N_TEMP_FILES = 10;

tqbitiobuf* get_temp_file(const char* mode, const char* comment);
void release_temp_file(tqbitiobuf* tempfile, const char* comment);
void replace_temp_file(tqbitiobuf* tempfile);
const char* temp_file_name(tqbitiobuf* tempfile);
void cleanup_temp_files();
