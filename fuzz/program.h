// Targets that run a whole program (its main renamed) are linked with
//   -Wl,--wrap=exit -Wl,--wrap=<open_tqbit_file> -Wl,--wrap=<close_tqbit_file>
// (the C++ names; fuzz/run and fuzz/CMakeLists.txt spell them out). While a
// target runs, the program's exit unwinds back into it; the bit files that
// the program opened by name and had not closed when it ended, and its map
// stream, are closed afterwards, so that nothing piles up from run to run.
#pragma once

namespace fuzz {
void finish_program();
}  // namespace fuzz
