// The classic single-letter option parser. Kept in its own namespace so that
// it never clashes with the C library's parser of the same names.
#pragma once

namespace tq {

// What getopt returns for "--help" and "--version" where an option may
// stand; any other long option is an illegal option '-' as before.
constexpr int HELP_OPTION = 0x100;
constexpr int VERSION_OPTION = 0x101;

extern int optind;   // next argument, starts at 1
extern int opterr;   // print messages when non-zero, starts at 1
extern int optopt;   // the letter of the last error
extern char* optarg;

// -1 when the options end; '?' for an unknown letter or a missing argument,
// after writing "<argv[0]>: illegal option -- x" or "...: option requires an
// argument -- x" straight to file descriptor 2.
int getopt(int argc, char* const argv[], const char* optstring);

}  // namespace tq
