// tqbundle: lists, unpacks or extracts the components of Multics archives
// that lie on the host in the 9-bit or the 8-bit form.

#include <cstdio>
#include <cstring>

#include "catalogue.h"
#include "copybits.h"
#include "cvpath.h"
#include "fatalsignals.h"
#include "storefile.h"
#include "getopt.h"
#include "gettype.h"
#include "mapprint.h"
#include "parsctl.h"
#include "preamble.h"
#include "rdbkrcd.h"
#include "tempfile.h"
#include "tqbitio.h"
#include "tqdearc.h"
#include "tqmseg.h"
#include "tqrargs.h"
#include "runstatus.h"
#include "tqtool.h"

TQRARGS tqrargs;

namespace {

constexpr int ARCHIVE_MARKER_CHARS = 8;
constexpr long BITS_PER_BYTE = 8;
constexpr long BITS_PER_9BIT_CHAR = 9;

char** components = nullptr;   // the names after the archive with -x; found ones are emptied
int n_components = 0;
// Components that could not be stored; the moved archive is then kept.
int n_store_failures = 0;

// The contents of the component being converted when they are held in
// memory (then its contents file does not hold them), and its 8-bit text
// when that was found whole; null otherwise.
const unsigned char* component_bytes = nullptr;
const unsigned char* component_text = nullptr;

void write_usage(std::FILE* out) {
    std::fputs("Usage: tqbundle -t [options] archive_file ...\n", out);
    std::fputs("Or:    tqbundle -u [options] archive_file ...\n", out);
    std::fputs("Or:    tqbundle -x [options] archive_file [component ...]\n", out);
    std::fputs("\nOptions are:\n", out);
    std::fputs("-c control_file\t= control file; ", out);
    std::fputs("may be specified more than once\n", out);
    std::fputs("-j catalogue_file\t= catalogue; append a JSON line for each component\n", out);
    std::fputs("-n\t\t= no map\n", out);
    std::fputs("-t\t\t= table; just produce a map\n", out);
    std::fputs("-u\t\t= unpack; replace archive by ", out);
    std::fputs("directory containing components\n", out);
    std::fputs("-x\t\t= extract; put copies of components in current directory\n", out);
    std::fputs("-z time_zone\t= zone the archive times were written in; ", out);
    std::fputs("such as Europe/Paris\n", out);
    std::fputs("--help\t\t= print this text and exit\n", out);
    std::fputs("--version\t= print the version and exit\n", out);
}

[[noreturn]] void usage() {
    write_usage(stderr);
    tqrexit(4);
}

int find_and_mark_in_list(char** list, int n_entries, const char* entry) {
    for (int i = 0; i < n_entries; ++i) {
        if (std::strcmp(list[i], entry) == 0) {
            list[i][0] = '\0';
            return 1;
        }
    }
    return 0;
}

bool is_selected(const PREAMBLE* preamble_ptr) {
    return n_components == 0 || find_and_mark_in_list(components, n_components, preamble_ptr->ename);
}

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Counts a component that could not be stored; the run then ends with 1.
void count_failure(int result) {
    if (result == 0) return;
    ++n_store_failures;
    note_incomplete();
}

// A component's host file: its bytes, or the 8-bit text of its 9-bit
// characters; with times, the component's. A file stored goes into the
// catalogue in its form ("8bit" or "9bit").
int store_component(const char* new_path, tqbitiobuf* file, long size, bool nine_to_eight, bool with_times,
                    const TQROPTS* retrieval_options_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr,
                    const char* form, const unsigned char* bytes = nullptr) {
    StoreContents contents;
    contents.bytes = bytes;
    contents.file = bytes != nullptr ? nullptr : file;
    contents.size = size;
    contents.nine_to_eight = nine_to_eight;
    StoreAttributes attributes;
    if (with_times) entry_file_times(retrieval_options_ptr, branch_preamble_ptr, &attributes);
    if (!store_file(new_path, contents, attributes).stored) return -1;
    catalogue_file(new_path, form, nullptr, 0);
    return 0;
}

void store_8bit(tqbitiobuf* contents_file, tqbitiobuf* preconverted_contents_file, const char* new_path,
                const PREAMBLE* preamble_ptr, const TQROPTS* retrieval_options_ptr,
                const BRANCH_PREAMBLE* branch_preamble_ptr) {
    if (preconverted_contents_file || component_text)
        count_failure(store_component(new_path, preconverted_contents_file,
                                      preamble_ptr->adjusted_bitcnt / BITS_PER_9BIT_CHAR, false, true,
                                      retrieval_options_ptr, branch_preamble_ptr, "8bit", component_text));
    else
        count_failure(store_component(new_path, contents_file, preamble_ptr->adjusted_bitcnt, true, true,
                                      retrieval_options_ptr, branch_preamble_ptr, "8bit", component_bytes));
}

void convert_seg(tqbitiobuf* contents_file, tqbitiobuf* preconverted_contents_file, PREAMBLE* preamble_ptr,
                 BRANCH_PREAMBLE* branch_preamble_ptr, const char* seg_type, const char* conversion_type,
                 TQROPTS* retrieval_options_ptr) {
    retrieval_options_ptr->n_files_loaded++;
    char new_path[HOST_PATH_SIZE];
    long nine_bit_bytes = (static_cast<long>(preamble_ptr->adjusted_bitcnt) + BITS_PER_BYTE - 1) / BITS_PER_BYTE;

    if (same(conversion_type, "9bit")) {
        new_path_or_exit(preamble_ptr, retrieval_options_ptr, "", new_path);
        display_conversion_info(new_path, seg_type, conversion_type);
        count_failure(store_component(new_path, contents_file, nine_bit_bytes, false, true, retrieval_options_ptr,
                                      branch_preamble_ptr, "9bit", component_bytes));
    } else if (same(conversion_type, "8bit")) {
        new_path_or_exit(preamble_ptr, retrieval_options_ptr, "", new_path);
        display_conversion_info(new_path, seg_type, conversion_type);
        store_8bit(contents_file, preconverted_contents_file, new_path, preamble_ptr, retrieval_options_ptr,
                   branch_preamble_ptr);
    } else if (same(conversion_type, "8bit+9bit")) {
        new_path_or_exit(preamble_ptr, retrieval_options_ptr, "A", new_path);
        display_conversion_info(new_path, seg_type, conversion_type);
        count_failure(store_component(new_path, contents_file, preamble_ptr->adjusted_bitcnt, true, true,
                                      retrieval_options_ptr, branch_preamble_ptr, "8bit", component_bytes));
        // The 9-bit form keeps the time of its making.
        new_path_or_exit(preamble_ptr, retrieval_options_ptr, "B", new_path);
        display_conversion_info(new_path, nullptr, nullptr);
        count_failure(store_component(new_path, contents_file, nine_bit_bytes, false, false, retrieval_options_ptr,
                                      branch_preamble_ptr, "9bit", component_bytes));
    } else if (same(conversion_type, "unpack") && same(seg_type, "ascii_archive")) {
        // Text handed back in 8-bit form has no raw contents: it can only be
        // unpacked from that form. A nested unpack that fails keeps the
        // outer archive, which alone still holds the rest.
        if (same(file_cv_value(retrieval_options_ptr, "ascii"), "8bit") || !contents_file)
            count_failure(tqdearc(preconverted_contents_file, preamble_ptr, retrieval_options_ptr,
                                  branch_preamble_ptr, 1));
        else
            count_failure(tqdearc(contents_file, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 0));
        return;
    } else if (same(conversion_type, "unpack") && same(seg_type, "nonascii_archive")) {
        count_failure(tqdearc(contents_file, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 0));
        return;
    } else if (same(conversion_type, "repack") && (same(seg_type, "mbx") || same(seg_type, "ms"))) {
        count_failure(tqmseg(contents_file, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 1, seg_type));
        return;
    } else {
        std::fprintf(stderr, "Conversion type %s is not yet implemented ", conversion_type);
        std::fprintf(stderr, "for segment type %s.\n", seg_type);
        tqrexit(4);
    }
}

// The segment type by name and, when the name gives none or says archive,
// by content; the contents are then already read into contents_file.
const char* choose_seg_type(tqbitiobuf* infile, PREAMBLE* preamble_ptr, tqbitiobuf* contents_file,
                            tqbitiobuf* preconverted_file, bool* contents_read) {
    const char* name_type = get_type_by_name(preamble_ptr);
    if (same(name_type, "mbx") || same(name_type, "ms")) return name_type;
    // A component that is no archive is held in memory as it is read, for
    // the type test and the store, and its contents file is not written (one
    // larger than the largest Multics segment still goes through the file).
    const bool in_memory = !same(name_type, "archive") && preamble_ptr->length > 0;
    const long bitcount = static_cast<long>(preamble_ptr->adjusted_bitcnt);
    keep_next_copy(contents_file, in_memory);
    if (rdseg(infile, contents_file, preamble_ptr) != 0) {
        forget_kept_copy();
        return nullptr;
    }
    *contents_read = true;
    component_bytes = in_memory ? kept_copy(contents_file, bitcount) : nullptr;
    if (component_bytes == nullptr) forget_kept_copy();
    const unsigned char* text = nullptr;
    long n_chars = 0;
    const char* content_type = component_bytes != nullptr
                                   ? get_type_by_bytes(component_bytes, bitcount, &text, &n_chars)
                                   : get_type_by_content(contents_file, bitcount, preconverted_file);
    // Text found whole is stored as it stands.
    if (component_bytes != nullptr && same(content_type, "ascii") && n_chars == bitcount / BITS_PER_9BIT_CHAR)
        component_text = text;
    if (same(name_type, "archive")) return same(content_type, "ascii") ? "ascii_archive" : "nonascii_archive";
    return content_type;
}

void convert_contents(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                      TQROPTS* retrieval_options_ptr, tqbitiobuf* contents_file, tqbitiobuf* preconverted_file) {
    if (same(retrieval_options_ptr->dataend, "page_boundary"))
        preamble_ptr->adjusted_bitcnt = preamble_ptr->maximum_bitcnt;
    bool contents_read = false;
    const char* seg_type = "unknown";
    const char* conversion_type = retrieval_options_ptr->force_convert;
    if (!conversion_type) {
        seg_type = choose_seg_type(infile, preamble_ptr, contents_file, preconverted_file, &contents_read);
        if (!seg_type) {
            count_failure(-1);
            return;
        }
        conversion_type = file_cv_value(retrieval_options_ptr, seg_type);
    }
    catalogue_entry_type(seg_type, conversion_type);
    if (same(conversion_type, "discard")) {
        if (!contents_read) rdseg(infile, nullptr, preamble_ptr);
        return;
    }
    if (!contents_read && rdseg(infile, contents_file, preamble_ptr) != 0) {
        count_failure(-1);
        return;
    }
    if (!same(conversion_type, "unpack")) display_branch_preamble(preamble_ptr, branch_preamble_ptr);
    // Contents in memory have their text there too, not in the preconverted file.
    bool text = (same(seg_type, "ascii") || same(seg_type, "ascii_archive")) && component_bytes == nullptr;
    convert_seg(contents_file, text ? preconverted_file : nullptr, preamble_ptr, branch_preamble_ptr, seg_type,
                conversion_type, retrieval_options_ptr);
}

// The form of an archive by its begin marker: 1 for the 8-bit form, 0 for
// the 9-bit form, -1 when it is no archive.
int archive_form(tqbitiobuf* archive_file) {
    char marker[ARCHIVE_MARKER_CHARS + 1];
    if (get_tqstring(archive_file, marker, ARCHIVE_MARKER_CHARS) == ARCHIVE_MARKER_CHARS &&
        std::memcmp(marker, archive_header_begin, ARCHIVE_MARKER_CHARS) == 0)
        return 0;
    tqbit_pos(archive_file, 0);
    unsigned char bytes[ARCHIVE_MARKER_CHARS];
    if (get_tqbits(archive_file, ARCHIVE_MARKER_CHARS * BITS_PER_BYTE, bytes) == ARCHIVE_MARKER_CHARS * BITS_PER_BYTE &&
        std::memcmp(bytes, archive_header_begin, ARCHIVE_MARKER_CHARS) == 0)
        return 1;
    return -1;
}

}  // namespace

void tqrexit(int status) { exit_tool(status); }

void process_seg(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                 TQROPTS* retrieval_options_ptr, int) {
    end_if_interrupted();  // between entries: a safe point
    if (!is_selected(preamble_ptr)) return;
    catalogue_begin_entry(preamble_ptr, branch_preamble_ptr);
    if (tqrargs.map_only) {
        display_branch_preamble(preamble_ptr, branch_preamble_ptr);
        end_entry();
        return;
    }
    tqbitiobuf* preconverted_file = temp_file_or_exit("preconverted file contents");
    tqbitiobuf* contents_file = temp_file_or_exit("raw file contents");
    convert_contents(infile, branch_preamble_ptr, preamble_ptr, retrieval_options_ptr, contents_file,
                     preconverted_file);
    if (component_bytes != nullptr) forget_kept_copy();
    component_bytes = component_text = nullptr;
    release_temp_file(preconverted_file, "preconverted file contents");
    release_temp_file(contents_file, "raw file contents");
    end_entry();
}

void process_ascii_seg(BRANCH_PREAMBLE* branch_preamble_ptr, tqbitiobuf* contents_file, PREAMBLE* preamble_ptr,
                       TQROPTS* retrieval_options_ptr) {
    end_if_interrupted();  // between entries: a safe point
    if (!is_selected(preamble_ptr)) return;
    catalogue_begin_entry(preamble_ptr, branch_preamble_ptr);
    if (tqrargs.map_only) {
        display_branch_preamble(preamble_ptr, branch_preamble_ptr);
        end_entry();
        return;
    }
    bool archive = same(get_type_by_name(preamble_ptr), "archive");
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
    if (!parse_tool_options(argc, argv, "c:j:ntuxz:", "tqbundle", write_usage, &options)) usage();
    open_tool_map(options);
    if (tq::optind >= argc) usage();
    int n_archives = argc - tq::optind;
    if (options.extract) {
        components = argv + tq::optind + 1;
        n_components = n_archives - 1;
        n_archives = 1;
    }

    TQROPTS* retrieval_options_ptr = tool_defaults(options);
    start_run_record(options, "tqbundle", argc, argv, "component", "components");
    PREAMBLE preamble;
    preamble.record_type = RECORD_TYPE_SEGMENT;
    BRANCH_PREAMBLE branch_preamble;

    for (int i = 0; i < n_archives; ++i) {
        end_if_interrupted();
        const char* archive_path = argv[tq::optind + i];
        tqbitiobuf* archive_file = open_tqbit_file(archive_path, "rt");
        if (!archive_file) {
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
        bool moved = options.unpack && move_input_aside(archive_path, "Archive path is too long: %s\n", true,
                                                        retrieval_options_ptr);
        if (options.unpack && !moved) {
            note_incomplete();
            end_input();
            close_tqbit_file(archive_file);
            continue;
        }
        n_store_failures = 0;
        int result = tqdearc(archive_file, &preamble, retrieval_options_ptr, &branch_preamble, is_ascii, archive_path);
        end_input();
        close_tqbit_file(archive_file);
        // A listing that met a format error still listed all it could read.
        if (result != 0 && !options.table) note_incomplete();
        if (moved) finish_moved_input(result != 0 || n_store_failures > 0);
    }
    for (int i = 0; i < n_components; ++i)
        if (components[i][0]) std::printf("Component not found: %s\n", components[i]);
    tqrexit(run_status());
}
