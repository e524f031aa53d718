// Segment processing: the type and conversion of each selected segment (or
// archive component, or message), its map entry, the host files it becomes,
// and the local map files of -l.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue.h"
#include "storepath.h"
#include "cvpath.h"
#include "fatalsignals.h"
#include "gettype.h"
#include "mapprint.h"
#include "parsctl.h"
#include "printname.h"
#include "rdbkrcd.h"
#include "segtype.h"
#include "runstatus.h"
#include "tempfile.h"
#include "tqdearc.h"
#include "tqmseg.h"
#include "tqrestore.h"
#include "tqtool.h"

namespace {

// An entry as the messages about it name it: its Multics path and the dump.
std::string entry_in_dump(const PREAMBLE* preamble_ptr) {
    return printable_name(std::string(preamble_ptr->dname) + ">" + preamble_ptr->ename) + " from " +
           printable_name(dump_name());
}

// Each of these two strings goes to get_temp_file and again to release_temp_file, so a file is
// taken and given back under the same purpose.
constexpr const char* PRECONVERTED_COMMENT = "preconverted file contents";
constexpr const char* CONTENTS_COMMENT = "raw file contents";

// Rounds up, so that a last partial byte is kept: 90 bits give (90 + 7) / 8 = 12 bytes.
long bytes_of_9bit_form(const PREAMBLE* preamble_ptr) {
    return (static_cast<long>(preamble_ptr->adjusted_bitcnt) + 7) / 8;
}

// Rounds down, since one character takes nine bits: 90 bits give 10 characters, and with 95 bits
// the five left over are not counted.
long chars_of_8bit_form(const PREAMBLE* preamble_ptr) {
    return static_cast<long>(preamble_ptr->adjusted_bitcnt) / 9;
}

// The local map is switched first because open_local_map replaces tqrargs.map_file, which must
// already belong to this directory when the entry is displayed.
void list_segment(PREAMBLE* preamble_ptr, BRANCH_PREAMBLE* branch_preamble_ptr,
                  const TQROPTS* retrieval_options_ptr) {
    if (tqrargs.local_map) open_local_map(preamble_ptr->dname, retrieval_options_ptr);
    display_branch_preamble(preamble_ptr, branch_preamble_ptr);
}

// Whether the attributes of a stored file go to side files (acl, addname).
bool writes_side_files(const TQROPTS* retrieval_options_ptr) {
    for (const char* list : {"acl", "addname"}) {
        const char* setting = list_value(retrieval_options_ptr, list);
        if (same_value(setting, "global") || same_value(setting, "local")) return true;
    }
    return false;
}

// What follows the store of a host file: its side files and attribute
// lines and the catalogue's record of it, or, when it was not stored, the
// count of the run's files and its status.
// A queued store (bytes_written null) brings its own size and digest.
void after_host_file_store(const StoreResult& stored, const SegmentAttributes& attributes,
                           TQROPTS* retrieval_options_ptr, const PREAMBLE* preamble_ptr,
                           const BRANCH_PREAMBLE* branch_preamble_ptr, bool eight_bit, bool queued,
                           const unsigned char* bytes_written, size_t n_bytes_written) {
    if (!stored.stored) {
        retrieval_options_ptr->n_files_loaded--;
        note_incomplete();
        return;
    }
    const char* path = stored.host_path.c_str();
    report_segment_attributes(path, attributes, stored.owner_errno, retrieval_options_ptr, preamble_ptr,
                              branch_preamble_ptr);
    const char* form = eight_bit ? "8bit" : "9bit";
    if (stored.already_present)
        catalogue_present_file(path, form, stored.bytes_written, stored.sha256);
    else if (queued)
        catalogue_stored_file(path, form, stored.bytes_written, stored.sha256);
    else
        catalogue_file(path, form, bytes_written, n_bytes_written);
}

// The permission bits a stored file gets: those of the attributes, else
// those of a new file (0666 under the file-creation mask).
unsigned stored_mode(const SegmentAttributes& attributes) {
    static const unsigned created = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return 0666u & ~static_cast<unsigned>(mask);
    }();
    return attributes.has_permission_bits ? attributes.permission_bits : created;
}

// How many archives or mailboxes are being unpacked around the segment
// being converted: their entries' stores are never queued.
int unpack_depth = 0;
struct UnpackDepth {
    bool counted;
    explicit UnpackDepth(bool unpacks) : counted(unpacks) { unpack_depth += counted ? 1 : 0; }
    ~UnpackDepth() { unpack_depth -= counted ? 1 : 0; }
    UnpackDepth(const UnpackDepth&) = delete;
    UnpackDepth& operator=(const UnpackDepth&) = delete;
};

// One host file of a segment: path, conversion line, contents, attributes.
// The 8-bit form comes from the preconverted text when there is one. -1 when
// nothing was stored (the failure has been reported and counted). With
// may_queue a store from memory may be handed to a writer thread; what
// follows it then runs when it is done.
int store_host_file(tqbitiobuf* contents_file, tqbitiobuf* preconverted_contents_file,
                    const SegmentInMemory& in_memory, PREAMBLE* preamble_ptr, BRANCH_PREAMBLE* branch_preamble_ptr, const char* seg_type,
                    const char* conversion_type, TQROPTS* retrieval_options_ptr, const char* add_chars,
                    bool eight_bit, bool may_queue) {
    const char* name_type = attr_value(retrieval_options_ptr, "name_type");
    char new_path[HOST_PATH_SIZE];
    if (make_segment_path(preamble_ptr->dname, preamble_ptr->ename, retrieval_options_ptr, add_chars,
                          name_type, new_path) != 0) {
        retrieval_options_ptr->n_files_loaded--;
        note_incomplete();
        return -1;
    }
    if (tqrargs.local_map) open_local_map(preamble_ptr->dname, retrieval_options_ptr);
    const SegmentAttributes attributes = segment_attributes(retrieval_options_ptr, preamble_ptr, branch_preamble_ptr);

    StoreContents contents;
    if (in_memory.bytes != nullptr && contents_file != nullptr && eight_bit && in_memory.text != nullptr) {
        contents.bytes = in_memory.text;
        contents.size = in_memory.text_chars;
    } else if (in_memory.bytes != nullptr && contents_file != nullptr) {
        // The contents are in memory (the file does not hold them).
        contents.bytes = in_memory.bytes;
        contents.size = eight_bit ? static_cast<long>(preamble_ptr->adjusted_bitcnt) : bytes_of_9bit_form(preamble_ptr);
        contents.nine_to_eight = eight_bit;
    } else if (!eight_bit) {
        contents.file = contents_file;
        contents.size = bytes_of_9bit_form(preamble_ptr);
    } else if (preconverted_contents_file != nullptr) {
        contents.file = preconverted_contents_file;
        contents.size = chars_of_8bit_form(preamble_ptr);
    } else {
        contents.file = contents_file;
        contents.size = static_cast<long>(preamble_ptr->adjusted_bitcnt);
        contents.nine_to_eight = true;
    }

    if (tqrargs.map_only) {
        // A listing: the path is taken as the restore would take it, and the
        // attribute lines are printed, but nothing is written; with -k a
        // file already present is listed as the restore would find it.
        const StoreResult present = present_file(new_path, contents);
        const char* listed_path = present.already_present ? present.host_path.c_str() : new_path;
        display_conversion_info(listed_path, seg_type, conversion_type);
        if (present.already_present)
            display_already_present();
        else
            note_listed_file(listed_path);
        catalogue_would_store(listed_path, eight_bit ? "8bit" : "9bit");
        report_segment_attributes(listed_path, attributes, 0, retrieval_options_ptr, preamble_ptr,
                                  branch_preamble_ptr);
        if (tqrargs.one_line)
            display_one_line_file(preamble_ptr, listed_path, stored_mode(attributes),
                                  static_cast<uint64_t>(contents.nine_to_eight ? contents.size / 9 : contents.size),
                                  attributes.store.modification_time);
        return 0;
    }

    // The path made again, should someone else take its name before the store.
    PathMaker make_path = [dname = std::string(preamble_ptr->dname), ename = std::string(preamble_ptr->ename),
                           retrieval_options_ptr, add = std::string(add_chars), name_type](char* path) {
        return make_segment_path(dname.c_str(), ename.c_str(), retrieval_options_ptr, add.c_str(), name_type, path);
    };
    // The conversion line names the path the store used.
    StoreFollowUp announce = [seg_type, conversion_type](const StoreResult& stored) {
        display_stored_conversion(stored, seg_type, conversion_type);
    };
    // Handed over, the store needs nothing of this entry's records but what
    // the follow-up keeps (its side files are never written there).
    if (may_queue && unpack_depth == 0 && contents.bytes != nullptr && !writes_side_files(retrieval_options_ptr)) {
        const PREAMBLE preamble = *preamble_ptr;
        store_at_path(new_path, contents, attributes.store, true, std::move(make_path), std::move(announce),
                      [attributes, retrieval_options_ptr, preamble, eight_bit](const StoreResult& stored) {
                          after_host_file_store(stored, attributes, retrieval_options_ptr, &preamble, nullptr,
                                                eight_bit, true, nullptr, 0);
                      });
        return 0;
    }

    // The bytes stored, when they stand in memory as they were written.
    const bool as_written = contents.bytes != nullptr && !contents.nine_to_eight;
    bool stored_here = false;
    store_at_path(new_path, contents, attributes.store, false, std::move(make_path), std::move(announce),
                  [&](const StoreResult& stored) {
                      stored_here = stored.stored;
                      after_host_file_store(stored, attributes, retrieval_options_ptr, preamble_ptr,
                                            branch_preamble_ptr, eight_bit, false,
                                            as_written ? contents.bytes : nullptr,
                                            as_written ? static_cast<size_t>(contents.size) : 0);
                  });
    return stored_here ? 0 : -1;
}

// The archive unpackers; a negative result means the archive is to be stored whole.
int unpack_archive(tqbitiobuf* contents_file, tqbitiobuf* preconverted_contents_file,
                   PREAMBLE* preamble_ptr, BRANCH_PREAMBLE* branch_preamble_ptr, const char* seg_type,
                   TQROPTS* retrieval_options_ptr) {
    bool from_8bit_form = same_value(seg_type, "ascii_archive") && preconverted_contents_file != nullptr &&
                          (same_value(file_cv_value(retrieval_options_ptr, "ascii"), "8bit") || contents_file == nullptr);
    if (from_8bit_form)
        return tqdearc(preconverted_contents_file, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 1);
    if (contents_file == nullptr) return -1;
    return tqdearc(contents_file, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, 0);
}

// Type and conversion of a segment at infile, its contents read into
// contents_file; false when the contents could not be read.
bool choose_type_and_conversion(tqbitiobuf* infile, tqbitiobuf* contents_file,
                                tqbitiobuf* preconverted_contents_file, PREAMBLE* preamble_ptr,
                                const TQROPTS* retrieval_options_ptr, const char** seg_type,
                                const char** conversion_type, bool* contents_read,
                                SegmentInMemory* in_memory) {
    *contents_read = false;
    *in_memory = SegmentInMemory{};
    if (retrieval_options_ptr->force_convert != nullptr) {
        *seg_type = "unknown";
        *conversion_type = retrieval_options_ptr->force_convert;
        return true;
    }
    const SegmentTyping typing = type_segment(infile, preamble_ptr, contents_file, preconverted_contents_file);
    if (typing.seg_type == nullptr) return false;
    *seg_type = typing.seg_type;
    *contents_read = typing.contents_read;
    *in_memory = typing.in_memory;
    *conversion_type = file_cv_value(retrieval_options_ptr, *seg_type);
    // A type without a conversion setting is passed over like a discarded one.
    if (*conversion_type == nullptr) *conversion_type = "discard";
    return true;
}

}  // namespace

void process_seg(tqbitiobuf* infile, BRANCH_PREAMBLE* branch_preamble_ptr, PREAMBLE* preamble_ptr,
                 TQROPTS* retrieval_options_ptr, int) {
    end_if_interrupted();  // between entries: a safe point
    catalogue_begin_entry(preamble_ptr, branch_preamble_ptr);
    tqbitiobuf* preconverted_contents_file = get_temp_file("wt", PRECONVERTED_COMMENT);
    if (preconverted_contents_file == nullptr) {
        note_incomplete();
        end_entry();
        return;
    }
    tqbitiobuf* contents_file = get_temp_file("wt", CONTENTS_COMMENT);
    if (contents_file == nullptr) {
        note_incomplete();
        release_temp_file(preconverted_contents_file, PRECONVERTED_COMMENT);
        end_entry();
        return;
    }

    if (same_value(retrieval_options_ptr->dataend, "page_boundary"))
        preamble_ptr->adjusted_bitcnt = preamble_ptr->maximum_bitcnt;

    const char* seg_type = nullptr;
    const char* conversion_type = nullptr;
    bool contents_read = false;
    SegmentInMemory in_memory;
    bool ok = choose_type_and_conversion(infile, contents_file, preconverted_contents_file, preamble_ptr,
                                         retrieval_options_ptr, &seg_type, &conversion_type, &contents_read,
                                         &in_memory);
    if (ok) catalogue_entry_type(seg_type, conversion_type);
    if (ok && same_value(conversion_type, "discard")) {
        if (!contents_read) rdseg(infile, nullptr, preamble_ptr);
    } else if (ok && (contents_read || rdseg(infile, contents_file, preamble_ptr) == 0)) {
        if (preamble_ptr->damaged) catalogue_entry_damaged(preamble_ptr->adjusted_bitcnt);
        if (!same_value(conversion_type, "unpack") && !same_value(conversion_type, "repack"))
            list_segment(preamble_ptr, branch_preamble_ptr, retrieval_options_ptr);
        bool text =
            (same_value(seg_type, "ascii") || same_value(seg_type, "ascii_archive")) && in_memory.bytes == nullptr;
        convert_seg(contents_file, text ? preconverted_contents_file : nullptr, preamble_ptr,
                    branch_preamble_ptr, seg_type, conversion_type, retrieval_options_ptr, &in_memory);
    }

    release_temp_file(contents_file, CONTENTS_COMMENT);
    release_temp_file(preconverted_contents_file, PRECONVERTED_COMMENT);
    end_entry();
}

void process_ascii_seg(BRANCH_PREAMBLE* branch_preamble_ptr, tqbitiobuf* contents_file,
                       PREAMBLE* preamble_ptr, TQROPTS* retrieval_options_ptr) {
    end_if_interrupted();  // between entries: a safe point
    bool archive = same_value(get_type_by_name(preamble_ptr), "archive");
    const char* seg_type = archive ? "ascii_archive" : "ascii";
    const char* conversion_type = archive ? "unpack" : "8bit";
    catalogue_begin_entry(preamble_ptr, branch_preamble_ptr);
    catalogue_entry_type(seg_type, conversion_type);
    if (!archive) list_segment(preamble_ptr, branch_preamble_ptr, retrieval_options_ptr);
    convert_seg(nullptr, contents_file, preamble_ptr, branch_preamble_ptr, seg_type, conversion_type,
                retrieval_options_ptr);
    end_entry();
}

void convert_seg(tqbitiobuf* contents_file, tqbitiobuf* preconverted_contents_file,
                 PREAMBLE* preamble_ptr, BRANCH_PREAMBLE* branch_preamble_ptr, const char* seg_type,
                 const char* conversion_type, TQROPTS* retrieval_options_ptr, const SegmentInMemory* in_memory) {
    const SegmentInMemory none;
    const SegmentInMemory& held = in_memory != nullptr ? *in_memory : none;
    retrieval_options_ptr->n_files_loaded++;
    // Components and messages are stored at once, after the stores before
    // (their options live only while they are unpacked).
    const bool unpacks = same_value(conversion_type, "unpack") || same_value(conversion_type, "repack");
    if (unpacks) wait_for_queued_stores();
    UnpackDepth depth(unpacks);

    if (same_value(conversion_type, "unpack") && same_value(seg_type, "ascii_archive")) {
        if (unpack_archive(contents_file, preconverted_contents_file, preamble_ptr, branch_preamble_ptr,
                           seg_type, retrieval_options_ptr) >= 0)
            return;
        std::fprintf(stderr, "Archive will be stored using 8bit conversion: %s.\n", entry_in_dump(preamble_ptr).c_str());
        note_incomplete();
        conversion_type = "8bit";
    } else if (same_value(conversion_type, "unpack") && same_value(seg_type, "nonascii_archive")) {
        if (unpack_archive(contents_file, nullptr, preamble_ptr, branch_preamble_ptr, seg_type,
                           retrieval_options_ptr) >= 0)
            return;
        std::fprintf(stderr, "Archive will be stored using 9bit conversion: %s.\n", entry_in_dump(preamble_ptr).c_str());
        note_incomplete();
        conversion_type = "9bit";
    } else if ((same_value(conversion_type, "unpack") && (same_value(seg_type, "mbx") || same_value(seg_type, "ms"))) ||
               (same_value(conversion_type, "repack") && same_value(seg_type, "mbx"))) {
        int repack = same_value(conversion_type, "repack") ? 1 : 0;
        if (contents_file != nullptr &&
            tqmseg(contents_file, preamble_ptr, retrieval_options_ptr, branch_preamble_ptr, repack, seg_type) >= 0)
            return;
        std::fprintf(stderr, "Mailbox will be stored using 9bit conversion: %s.\n", entry_in_dump(preamble_ptr).c_str());
        note_incomplete();
        conversion_type = "9bit";
    }

    // The 9-bit form needs the raw contents; the 8-bit form either file.
    bool have_9bit = contents_file != nullptr;
    bool have_8bit = contents_file != nullptr || preconverted_contents_file != nullptr;
    // A host file that could not be written is not counted as loaded (the
    // store counts it so, also when it ends later on a writer thread).
    if (same_value(conversion_type, "9bit") && have_9bit) {
        store_host_file(contents_file, nullptr, held, preamble_ptr, branch_preamble_ptr, seg_type, conversion_type,
                        retrieval_options_ptr, "", false, true);
    } else if (same_value(conversion_type, "8bit") && have_8bit) {
        store_host_file(contents_file, preconverted_contents_file, held, preamble_ptr, branch_preamble_ptr,
                        seg_type, conversion_type, retrieval_options_ptr, "", true, true);
    } else if (same_value(conversion_type, "8bit+9bit") && have_9bit) {
        // The 9-bit form only once the 8-bit one is in place.
        if (store_host_file(contents_file, preconverted_contents_file, held, preamble_ptr, branch_preamble_ptr,
                            seg_type, conversion_type, retrieval_options_ptr, "A", true, false) == 0)
            store_host_file(contents_file, nullptr, held, preamble_ptr, branch_preamble_ptr, nullptr, nullptr,
                            retrieval_options_ptr, "B", false, false);
    } else {
        std::fprintf(stderr, "Conversion type %s is not yet implemented for segment type %s: %s.\n",
                     conversion_type != nullptr ? conversion_type : "(none)",
                     seg_type != nullptr ? seg_type : "(none)", entry_in_dump(preamble_ptr).c_str());
        retrieval_options_ptr->n_files_loaded--;
        note_incomplete();
    }
}

// Finds where the entries of dname go and puts fixed_name there exactly as spelled. make_new_path
// serves only to get the directory: the entry name it makes may have been altered to suit
// name_type, so it is dropped. For a directory "a/b" and the name "tqrestore.acl" the result is
// "a/b/tqrestore.acl".
int make_new_path_fixed_name(const char* dname, const char* fixed_name,
                             const TQROPTS* retrieval_options_ptr, const char* name_type,
                             char* new_path) {
    // Must live as long as opts, which may point to it.
    TQROPTS scratch;
    const TQROPTS* opts = path_options(retrieval_options_ptr, &scratch);
    char path[HOST_PATH_SIZE];
    if (make_new_path(dname, fixed_name, opts, "", name_type, path) != 0) return -1;

    char dir[HOST_PATH_SIZE];
    get_directory(path, dir);
    size_t dir_length = std::strlen(dir);
    // Without a directory part the file lies in the current directory, not in "/".
    const char* separator = dir_length == 0 || dir[dir_length - 1] == '/' ? "" : "/";
    int n = std::snprintf(new_path, HOST_PATH_SIZE, "%s%s%s", dir, separator, fixed_name);
    // A path cut short would name a different file, so it counts as a failure and new_path must
    // not be used.
    if (n < 0 || n >= HOST_PATH_SIZE) return -1;
    return 0;
}

void open_local_map(const char* dir, const TQROPTS* retrieval_options_ptr) {
    static char last_dir[DNAME_SIZE] = "";
    if (std::strcmp(dir, last_dir) == 0) return;
    // The stores before take their lines to the map they began in.
    wait_for_queued_stores();

    finish_map_stream(tqrargs.map_file, true);
    tqrargs.map_file = stdout;

    char map_path[HOST_PATH_SIZE];
    if (make_new_path_fixed_name(dir, LOCAL_MAP_NAME, retrieval_options_ptr,
                                 attr_value(retrieval_options_ptr, "name_type"), map_path) == 0) {
        int fd = open_side_file(map_path);
        std::FILE* map = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (map != nullptr) {
            tqrargs.map_file = map;
            name_map_stream(map, map_path);
        } else if (fd >= 0)
            close(fd);
    }
    std::snprintf(last_dir, sizeof last_dir, "%s", dir);
}
