// The directory that temporary files go in ("TMP", else /tmp), and the
// unnamed streams made there. Below the bit files: the temporary-file table
// and the decompressor both use it.
#pragma once

#include <cstdio>
#include <string>

#include "tqbitiobuf.h"

constexpr char TEMP_TEMPLATE[] = "tqXXXXXX";
// A temporary path must fit the bit file's path field, which a change of
// direction reopens by name.
constexpr int TEMP_PATH_SIZE = TQBIT_PATH_SIZE;

// The directory with its final "/", chosen at the first call; empty when the
// one TMP names is too long for a temporary path (every creation then fails).
const char* temp_directory();

// The next call chooses the directory afresh (once no temporary file is left).
void forget_temp_directory();

// The template path temporary files are made from ("TMP/tqXXXXXX"), for
// the report of one that could not be made.
std::string temp_file_template_path();

// A temporary host stream open for reading and writing that has no name
// (it goes when it is closed), in the temporary directory; null with errno set.
std::FILE* open_unnamed_temp_stream();
