// Map entries. Lines marked verbose appear with -v or -x, full-map lines
// only with -x. A map pipe without a reader ends the run as SIGPIPE does;
// any other write failure is reported once for its file and the run goes on.

#include "mapprint.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "aclmodes.h"
#include "fatalsignals.h"
#include "printname.h"
#include "runstatus.h"
#include "storequeue.h"
#include "timestr.h"
#include "tqrargs.h"
#include "utf8names.h"

namespace {

constexpr int RECORD_WORDS_SHIFT = 10;          // 1024-word records
constexpr uint64_t RECORD_ROUNDING = 1023;
constexpr uint64_t KB_BITS = 9216;               // 1024 nine-bit characters
constexpr uint64_t KB_ROUNDING = 9207;
constexpr int MODE_SHIFT = 5;                    // the three mode bits are the high bits of mode[0]
constexpr unsigned FIRST_EXTENDED_MODE_BIT = 0x80;
constexpr unsigned LAST_EXTENDED_MODE_BIT = 0x02;  // bit 7 of the word is not shown
constexpr uint32_t ACCESS_CLASS_LOW_BITS = 03777;  // the low 11 bits of the fourth half
constexpr uint32_t ACCESS_CLASS_LEVEL_MAX = 7;
constexpr size_t NAME_COLUMNS = 32;              // of the entry line's name

// The Multics directory of the last heading. It holds the whole dname, so a
// long one is not written again for every entry.
std::string last_dir;

// The map file open now (-g or a local map) and its path, for the report of
// its failure; the standard output is named as the user knows it.
std::FILE* named_map = nullptr;
std::string named_map_path;

std::string map_path(std::FILE* map) {
    if (map == stdout) return "standard output";
    if (map == named_map) return named_map_path;
    return "map";
}

void map_write_failed(std::FILE* map, int error) {
    // A pipe without a reader ends the run after the lines (end_if_map_pipe_closed).
    if (error == EPIPE) return;
    report_record_failure(map_path(map).c_str(), error);
}

__attribute__((format(printf, 2, 0))) void put_v(std::FILE* map, const char* format, va_list args) {
    if (std::vfprintf(map, format, args) < 0) map_write_failed(map, errno);
}

__attribute__((format(printf, 2, 3))) void put(std::FILE* map, const char* format, ...) {
    va_list args;
    va_start(args, format);
    put_v(map, format, args);
    va_end(args);
}

// A line made whole, written without the cost of a format: the entry line
// and the conversion lines are printed for every entry.
void put_text(std::FILE* map, const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), map) != text.size()) map_write_failed(map, errno);
}

// The line being made; map lines are made on the run's thread alone, and
// the one buffer kept saves an allocation for each.
std::string line_being_made;

// A conversion line: 19 blanks, its label and its value.
void put_conversion_line(std::FILE* map, const char* label, const char* value) {
    line_being_made.assign(19, ' ');
    line_being_made += label;
    line_being_made += value;
    line_being_made += '\n';
    put_text(map, line_being_made);
}

// With local maps the stream may not be open yet; the standard output takes
// the lines then.
std::FILE* map_stream() { return tqrargs.map_file != nullptr ? tqrargs.map_file : stdout; }

// Under -n with no local maps the map goes to the null device: its lines
// need not be made at all.
bool map_discarded() {
    return tqrargs.no_map && !tqrargs.local_map && tqrargs.map_filename == nullptr && tqrargs.map_file != nullptr &&
           tqrargs.map_file != stdout;
}

bool verbose() { return tqrargs.verbose || tqrargs.extremely_verbose; }
bool full() { return tqrargs.extremely_verbose != 0; }

// Fixed-size name fields are printed up to their size even when a damaged
// record leaves them unterminated, with their control characters in octal,
// spelt as the host names are (-U).
std::string field(const char* text, size_t size) { return host_spelling(printable_name(text, size)); }

// A name left-justified in width columns, a character of a UTF-8 sequence
// (-U) filling one.
std::string padded(std::string name, size_t width) {
    const size_t columns = host_text_width(name);
    if (columns < width) name.append(width - columns, ' ');
    return name;
}

void write_heading(std::FILE* map, const char* dname) {
    std::string dir = dname == nullptr ? std::string() : std::string(dname, strnlen(dname, DNAME_SIZE));
    if (dir == last_dir) return;
    put(map, "%s", host_spelling(printable_name(dir)).c_str());
    last_dir = dir;
    put(map, "\n");
}

void write_addnames(std::FILE* map, const char* addnames, uint32_t naddnames) {
    if (addnames == nullptr) return;
    for (uint32_t i = 0; i < naddnames; i++)
        put(map, "          %s\n", field(addname_at(addnames, i), ADDNAME_SLOT_SIZE).c_str());
}

void write_acl(std::FILE* map, const BRANCH_PREAMBLE* branch, bool is_segment) {
    if (branch->acl == nullptr) return;
    for (uint32_t i = 0; i < branch->nacl; i++) {
        const ACL& entry = branch->acl[i];
        if (i == 0)
            put(map, "%37sACL:             ", "");
        else
            put(map, "%54s", "");
        const char* const* modes = is_segment ? SEG_ACCESS_MODES : DIR_ACCESS_MODES;
        put(map, "%s %s", modes[entry.mode[0] >> MODE_SHIFT], field(entry.access_name, ENAME_SIZE).c_str());
        if (is_segment && entry.ext_mode[0] != 0)
            put(map, " (%s)", extended_mode_digits(entry.ext_mode[0]).c_str());
        put(map, "\n");
    }
}

void write_switches(std::FILE* map, int32_t switches) {
    put(map, "%37sSwitches:        ", "");
    for (const SwitchName& s : SWITCH_NAMES)
        if (switches & s.bit) put(map, "%s ", s.name);
    put(map, "\n");
}

void write_full_attributes(std::FILE* map, const BRANCH_PREAMBLE* branch) {
    put(map, "%37sDTBM:            %s\n", "", timestr(branch->dtbm));
    put(map, "%37sDTD:             %s\n", "", timestr(branch->dtd));
    put(map, "%37sUID:             ", "");
    put(map, "%.6lo", static_cast<unsigned long>(branch->uid[0]));
    put(map, "%.6lo\n", static_cast<unsigned long>(branch->uid[1]));
    put(map, "%37sRing Brackets:   ", "");
    for (unsigned char ring : branch->rings) put(map, "%d ", ring);
    put(map, "\n");
    uint64_t sum = 0;
    for (uint32_t half : branch->access_class) sum += half;
    if (sum != 0) {
        char text[ACCESS_CLASS_STRING_SIZE];
        format_access_class(branch->access_class, text);
        put(map, "%37sAccess Class:    %s", "", text);
        put(map, "\n");
    }
}

// The Multics path of the entry ename in the directory dname, as the map prints names.
std::string multics_path(const char* dname, const char* ename) {
    std::string dir = field(dname, DNAME_SIZE);
    if (dir != ">") dir += '>';
    return dir + field(ename, ENAME_SIZE);
}

// Permission bits as "rwxr-x---".
std::string mode_text(unsigned mode) {
    std::string text = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        if ((mode & (0400u >> i)) == 0) text[i] = '-';
    return text;
}

}  // namespace

void display_branch_preamble(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    if (map_discarded() || tqrargs.one_line) return;
    wait_for_queued_stores();
    std::FILE* map = map_stream();
    const bool is_segment = preamble_ptr->record_type == RECORD_TYPE_SEGMENT;
    write_heading(map, preamble_ptr->dname);

    // The entry line: a blank and the name in 32 columns, then "%3lu SEG" or
    // "    DIR", and the two dates after three blanks each.
    line_being_made.assign(1, ' ');
    line_being_made += padded(field(preamble_ptr->ename, ENAME_SIZE), NAME_COLUMNS);
    if (is_segment) {
        const std::string records =
            std::to_string((static_cast<uint64_t>(preamble_ptr->length) + RECORD_ROUNDING) >> RECORD_WORDS_SHIFT);
        if (records.size() < 3) line_being_made.append(3 - records.size(), ' ');
        line_being_made += records;
        line_being_made += " SEG";
    } else {
        line_being_made += "    DIR";
    }
    line_being_made += "   ";
    line_being_made += timestr(branch_preamble_ptr->dtm);
    line_being_made += "   ";
    line_being_made += timestr(branch_preamble_ptr->dtu);
    line_being_made += '\n';
    put_text(map, line_being_made);

    if (verbose()) {
        write_addnames(map, branch_preamble_ptr->addnames, branch_preamble_ptr->naddnames);
        std::string author = field(branch_preamble_ptr->author, ENAME_SIZE);
        if (!author.empty()) {
            put(map, "%37sAuthor:          %s", "", author.c_str());
            put(map, "\n");
        }
        put(map, "%37sBitcount Author: %s", "", field(branch_preamble_ptr->bitcount_author, ENAME_SIZE).c_str());
        put(map, "\n");
    }
    if (full()) {
        if (branch_preamble_ptr->switches != 0) write_switches(map, branch_preamble_ptr->switches);
        write_full_attributes(map, branch_preamble_ptr);
    }
    if (verbose()) {
        uint64_t bitcnt = preamble_ptr->bitcnt;
        put(map, "%37sBitcount:        %lu (%lu KB)\n", "", static_cast<unsigned long>(bitcnt),
                     static_cast<unsigned long>((bitcnt + KB_ROUNDING) / KB_BITS));
    }
    if (full()) put(map, "%37sCurrent length:  %d\n", "", branch_preamble_ptr->cur_length);
    if (verbose()) write_acl(map, branch_preamble_ptr, is_segment);
    // In every map: what is loaded of a segment that missing tape blocks cut.
    if (preamble_ptr->damaged)
        std::fprintf(map, "%37sDamaged:         %lu of %lu words; tape blocks are missing after them\n", "",
                     static_cast<unsigned long>(preamble_ptr->adjusted_bitcnt / 36),
                     static_cast<unsigned long>(preamble_ptr->length));
    end_if_map_pipe_closed(map);
}

void display_dirlist_preamble(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr) {
    if (!tqrargs.verbose || dirlist_preamble_ptr->links == nullptr || map_discarded() || tqrargs.one_line) return;
    wait_for_queued_stores();
    std::FILE* map = map_stream();
    for (uint32_t i = 0; i < dirlist_preamble_ptr->nlinks; i++) {
        const LINK& link = dirlist_preamble_ptr->links[i];
        write_heading(map, preamble_ptr->dname);
        put(map, " %s", padded(field(link.ename, ENAME_SIZE), NAME_COLUMNS).c_str());
        put(map, "   ");
        put(map, " LINK");
        put(map, "  %s", timestr(link.dtm));
        put(map, "\n");
        write_addnames(map, link.addnames, link.naddnames);
        put(map, "%37sTarget: %s", "", field(link.target, TARGET_SIZE).c_str());
        put(map, "\n");
        put(map, "\n");
    }
    end_if_map_pipe_closed(map);
}

// Its callers have waited for the queued stores, or run as a store's follow-up.
void display_conversion_info(const char* newpath, const char* segtype, const char* conversion_type) {
    if (map_discarded() || tqrargs.one_line) return;
    std::FILE* map = map_stream();
    if (segtype != nullptr && std::strcmp(segtype, "unknown") != 0) put_conversion_line(map, "Segment Type:    ", segtype);
    if (conversion_type != nullptr) put_conversion_line(map, "Conversion Type: ", conversion_type);
    put_conversion_line(map, "Loading Into:    ", printable_name(newpath != nullptr ? newpath : "").c_str());
    end_if_map_pipe_closed(map);
}

void display_already_present() {
    if (map_discarded() || tqrargs.one_line) return;
    std::FILE* map = map_stream();
    put_conversion_line(map, "Already Present: ", "not written again");
    end_if_map_pipe_closed(map);
}

void display_stored_conversion(const StoreResult& stored, const char* segtype, const char* conversion_type) {
    display_conversion_info(stored.host_path.c_str(), segtype, conversion_type);
    if (stored.already_present) display_already_present();
}

void display_one_line_file(const PREAMBLE* preamble_ptr, const char* host_path, unsigned mode, uint64_t size,
                           int64_t modification_time) {
    if (map_discarded()) return;
    std::FILE* map = map_stream();
    const std::string path = multics_path(preamble_ptr->dname, preamble_ptr->ename);
    put(map, "- %s %8llu %s %s", mode_text(mode).c_str(), static_cast<unsigned long long>(size),
        iso_8601_utc(modification_time).c_str(), path.c_str());
    if (verbose()) put(map, " => %s", printable_name(host_path).c_str());
    put(map, "\n");
    end_if_map_pipe_closed(map);
}

void display_one_line_links(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr) {
    if (dirlist_preamble_ptr->links == nullptr || map_discarded()) return;
    std::FILE* map = map_stream();
    for (uint32_t i = 0; i < dirlist_preamble_ptr->nlinks; i++) {
        const LINK& link = dirlist_preamble_ptr->links[i];
        put(map, "l %s %8d %s %s -> %s\n", mode_text(0).c_str(), 0, iso_8601_utc(link.dtm).c_str(),
            multics_path(preamble_ptr->dname, link.ename).c_str(), field(link.target, TARGET_SIZE).c_str());
    }
    end_if_map_pipe_closed(map);
}

void format_access_class(const uint32_t access_class[4], char* access_class_string) {
    const auto half = [access_class](int i) { return static_cast<unsigned long>(access_class[i]); };
    // Halves of 18 bits need 40 characters; wider hostile values are cut to the caller's buffer.
    char text[128];
    int n = std::snprintf(text, sizeof text, "%lu:%.6lo", half(2), half(0));
    if (access_class[1] != 0 || access_class[2] > ACCESS_CLASS_LEVEL_MAX ||
        (access_class[3] & ACCESS_CLASS_LOW_BITS) != 0)
        std::snprintf(text + n, sizeof text - n, " (%.6lo%.6lo%.6lo%.6lo)", half(0), half(1), half(2), half(3));
    size_t length = strnlen(text, ACCESS_CLASS_STRING_SIZE - 1);
    std::memcpy(access_class_string, text, length);
    access_class_string[length] = '\0';
}

std::string extended_mode_digits(unsigned char ext_mode) {
    std::string digits;
    int zeros = 0;
    for (unsigned bit = FIRST_EXTENDED_MODE_BIT; bit >= LAST_EXTENDED_MODE_BIT; bit >>= 1) {
        if (ext_mode & bit) {
            digits.append(zeros, '0');
            digits += '1';
            zeros = 0;
        } else {
            zeros++;
        }
    }
    return digits;
}

void map_printf(const char* format, ...) {
    std::FILE* map = map_stream();
    va_list args;
    va_start(args, format);
    put_v(map, format, args);
    va_end(args);
}

void name_map_stream(std::FILE* map, const char* path) {
    named_map = map;
    named_map_path = path != nullptr ? path : "";
}

void finish_map_stream(std::FILE* map, bool close) {
    if (map == nullptr) return;
    const int flushed = std::fflush(map);
    const int error = errno;
    // A write that failed before without a word (another module's line) has
    // no reason left to tell but the flag.
    if (!lost_to_closed_pipe(map) && (flushed != 0 || std::ferror(map)))
        map_write_failed(map, flushed != 0 ? error : EIO);
    if (!close || map == stdout) return;
    const std::string path = map_path(map);
    if (map == named_map) named_map = nullptr;
    if (std::fclose(map) != 0 && errno != EPIPE) report_record_failure(path.c_str(), errno);
}

void report_record_failure(const char* path, int error) {
    static std::set<std::string> reported;
    note_incomplete();
    if (!reported.insert(path).second) return;
    std::fprintf(stderr, "%s: %s: %s\n", run_program_name(), printable_name(path).c_str(), std::strerror(error));
}
