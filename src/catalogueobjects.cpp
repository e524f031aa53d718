/*
 * Renders the catalogue's records as text: run, entry, links and totals each become one ordered
 * JSON object that line_of turns into a single line. An entry takes two steps: catalogue_entry_of
 * copies the caller's records into a CatalogueEntry, and entry_line later renders that copy. The
 * other lines are made straight from their arguments. Helpers shared by these functions turn
 * fixed-size fields, times, ACLs and paths into JSON values, with null or an empty array where
 * there is nothing to show. entry_line keeps static objects between calls, so two threads must not
 * run it at once.
 */
#include "catalogueobjects.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "aclmodes.h"
#include "mapprint.h"
#include "timestr.h"
#include "utf8names.h"
#include "version.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int MODE_SHIFT = 5;  // the three mode bits are the high bits of mode[0]
constexpr unsigned char FIRST_PLAIN_BYTE = 040;
constexpr unsigned char DELETE = 0177;
constexpr unsigned char FIRST_HIGH_BYTE = 0200;

// An indent of -1 keeps the object on one line, and JSON escapes any newline inside a string, so
// the newline added here is the only one. append_lines relies on that when it looks for the last
// whole line. The replace handler substitutes bytes that are not valid UTF-8, where the default
// handler would throw.
std::string line_of(const json& object) {
    std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    return line;
}

// Reads up to the first NUL or size bytes, so a field filled to its last byte needs no terminator.
std::string text_field(const char* text, size_t size) { return latin1_to_utf8(text, size); }

// Zero stands for no date and becomes null, so that it is not shown as 1970.
json date_field(uint32_t host_time) {
    if (host_time == 0) return nullptr;
    return iso_utc_time(host_time);
}

std::string now_iso() { return iso_utc_time(static_cast<uint32_t>(std::time(nullptr))); }

// Adds no second separator after a directory that already ends in one: ">" and "udd" give ">udd",
// while ">udd" and "m" give ">udd>m". Without a directory the name stands alone.
std::string multics_path(const char* dname, const char* ename) {
    std::string dir = text_field(dname, DNAME_SIZE);
    std::string name = text_field(ename, ENAME_SIZE);
    if (dir.empty()) return name;
    if (dir.back() == '>') return dir + name;
    return dir + ">" + name;
}

const char* record_type_name(int32_t record_type) {
    switch (record_type) {
    case RECORD_TYPE_SEGMENT:
        return "segment";
    case RECORD_TYPE_DIRECTORY:
        return "directory";
    case RECORD_TYPE_DIRLIST:
        return "directory_list";
    default:
        return "unknown";
    }
}

// A null array gives an empty list whatever the count says; otherwise all naddnames slots must be
// readable.
json addnames_field(const char* addnames, uint32_t naddnames) {
    json names = json::array();
    if (addnames == nullptr) return names;
    for (uint32_t i = 0; i < naddnames; ++i) names.push_back(text_field(addname_at(addnames, i), ADDNAME_SLOT_SIZE));
    return names;
}

json acl_field(const ACL* acl_entries, uint32_t n) {
    json entries = json::array();
    for (uint32_t i = 0; acl_entries != nullptr && i < n; ++i) {
        const ACL& acl = acl_entries[i];
        json entry;
        entry["access_name"] = text_field(acl.access_name, ENAME_SIZE);
        // The shift leaves a table index: a mode byte of octal 240 selects string 5.
        entry["modes"] = SHORT_SEG_ACCESS_MODES[acl.mode[0] >> MODE_SHIFT];
        entry["extended_modes"] = extended_mode_digits(acl.ext_mode[0]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Names come out in the order of SWITCH_NAMES, not of the bits' values; a set bit that the table
// lacks is left out.
json switches_field(int32_t switches) {
    json names = json::array();
    for (const SwitchName& s : SWITCH_NAMES)
        if (switches & s.bit) names.push_back(s.name);
    return names;
}

// Each half is padded to at least six octal digits so that the halves stay apart: 0123 and 0456
// give "000123000456". Even two full 32-bit values take 22 digits, which fits the buffer.
std::string uid_field(const uint32_t uid[2]) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6lo%.6lo", static_cast<unsigned long>(uid[0]),
                  static_cast<unsigned long>(uid[1]));
    return text;
}

std::string access_class_field(const uint32_t access_class[4]) {
    char text[ACCESS_CLASS_STRING_SIZE];
    format_access_class(access_class, text);
    return text;
}

json input_field(const std::shared_ptr<const CatalogueInput>& input) {
    if (input == nullptr) return nullptr;
    json object;
    object["path"] = input->path;
    if (!input->path_escaped.empty()) object["path_escaped"] = input->path_escaped;
    object["volumes"] = input->volumes;
    return object;
}

}  // namespace

// The entry is rendered after the caller may have reused its records, so the arrays are copied
// into the entry's own vectors. The branch copy's pointers are cleared so that nothing follows
// them into the caller's memory.
CatalogueEntry catalogue_entry_of(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    CatalogueEntry entry;
    entry.preamble = *preamble_ptr;
    if (branch_preamble_ptr != nullptr) {
        const BRANCH_PREAMBLE& branch = *branch_preamble_ptr;
        entry.has_branch = true;
        entry.branch = branch;
        entry.branch.addnames = nullptr;
        entry.branch.acl = nullptr;
        if (branch.addnames != nullptr)
            entry.addnames.assign(branch.addnames,
                                  branch.addnames + static_cast<size_t>(branch.naddnames) * ADDNAME_SLOT_SIZE);
        if (branch.acl != nullptr) entry.acl.assign(branch.acl, branch.acl + branch.nacl);
    }
    return entry;
}

std::string run_line(const char* program, int argc, char** argv) {
    json object;
    object["kind"] = "run";
    object["program"] = program;
    object["version"] = TQ_VERSION;
    json arguments = json::array();
    for (int i = 1; i < argc; ++i) arguments.push_back(latin1_to_utf8(argv[i], std::strlen(argv[i])));
    object["arguments"] = std::move(arguments);
    object["start"] = now_iso();
    return line_of(object);
}

// The entry object, made again for every entry with its keys kept (one for
// entries with a branch, one for those without): only the values change.
std::string entry_line(const CatalogueEntry& entry) {
    // A key keeps its value from the previous entry, so one that is set only for some entries must
    // be erased for the others, as inner_entries and damaged are. The two objects keep the branch
    // keys out of entries without a branch.
    static json with_branch, without_branch;
    json& object = entry.has_branch ? with_branch : without_branch;
    const PREAMBLE& preamble = entry.preamble;
    object["kind"] = "entry";
    object["input"] = input_field(entry.input);
    object["multics_path"] = multics_path(preamble.dname, preamble.ename);
    // naddnames is copied even when the record had no name array, so the check for an empty vector
    // keeps addnames_field from reading slots that were not copied.
    object["additional_names"] = entry.has_branch && !entry.addnames.empty()
                                     ? addnames_field(entry.addnames.data(), entry.branch.naddnames)
                                     : json::array();
    object["record_type"] = record_type_name(preamble.record_type);
    object["segment_type"] = entry.seg_type != nullptr ? json(entry.seg_type) : json(nullptr);
    object["conversion"] = !entry.conversion.empty() ? json(entry.conversion) : json(nullptr);
    object["bit_count"] = preamble.bitcnt;
    // For an entry cut by missing blocks, catalogue_entry_damaged has put the bits that came in
    // adjusted_bitcnt; bit_count still gives the recorded length.
    object["bits_stored"] = preamble.adjusted_bitcnt;
    object["length_words"] = preamble.length;
    if (entry.has_branch) {
        const BRANCH_PREAMBLE& branch = entry.branch;
        object["dtu"] = date_field(branch.dtu);
        object["dtcm"] = date_field(branch.dtm);
        object["dtbm"] = date_field(branch.dtbm);
        object["dtd"] = date_field(branch.dtd);          // of the dump before this one
        object["dumped"] = date_field(preamble.dumped);  // when this dump wrote the record
        object["author"] = text_field(branch.author, ENAME_SIZE);
        object["bit_count_author"] = text_field(branch.bitcount_author, ENAME_SIZE);
        // The count is that of the copied entries, not nacl, which may be nonzero with a null
        // list.
        object["acl"] = acl_field(entry.acl.data(), static_cast<uint32_t>(entry.acl.size()));
        object["ring_brackets"] = json::array({branch.rings[0], branch.rings[1], branch.rings[2]});
        object["switches"] = switches_field(branch.switches);
        object["unique_id"] = uid_field(branch.uid);
        object["access_class"] = access_class_field(branch.access_class);
    }
    json files = json::array();
    for (const CatalogueFile& file : entry.files) {
        json f;
        f["path"] = host_path_text(file.path);
        // Only where the text does not give the bytes as printf's %b reads them.
        if (std::string escaped = escaped_host_path(file.path); !escaped.empty())
            f["path_escaped"] = std::move(escaped);
        f["form"] = file.form;
        // A listed file was not stored, so it has neither size nor digest to show.
        if (!file.listed) {
            f["size"] = file.size;
            // digest_number is not looked at here: a digest still awaited under its number must be
            // put in sha256 before this call, or the file shows null.
            f["sha256"] = file.sha256.empty() ? json(nullptr) : json(file.sha256);
        }
        if (file.already_present) f["already_present"] = true;
        files.push_back(std::move(f));
    }
    object["files"] = std::move(files);
    if (entry.n_inner_entries > 0)
        object["inner_entries"] = entry.n_inner_entries;
    else
        object.erase("inner_entries");
    // Only a damaged entry has the key: its files hold what came before the cut.
    if (preamble.damaged)
        object["damaged"] = true;
    else
        object.erase("damaged");
    return line_of(object);
}

// Reads the caller's link array during the call and keeps no pointer to it, so the returned line
// can be queued after the record is gone.
std::string links_line(const std::shared_ptr<const CatalogueInput>& input, const PREAMBLE* preamble_ptr,
                       const DIRLIST_PREAMBLE* dirlist_preamble_ptr) {
    json object;
    object["kind"] = "links";
    object["input"] = input_field(input);
    object["multics_path"] = text_field(preamble_ptr->dname, DNAME_SIZE);
    object["record_type"] = record_type_name(preamble_ptr->record_type);
    json links = json::array();
    for (uint32_t i = 0; dirlist_preamble_ptr->links != nullptr && i < dirlist_preamble_ptr->nlinks; ++i) {
        const LINK& link = dirlist_preamble_ptr->links[i];
        json entry;
        // A link is recorded by its entry name only; its full path comes from the directory the
        // list belongs to.
        entry["multics_path"] = multics_path(preamble_ptr->dname, link.ename);
        entry["additional_names"] = addnames_field(link.addnames, link.naddnames);
        entry["target"] = text_field(link.target, TARGET_SIZE);
        entry["dtu"] = date_field(link.dtu);
        entry["dtcm"] = date_field(link.dtm);
        entry["dtd"] = date_field(link.dtd);
        links.push_back(std::move(entry));
    }
    object["links"] = std::move(links);
    return line_of(object);
}

// Takes the counts and the end time as they stand at the call, so it belongs after the last entry
// has been counted and the exit status settled.
std::string totals_line(const RunTotals& totals, bool listing, int exit_status, bool interrupted) {
    json object;
    object["kind"] = "totals";
    object["entries_stored"] = totals.entries_stored;
    object["files_stored"] = totals.files_stored;
    object["bytes_stored"] = totals.bytes_stored;
    object["entries_not_stored"] = totals.entries_not_stored;
    // These keys are absent, not zero, when the run does not keep files already present.
    if (totals.keeping_present) {
        object["entries_present"] = totals.entries_present;
        object["files_present"] = totals.files_present;
        object["bytes_present"] = totals.bytes_present;
    }
    if (listing) object["entries_listed"] = totals.entries_listed;
    object["unmatched_statements"] = totals.unmatched_statements;
    object["end"] = now_iso();
    object["exit_status"] = exit_status;
    if (interrupted) object["interrupted"] = true;
    return line_of(object);
}

std::string latin1_to_utf8(const char* text, size_t max_length) {
    if (text == nullptr) return std::string();
    return latin1_to_utf8(std::string_view(text, strnlen(text, max_length)));
}

// With UTF-8 names, valid sequences are copied whole and any other byte is converted alone as
// Latin-1: a lone octal 351 becomes the two bytes 303 251. The text may therefore not lead back to
// the exact bytes, which is what escaped_host_path is for.
std::string host_path_text(const std::string& path) {
    if (!utf8_names()) return latin1_to_utf8(path);
    std::string text;
    for (size_t pos = 0; pos < path.size();) {
        if (const size_t length = utf8_sequence_at(path, pos); length != 0) {
            text.append(path, pos, length);
            pos += length;
        } else {
            text += latin1_to_utf8(std::string_view(path).substr(pos, 1));
            pos++;
        }
    }
    return text;
}

// Returns an empty string when no byte needed escaping, which callers take as the sign to leave
// the key out.
std::string escaped_host_path(const std::string& path) {
    std::string escaped;
    bool needed = false;
    for (size_t pos = 0; pos < path.size();) {
        const size_t length = utf8_names() ? utf8_sequence_at(path, pos) : 0;
        if (length != 0) {
            escaped.append(path, pos, length);
            pos += length;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(path[pos++]);
        if (c < FIRST_PLAIN_BYTE || c == DELETE || c == '\\' || c >= FIRST_HIGH_BYTE) {
            char octal[8];
            // Always three digits after the "\0", so that a digit following in the name is not
            // read as part of the escape: byte 1 and then "7" give "\00017". A backslash becomes
            // "\0134".
            std::snprintf(octal, sizeof octal, "\\0%03o", c);
            escaped += octal;
            needed = true;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return needed ? escaped : std::string();
}

std::string iso_utc_time(uint32_t host_time) { return host_time == 0 ? "" : iso_8601_utc(host_time); }
