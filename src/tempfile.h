// The table of temporary bit files, reused from one segment to the next.
#pragma once

#include "tempdir.h"

#include <cstdio>
#include <string>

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

// Hidden files that a store makes in a target directory where unnamed files
// cannot be had: each is made with exclusive creation and known to the table
// (so that an interrupt or the cleanup removes it) until it has its final
// name or is removed. create_hidden_file gives its descriptor (name receives
// the name, HIDDEN_NAME_SIZE characters) or -1 with errno set.
constexpr int HIDDEN_NAME_SIZE = 40;
int create_hidden_file(int dir_fd, const char* prefix, char* name);
// The file has been given its final name under dir_fd (or was removed).
void forget_hidden_file(int dir_fd, const char* name);
// Removes the file and forgets it.
void remove_hidden_file(int dir_fd, const char* name);

// The temporary directory, its template path and unnamed streams: tempdir.h.
