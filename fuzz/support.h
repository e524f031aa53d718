// What every fuzz target shares: a private scratch directory per process
// (the working directory, with TMP inside it), a fatal exit that unwinds back
// into the target instead of ending the process, and the check that a run
// left no temporary file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace fuzz {

// Thrown by tqrexit (and by exit while a target runs) instead of ending the process.
struct Exit {
    int status;
};

// The scratch directory: created on first use, the working directory from
// then on; TMP names its "tmp" directory. Removed when the process ends.
const std::string& scratch_dir();
const std::string& temp_dir();

// Moves the TMP directory away (every temporary file then fails to be
// made) or back.
void hide_temp_dir(bool hidden);

// Whether dir holds nothing but the names given (the others are said).
bool holds_only(const std::string& dir, std::initializer_list<const char*> names);

// Writes bytes to a file below the working directory.
void write_input(const std::string& path, const uint8_t* data, size_t size);

// Runs one input: makes the scratch directory current, calls body, catches
// a fatal exit, gives every temporary file back and aborts if any file is
// left in TMP or anything was written beside the working directory; then
// empties the working directory for the next run.
void run(void (*body)(const uint8_t*, size_t), const uint8_t* data, size_t size);

// Set while a target runs, so that the exit wrapper knows whom it serves.
extern bool in_target;

}  // namespace fuzz
