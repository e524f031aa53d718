// tqmail: lists, unpacks, repacks or extracts the messages of Multics
// mailboxes that lie on the host in the 9-bit form.

#include <cstdio>
#include <cstring>

#include "catalogue.h"
#include "copybits.h"
#include "cvpath.h"
#include "fatalsignals.h"
#include "storepath.h"
#include "getopt.h"
#include "mapprint.h"
#include "preamble.h"
#include "rdbkrcd.h"
#include "tempfile.h"
#include "tqbitio.h"
#include "tqmseg.h"
#include "tqrargs.h"
#include "runstatus.h"
#include "tqtool.h"

// Checks that each host file named on the command line starts like a Multics mailbox, then lists,
// unpacks, repacks or extracts its messages as 8-bit text. main parses the options, tests the
// sentinel, moves the mailbox aside when something is to take its place, and passes the open
// stream to tqmseg. process_seg deals with one entry: it reads the contents into memory or a
// temporary file, and convert_seg describes them to store_entry_file. A mailbox that cannot be
// opened or recognised is noted as incomplete and the loop goes on, so the exit status is taken
// from run_status at the end.
TQRARGS tqrargs;

namespace {

// The first two words of a mailbox; the sentinel is the low 32 bits of word 1.
constexpr int MBX_HEADER_BITS = 72;
// Two 36-bit words fill whole bytes: 72 / 8 = 9, with no bits left over.
constexpr int MBX_HEADER_BYTES = 9;
// Word 1 starts at bit 36 and its low 32 bits at bit 36 + 4 = 40, which is byte 40 / 8 = 5. The
// sentinel therefore fills bytes 5 to 8, the last four of the nine, and can be compared bytewise
// without shifting.
constexpr int MBX_SENTINEL_OFFSET = 5;   // bytes
constexpr int MBX_SENTINEL_SIZE = 4;

constexpr char mbx_header_sentinel[MBX_SENTINEL_SIZE] = {0x55, 0x55, 0x55, 0x55};
// The stream is a parameter because usage() prints this text to stderr while parse_tool_options
// receives the function as a callback.
void write_usage(std::FILE* out) {
    std::fputs("Usage: tqmail -t [options] mailbox_file ...\n", out);
    std::fputs("Or:      tqmail -u [options] mailbox_file ...\n", out);
    std::fputs("Or:      tqmail -r [options] mailbox_file ...\n", out);
    std::fputs("Or:      tqmail -x [options] mailbox_file ...\n", out);
    std::fputs("\nOptions are:\n", out);
    std::fputs("-c control_file\t= control file; may be specified more than once\n", out);
    std::fputs("-j catalogue_file\t= catalogue; append a JSON line for each message\n", out);
    std::fputs("\t\t  (- is the standard output; the map then goes to standard error)\n", out);
    std::fputs("-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n", out);
    std::fputs("-k\t\t= keep what is there; a file already holding what would be\n", out);
    std::fputs("\t\t  stored is counted as present, not written again\n", out);
    std::fputs("-n\t\t= no messages list\n", out);
    std::fputs("-t\t\t= table; just produce a message list\n", out);
    std::fputs("-u\t\t= unpack; replace mailbox by ", out);
    std::fputs("directory containing messages\n", out);
    std::fputs("-r\t\t= repack; replace mailbox by ", out);
    std::fputs("file containing messages\n", out);
    std::fputs("-x\t\t= extract; put copies of messages in current directory\n", out);
    std::fputs("-U\t\t= UTF-8 names; characters from octal 200 up in host names, map and\n", out);
    std::fputs("\t\t  catalogue as UTF-8, not as their Latin-1 bytes\n", out);
    std::fputs("-z time_zone\t= zone of archive times; ", out);
    std::fputs("no effect on message times (clock values)\n", out);
    std::fputs("--help\t\t= print this text and exit\n", out);
    std::fputs("--version\t= print the version and exit\n", out);
}

[[noreturn]] void usage() {
    write_usage(stderr);
    tqrexit(4);
}

// Every message, and the repacked mailbox, is stored as 8-bit text.
// contents_copy: the message as it was read, when it was kept in memory.
void convert_seg(tqbitiobuf* contents_file, tqbitiobuf*, PREAMBLE* preamble_ptr, BRANCH_PREAMBLE* branch_preamble_ptr,
                 const char* seg_type, const char* conversion_type, TQROPTS* retrieval_options_ptr,
                 const KeptCopy& contents_copy = {}) {
    // Counted before the store is tried, so the number includes a message whose store then fails.
    retrieval_options_ptr->n_files_loaded++;
    StoreContents contents;
    // A message held in memory as it was read is stored from there.
    contents.bytes = kept_bytes_of(contents_copy, static_cast<long>(preamble_ptr->adjusted_bitcnt));
    // Exactly one source is set: the temporary file is used only when kept_bytes_of gives no
    // bytes.
    if (contents.bytes == nullptr) contents.file = contents_file;
    // The size is in bits of the 9-bit form, to go with nine_to_eight. A message of 10 characters
    // has 90 bits here and becomes 10 bytes of text.
    contents.size = preamble_ptr->adjusted_bitcnt;
    contents.nine_to_eight = true;
    store_entry_file(preamble_ptr, retrieval_options_ptr, "", seg_type, conversion_type, contents,
                     branch_preamble_ptr, "8bit");
}

// Reads from the current position, so the stream must be newly opened; afterwards it stands 72
// bits further on. A file shorter than nine bytes yields fewer bits than asked for and is refused
// without a comparison.
bool has_mailbox_sentinel(tqbitiobuf* mbx_file) {
    unsigned char header[MBX_HEADER_BYTES] = {};
    if (get_tqbits(mbx_file, MBX_HEADER_BITS, header) != MBX_HEADER_BITS) return false;
    return std::memcmp(header + MBX_SENTINEL_OFFSET, mbx_header_sentinel, MBX_SENTINEL_SIZE) == 0;
}

}  // namespace

void tqrexit(int status) { exit_tool(status); }

void process_seg(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                 TQROPTS* retrieval_options_ptr, int) {
    end_if_interrupted();  // between entries: a safe point
    // Returns before the temporary file is taken, so this path has nothing to release.
    if (entry_only_listed(preamble_ptr, branch_preamble_ptr)) return;
    // Set before the contents are read, so the type is already given when rdseg fails. It must
    // agree with the types passed to convert_seg below.
    catalogue_entry_type("ascii", "8bit");
    tqbitiobuf* contents_file = temp_file_or_exit("raw file contents");
    // Held in memory, the message is not written to its contents file (one
    // larger than the largest Multics segment still is).
    KeptCopy copy;
    if (rdseg(infile, contents_file, preamble_ptr, &copy, preamble_ptr->length > 0) == 0) {
        display_branch_preamble(preamble_ptr, branch_preamble_ptr);
        convert_seg(contents_file, nullptr, preamble_ptr, branch_preamble_ptr, "ascii", "8bit",
                    retrieval_options_ptr, copy);
    } else {
        // Nothing is stored after a failed read, but control still reaches the release and
        // end_entry below, so the entry is closed on both paths.
        count_entry_failure();
    }
    release_temp_file(contents_file, "raw file contents");
    end_entry();
}

int main(int argc, char** argv) {
    start_tool("tqmail", "Original mailbox is in ");
    ToolOptions options;
    if (!parse_tool_options(argc, argv, "c:j:kM:ntruUxz:", "tqmail", write_usage, &options)) usage();
    open_tool_map(options);
    if (tq::optind >= argc) usage();

    TQROPTS* retrieval_options_ptr = tool_defaults(options);
    start_run_record(options, "tqmail", argc, argv, "message", "messages");
    PREAMBLE preamble;
    preamble.record_type = RECORD_TYPE_SEGMENT;
    BRANCH_PREAMBLE branch_preamble;

    int n_mailboxes = argc - tq::optind;
    for (int i = 0; i < n_mailboxes; ++i) {
        end_if_interrupted();
        const char* mbx_path = argv[tq::optind + i];
        // The times as they were before the mailbox is read.
        take_host_times(mbx_path, &branch_preamble);
        tqbitiobuf* mbx_file = open_tqbit_file(mbx_path, "rt");
        if (!mbx_file) {
            std::fprintf(stderr, "Cannot open Multics mailbox file %s.\n", mbx_path);
            note_incomplete();
            continue;
        }
        if (!has_mailbox_sentinel(mbx_file)) {
            std::fprintf(stderr, "tqmail:        %s does not appear to be a Multics mailbox.\n", mbx_path);
            std::fputs("Be sure that the mailbox was reloaded ", stderr);
            std::fputs("with 9bit conversion.\n", stderr);
            note_incomplete();
            // begin_input has not run for this file, so end_input must not be reached; the stream
            // is closed here instead.
            close_tqbit_file(mbx_file);
            continue;
        }
        map_input_heading(i, n_mailboxes, mbx_path);
        begin_input(mbx_path, mbx_file);

        // Unpacking and repacking move the mailbox aside for what takes its place.
        const bool placed = !(options.unpack || options.repack) ||
                            move_input_aside(mbx_path, "Mailbox path is too long: %s\n", options.unpack,
                                             retrieval_options_ptr);
        // The mailbox was opened before the move, so tqmseg reads on through that stream and not
        // by the old path. If the move fails, nothing is read and -1 goes to end_input as the
        // result. With neither -u nor -r, placed is true without a move being tried.
        const int result =
            placed ? tqmseg(mbx_file, &preamble, retrieval_options_ptr, &branch_preamble, options.repack, "mbx") : -1;
        end_input(mbx_file, result, options.table);
    }
    tqrexit(run_status());
}
