// tqrestore: loads the segments of a Multics backup dump onto the host.
// The command line, the map destination and the loop over backup records.

#include "tqrestore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue.h"
#include "copybits.h"
#include "cvpath.h"
#include "decompress.h"
#include "fatalsignals.h"
#include "getopt.h"
#include "mapprint.h"
#include "multtape.h"
#include "openfiles.h"
#include "optptr.h"
#include "decompress.h"
#include "parsctl.h"
#include "printname.h"
#include "progress.h"
#include "rdbkrcd.h"
#include "runstatus.h"
#include "storequeue.h"
#include "tempfile.h"
#include "tqtool.h"
#include "utf8names.h"
#include "version.h"

// Runs a load from the command line to the exit status. main fills the global settings from the
// options, has parsctl turn control files and path pairs into one list of statements, and opens
// the catalogue, the dump, a temporary preamble file and the map. Its loop reads one backup record
// at a time and passes it to load_segment, record_links or, when no statement applies, to rdseg
// without an output. Trouble with a single record is noted in the run status and the loop goes on.
TQRARGS tqrargs;

namespace {

const char* the_dump_name = "";

constexpr const char* OPTION_LETTERS = "bc:g:j:klM:ntTUvxz:";

// The copy is on the heap because a later -g or -l frees the previous map name, which a pointer
// into argv would not allow. Running out of memory ends the program, so callers need no null test.
char* copy_argument(const char* arg) {
    char* copy = strdup(arg);
    if (copy == nullptr) {
        std::fprintf(stderr, "tqrestore:  Out of memory.\n");
        tqrexit(4);
    }
    return copy;
}

// Later options win: -g and -l cancel each other and an earlier -n.
void read_options(int argc, char** argv, char** control_files, int* n_control_files, char** catalogue_path) {
    int c;
    while ((c = tq::getopt(argc, argv, OPTION_LETTERS)) != -1) {
        switch (c) {
        case 'b':
            tqrargs.brief = 1;
            break;
        case 'c':
            if (*n_control_files >= MAX_CONTROL_FILES) {
                std::fprintf(stderr, "tqrestore:  At most %d control files may be given.\n",
                             MAX_CONTROL_FILES);
                tqrexit(4);
            }
            control_files[(*n_control_files)++] = copy_argument(tq::optarg);
            break;
        case 'g':
            std::free(tqrargs.map_filename);
            tqrargs.map_filename = copy_argument(tq::optarg);
            tqrargs.local_map = 0;
            tqrargs.no_map = 0;
            break;
        case 'j':
            // Kept where it lies in argv: the catalogue tells it from the inputs so.
            *catalogue_path = tq::optarg;
            break;
        case 'k':
            keep_what_is_there();
            break;
        case 'l':
            tqrargs.local_map = 1;
            tqrargs.no_map = 0;
            std::free(tqrargs.map_filename);
            tqrargs.map_filename = nullptr;
            break;
        case 'M':
            if (!take_memory_limit_option("tqrestore", tq::optarg)) usage();
            break;
        case 'n':
            tqrargs.no_map = 1;
            break;
        case 't':
            tqrargs.map_only = 1;
            break;
        case 'T':
            tqrargs.map_only = 1;
            tqrargs.one_line = 1;
            break;
        case 'U':
            set_utf8_names(true);
            break;
        case 'v':
            tqrargs.verbose = 1;
            break;
        case 'x':
            tqrargs.extremely_verbose = 1;
            break;
        case 'z':
            if (!take_archive_time_zone("tqrestore", tq::optarg)) usage();
            break;
        case tq::HELP_OPTION:
            write_usage(stdout);
            tqrexit(0);
        case tq::VERSION_OPTION:
            std::printf("tqrestore %s\n%s\n", TQ_VERSION, decompressors_line().c_str());
            tqrexit(0);
        default:
            usage();
        }
    }
}

void check_argument_count(int n_args, char** args, int n_control_files, char** control_files) {
    if (n_args == 0) usage();
    if (n_args % 2 == 0) {
        std::fprintf(stderr, "tqrestore:  Missing argument.\n");
        std::fprintf(stderr, "Multics path \"%s\" requires a matching Unix path.\n\n", args[n_args - 1]);
        usage();
    }
    if (n_args == 1 && n_control_files == 0 && !tqrargs.map_only) {
        std::fprintf(stderr, "%s\n\n", "tqrestore:  Either a control file or a subtree must be specified.");
        usage();
    }
    // A Multics path is absolute; a pair given the wrong way round would
    // otherwise select nothing in silence.
    for (int i = 1; i + 1 < n_args; i += 2) {
        if (args[i][0] != '>') {
            std::fprintf(stderr, "tqrestore:  Multics path \"%s\" does not begin with \">\".\n\n",
                         printable_name(args[i]).c_str());
            usage();
        }
    }
    if (standard_input_named_twice(n_control_files, control_files, 1, args)) {
        std::fprintf(stderr, "tqrestore:  The standard input (\"-\") may be named only once.\n\n");
        usage();
    }
}

// A -g file that cannot be opened leaves the map on the standard output.
// With -l the standard output (or the null device after a later -n) serves
// until the first local map file is opened.
// A -g file that is the dump itself or one of the control files is refused
// (appending the map would change what is being read) and the map goes to
// the standard output.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Compares device and inode rather than names, so a link or another spelling of the same path is
// still recognised. An input that cannot be examined counts as different.
bool map_is_an_input(std::FILE* map, const tqbitiobuf* dump, char** control_files, int n_control_files) {
    struct stat map_st, st;
    if (fstat(fileno(map), &map_st) != 0) return false;
    if (dump != nullptr && dump->realfile != nullptr && fstat(fileno(dump->realfile), &st) == 0 &&
        same_file(map_st, st))
        return true;
    for (int i = 0; i < n_control_files; ++i)
        if (stat(control_files[i], &st) == 0 && same_file(map_st, st)) return true;
    return false;
}

std::FILE* choose_map_file(const tqbitiobuf* dump, char** control_files, int n_control_files) {
    if (tqrargs.map_filename != nullptr) {
        std::FILE* map = std::fopen(tqrargs.map_filename, "a");
        if (map != nullptr && !map_is_an_input(map, dump, control_files, n_control_files)) {
            name_map_stream(map, tqrargs.map_filename);
            return map;
        }
        if (map != nullptr) {
            std::fclose(map);
            std::fprintf(stderr,
                         "tqrestore:  The map file %s is the dump or a control file; the map goes to the standard "
                         "output.\n",
                         printable_name(tqrargs.map_filename).c_str());
            note_incomplete();
            return stdout;
        }
        std::perror(tqrargs.map_filename);
        return stdout;
    }
    if (tqrargs.no_map) {
        std::FILE* map = std::fopen("/dev/null", "w");
        if (map != nullptr) return map;
        std::perror("/dev/null");
    }
    return stdout;
}

void install_interrupt_handler() { catch_fatal_signals("tqrestore", onintr); }

// An absent setting matches no value; for record_links an unset "link" is therefore neither "none"
// nor "global", and the links are filed with global_file 0.
bool is_list_value(const TQROPTS* opts, const char* keyword, const char* value) {
    const char* setting = list_value(opts, keyword);
    return setting != nullptr && std::strcmp(setting, value) == 0;
}

// branch_status: the result of get_branch_preamble when the branch has been
// read already (to match additional names), else BRANCH_NOT_READ.
constexpr int BRANCH_NOT_READ = 1;

void load_segment(tqbitiobuf* tq_backup_file, tqbitiobuf* preamble_file, const KeptCopy& preamble_copy,
                  PREAMBLE* preamble, BRANCH_PREAMBLE* branch_preamble, TQROPTS* entry,
                  int branch_status = BRANCH_NOT_READ) {
    entry->n_files_matched++;
    if (branch_status == BRANCH_NOT_READ)
        branch_status = get_branch_preamble(preamble_file, branch_preamble, preamble, &preamble_copy);
    if (branch_status != 0) {
        note_incomplete();
        catalogue_begin_entry(preamble, nullptr);
        end_entry();
        free_branch_preamble(branch_preamble);
        rdseg(tq_backup_file, nullptr, preamble);
        return;
    }
    process_seg(tq_backup_file, branch_preamble, preamble, entry, 0);
    free_branch_preamble(branch_preamble);
}

void record_links(tqbitiobuf* tq_backup_file, tqbitiobuf* preamble_file, const KeptCopy& preamble_copy,
                  PREAMBLE* preamble, DIRLIST_PREAMBLE* dirlist_preamble, TQROPTS* entry) {
    // The one-line listing shows the links of every directory list selected,
    // whether or not a links file would record them.
    const bool recorded = !is_list_value(entry, "link", "none");
    if (recorded || tqrargs.one_line) {
        // The links side file comes after what the stores before it wrote.
        wait_for_queued_stores();
        if (get_dirlist_preamble(preamble_file, dirlist_preamble, preamble, &preamble_copy) != 0) {
            if (recorded) note_incomplete();
            free_dirlist_preamble(dirlist_preamble);
        } else {
            if (tqrargs.one_line) display_one_line_links(preamble, dirlist_preamble);
            if (recorded && dirlist_preamble->nlinks > 0) catalogue_links(preamble, dirlist_preamble);
            if (recorded)
                file_links(preamble, dirlist_preamble, entry, is_list_value(entry, "link", "global") ? 1 : 0);
            else
                free_dirlist_preamble(dirlist_preamble);
        }
    }
    rdseg(tq_backup_file, nullptr, preamble);
}

bool is_known_record_type(int32_t type) {
    return type == RECORD_TYPE_SEGMENT || type == RECORD_TYPE_DIRECTORY || type == RECORD_TYPE_DIRLIST;
}

// A record of a type the loader does not know: told with its path; a
// selected one counts as an entry not stored.
void pass_over_unknown_record(tqbitiobuf* tq_backup_file, PREAMBLE* preamble, TQROPTS* retrieval_list_ptr) {
    wait_for_queued_stores();
    std::fprintf(stderr, "tqrestore:  Unrecognized record type %d of %s>%s in %s; it is not loaded.\n",
                 static_cast<int>(preamble->record_type), printable_name(preamble->dname).c_str(),
                 printable_name(preamble->ename).c_str(), printable_name(tq_backup_file->path).c_str());
    TQROPTS* entry = get_options_ptr(preamble, retrieval_list_ptr);
    if (entry != nullptr) {
        entry->n_files_matched++;
        note_incomplete();
        catalogue_begin_entry(preamble, nullptr);
        catalogue_end_entry();
    }
    rdseg(tq_backup_file, nullptr, preamble);
}

}  // namespace

const char* dump_name() { return the_dump_name; }

// The exit code is what finish_run returns, not necessarily the status passed in. std::exit also
// flushes open streams, which brings out map lines still buffered.
[[noreturn]] void tqrexit(int status) { std::exit(finish_run(status)); }

// The end at once (a second interrupt, a closed pipe, the file size limit):
// only what is safe in a signal handler, since the interrupted code may hold
// the heap or a stream, so the temporary files are removed by name and the
// process ends. Host files already in place are complete: they are moved
// there whole.
void onintr(int signal_number) {
    stop_stores_on_signal();
    progress_erase_on_signal();
    say_why_on_signal(signal_number);
    remove_temp_files_on_signal();
    _exit(4);
}

void write_usage(std::FILE* out) {
    std::fputs("Usage: tqrestore [-options] dump_file ", out);
    std::fputs("['Mpath1' Upath1] ['Mpath2' Upath2 ...]\n", out);
    std::fputs("\nOptions are:\n", out);
    std::fputs("-b\t\t= brief; suppress no-match warnings\n", out);
    std::fputs("-c control_file\t= control file; ", out);
    std::fputs("may be specified more than once\n", out);
    std::fputs("-g map_file\t= global map file; direct map to a file\n", out);
    std::fputs("-j catalogue_file\t= catalogue; append a JSON line for each entry stored\n", out);
    std::fputs("\t\t  (- is the standard output; the map then goes to standard error)\n", out);
    std::fputs("-k\t\t= keep what is there; a file already holding what would be\n", out);
    std::fputs("\t\t  stored is counted as present, not written again\n", out);
    std::fputs("-l\t\t= local map files; ", out);
    std::fputs("direct map to files in target directories\n", out);
    std::fputs("-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n", out);
    std::fputs("-n\t\t= no map\n", out);
    std::fputs("-t\t\t= table of contents; print the map, ", out);
    std::fputs("write nothing else\n", out);
    std::fputs("-T\t\t= table of contents, one line per file or link; ", out);
    std::fputs("implies -t\n", out);
    std::fputs("-U\t\t= UTF-8 names; characters from octal 200 up in host names, side files,\n", out);
    std::fputs("\t\t  map and catalogue as UTF-8, not as their Latin-1 bytes\n", out);
    std::fputs("-v\t\t= verbose; produce long map\n", out);
    std::fputs("-x\t\t= extremely verbose; produce full map\n", out);
    std::fputs("-z time_zone\t= zone the archive times were written in; ", out);
    std::fputs("such as Europe/Paris\n", out);
    std::fputs("--help\t\t= print this text and exit\n", out);
    std::fputs("--version\t= print the version and exit\n", out);
}

[[noreturn]] void usage() {
    write_usage(stderr);
    tqrexit(4);
}

void check_file_matches(TQROPTS* retrieval_list_ptr) {
    bool first_warning = true;
    long n_unmatched = 0;
    for (TQROPTS* entry = retrieval_list_ptr; entry != nullptr; entry = entry->next) {
        if (entry->n_files_matched != 0) continue;
        n_unmatched++;
        if (tqrargs.brief) continue;  // -b: counted, not warned of
        if (first_warning) std::fputs("\n", stderr);
        first_warning = false;
        std::fprintf(stderr, "No files found to match statement\n\t%s %s;\n",
                     entry->path_type != nullptr ? entry->path_type : "", entry->path);
    }
    run_totals().unmatched_statements = n_unmatched;
}

int main(int argc, char** argv) {
    raise_open_files_limit();
    install_interrupt_handler();
    tqrargs = TQRARGS{};
    reset_run_status();

    char* control_files[MAX_CONTROL_FILES];
    int n_control_files = 0;
    char* catalogue_path = nullptr;
    read_options(argc, argv, control_files, &n_control_files, &catalogue_path);

    int n_args = argc - tq::optind;
    char** args = argv + tq::optind;
    check_argument_count(n_args, args, n_control_files, control_files);
    // A listing that selects nothing lists the whole dump, as the pair ">" "." would.
    static char root_path[] = ">";
    static char current_directory[] = ".";
    char* whole_dump_args[] = {args[0], root_path, current_directory};
    if (tqrargs.map_only && n_args == 1 && n_control_files == 0) {
        args = whole_dump_args;
        n_args = 3;
    }
    if (tqrargs.map_only) {
        // A listing writes no local map: its lines go where a global map goes.
        tqrargs.local_map = 0;
        set_host_paths_dry_run(true);
    }

    TQROPTS* retrieval_list_ptr = parsctl(n_control_files, control_files, n_args - 1, args + 1, 0);

    catalogue_claim_output(catalogue_path);
    start_progress("tqrestore", "segment", "segments", true);
    if (catalogue_path != nullptr && !catalogue_open(catalogue_path, "tqrestore", argc, argv)) {
        std::fprintf(stderr, "tqrestore:  Cannot open catalogue file %s.\n", printable_name(catalogue_path).c_str());
        tqrexit(4);
    }
    if (tqrargs.map_only) catalogue_set_listing();
    catalogue_input(args[0]);
    the_dump_name = args[0];

    // Messages of the tape framing come after those of the stores before them.
    set_tape_message_hooks(wait_for_queued_stores, catalogue_volume);
    tqbitiobuf* tq_backup_file = open_tqbit_file(args[0], "r");
    if (tq_backup_file == nullptr) {
        std::fprintf(stderr, "Cannot open Multics backup file %s.\n", args[0]);
        tqrexit(4);
    }
    tqbitiobuf* preamble_file = get_temp_file("wt", "preamble");
    if (preamble_file == nullptr) tqrexit(4);

    tqrargs.map_file = choose_map_file(tq_backup_file, control_files, n_control_files);
    progress_input(tq_backup_file);

    PREAMBLE preamble;
    BRANCH_PREAMBLE branch_preamble;
    DIRLIST_PREAMBLE dirlist_preamble;
    // The preamble of each record in memory, as the record reader kept it.
    KeptCopy preamble_copy;
    int record_status;
    while ((record_status = rdbkrcd(tq_backup_file, preamble_file, &preamble, &preamble_copy)) == 0) {
        // Nothing of the record is done yet: an interrupt ends the run here.
        end_if_interrupted();
        progress_tick();
        if (!is_known_record_type(preamble.record_type)) {
            pass_over_unknown_record(tq_backup_file, &preamble, retrieval_list_ptr);
            continue;
        }
        TQROPTS* entry = nullptr;
        int branch_status = BRANCH_NOT_READ;
        if (preamble.record_type == RECORD_TYPE_SEGMENT &&
            may_select_by_additional_name(&preamble, retrieval_list_ptr)) {
            branch_status = get_branch_preamble(preamble_file, &branch_preamble, &preamble, &preamble_copy);
            entry = get_options_ptr(&preamble, retrieval_list_ptr, branch_status == 0 ? &branch_preamble : nullptr);
            if (entry == nullptr) free_branch_preamble(&branch_preamble);
        } else if (preamble.record_type == RECORD_TYPE_SEGMENT || preamble.record_type == RECORD_TYPE_DIRLIST) {
            entry = get_options_ptr(&preamble, retrieval_list_ptr);
        }
        if (entry != nullptr && preamble.record_type == RECORD_TYPE_SEGMENT)
            load_segment(tq_backup_file, preamble_file, preamble_copy, &preamble, &branch_preamble, entry,
                         branch_status);
        else if (entry != nullptr)
            record_links(tq_backup_file, preamble_file, preamble_copy, &preamble, &dirlist_preamble, entry);
        else
            rdseg(tq_backup_file, nullptr, &preamble);
    }

    // The stores still queued end with their messages and counts before the run's last ones.
    wait_for_queued_stores();
    if (record_status == -1 && !backup_record_found(tq_backup_file) && run_status() == 0) {
        // One message says it all: no statement could match anything. An
        // input cut or damaged below (compressed data) has been told so.
        std::fprintf(stderr, "tqrestore:  %s does not appear to be a Multics backup dump.\n",
                     printable_name(args[0]).c_str());
        note_incomplete();
    } else {
        check_file_matches(retrieval_list_ptr);
    }
    // The dump is read to its end (or as far as it could be): closed before the exit.
    progress_input(nullptr);
    close_tqbit_file(tq_backup_file);
    if (record_status == -2) {
        std::fprintf(stderr, "tqrestore:  The rest of %s was not read: a preamble could not be written.\n", args[0]);
        tqrexit(4);
    }
    tqrexit(run_status());
}
