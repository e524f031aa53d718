/*
 * Runs a program's main routine repeatedly inside one process and puts process-wide state back
 * between runs. run_main calls the routine, the exit wrapper turns its exit into a thrown
 * fuzz::Exit, and the bit-file wrappers keep a set of open files that finish_program empties.
 * RunConditions and StandardInputFrom change the surroundings when built and undo that when
 * destroyed, so they must live around the run_main call.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "arczone.h"
#include "cvpath.h"
#include "decompress.h"
#include "getopt.h"
#include "storefile.h"
#include "storepath.h"
#include "support.h"
#include "tqbitio.h"
#include "tqrargs.h"
#include "utf8names.h"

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

// The linker sends calls of exit here, and __real_exit is the C library's own. Throwing unwinds
// the program's stack up to the catch in run_main, running destructors on the way.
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
    // Forgotten before the real close, so the set holds no closed file; erasing a pointer that was
    // not recorded does nothing.
    open_files().erase(f);
    __real__Z16close_tqbit_fileP10tqbitiobuf(f);
}

}  // extern "C"

namespace fuzz {

namespace {

// Each close goes through the wrapper above, which erases the entry, so the loop takes the first
// element afresh until none is left.
void finish_program() {
    while (!open_files().empty()) close_tqbit_file(*open_files().begin());
    if (tqrargs.map_file != nullptr && tqrargs.map_file != stdout && tqrargs.map_file != stderr)
        std::fclose(tqrargs.map_file);
    tqrargs.map_file = nullptr;
    std::fflush(stdout);
}

// Indexed by three option bits, hence eight entries: options 0xB0 gives (0xB0 >> 4) & 7 = 3, the
// MSDOS one.
const char* const TOOL_CONTROLS[8] = {
    "Name_type SysV;\n",
    "Name_type BSD;\nPerson Person (process);\nProject Proj (process);\nOwner author;\nGroup author;\n",
    "Name_type CMS;\nAccess_time now;\nModification_time now;\nConvert ascii 8bit+9bit;\n"
    "Convert nonascii_archive unpack;\nConvert mbx repack;\nConvert object discard;\n",
    "Name_type MSDOS;\nConvert ascii 9bit;\nConvert nonascii 8bit;\nDataend page_boundary;\n"
    "Person Person root;\nProject Proj 0;\nPerson Smith nobody;\nProject SysDaemon nogroup;\n",
    "Force_convert 8bit+9bit;\nOwner bit_count_author;\nGroup bit_count_author;\nPerson * 0;\n",
    "Convert ascii_archive 8bit;\nConvert ms unpack;\nConvert mbx 8bit+9bit;\nAccess acl;\n"
    "Person Person nobody;\nProject Proj nogroup;\n",
    "Force_convert discard;\nName_type BSD;\n",
    "Name_type Unknown;\nConvert;\nPerson NoSuchPersonAnywhere nosuchuser;\nProject NoSuchProject 12345;\n",
};

}  // namespace

// args is a copy, so argv can point into writable strings that outlive main. The closing null is
// not counted: three arguments give argc 3 and four pointers.
void run_main(int (*main)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The option scan's position is global; 1 skips the program's name and drops the last run's
    // position.
    tq::optind = 1;
    try {
        main(static_cast<int>(args.size()), argv.data());
    } catch (const Exit&) {
    }
    finish_program();
    // What a run's options set for the rest of the process is not the next run's.
    set_archive_time_zone(nullptr);
    set_decoder_memory_limit(DEFAULT_DECODER_MEMORY_LIMIT);
    set_host_paths_dry_run(false);
    set_utf8_names(false);
    keep_present_files(false);
}

// Standard error and standard output on a pseudo-terminal while it lives;
// a thread takes what is written there, so that no write ever waits. The
// streams a run put in their place are closed afterwards.
struct Terminal {
    int master = -1;
    int saved_out = -1;
    int saved_err = -1;
    std::FILE* const out_stream = stdout;
    std::FILE* const err_stream = stderr;
    std::atomic<bool> done{false};
    std::thread reader;

    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) std::abort();
        // Text buffered so far belongs to the old descriptors, so it goes out before they are
        // replaced.
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out = dup(1);
        saved_err = dup(2);
        dup2(slave, 1);
        dup2(slave, 2);
        close(slave);
        reader = std::thread([this] {
            char buffer[4096];
            pollfd p{master, POLLIN, 0};
            for (;;) {
                // Waits 20 ms at most, so that done is noticed. With output still queued the
                // thread reads on, and looks at done after a wait that found nothing.
                const int ready = poll(&p, 1, 20);
                if (ready < 0 && errno == EINTR) continue;
                if (ready > 0 && read(master, buffer, sizeof buffer) > 0) continue;
                // Nothing more to take (or the terminal's end) once the run is over.
                if (ready != 0 || done.load()) return;
            }
        });
    }
    ~Terminal() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (stdout != out_stream) std::fclose(stdout);
        if (stderr != err_stream) std::fclose(stderr);
        stdout = out_stream;
        stderr = err_stream;
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
        // Set once the old descriptors are back; the thread polls master, so it is joined before
        // master is closed.
        done = true;
        reader.join();
        close(master);
    }
};

RunConditions::RunConditions(unsigned c) : choice(c) {
    if (choice == ON_TERMINAL) terminal = new Terminal;
    if (choice == TEMP_DIR_MISSING) hide_temp_dir(true);
    if (choice == HIDDEN_NAMES) use_hidden_names_for_stores(true);
}

RunConditions::~RunConditions() {
    // Also runs when Exit unwinds. The TMP directory must be back before fuzz::run checks the
    // scratch directory, where its hidden name would count as a stray file and abort.
    delete terminal;
    if (choice == TEMP_DIR_MISSING) hide_temp_dir(false);
    if (choice == HIDDEN_NAMES) use_hidden_names_for_stores(false);
}

StandardInputFrom::StandardInputFrom(const uint8_t* data, size_t size) {
    int fds[2];
    if (size > PIPE_INPUT_MAX || pipe(fds) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fds[1], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // With the write end closed, a reader meets end of file after the data instead of waiting for
    // more.
    close(fds[1]);
    saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
}

StandardInputFrom::~StandardInputFrom() {
    // Empties both the stdio buffer and the pipe; the end-of-file mark is then cleared, or it
    // would stick to stdin in the next run.
    while (std::fgetc(stdin) != EOF) {
    }
    std::clearerr(stdin);
    dup2(saved, 0);
    close(saved);
}

std::vector<std::string> tool_arguments(const char* program, const char* const modes[4], unsigned char options) {
    std::vector<std::string> args = {program, modes[options & 3]};
    if (options & 4) args.insert(args.end(), {"-j", "catalogue"});
    if (!(options & 8)) args.push_back("-n");
    // Bit 4 means -U just while bit 7 is clear, as it otherwise helps pick the control text: 0x1D
    // gives mode 1, -j, the map and -U.
    if ((options & 0x90) == 0x10) args.push_back("-U");
    if (options & 0x80) {
        const char* control = TOOL_CONTROLS[(options >> 4) & 7];
        write_input("ctl", reinterpret_cast<const uint8_t*>(control), std::strlen(control));
        args.insert(args.end(), {"-c", "ctl"});
    }
    return args;
}

}  // namespace fuzz
