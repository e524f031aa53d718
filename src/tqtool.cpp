#include "tqtool.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arczone.h"
#include "catalogue.h"
#include "cvpath.h"
#include "decompress.h"
#include "fatalsignals.h"
#include "getopt.h"
#include "utf8names.h"
#include "openfiles.h"
#include "mapprint.h"
#include "parsctl.h"
#include "printname.h"
#include "progress.h"
#include "runstatus.h"
#include "storepath.h"
#include "storequeue.h"
#include "tempfile.h"
#include "tqrargs.h"
#include "version.h"

namespace {

constexpr int MAX_MOVED_ALTERNATIVES = 999;

// The words before a moved input's name, and that name while it is moved.
const char* moved_input_notice = nullptr;
// Measured in start_tool so that the handler finds it ready; 0 goes with a null notice.
size_t moved_input_notice_length = 0;
// An empty string means that no input is moved; the first byte is the test for it.
char moved_input_path[HOST_PATH_SIZE];

// The in-place work on one input, all of it through the descriptor of the
// input's directory: the input's name there, the name it was moved to and
// what it was (so that only the file moved is ever removed), and the
// directory made in its place. Plain fields: the interrupt handler reads them.
struct InPlace {
    int dir_fd = -1;
    char name[HOST_PATH_SIZE] = {};
    char moved_name[HOST_PATH_SIZE] = {};
    dev_t moved_dev = 0;
    ino_t moved_ino = 0;
    char made_name[HOST_PATH_SIZE] = {};  // empty: no directory made
    int made_fd = -1;
    dev_t made_dev = 0;
    ino_t made_ino = 0;
};
InPlace in_place;

// Entries of the input in hand that could not be stored whole.
int n_entry_failures = 0;

// Whether name in dir_fd is still the entry of dev and ino (only calls that
// are safe in a signal handler).
bool still_the_same(int dir_fd, const char* name, dev_t dev, ino_t ino) {
    struct stat st;
    return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// The directory made in the input's place goes again when nothing was
// stored in it (rmdir refuses one that holds anything), as no directory is
// made for an input without entries. Safe in a signal handler.
void remove_made_directory_if_empty() {
    if (in_place.made_fd < 0) return;
    if (still_the_same(in_place.dir_fd, in_place.made_name, in_place.made_dev, in_place.made_ino))
        unlinkat(in_place.dir_fd, in_place.made_name, AT_REMOVEDIR);
    close(in_place.made_fd);
    in_place.made_fd = -1;
    in_place.made_name[0] = '\0';
}

void close_in_place() {
    unpin_host_directory();
    remove_made_directory_if_empty();
    if (in_place.dir_fd >= 0) close(in_place.dir_fd);
    in_place = InPlace{};
    moved_input_path[0] = '\0';
}

// The end at once (a second interrupt, a closed pipe, the file size limit):
// only what is safe in a signal handler, since the interrupted code may hold
// the heap or a stream, so the moved input is named with plain writes, the
// temporary files are removed by name and the process ends.
void end_tool_on_signal(int signal_number) {
    stop_stores_on_signal();
    progress_erase_on_signal();
    if (moved_input_path[0]) {
        if (write(2, moved_input_notice, moved_input_notice_length) < 0 ||
            write(2, moved_input_path, std::strlen(moved_input_path)) < 0 || write(2, "\n", 1) < 0) {
        }
    }
    say_why_on_signal(signal_number);
    remove_made_directory_if_empty();
    remove_temp_files_on_signal();
    _exit(4);
}

void say_where_moved_input_is() { std::fprintf(stderr, "%s%s\n", moved_input_notice, moved_input_path); }

// A name in the input's directory as a path: the directory's text as the
// user gave it, and the name.
std::string in_input_directory(const std::string& dir_text, const std::string& name) {
    if (dir_text.empty()) return name;
    if (dir_text == "/") return "/" + name;
    return dir_text + "/" + name;
}

// Moves the input aside, never over anything: under the first of its SysV
// name and that name's numbered alternatives that is free (and is not
// avoid, the name of what takes its place). false after a message.
bool rename_aside(const std::string& dir_text, const char* avoid) {
    char candidate[HOST_PATH_SIZE] = {};
    for (int n = 0; n <= MAX_MOVED_ALTERNATIVES; ++n) {
        make_sysv_name(in_place.name, candidate, n == 0 ? "" : std::to_string(n).c_str());
        if (std::strcmp(candidate, in_place.name) == 0 || std::strcmp(candidate, avoid) == 0) continue;
        if (renameat2(in_place.dir_fd, in_place.name, in_place.dir_fd, candidate, RENAME_NOREPLACE) == 0) {
            std::snprintf(in_place.moved_name, sizeof in_place.moved_name, "%s", candidate);
            std::snprintf(moved_input_path, sizeof moved_input_path, "%s",
                          in_input_directory(dir_text, candidate).c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    const std::string path = in_input_directory(dir_text, in_place.name);
    if (errno == EEXIST)
        std::fprintf(stderr, "No unused name for %s: it and its %d alternatives exist.\n",
                     printable_name(path).c_str(), MAX_MOVED_ALTERNATIVES);
    else
        report_path_error(path.c_str());
    std::fprintf(stderr, "Cannot rename %s to %s.\n", path.c_str(), in_input_directory(dir_text, candidate).c_str());
    return false;
}

// Makes the directory that takes the input's place and opens it, never
// through a link; anything in the way is a failure, and the input is moved
// back where it can be.
bool make_directory_in_place(const std::string& dir_text, const char* made_name) {
    const std::string made_path = in_input_directory(dir_text, made_name);
    int fd = -1;
    if (mkdirat(in_place.dir_fd, made_name, 0777) == 0)
        fd = openat(in_place.dir_fd, made_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        in_place.made_fd = fd;
        std::snprintf(in_place.made_name, sizeof in_place.made_name, "%s", made_name);
        in_place.made_dev = st.st_dev;
        in_place.made_ino = st.st_ino;
        return true;
    }
    report_path_error(made_path.c_str());
    std::fprintf(stderr, "Cannot create directory %s.\n", printable_name(made_path).c_str());
    if (fd >= 0) close(fd);
    if (renameat2(in_place.dir_fd, in_place.moved_name, in_place.dir_fd, in_place.name, RENAME_NOREPLACE) != 0)
        say_where_moved_input_is();
    return false;
}

// Ends a move aside: with keep the input's new name is said, else the input
// is removed while it is still the file that was moved.
void finish_moved_input(bool keep) {
    unpin_host_directory();
    remove_made_directory_if_empty();
    if (keep) {
        say_where_moved_input_is();
    } else if (!still_the_same(in_place.dir_fd, in_place.moved_name, in_place.moved_dev, in_place.moved_ino)) {
        // Something else took the moved input's name: it is not removed.
        std::fprintf(stderr, "%s is no longer the input moved there; it is left as it is.\n",
                     printable_name(moved_input_path).c_str());
        note_incomplete();
    } else if (unlinkat(in_place.dir_fd, in_place.moved_name, 0) != 0) {
        report_path_error(moved_input_path);
    }
    close_in_place();
}

}  // namespace

void start_tool(const char* program, const char* notice) {
    moved_input_notice = notice;
    moved_input_notice_length = notice ? std::strlen(notice) : 0;
    moved_input_path[0] = '\0';
    raise_open_files_limit();
    catch_fatal_signals(program, end_tool_on_signal);
    tqrargs = TQRARGS{};
    reset_run_status();
    tqrargs.map_file = stdout;
    tqrargs.map_filename = nullptr;
}

bool parse_tool_options(int argc, char** argv, const char* optstring, const char* program,
                        void (*write_usage)(std::FILE*), ToolOptions* options) {
    int c;
    while ((c = tq::getopt(argc, argv, optstring)) != -1) {
        switch (c) {
        case 'c':
            if (options->n_control_files == MAX_CONTROL_FILES) {
                std::fprintf(stderr, "%s:  At most %d control files may be given.\n", program, MAX_CONTROL_FILES);
                return false;
            }
            options->control_files[options->n_control_files++] = strdup(tq::optarg);
            break;
        case 'j':
            // Kept where it lies in argv: the catalogue tells it from the inputs so.
            options->catalogue_file = tq::optarg;
            break;
        case 'M':
            if (!take_memory_limit_option(program, tq::optarg)) return false;
            break;
        case 'n': options->no_map = true; break;
        case 't': options->table = true; break;
        case 'u': options->unpack = true; break;
        case 'r': options->repack = true; break;
        case 'x': options->extract = true; break;
        case 'U': set_utf8_names(true); break;
        case 'k': keep_what_is_there(); break;
        case 'z':
            if (!take_archive_time_zone(program, tq::optarg)) return false;
            break;
        case tq::HELP_OPTION:
            write_usage(stdout);
            tqrexit(0);
        case tq::VERSION_OPTION:
            std::printf("%s %s\n%s\n", program, TQ_VERSION, decompressors_line().c_str());
            tqrexit(0);
        default: return false;
        }
    }
    if (standard_input_named_twice(options->n_control_files, options->control_files, argc - tq::optind,
                                   argv + tq::optind)) {
        std::fprintf(stderr, "%s:  The standard input (\"-\") may be named only once.\n", program);
        return false;
    }
    return options->table + options->unpack + options->repack + options->extract == 1;
}

void start_progress(const char* program, const char* singular, const char* plural, bool statements) {
    if (!progress_start(program, singular, plural, statements)) return;
    // Messages and a map on the terminal erase the progress line first; a
    // map stream kept already follows standard output.
    stderr = line_erasing_stream(stderr);
    if (!isatty(STDOUT_FILENO)) return;
    std::FILE* const old_stdout = stdout;
    stdout = line_erasing_stream(stdout);
    if (tqrargs.map_file == old_stdout) tqrargs.map_file = stdout;
}

void end_entry() {
    catalogue_end_entry();
    progress_tick();
}

bool take_archive_time_zone(const char* program, const char* zone_name) {
    if (set_archive_time_zone(zone_name)) return true;
    std::fprintf(stderr, "%s:  Unknown time zone %s (no zone file of that name in %s).\n", program,
                 printable_name(zone_name).c_str(), printable_name(time_zone_directory()).c_str());
    return false;
}

void start_run_record(const ToolOptions& options, const char* program, int argc, char** argv,
                      const char* singular, const char* plural) {
    catalogue_claim_output(options.catalogue_file);
    start_progress(program, singular, plural, false);
    if (options.catalogue_file == nullptr) return;
    if (!catalogue_open(options.catalogue_file, program, argc, argv)) {
        std::fprintf(stderr, "%s:  Cannot open catalogue file %s.\n", program,
                     printable_name(options.catalogue_file).c_str());
        tqrexit(4);
    }
    if (options.table) catalogue_set_listing();
}

void begin_input(const char* path, const tqbitiobuf* input) {
    n_entry_failures = 0;
    catalogue_input(path);
    progress_input(input);
}

bool end_input(tqbitiobuf* input, int result, bool listing) {
    // The input's entries are all stored (or failed) before its end is judged.
    wait_for_queued_stores();
    progress_input(nullptr);
    close_tqbit_file(input);
    // A listing that met a format error still listed all it could read.
    if (result != 0 && !listing) note_incomplete();
    const bool whole = result == 0 && n_entry_failures == 0;
    if (in_place.moved_name[0]) finish_moved_input(!whole);
    return whole;
}

bool entry_only_listed(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    catalogue_begin_entry(preamble_ptr, branch_preamble_ptr);
    if (!tqrargs.map_only) return false;
    display_branch_preamble(preamble_ptr, branch_preamble_ptr);
    end_entry();
    return true;
}

void count_entry_failure() {
    ++n_entry_failures;
    note_incomplete();
}

void store_entry_file(const PREAMBLE* preamble_ptr, const TQROPTS* retrieval_options_ptr, const char* add_chars,
                      const char* seg_type, const char* conversion_type, const StoreContents& contents,
                      const BRANCH_PREAMBLE* times_from, const char* form) {
    char new_path[HOST_PATH_SIZE];
    new_path_or_exit(preamble_ptr, retrieval_options_ptr, add_chars, new_path);
    StoreAttributes attributes;
    if (times_from != nullptr) entry_file_times(retrieval_options_ptr, times_from, &attributes);
    // The path made again, should someone else take its name before the store.
    const char* name_type = attr_value(retrieval_options_ptr, "name_type");
    PathMaker make_path = [dname = std::string(preamble_ptr->dname), ename = std::string(preamble_ptr->ename),
                           retrieval_options_ptr, add = std::string(add_chars), name_type](char* path) {
        return make_new_path(dname.c_str(), ename.c_str(), retrieval_options_ptr, add.c_str(), name_type, path);
    };
    // The conversion line names the path the store used.
    StoreFollowUp announce = [seg_type, conversion_type](const StoreResult& stored) {
        display_stored_conversion(stored, seg_type, conversion_type);
    };
    store_at_path(new_path, contents, attributes, true, std::move(make_path), std::move(announce),
                  [form](const StoreResult& stored) {
                      if (!stored.stored) {
                          count_entry_failure();
                          return;
                      }
                      if (stored.already_present)
                          catalogue_present_file(stored.host_path.c_str(), form, stored.bytes_written, stored.sha256);
                      else
                          catalogue_stored_file(stored.host_path.c_str(), form, stored.bytes_written, stored.sha256);
                  });
}

void keep_what_is_there() {
    keep_present_files(true);
    run_totals().keeping_present = true;
}

void open_tool_map(const ToolOptions& options) {
    tqrargs.map_only = options.table;
    tqrargs.no_map = options.no_map;
    // Without -n the map stays on the stream that it already has.
    if (!options.no_map) return;
    tqrargs.map_file = std::fopen("/dev/null", "w");
    if (!tqrargs.map_file) {
        std::perror("/dev/null");
        tqrexit(4);
    }
}

TQROPTS* tool_defaults(const ToolOptions& options) {
    if (options.table) return nullptr;
    // parsctl only reads the paths.
    TQROPTS* defaults = parsctl(options.n_control_files, const_cast<char**>(options.control_files), 0, nullptr, 1);
    // Set after parsctl, so these replace what the control files gave; under -u their values
    // stand.
    if (options.extract || options.repack) defaults->reload = "flat";
    if (options.repack) defaults->path_type = "file";
    return defaults;
}

void map_input_heading(int i, int n_inputs, const char* path) {
    if (i > 0) map_printf("\n");
    if (n_inputs > 1) map_printf("%s\n", path);
}

bool move_input_aside(const char* path, const char* too_long_format, bool make_directory,
                      TQROPTS* retrieval_options_ptr) {
    if (std::strlen(path) >= PATH_SIZE) {
        std::fprintf(stderr, too_long_format, path);
        return false;
    }
    close_in_place();
    // The user's own path to the input's directory is followed; from there
    // on everything goes through its descriptor.
    const std::string text = path;
    const size_t slash = text.rfind('/');
    const std::string dir_text = slash == std::string::npos ? "" : slash == 0 ? "/" : text.substr(0, slash);
    std::snprintf(in_place.name, sizeof in_place.name, "%s", text.substr(slash + 1).c_str());
    in_place.dir_fd = open(dir_text.empty() ? "." : dir_text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (in_place.dir_fd < 0 || fstatat(in_place.dir_fd, in_place.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        report_path_error(in_place.dir_fd < 0 ? (dir_text.empty() ? "." : dir_text.c_str()) : path);
        std::fprintf(stderr, "Cannot rename %s.\n", path);
        close_in_place();
        return false;
    }
    in_place.moved_dev = st.st_dev;
    in_place.moved_ino = st.st_ino;

    // What takes the input's place has its name in the entry's name style.
    char converted[HOST_PATH_SIZE];
    change_names(path, attr_value(retrieval_options_ptr, "name_type"), converted);
    char made_name[HOST_PATH_SIZE];
    get_entryname(converted, made_name);
    if (!rename_aside(dir_text, make_directory ? made_name : "")) {
        close_in_place();
        return false;
    }
    if (make_directory) {
        if (!make_directory_in_place(dir_text, made_name)) {
            in_place.moved_name[0] = '\0';
            close_in_place();
            return false;
        }
        pin_host_directory(converted, in_input_directory(dir_text, made_name).c_str(), in_place.made_fd);
    } else {
        char converted_dir[HOST_PATH_SIZE];
        get_directory(converted, converted_dir);
        if (converted_dir[0] != '\0' && std::strcmp(converted_dir, "/") != 0)
            pin_host_directory(converted_dir, dir_text.c_str(), in_place.dir_fd);
    }
    std::snprintf(retrieval_options_ptr->new_path, PATH_SIZE, "%s", path);
    return true;
}


void take_host_times(const char* path, BRANCH_PREAMBLE* branch_preamble_ptr) {
    take_host_times_at(AT_FDCWD, path, branch_preamble_ptr);
}

void take_host_times_at(int dir_fd, const char* name, BRANCH_PREAMBLE* branch_preamble_ptr) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, 0) != 0) return;
    branch_preamble_ptr->dtu = static_cast<uint32_t>(st.st_atime);
    branch_preamble_ptr->dtm = branch_preamble_ptr->dtbm = static_cast<uint32_t>(st.st_mtime);
}

tqbitiobuf* temp_file_or_exit(const char* comment) {
    tqbitiobuf* file = get_temp_file("wt", comment);
    if (!file) tqrexit(4);
    return file;
}

void new_path_or_exit(const PREAMBLE* preamble_ptr, const TQROPTS* retrieval_options_ptr, const char* add_chars,
                      char* new_path) {
    const char* name_type = attr_value(retrieval_options_ptr, "name_type");
    if (make_new_path(preamble_ptr->dname, preamble_ptr->ename, retrieval_options_ptr, add_chars, name_type,
                      new_path) != 0)
        tqrexit(4);
}

int finish_run(int status) {
    // A run that could not go on may have met garbage of damaged compressed
    // data before its check: said now, if the check is near.
    if (status == 4 && !ending_for_interrupt()) check_compressed_inputs_left_open();
    run_is_ending();
    wait_for_queued_stores();
    if (ending_for_interrupt()) say_interrupted(stderr);
    // The map and whatever else went to the standard output are written out
    // now: a failure leaves the run incomplete, and a map that could not all
    // be written to its pipe ends the run as a closed pipe does. While they
    // wait for a pipe, a second interrupt still ends the run at once.
    ignore_closed_pipes();
    finish_map_stream(tqrargs.map_file, false);
    if (tqrargs.map_file != stdout) finish_map_stream(stdout, false);
    if (status == 0) status = run_status();
    if (lost_to_closed_pipe(tqrargs.map_file) || lost_to_closed_pipe(stdout)) status = 4;
    // An interrupt from here on must not report or remove anything twice.
    ignore_fatal_signals();
    cleanup_temp_files();
    // What the run knew of the directories it made may be out of date for a
    // later one in the same process.
    forget_made_directories();
    status = catalogue_close(status);
    progress_finish();
    return status;
}

void exit_tool(int status) {
    // The stores queued end first: their messages come before the last
    // lines, and the directory made for them is not yet empty.
    wait_for_queued_stores();
    // Named once: an end at once after this does not name it again.
    sigset_t fatal, kept;
    sigemptyset(&fatal);
    add_fatal_signals(&fatal);
    pthread_sigmask(SIG_BLOCK, &fatal, &kept);
    if (moved_input_path[0]) say_where_moved_input_is();
    moved_input_path[0] = '\0';
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    unpin_host_directory();
    remove_made_directory_if_empty();
    std::exit(finish_run(status));
}
