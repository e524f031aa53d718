// tqmail: lists, unpacks, repacks or extracts the messages of Multics
// mailboxes that lie on the host in the 9-bit form.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copybits.h"
#include "cvpath.h"
#include "getopt.h"
#include "mapprint.h"
#include "parsctl.h"
#include "preamble.h"
#include "rdbkrcd.h"
#include "tempfile.h"
#include "tqbitio.h"
#include "tqmseg.h"
#include "tqrargs.h"

TQRARGS tqrargs;

namespace {

constexpr int MAX_CONTROL_FILES = 50;
// The first two words of a mailbox; the sentinel is the low 32 bits of word 1.
constexpr int MBX_HEADER_BITS = 72;
constexpr int MBX_HEADER_BYTES = 9;
constexpr int MBX_SENTINEL_OFFSET = 5;   // bytes
constexpr int MBX_SENTINEL_SIZE = 4;

constexpr char mbx_header_sentinel[MBX_SENTINEL_SIZE] = {0x55, 0x55, 0x55, 0x55};
char renamed_mbx[HOST_PATH_SIZE];
// Messages that could not be stored; the moved mailbox is then kept.
int n_store_failures = 0;

[[noreturn]] void usage() {
    std::fputs("Usage: tqmail -t [options] mailbox_file ...\n", stderr);
    std::fputs("Or:      tqmail -u [options] mailbox_file ...\n", stderr);
    std::fputs("Or:      tqmail -r [options] mailbox_file ...\n", stderr);
    std::fputs("Or:      tqmail -x [options] mailbox_file ...\n", stderr);
    std::fputs("\nOptions are:\n", stderr);
    std::fputs("-c control_file\t= control file; may be specified more than once\n", stderr);
    std::fputs("-n\t\t= no messages list\n", stderr);
    std::fputs("-t\t\t= table; just produce a message list\n", stderr);
    std::fputs("-u\t\t= unpack; replace mailbox by ", stderr);
    std::fputs("directory containing messages\n", stderr);
    std::fputs("-r\t\t= repack; replace mailbox by ", stderr);
    std::fputs("file containing messages\n", stderr);
    std::fputs("-x\t\t= extract; put copies of messages in current directory\n", stderr);
    tqrexit(4);
}

// Only what is safe in a signal handler: the interrupted code may hold the
// heap or a stream, so the moved input is named with plain writes, the
// temporary files are removed by name and the process ends at once.
void onintr(int) {
    if (renamed_mbx[0]) {
        static const char text[] = "Original mailbox is in ";
        if (write(2, text, sizeof text - 1) < 0 || write(2, renamed_mbx, std::strlen(renamed_mbx)) < 0 || write(2, "\n", 1) < 0) {
        }
    }
    remove_temp_files_on_signal();
    _exit(4);
}

void set_attrs(const char* new_path, const TQROPTS* retrieval_options_ptr, const PREAMBLE*,
               const BRANCH_PREAMBLE* branch_preamble_ptr) {
    set_file_times(new_path, retrieval_options_ptr, branch_preamble_ptr);
}

// Every message, and the repacked mailbox, is stored as 8-bit text.
void convert_seg(tqbitiobuf* contents_file, tqbitiobuf*, PREAMBLE* preamble_ptr, BRANCH_PREAMBLE* branch_preamble_ptr,
                 const char* seg_type, const char* conversion_type, TQROPTS* retrieval_options_ptr) {
    const char* name_type = attr_value(retrieval_options_ptr, "name_type");
    retrieval_options_ptr->n_files_loaded++;
    char new_path[HOST_PATH_SIZE];
    if (make_new_path(preamble_ptr->dname, preamble_ptr->ename, retrieval_options_ptr, "", name_type, new_path) != 0)
        tqrexit(4);
    display_conversion_info(new_path, seg_type, conversion_type);
    if (copy_8bit(contents_file, new_path, preamble_ptr->adjusted_bitcnt) != 0) ++n_store_failures;
    set_attrs(new_path, retrieval_options_ptr, preamble_ptr, branch_preamble_ptr);
}

bool has_mailbox_sentinel(tqbitiobuf* mbx_file) {
    unsigned char header[MBX_HEADER_BYTES] = {};
    if (get_tqbits(mbx_file, MBX_HEADER_BITS, header) != MBX_HEADER_BITS) return false;
    return std::memcmp(header + MBX_SENTINEL_OFFSET, mbx_header_sentinel, MBX_SENTINEL_SIZE) == 0;
}

// Moves the mailbox out of the way for what takes its place.
bool move_mailbox_away(const char* mbx_path, TQROPTS* retrieval_options_ptr) {
    if (std::strlen(mbx_path) >= PATH_SIZE) {
        std::fprintf(stderr, "Mailbox path is too long: %s\n", mbx_path);
        return false;
    }
    if (cvpath(mbx_path, "", "SysV", renamed_mbx) != 0 || rename(mbx_path, renamed_mbx) != 0) {
        std::fprintf(stderr, "Cannot rename %s to %s.\n", mbx_path, renamed_mbx);
        renamed_mbx[0] = '\0';
        return false;
    }
    std::snprintf(retrieval_options_ptr->new_path, PATH_SIZE, "%s", mbx_path);
    return true;
}

}  // namespace

void tqrexit(int status) {
    // An interrupt from here on must not report or remove anything twice.
    signal(SIGINT, SIG_IGN);
    if (renamed_mbx[0]) std::fprintf(stderr, "Original mailbox is in %s\n", renamed_mbx);
    cleanup_temp_files();
    std::exit(status);
}

void process_seg(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                 TQROPTS* retrieval_options_ptr, int) {
    if (tqrargs.map_only) {
        display_branch_preamble(preamble_ptr, branch_preamble_ptr);
        return;
    }
    tqbitiobuf* contents_file = get_temp_file("wt", "raw file contents");
    if (!contents_file) tqrexit(4);
    if (rdseg(infile, contents_file, preamble_ptr) == 0) {
        display_branch_preamble(preamble_ptr, branch_preamble_ptr);
        convert_seg(contents_file, nullptr, preamble_ptr, branch_preamble_ptr, "ascii", "8bit",
                    retrieval_options_ptr);
    } else {
        ++n_store_failures;
    }
    release_temp_file(contents_file, "raw file contents");
}

int main(int argc, char** argv) {
    if (signal(SIGINT, SIG_IGN) != SIG_IGN) signal(SIGINT, onintr);

    tqrargs = TQRARGS{};
    tqrargs.map_file = stdout;
    tqrargs.map_filename = nullptr;

    char* control_files[MAX_CONTROL_FILES];
    int n_control_files = 0;
    bool table = false, unpack = false, repack = false, extract = false;
    int c;
    while ((c = tq::getopt(argc, argv, "c:ntrux")) != -1) {
        switch (c) {
        case 'c':
            if (n_control_files == MAX_CONTROL_FILES) {
                std::fprintf(stderr, "tqmail:  At most %d control files may be given.\n", MAX_CONTROL_FILES);
                usage();
            }
            control_files[n_control_files++] = strdup(tq::optarg);
            break;
        case 'n': tqrargs.no_map = 1; break;
        case 't': table = true; tqrargs.map_only = 1; break;
        case 'u': unpack = true; break;
        case 'r': repack = true; break;
        case 'x': extract = true; break;
        default: usage();
        }
    }
    if (table + unpack + repack + extract != 1) usage();
    if (tqrargs.no_map) {
        tqrargs.map_file = std::fopen("/dev/null", "w");
        if (!tqrargs.map_file) {
            std::perror("/dev/null");
            tqrexit(4);
        }
    }
    if (tq::optind >= argc) usage();

    TQROPTS* retrieval_options_ptr = nullptr;
    if (!table) {
        retrieval_options_ptr = parsctl(n_control_files, control_files, 0, nullptr, 1);
        if (extract || repack) retrieval_options_ptr->reload = "flat";
        if (repack) retrieval_options_ptr->path_type = "file";
    }
    PREAMBLE preamble;
    preamble.record_type = RECORD_TYPE_SEGMENT;
    BRANCH_PREAMBLE branch_preamble;

    int n_mailboxes = argc - tq::optind;
    for (int i = tq::optind; i < argc; ++i) {
        const char* mbx_path = argv[i];
        tqbitiobuf* mbx_file = open_tqbit_file(mbx_path, "rt");
        if (!mbx_file) {
            std::fprintf(stderr, "Cannot open Multics mailbox file %s.\n", mbx_path);
            continue;
        }
        struct stat st;
        if (stat(mbx_path, &st) == 0) {
            branch_preamble.dtu = static_cast<uint32_t>(st.st_atime);
            branch_preamble.dtm = branch_preamble.dtbm = static_cast<uint32_t>(st.st_mtime);
        }
        if (!has_mailbox_sentinel(mbx_file)) {
            std::fprintf(stderr, "tqmail:        %s does not appear to be a Multics mailbox.\n", mbx_path);
            std::fputs("Be sure that the mailbox was reloaded ", stderr);
            std::fputs("with 9bit conversion.\n", stderr);
            close_tqbit_file(mbx_file);
            continue;
        }
        if (i > tq::optind) std::fputs("\n", tqrargs.map_file);
        if (n_mailboxes > 1) std::fprintf(tqrargs.map_file, "%s\n", mbx_path);

        bool moves = unpack || repack;
        bool moved = moves && move_mailbox_away(mbx_path, retrieval_options_ptr);
        if (moves && !moved) {
            close_tqbit_file(mbx_file);
            continue;
        }
        n_store_failures = 0;
        int result = tqmseg(mbx_file, &preamble, retrieval_options_ptr, &branch_preamble, repack, "mbx");
        close_tqbit_file(mbx_file);
        if (moved) {
            if (result != 0 || n_store_failures > 0)
                std::fprintf(stderr, "Original mailbox is in %s\n", renamed_mbx);
            else
                unlink(renamed_mbx);
            renamed_mbx[0] = '\0';
        }
    }
    tqrexit(0);
}
