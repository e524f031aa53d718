// tqbundle: lists, unpacks or extracts the components of Multics archives
// that lie on the host in the 9-bit or the 8-bit form.

#include <cstdio>
#include <cstring>

#include "catalogue.h"
#include "cvpath.h"
#include "fatalsignals.h"
#include "storepath.h"
#include "getopt.h"
#include "gettype.h"
#include "mapprint.h"
#include "parsctl.h"
#include "preamble.h"
#include "rdbkrcd.h"
#include "segtype.h"
#include "tempfile.h"
#include "tqbitio.h"
#include "tqdearc.h"
#include "tqmseg.h"
#include "tqrargs.h"
#include "utf8names.h"
#include "runstatus.h"
#include "tqtool.h"
#include "wordbits.h"

// Takes the archives named on the command line one at a time, tells their form from the first
// eight characters and hands each to tqdearc. process_seg and process_ascii_seg each deal with a
// single component: they check it against the -x names, settle its type and conversion, and have
// convert_seg store it. A component that is itself an archive goes from convert_seg back into
// tqdearc. The list of wanted names is shared state that shrinks as components are found, and main
// reports what is left in it at the end.
TQRARGS tqrargs;

namespace {

// Counted in characters, so the marker takes 72 bits of a 9-bit archive but 64 bits of an 8-bit
// one.
constexpr int ARCHIVE_MARKER_CHARS = 8;
// Host bytes; Multics characters are counted with BITS_PER_CHAR instead.
constexpr long BITS_PER_BYTE = 8;

// Points into argv, so emptying a found name changes the argument string itself.
char** components = nullptr;   // the names after the archive with -x; found ones are emptied
// Zero selects all components; it stays zero for -t, for -u and for -x without names.
int n_components = 0;

void write_usage(std::FILE* out) {
    std::fputs("Usage: tqbundle -t [options] archive_file ...\n", out);
    std::fputs("Or:    tqbundle -u [options] archive_file ...\n", out);
    std::fputs("Or:    tqbundle -x [options] archive_file [component ...]\n", out);
    std::fputs("\nOptions are:\n", out);
    std::fputs("-c control_file\t= control file; ", out);
    std::fputs("may be specified more than once\n", out);
    std::fputs("-j catalogue_file\t= catalogue; append a JSON line for each component\n", out);
    std::fputs("\t\t  (- is the standard output; the map then goes to standard error)\n", out);
    std::fputs("-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n", out);
    std::fputs("-k\t\t= keep what is there; a file already holding what would be\n", out);
    std::fputs("\t\t  stored is counted as present, not written again\n", out);
    std::fputs("-n\t\t= no map\n", out);
    std::fputs("-t\t\t= table; just produce a map\n", out);
    std::fputs("-u\t\t= unpack; replace archive by ", out);
    std::fputs("directory containing components\n", out);
    std::fputs("-x\t\t= extract; put copies of components in current directory\n", out);
    std::fputs("-U\t\t= UTF-8 names; characters from octal 200 up in host names, map and\n", out);
    std::fputs("\t\t  catalogue as UTF-8, not as their Latin-1 bytes\n", out);
    std::fputs("-z time_zone\t= zone the archive times were written in; ", out);
    std::fputs("such as Europe/Paris\n", out);
    std::fputs("--help\t\t= print this text and exit\n", out);
    std::fputs("--version\t= print the version and exit\n", out);
}

// Callers rely on this not returning: main goes on to index argv as if the arguments were good.
[[noreturn]] void usage() {
    write_usage(stderr);
    tqrexit(4);
}

// Under -U a name given in UTF-8 selects the component as well.
int find_and_mark_in_list(char** list, int n_entries, const char* entry) {
    // Stops at the first match, so one name on the command line selects one component. A second
    // component of the same name is passed over unless the name was given twice.
    for (int i = 0; i < n_entries; ++i) {
        if (std::strcmp(list[i], entry) == 0 || (utf8_names() && host_spelling(entry) == list[i])) {
            // The empty string is the found mark that main looks for when it reports missing
            // components.
            list[i][0] = '\0';
            return 1;
        }
    }
    return 0;
}

// Has a side effect: a match uses up the name, so ask once for each component. A second call for
// the same component would answer false.
bool is_selected(const PREAMBLE* preamble_ptr) {
    return n_components == 0 || find_and_mark_in_list(components, n_components, preamble_ptr->ename);
}

// A component's contents as stored: its bytes in memory when they are
// there, else the file's; with nine_to_eight the 8-bit text of its 9-bit
// characters.
StoreContents contents_of(const unsigned char* bytes, tqbitiobuf* file, long size, bool nine_to_eight) {
    StoreContents contents;
    contents.bytes = bytes;
    contents.file = bytes != nullptr ? nullptr : file;
    // The unit depends on nine_to_eight: convert_seg passes bits when the text is still to be
    // converted, and host bytes when the contents are stored as they stand.
    contents.size = size;
    contents.nine_to_eight = nine_to_eight;
    return contents;
}

// in_memory: the component's contents when they are held in memory.
void convert_seg(tqbitiobuf* contents_file, tqbitiobuf* preconverted_contents_file, PREAMBLE* preamble_ptr,
                 BRANCH_PREAMBLE* branch_preamble_ptr, const char* seg_type, const char* conversion_type,
                 TQROPTS* retrieval_options_ptr, const SegmentInMemory& in_memory = {}) {
    // Counted before the conversion is tried, and once even when two files are stored.
    retrieval_options_ptr->n_files_loaded++;
    // Rounds up so that a last partial byte is kept: five 9-bit characters are 45 bits, and (45 +
    // 7) / 8 gives 6 bytes.
    const long nine_bit_bytes =
        (static_cast<long>(preamble_ptr->adjusted_bitcnt) + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
    const StoreContents nine_bit = contents_of(in_memory.bytes, contents_file, nine_bit_bytes, false);
    // The 8-bit text converted from the 9-bit contents.
    const StoreContents converted = contents_of(in_memory.bytes, contents_file, preamble_ptr->adjusted_bitcnt, true);

    if (same_value(conversion_type, "9bit")) {
        store_entry_file(preamble_ptr, retrieval_options_ptr, "", seg_type, conversion_type, nine_bit,
                         branch_preamble_ptr, "9bit");
    } else if (same_value(conversion_type, "8bit")) {
        // Text had already is stored as it stands.
        const bool text_had = preconverted_contents_file != nullptr || in_memory.text != nullptr;
        // Ready text is measured in characters, so 45 bits become a size of 5, while the converted
        // form passes the bit count. Calls from process_ascii_seg have no contents_file and depend
        // on the ready text being chosen here.
        store_entry_file(preamble_ptr, retrieval_options_ptr, "", seg_type, conversion_type,
                         text_had ? contents_of(in_memory.text, preconverted_contents_file,
                                                preamble_ptr->adjusted_bitcnt / BITS_PER_CHAR, false)
                                  : converted,
                         branch_preamble_ptr, "8bit");
    } else if (same_value(conversion_type, "8bit+9bit")) {
        // Type, conversion and branch data go with the "A" file alone; the "B" call passes null
        // for them.
        store_entry_file(preamble_ptr, retrieval_options_ptr, "A", seg_type, conversion_type, converted,
                         branch_preamble_ptr, "8bit");
        // The 9-bit form keeps the time of its making.
        store_entry_file(preamble_ptr, retrieval_options_ptr, "B", nullptr, nullptr, nine_bit, nullptr, "9bit");
    } else if (same_value(conversion_type, "unpack") && same_value(seg_type, "ascii_archive")) {
        // Text handed back in 8-bit form has no raw contents: it can only be
        // unpacked from that form. A nested unpack that fails keeps the
        // outer archive, which alone still holds the rest.
        const bool from_text = same_value(file_cv_value(retrieval_options_ptr, "ascii"), "8bit") || !contents_file;
        // The last argument follows the codes of archive_form: 1 for 8-bit text, 0 for 9-bit. A
        // failure is counted and the run goes on.
        if (tqdearc(from_text ? preconverted_contents_file : contents_file, preamble_ptr, retrieval_options_ptr,
                    branch_preamble_ptr, from_text ? 1 : 0) != 0)
            count_entry_failure();
    } else if (same_value(conversion_type, "unpack") && same_value(seg_type, "nonascii_archive")) {
        if (tqdearc(contents_file, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 0) != 0)
            count_entry_failure();
    } else if (same_value(conversion_type, "repack") && (same_value(seg_type, "mbx") || same_value(seg_type, "ms"))) {
        if (tqmseg(contents_file, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 1, seg_type) != 0)
            count_entry_failure();
    } else {
        // Unlike a failed unpack, a pair with no branch above ends the whole run. A forced
        // "unpack" lands here, because forcing skips the typing and leaves the type "unknown".
        std::fprintf(stderr, "Conversion type %s is not yet implemented ", conversion_type);
        std::fprintf(stderr, "for segment type %s.\n", seg_type);
        tqrexit(4);
    }
}

void convert_contents(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                      TQROPTS* retrieval_options_ptr, tqbitiobuf* contents_file, tqbitiobuf* preconverted_file) {
    // Must come before typing and storing, since the sizes in convert_seg are worked out from
    // adjusted_bitcnt.
    if (same_value(retrieval_options_ptr->dataend, "page_boundary"))
        preamble_ptr->adjusted_bitcnt = preamble_ptr->maximum_bitcnt;
    // The component can be taken from infile only once. This records whether type_segment has
    // already done so, and guards both rdseg calls below.
    bool contents_read = false;
    SegmentInMemory in_memory;
    const char* seg_type = "unknown";
    // A forced conversion bypasses type_segment, so the contents are then still unread and the
    // type stays "unknown".
    const char* conversion_type = retrieval_options_ptr->force_convert;
    if (!conversion_type) {
        const SegmentTyping typing = type_segment(infile, preamble_ptr, contents_file, preconverted_file);
        if (!typing.seg_type) {
            count_entry_failure();
            return;
        }
        seg_type = typing.seg_type;
        contents_read = typing.contents_read;
        in_memory = typing.in_memory;
        conversion_type = file_cv_value(retrieval_options_ptr, seg_type);
    }
    // Comes before the discard test so that discarded components have their type noted too.
    catalogue_entry_type(seg_type, conversion_type);
    if (same_value(conversion_type, "discard")) {
        // Nothing is kept, but the contents are still read so that infile does not stay in front
        // of them.
        if (!contents_read) rdseg(infile, nullptr, preamble_ptr);
        return;
    }
    // On a read failure nothing is stored; the component is counted as failed and the caller still
    // cleans up.
    if (!contents_read && rdseg(infile, contents_file, preamble_ptr) != 0) {
        count_entry_failure();
        return;
    }
    if (!same_value(conversion_type, "unpack")) display_branch_preamble(preamble_ptr, branch_preamble_ptr);
    // Contents in memory have their text there too, not in the preconverted file.
    bool text = (same_value(seg_type, "ascii") || same_value(seg_type, "ascii_archive")) && in_memory.bytes == nullptr;
    // convert_seg takes a non-null preconverted file as proof that text is ready, so for other
    // types it must get null, not the unused temporary file.
    convert_seg(contents_file, text ? preconverted_file : nullptr, preamble_ptr, branch_preamble_ptr, seg_type,
                conversion_type, retrieval_options_ptr, in_memory);
}

// The form of an archive by its begin marker: 1 for the 8-bit form, 0 for
// the 9-bit form, -1 when it is no archive.
int archive_form(tqbitiobuf* archive_file) {
    // One more than the marker, for the terminator that get_tqstring writes.
    char marker[ARCHIVE_MARKER_CHARS + 1];
    if (get_tqstring(archive_file, marker, ARCHIVE_MARKER_CHARS) == ARCHIVE_MARKER_CHARS &&
        std::memcmp(marker, archive_header_begin, ARCHIVE_MARKER_CHARS) == 0)
        return 0;
    // The 9-bit trial has moved up to 72 bits into the file, so the 8-bit trial must start again
    // from bit 0. After a match the file is left just behind the marker.
    tqbit_pos(archive_file, 0);
    unsigned char bytes[ARCHIVE_MARKER_CHARS];
    if (get_tqbits(archive_file, ARCHIVE_MARKER_CHARS * BITS_PER_BYTE, bytes) == ARCHIVE_MARKER_CHARS * BITS_PER_BYTE &&
        std::memcmp(bytes, archive_header_begin, ARCHIVE_MARKER_CHARS) == 0)
        return 1;
    return -1;
}

}  // namespace

// Usage errors and unimplemented conversions come through here with status 4, a completed run with
// run_status().
void tqrexit(int status) { exit_tool(status); }

void process_seg(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                 TQROPTS* retrieval_options_ptr, int) {
    end_if_interrupted();  // between entries: a safe point
    // The name is used up even when the component is only listed, so a listed component is not
    // reported as missing. An unselected one returns with its contents unread.
    if (!is_selected(preamble_ptr) || entry_only_listed(preamble_ptr, branch_preamble_ptr)) return;
    tqbitiobuf* preconverted_file = temp_file_or_exit("preconverted file contents");
    tqbitiobuf* contents_file = temp_file_or_exit("raw file contents");
    convert_contents(infile, branch_preamble_ptr, preamble_ptr, retrieval_options_ptr, contents_file,
                     preconverted_file);
    // convert_contents returns on a failed component instead of exiting, so both files are
    // released and the entry is ended in that case too.
    release_temp_file(preconverted_file, "preconverted file contents");
    release_temp_file(contents_file, "raw file contents");
    end_entry();
}

// Handles components whose text is already in 8-bit form. The type comes from the name alone, and
// the conversion is fixed by it: "unpack" for an archive, "8bit" for the rest. Passing null for
// the raw contents makes convert_seg work from the text.
void process_ascii_seg(BRANCH_PREAMBLE* branch_preamble_ptr, tqbitiobuf* contents_file, PREAMBLE* preamble_ptr,
                       TQROPTS* retrieval_options_ptr) {
    end_if_interrupted();  // between entries: a safe point
    if (!is_selected(preamble_ptr) || entry_only_listed(preamble_ptr, branch_preamble_ptr)) return;
    bool archive = same_value(get_type_by_name(preamble_ptr), "archive");
    const char* seg_type = archive ? "ascii_archive" : "ascii";
    const char* conversion_type = archive ? "unpack" : "8bit";
    catalogue_entry_type(seg_type, conversion_type);
    if (!archive) display_branch_preamble(preamble_ptr, branch_preamble_ptr);
    convert_seg(nullptr, contents_file, preamble_ptr, branch_preamble_ptr, seg_type, conversion_type,
                retrieval_options_ptr);
    end_entry();
}

int main(int argc, char** argv) {
    start_tool("tqbundle", "Original archive is in ");
    ToolOptions options;
    if (!parse_tool_options(argc, argv, "c:j:kM:ntuUxz:", "tqbundle", write_usage, &options)) usage();
    open_tool_map(options);
    if (tq::optind >= argc) usage();
    int n_archives = argc - tq::optind;
    if (options.extract) {
        // With -x only the first argument is an archive: "-x a.archive foo bar" leaves three
        // arguments, of which foo and bar become the two components.
        components = argv + tq::optind + 1;
        n_components = n_archives - 1;
        n_archives = 1;
    }

    TQROPTS* retrieval_options_ptr = tool_defaults(options);
    // argv is handed over while still whole; selecting components later empties strings in it.
    start_run_record(options, "tqbundle", argc, argv, "component", "components");
    PREAMBLE preamble;
    preamble.record_type = RECORD_TYPE_SEGMENT;
    BRANCH_PREAMBLE branch_preamble;

    for (int i = 0; i < n_archives; ++i) {
        end_if_interrupted();
        const char* archive_path = argv[tq::optind + i];
        tqbitiobuf* archive_file = open_tqbit_file(archive_path, "rt");
        if (!archive_file) {
            // An archive that cannot be used marks the run incomplete, and the loop goes on to the
            // next.
            std::fprintf(stderr, "Cannot open Multics archive file %s.\n", archive_path);
            note_incomplete();
            continue;
        }
        int is_ascii = archive_form(archive_file);
        if (is_ascii < 0) {
            std::fprintf(stderr, "tqbundle:  %s does not appear to be a Multics archive.\n", archive_path);
            note_incomplete();
            close_tqbit_file(archive_file);
            continue;
        }
        map_input_heading(i, n_archives, archive_path);
        begin_input(archive_path, archive_file);

        // Unpacking moves the archive aside for its directory of components.
        const bool placed = !options.unpack || move_input_aside(archive_path, "Archive path is too long: %s\n", true,
                                                                 retrieval_options_ptr);
        // The stream was opened before the archive was moved aside, so reading does not depend on
        // the old path. If the move fails, nothing is unpacked and -1 goes to end_input, which is
        // reached either way.
        const int result = placed ? tqdearc(archive_file, &preamble, retrieval_options_ptr, &branch_preamble,
                                            is_ascii, archive_path)
                                  : -1;
        end_input(archive_file, result, options.table);
    }
    // A name given twice for a component that occurs once is reported here, since only its first
    // copy was emptied.
    for (int i = 0; i < n_components; ++i)
        if (components[i][0]) std::printf("Component not found: %s\n", components[i]);
    tqrexit(run_status());
}
