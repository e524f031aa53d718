// Map entries. Lines marked verbose appear with -v or -x, full-map lines
// only with -x. Write errors on the map stream are ignored, but for a pipe
// without a reader, which ends the run as the interrupt does.

#include "mapprint.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "aclmodes.h"
#include "fatalsignals.h"
#include "printname.h"
#include "storequeue.h"
#include "timestr.h"
#include "tqrargs.h"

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

// The Multics directory of the last heading. It holds the whole dname, so a
// long one is not written again for every entry.
std::string last_dir;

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
// record leaves them unterminated, with their control characters in octal.
std::string field(const char* text, size_t size) { return printable_name(text, size); }

void write_heading(std::FILE* map, const char* dname) {
    std::string dir = dname == nullptr ? std::string() : std::string(dname, strnlen(dname, DNAME_SIZE));
    if (dir == last_dir) return;
    std::fprintf(map, "%s", printable_name(dir).c_str());
    last_dir = dir;
    std::fprintf(map, "\n");
}

void write_addnames(std::FILE* map, const char* addnames, uint32_t naddnames) {
    if (addnames == nullptr) return;
    for (uint32_t i = 0; i < naddnames; i++)
        std::fprintf(map, "          %s\n", field(addname_at(addnames, i), ADDNAME_SLOT_SIZE).c_str());
}

void write_acl(std::FILE* map, const BRANCH_PREAMBLE* branch, bool is_segment) {
    if (branch->acl == nullptr) return;
    for (uint32_t i = 0; i < branch->nacl; i++) {
        const ACL& entry = branch->acl[i];
        if (i == 0)
            std::fprintf(map, "%37sACL:             ", "");
        else
            std::fprintf(map, "%54s", "");
        const char* const* modes = is_segment ? SEG_ACCESS_MODES : DIR_ACCESS_MODES;
        std::fprintf(map, "%s %s", modes[entry.mode[0] >> MODE_SHIFT],
                     field(entry.access_name, ENAME_SIZE).c_str());
        if (is_segment && entry.ext_mode[0] != 0)
            std::fprintf(map, " (%s)", extended_mode_digits(entry.ext_mode[0]).c_str());
        std::fprintf(map, "\n");
    }
}

void write_switches(std::FILE* map, int32_t switches) {
    std::fprintf(map, "%37sSwitches:        ", "");
    for (const SwitchName& s : SWITCH_NAMES)
        if (switches & s.bit) std::fprintf(map, "%s ", s.name);
    std::fprintf(map, "\n");
}

void write_full_attributes(std::FILE* map, const BRANCH_PREAMBLE* branch) {
    std::fprintf(map, "%37sDTBM:            %s\n", "", timestr(branch->dtbm));
    std::fprintf(map, "%37sDTD:             %s\n", "", timestr(branch->dtd));
    std::fprintf(map, "%37sUID:             ", "");
    std::fprintf(map, "%.6lo", static_cast<unsigned long>(branch->uid[0]));
    std::fprintf(map, "%.6lo\n", static_cast<unsigned long>(branch->uid[1]));
    std::fprintf(map, "%37sRing Brackets:   ", "");
    for (unsigned char ring : branch->rings) std::fprintf(map, "%d ", ring);
    std::fprintf(map, "\n");
    uint64_t sum = 0;
    for (uint32_t half : branch->access_class) sum += half;
    if (sum != 0) {
        char text[ACCESS_CLASS_STRING_SIZE];
        format_access_class(branch->access_class, text);
        std::fprintf(map, "%37sAccess Class:    %s", "", text);
        std::fprintf(map, "\n");
    }
}

}  // namespace

void display_branch_preamble(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    if (map_discarded()) return;
    settle_stores();
    std::FILE* map = map_stream();
    const bool is_segment = preamble_ptr->record_type == RECORD_TYPE_SEGMENT;
    write_heading(map, preamble_ptr->dname);

    std::fprintf(map, " %-32s", field(preamble_ptr->ename, ENAME_SIZE).c_str());
    if (is_segment) {
        std::fprintf(map, "%3lu", static_cast<unsigned long>((preamble_ptr->length + RECORD_ROUNDING) >> RECORD_WORDS_SHIFT));
        std::fprintf(map, " %s", "SEG");
    } else {
        std::fprintf(map, "    %s", "DIR");
    }
    std::fprintf(map, "   %s", timestr(branch_preamble_ptr->dtm));
    std::fprintf(map, "   %s", timestr(branch_preamble_ptr->dtu));
    std::fprintf(map, "\n");

    if (verbose()) {
        write_addnames(map, branch_preamble_ptr->addnames, branch_preamble_ptr->naddnames);
        std::string author = field(branch_preamble_ptr->author, ENAME_SIZE);
        if (!author.empty()) {
            std::fprintf(map, "%37sAuthor:          %s", "", author.c_str());
            std::fprintf(map, "\n");
        }
        std::fprintf(map, "%37sBitcount Author: %s", "", field(branch_preamble_ptr->bitcount_author, ENAME_SIZE).c_str());
        std::fprintf(map, "\n");
    }
    if (full()) {
        if (branch_preamble_ptr->switches != 0) write_switches(map, branch_preamble_ptr->switches);
        write_full_attributes(map, branch_preamble_ptr);
    }
    if (verbose()) {
        uint64_t bitcnt = preamble_ptr->bitcnt;
        std::fprintf(map, "%37sBitcount:        %lu (%lu KB)\n", "", static_cast<unsigned long>(bitcnt),
                     static_cast<unsigned long>((bitcnt + KB_ROUNDING) / KB_BITS));
    }
    if (full()) std::fprintf(map, "%37sCurrent length:  %d\n", "", branch_preamble_ptr->cur_length);
    if (verbose()) write_acl(map, branch_preamble_ptr, is_segment);
    end_if_map_pipe_closed(map);
}

void display_dirlist_preamble(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr) {
    if (!tqrargs.verbose || dirlist_preamble_ptr->links == nullptr || map_discarded()) return;
    settle_stores();
    std::FILE* map = map_stream();
    for (uint32_t i = 0; i < dirlist_preamble_ptr->nlinks; i++) {
        const LINK& link = dirlist_preamble_ptr->links[i];
        write_heading(map, preamble_ptr->dname);
        std::fprintf(map, " %-32s", field(link.ename, ENAME_SIZE).c_str());
        std::fprintf(map, "   ");
        std::fprintf(map, " LINK");
        std::fprintf(map, "  %s", timestr(link.dtm));
        std::fprintf(map, "\n");
        write_addnames(map, link.addnames, link.naddnames);
        std::fprintf(map, "%37sTarget: %s", "", field(link.target, TARGET_SIZE).c_str());
        std::fprintf(map, "\n");
        std::fprintf(map, "\n");
    }
    end_if_map_pipe_closed(map);
}

void display_conversion_info(const char* newpath, const char* segtype, const char* conversion_type) {
    if (map_discarded()) return;
    settle_stores();
    std::FILE* map = map_stream();
    if (segtype != nullptr && std::strcmp(segtype, "unknown") != 0)
        std::fprintf(map, "%19sSegment Type:    %s\n", "", segtype);
    if (conversion_type != nullptr) std::fprintf(map, "%19sConversion Type: %s\n", "", conversion_type);
    std::fprintf(map, "%19sLoading Into:    %s\n", "", printable_name(newpath != nullptr ? newpath : "").c_str());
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
