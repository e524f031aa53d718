/*
 * Stands between the program under test and the calls it makes to exit, open_tqbit_file and
 * close_tqbit_file. One set of bit files ties the wrappers together: opening while a target runs
 * adds to it, closing takes out, and finish_program closes what remains.
 */
#include "program.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "support.h"
#include "tqbitio.h"
#include "tqrargs.h"

namespace {

std::set<tqbitiobuf*>& open_files() {
    static std::set<tqbitiobuf*> files;
    return files;
}

}  // namespace

extern "C" {

[[noreturn]] void __real_exit(int status);
tqbitiobuf* __real__Z15open_tqbit_filePKcS0_(const char* name, const char* mode);
void __real__Z16close_tqbit_fileP10tqbitiobuf(tqbitiobuf* f);

[[noreturn]] void __wrap_exit(int status) {
    if (fuzz::in_target) throw fuzz::Exit{status};
    __real_exit(status);
}

tqbitiobuf* __wrap__Z15open_tqbit_filePKcS0_(const char* name, const char* mode) {
    tqbitiobuf* f = __real__Z15open_tqbit_filePKcS0_(name, mode);
    if (f != nullptr && fuzz::in_target) open_files().insert(f);
    return f;
}

void __wrap__Z16close_tqbit_fileP10tqbitiobuf(tqbitiobuf* f) {
    open_files().erase(f);
    __real__Z16close_tqbit_fileP10tqbitiobuf(f);
}

}  // extern "C"

namespace fuzz {

// close_tqbit_file resolves to the wrapper, which erases the file from the set, so begin() is
// fetched anew each round and the loop ends.
void finish_program() {
    while (!open_files().empty()) close_tqbit_file(*open_files().begin());
    if (tqrargs.map_file != nullptr && tqrargs.map_file != stdout && tqrargs.map_file != stderr)
        std::fclose(tqrargs.map_file);
    tqrargs.map_file = nullptr;
    std::fflush(stdout);
}

}  // namespace fuzz
