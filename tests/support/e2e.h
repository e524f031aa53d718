// Shared pieces of the loader's end-to-end tests: running tqrestore in a
// scratch directory with deterministic time strings, writing dumps and
// control files, and looking at what was stored.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "dumpbuilder.h"
#include "runprog.h"

namespace fixture {

// Runs program with TZ=UTC (and any further settings of options).
RunResult run_restore(const std::string& program, const std::vector<std::string>& args,
                      RunOptions options = {});

// Options for running in cwd with further environment settings.
RunOptions in_dir(const std::string& cwd, const std::map<std::string, std::string>& env = {});
// Options for feeding data to standard input.
RunOptions piped(const std::string& data);

// Both create the directories of path first.
void write_dump(const std::string& path, const std::vector<BitWriter>& records);
void write_file_in_tree(const std::string& path, const std::string& bytes);

// The loader's usage text, as it appears on standard error.
extern const std::string tqrestore_usage;
// What is printed for an error on a line of a control file: the frame around
// message (which ends with its newline) and the source line.
std::string control_error(int line, const std::string& path, const std::string& message, const std::string& source);

struct FileInfo {
    bool exists = false;
    mode_t mode = 0;         // permission bits only
    uid_t uid = 0;
    gid_t gid = 0;
    int64_t atime = 0;
    int64_t mtime = 0;
    ino_t ino = 0;
    dev_t dev = 0;
};
FileInfo file_info(const std::string& path);

// Every path below dir with the bytes of its regular files, for comparing
// whole restored trees.
std::vector<std::pair<std::string, std::string>> tree_contents(const std::string& dir);

// 9-bit characters of any value, one after another.
BitWriter chars9(const std::vector<unsigned>& values);

// What a restore of one input gave.
struct RestoredInput {
    RunResult run;
    std::vector<std::pair<std::string, std::string>> tree;   // below "out"
    std::string map;                                         // the full map
    std::vector<std::string> temporary;                      // files left in TMP
};
// Runs program in a fresh scratch directory on input, written there as the
// file name or fed through a pipe, with the control text control (whose new
// path is "out", made first), the full map in map.txt (-x -g map.txt) and
// TMP a directory of its own.
RestoredInput restore_input_with(const std::string& program, const std::string& control, const std::string& input,
                                 bool from_pipe, const std::string& name);

// The bundled example (examples/example.dump): text segments in two
// directories, a binary segment, additional names, an ACL, a directory list
// with links, a text archive and a mailbox.
std::vector<BitWriter> example_dump_records();
// A control text that restores the example's >udd>Demo below "out", its
// mailbox unpacked, with local lists of ACLs, additional names and links.
extern const std::string example_control;
// The same with "access acl": permission bits from the ACL as well.
extern const std::string example_control_with_acl_access;
// long.txt in >udd>Demo>big: numbered lines, over 40000 characters, so that
// its record spans many tape blocks.
EntrySpec long_example_segment();

}  // namespace fixture

#ifdef TQRESTORE_BIN
namespace fixture {
inline RunResult restore(const std::vector<std::string>& args, RunOptions options = {}) {
    return run_restore(TQRESTORE_BIN, args, std::move(options));
}
inline RestoredInput restore_input(const std::string& control, const std::string& input, bool from_pipe,
                                   const std::string& name) {
    return restore_input_with(TQRESTORE_BIN, control, input, from_pipe, name);
}
}  // namespace fixture
#endif
