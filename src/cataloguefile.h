// The catalogue file of -j: opened for appending after the checks that it
// is not one of the run's inputs, and written a run of whole lines at a
// time, so that several runs may append to one catalogue and a failed write
// leaves only whole lines.
#pragma once

#include <string>

// Opens path for appending, without waiting (a FIFO without a reader is
// refused). -1 after a "PATH: REASON" line when it cannot be opened, and
// after a message naming program when it is a file that another argument
// names or that standard input reads (an input or a control file, which
// appending would change); path is the -j argument as getopt gave it,
// inside argv.
// A path of "-" is the standard output, claimed as below.
int open_catalogue_file(const char* path, const char* program, int argc, char** argv);

// Keeps the standard output for the catalogue and sends what else the run
// writes there (the map, the tape volume lines) to standard error from now
// on, line-buffered so that it keeps its order with the messages; to be
// called before anything is written to the standard output. false when the
// descriptors cannot be had.
bool claim_standard_output_for_catalogue();

// Appends lines (whole lines, each with its newline) to fd: 0, or the errno
// of the write that failed, after the file has been cut back to the end of
// its last whole line. Any thread may call it.
int append_lines(int fd, const std::string& lines);
