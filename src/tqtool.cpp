#include "tqtool.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue.h"
#include "cvpath.h"
#include "fatalsignals.h"
#include "getopt.h"
#include "mapprint.h"
#include "decompress.h"
#include "parsctl.h"
#include "printname.h"
#include "progress.h"
#include "runstatus.h"
#include "storequeue.h"
#include "tempfile.h"
#include "tqrargs.h"
#include "version.h"

namespace {

// The words before a moved input's name, and that name while it is moved.
const char* moved_input_notice = nullptr;
size_t moved_input_notice_length = 0;
char moved_input_path[HOST_PATH_SIZE];

// The end at once (a second interrupt, a closed pipe, the file size limit):
// only what is safe in a signal handler, since the interrupted code may hold
// the heap or a stream, so the moved input is named with plain writes, the
// temporary files are removed by name and the process ends.
void onintr(int signal_number) {
    progress_erase_on_signal();
    if (moved_input_path[0]) {
        if (write(2, moved_input_notice, moved_input_notice_length) < 0 ||
            write(2, moved_input_path, std::strlen(moved_input_path)) < 0 || write(2, "\n", 1) < 0) {
        }
    }
    say_why_on_signal(signal_number);
    remove_temp_files_on_signal();
    _exit(4);
}

void say_where_moved_input_is() { std::fprintf(stderr, "%s%s\n", moved_input_notice, moved_input_path); }

}  // namespace

void start_tool(const char* program, const char* notice) {
    moved_input_notice = notice;
    moved_input_notice_length = notice ? std::strlen(notice) : 0;
    moved_input_path[0] = '\0';
    catch_fatal_signals(program, onintr);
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
        case 'n': options->no_map = true; break;
        case 't': options->table = true; break;
        case 'u': options->unpack = true; break;
        case 'r': options->repack = true; break;
        case 'x': options->extract = true; break;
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

void start_run_record(const ToolOptions& options, const char* program, int argc, char** argv,
                      const char* singular, const char* plural) {
    // The map stream is kept from start_tool on: it follows stdout.
    std::FILE* old_stdout = stdout;
    progress_start(program, singular, plural, false);
    if (tqrargs.map_file == old_stdout) tqrargs.map_file = stdout;
    if (options.catalogue_file == nullptr) return;
    if (!catalogue_open(options.catalogue_file, program, argc, argv)) {
        std::fprintf(stderr, "%s:  Cannot open catalogue file %s.\n", program,
                     printable_name(options.catalogue_file).c_str());
        tqrexit(4);
    }
    if (options.table) catalogue_set_listing();
}

void begin_input(const char* path, const tqbitiobuf* input) {
    catalogue_input(path);
    progress_input(input);
}

void end_input() { progress_input(nullptr); }

void open_tool_map(const ToolOptions& options) {
    tqrargs.map_only = options.table;
    tqrargs.no_map = options.no_map;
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
    if (options.extract || options.repack) defaults->reload = "flat";
    if (options.repack) defaults->path_type = "file";
    return defaults;
}

void map_input_heading(int i, int n_inputs, const char* path) {
    if (i > 0) map_printf("\n");
    if (n_inputs > 1) map_printf("%s\n", path);
}

bool move_input_aside(const char* path, const char* too_long_format, TQROPTS* retrieval_options_ptr) {
    if (std::strlen(path) >= PATH_SIZE) {
        std::fprintf(stderr, too_long_format, path);
        return false;
    }
    bool named = cvpath(path, "", "SysV", moved_input_path) == 0;
    if (!named || rename(path, moved_input_path) != 0) {
        if (named) report_path_error(path);
        std::fprintf(stderr, "Cannot rename %s to %s.\n", path, moved_input_path);
        moved_input_path[0] = '\0';
        return false;
    }
    std::snprintf(retrieval_options_ptr->new_path, PATH_SIZE, "%s", path);
    return true;
}

void finish_moved_input(bool keep) {
    if (keep)
        say_where_moved_input_is();
    else if (unlink(moved_input_path) != 0)
        report_path_error(moved_input_path);
    moved_input_path[0] = '\0';
}

void take_host_times(const char* path, BRANCH_PREAMBLE* branch_preamble_ptr) {
    struct stat st;
    if (stat(path, &st) != 0) return;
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
    settle_stores();
    // An interrupt from here on must not report or remove anything twice.
    ignore_fatal_signals();
    if (ending_for_interrupt()) say_interrupted(stderr);
    // A map that could not all be written to its pipe ends the run as a
    // closed pipe does.
    // The map and whatever else went to the standard output are written out
    // now: a failure leaves the run incomplete.
    finish_map_stream(tqrargs.map_file, false);
    if (tqrargs.map_file != stdout) finish_map_stream(stdout, false);
    if (status == 0) status = run_status();
    if (lost_to_closed_pipe(tqrargs.map_file) || lost_to_closed_pipe(stdout)) status = 4;
    cleanup_temp_files();
    catalogue_close(status);
    progress_finish();
    return status;
}

void exit_tool(int status) {
    ignore_fatal_signals();
    if (moved_input_path[0]) say_where_moved_input_is();
    std::exit(finish_run(status));
}
