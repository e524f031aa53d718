// The JSON Lines catalogue of -j and the run's totals.
//
// Each object is one line appended with a single write to a descriptor
// opened with O_APPEND, so that several runs may append to one catalogue
// and an interrupted run leaves only whole lines.
#include "catalogue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aclmodes.h"
#include "mapprint.h"
#include "progress.h"
#include "storefile.h"
#include "version.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int MODE_SHIFT = 5;                    // the three mode bits are the high bits of mode[0]
constexpr unsigned FIRST_EXTENDED_MODE_BIT = 0x80;

struct SwitchName {
    int32_t bit;
    const char* name;
};
constexpr SwitchName SWITCH_NAMES[] = {
    {SWITCH_SAFETY, "safety"}, {SWITCH_GATE, "gate"},           {SWITCH_SOOS, "soos"},
    {SWITCH_AUDIT, "audit"},   {SWITCH_MULTICLASS, "multiclass"}, {SWITCH_MDIR, "mdir"},
};

struct Entry {
    const PREAMBLE* preamble = nullptr;
    const BRANCH_PREAMBLE* branch = nullptr;
    const char* seg_type = nullptr;
    json files = json::array();
    std::string conversion;
    bool discarded = false;
    long n_files = 0;
    long n_inner_entries = 0;  // entries stored from its contents
};

int catalogue_fd = -1;
bool keeping_totals = false;
bool listing = false;
bool closed = false;
bool write_failure_reported = false;
std::string catalogue_path;
RunTotals totals;
std::vector<Entry> open_entries;
json current_input;            // {"path": ..., "volumes": [...]}, or null

bool tallying() { return catalogue_fd >= 0 || keeping_totals; }

// The last file stored, seen as it was written: its SHA-256 is computed on
// the bytes on their way to the file (only while the catalogue is open).
struct LastStore {
    EVP_MD_CTX* digest = nullptr;
    bool digesting = false;      // bytes of a store came since the last one finished
    bool valid = false;          // the last store put a file in place
    std::string host_path;
    int64_t size = 0;
    std::string sha256;
};
LastStore last_store;

std::string hex_of(const unsigned char* md, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 0x0F];
    }
    return hex;
}

void store_bytes_seen(void*, const unsigned char* data, size_t n) {
    if (catalogue_fd < 0 || last_store.digest == nullptr) return;
    if (!last_store.digesting) {
        last_store.digesting = EVP_DigestInit_ex(last_store.digest, EVP_sha256(), nullptr) == 1;
        if (!last_store.digesting) return;
    }
    EVP_DigestUpdate(last_store.digest, data, n);
}

void store_finished(void*, const StoreResult& result) {
    last_store.valid = result.stored;
    last_store.host_path = result.host_path;
    last_store.size = static_cast<int64_t>(result.bytes_written);
    last_store.sha256.clear();
    if (catalogue_fd >= 0 && last_store.digest != nullptr) {
        if (last_store.digesting) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int md_length = 0;
            if (EVP_DigestFinal_ex(last_store.digest, md, &md_length) == 1) last_store.sha256 = hex_of(md, md_length);
        } else {
            last_store.sha256 = sha256_hex(nullptr, 0);
        }
    }
    last_store.digesting = false;
}

const StoreObserver store_observer = {store_bytes_seen, store_finished, nullptr};

void watch_stores() {
    if (catalogue_fd >= 0 && last_store.digest == nullptr) last_store.digest = EVP_MD_CTX_new();
    set_store_observer(&store_observer);
}

// The stored file at host_path as the last store saw it; false when the last
// store was of another file.
bool seen_as_stored(const char* host_path) {
    return last_store.valid && last_store.host_path == host_path;
}

std::string text_field(const char* text, size_t size) { return latin1_to_utf8(text, size); }

json date_field(uint32_t host_time) {
    if (host_time == 0) return nullptr;
    return iso_utc_time(host_time);
}

std::string now_iso() { return iso_utc_time(static_cast<uint32_t>(std::time(nullptr))); }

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

json addnames_field(const char* addnames, uint32_t naddnames) {
    json names = json::array();
    if (addnames == nullptr) return names;
    for (uint32_t i = 0; i < naddnames; ++i) names.push_back(text_field(addname_at(addnames, i), ADDNAME_SLOT_SIZE));
    return names;
}

// Bits 0 to 6 of the extended-mode word as the map writes them: trailing zeros dropped.
std::string extended_mode_digits(unsigned char ext_mode) {
    std::string digits;
    int zeros = 0;
    for (unsigned bit = FIRST_EXTENDED_MODE_BIT; bit >= 2; bit >>= 1) {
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

json acl_field(const BRANCH_PREAMBLE* branch) {
    json entries = json::array();
    if (branch->acl == nullptr) return entries;
    for (uint32_t i = 0; i < branch->nacl; ++i) {
        const ACL& acl = branch->acl[i];
        json entry;
        entry["access_name"] = text_field(acl.access_name, ENAME_SIZE);
        entry["modes"] = SHORT_SEG_ACCESS_MODES[acl.mode[0] >> MODE_SHIFT];
        entry["extended_modes"] = extended_mode_digits(acl.ext_mode[0]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

json switches_field(int32_t switches) {
    json names = json::array();
    for (const SwitchName& s : SWITCH_NAMES)
        if (switches & s.bit) names.push_back(s.name);
    return names;
}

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

json entry_object(const PREAMBLE* preamble, const BRANCH_PREAMBLE* branch, const char* seg_type,
                  const char* conversion_type) {
    json object;
    object["kind"] = "entry";
    object["input"] = current_input;
    object["multics_path"] = multics_path(preamble->dname, preamble->ename);
    object["additional_names"] = branch != nullptr ? addnames_field(branch->addnames, branch->naddnames) : json::array();
    object["record_type"] = record_type_name(preamble->record_type);
    object["segment_type"] = seg_type != nullptr ? json(seg_type) : json(nullptr);
    object["conversion"] = conversion_type != nullptr && *conversion_type ? json(conversion_type) : json(nullptr);
    object["bit_count"] = preamble->bitcnt;
    object["bits_stored"] = preamble->adjusted_bitcnt;
    object["length_words"] = preamble->length;
    if (branch == nullptr) return object;
    object["dtu"] = date_field(branch->dtu);
    object["dtcm"] = date_field(branch->dtm);
    object["dtbm"] = date_field(branch->dtbm);
    object["dtd"] = date_field(branch->dtd);
    object["author"] = text_field(branch->author, ENAME_SIZE);
    object["bit_count_author"] = text_field(branch->bitcount_author, ENAME_SIZE);
    object["acl"] = acl_field(branch);
    object["ring_brackets"] = json::array({branch->rings[0], branch->rings[1], branch->rings[2]});
    object["switches"] = switches_field(branch->switches);
    object["unique_id"] = uid_field(branch->uid);
    object["access_class"] = access_class_field(branch->access_class);
    return object;
}

// One object, one line, one write.
void write_line(const json& object) {
    if (catalogue_fd < 0) return;
    std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(catalogue_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Said once: the run goes on, its host files are what counts.
            if (!write_failure_reported) std::perror(catalogue_path.c_str());
            write_failure_reported = true;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The size and SHA-256 of a file as it lies on the host.
bool hash_host_file(const char* path, int64_t* size, std::string* digest) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        *size = st.st_size;
        if (st.st_size == 0) {
            *digest = sha256_hex(nullptr, 0);
        } else {
            void* data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            ok = data != MAP_FAILED;
            if (ok) {
                *digest = sha256_hex(static_cast<const unsigned char*>(data), static_cast<size_t>(st.st_size));
                munmap(data, static_cast<size_t>(st.st_size));
            }
        }
    }
    close(fd);
    return ok;
}

int64_t host_file_size(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

std::string latin1_to_utf8(const char* text, size_t max_length) {
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; i < max_length && text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string iso_utc_time(uint32_t host_time) {
    if (host_time == 0) return "";
    std::time_t t = static_cast<std::time_t>(host_time);
    std::tm tm {};
    if (gmtime_r(&t, &tm) == nullptr) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string sha256_hex(const unsigned char* bytes, size_t n) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_length = 0;
    static const unsigned char none = 0;
    if (EVP_Digest(bytes != nullptr ? bytes : &none, n, md, &md_length, EVP_sha256(), nullptr) != 1) return "";
    return hex_of(md, md_length);
}

bool catalogue_open(const char* path, const char* program, int argc, char** argv) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror(path);
        return false;
    }
    catalogue_fd = fd;
    catalogue_path = path;
    watch_stores();
    json object;
    object["kind"] = "run";
    object["program"] = program;
    object["version"] = TQ_VERSION;
    json arguments = json::array();
    for (int i = 1; i < argc; ++i) arguments.push_back(latin1_to_utf8(argv[i], std::strlen(argv[i])));
    object["arguments"] = std::move(arguments);
    object["start"] = now_iso();
    write_line(object);
    return true;
}

bool catalogue_is_open() { return catalogue_fd >= 0; }

void catalogue_keep_totals() {
    keeping_totals = true;
    watch_stores();
}

void catalogue_set_listing() { listing = true; }

void catalogue_input(const char* path) {
    if (catalogue_fd < 0) return;
    current_input = json::object();
    current_input["path"] = latin1_to_utf8(path, std::strlen(path));
    current_input["volumes"] = json::array();
}

void catalogue_volume(const char* volume_id) {
    if (catalogue_fd < 0 || !current_input.is_object()) return;
    current_input["volumes"].push_back(latin1_to_utf8(volume_id, std::strlen(volume_id)));
}

void catalogue_begin_entry(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    if (!tallying()) return;
    Entry entry;
    entry.preamble = preamble_ptr;
    entry.branch = branch_preamble_ptr;
    open_entries.push_back(std::move(entry));
}

void catalogue_entry_type(const char* seg_type, const char* conversion_type) {
    if (!tallying() || open_entries.empty()) return;
    Entry& entry = open_entries.back();
    entry.seg_type = seg_type;
    entry.conversion = conversion_type != nullptr ? conversion_type : "";
    entry.discarded = entry.conversion == "discard";
}

void catalogue_file(const char* host_path, const char* form, const unsigned char* bytes, size_t n_bytes) {
    if (!tallying() || open_entries.empty()) return;
    Entry& entry = open_entries.back();
    int64_t size = bytes != nullptr ? static_cast<int64_t>(n_bytes) : 0;
    if (catalogue_fd >= 0) {
        json file;
        file["path"] = latin1_to_utf8(host_path, std::strlen(host_path));
        file["form"] = form;
        std::string digest;
        if (bytes != nullptr) {
            digest = sha256_hex(bytes, n_bytes);
        } else if (seen_as_stored(host_path) && !last_store.sha256.empty()) {
            size = last_store.size;
            digest = last_store.sha256;
        } else if (!hash_host_file(host_path, &size, &digest)) {
            size = host_file_size(host_path);
        }
        file["size"] = size;
        file["sha256"] = digest.empty() ? json(nullptr) : json(digest);
        entry.files.push_back(std::move(file));
    } else if (bytes == nullptr) {
        size = seen_as_stored(host_path) ? last_store.size : host_file_size(host_path);
    }
    // An archive or mailbox that could not be unpacked is stored whole.
    if ((entry.conversion == "unpack" || entry.conversion == "repack") && entry.n_files == 0 &&
        entry.n_inner_entries == 0)
        entry.conversion = form;
    entry.n_files++;
    totals.files_stored++;
    totals.bytes_stored += size;
}

void catalogue_would_store(const char* host_path, const char* form) {
    if (catalogue_fd < 0 || open_entries.empty()) return;
    json file;
    file["path"] = latin1_to_utf8(host_path, std::strlen(host_path));
    file["form"] = form;
    open_entries.back().files.push_back(std::move(file));
}

void catalogue_end_entry() {
    if (!tallying() || open_entries.empty()) return;
    Entry entry = std::move(open_entries.back());
    open_entries.pop_back();
    if (listing) {
        if (entry.discarded) return;
        totals.entries_listed++;
    } else if (entry.n_files > 0) {
        totals.entries_stored++;
    } else if (entry.n_inner_entries == 0) {
        if (!entry.discarded) totals.entries_not_stored++;
        progress_tick();
        return;
    }
    if (!open_entries.empty()) open_entries.back().n_inner_entries++;
    progress_tick();
    if (catalogue_fd < 0) return;
    json object = entry_object(entry.preamble, entry.branch, entry.seg_type, entry.conversion.c_str());
    object["files"] = std::move(entry.files);
    if (entry.n_inner_entries > 0) object["inner_entries"] = entry.n_inner_entries;
    write_line(object);
}

void catalogue_links(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr) {
    if (catalogue_fd < 0) return;
    json object;
    object["kind"] = "links";
    object["input"] = current_input;
    object["multics_path"] = text_field(preamble_ptr->dname, DNAME_SIZE);
    object["record_type"] = record_type_name(preamble_ptr->record_type);
    json links = json::array();
    for (uint32_t i = 0; dirlist_preamble_ptr->links != nullptr && i < dirlist_preamble_ptr->nlinks; ++i) {
        const LINK& link = dirlist_preamble_ptr->links[i];
        json entry;
        entry["multics_path"] = multics_path(preamble_ptr->dname, link.ename);
        entry["additional_names"] = addnames_field(link.addnames, link.naddnames);
        entry["target"] = text_field(link.target, TARGET_SIZE);
        entry["dtu"] = date_field(link.dtu);
        entry["dtcm"] = date_field(link.dtm);
        entry["dtd"] = date_field(link.dtd);
        links.push_back(std::move(entry));
    }
    object["links"] = std::move(links);
    write_line(object);
}

void catalogue_unmatched_statements(long n) { totals.unmatched_statements = n; }

const RunTotals& catalogue_totals() { return totals; }

void catalogue_close(int exit_status) {
    if (catalogue_fd < 0 || closed) return;
    closed = true;
    json object;
    object["kind"] = "totals";
    object["entries_stored"] = totals.entries_stored;
    object["files_stored"] = totals.files_stored;
    object["bytes_stored"] = totals.bytes_stored;
    object["entries_not_stored"] = totals.entries_not_stored;
    if (listing) object["entries_listed"] = totals.entries_listed;
    object["unmatched_statements"] = totals.unmatched_statements;
    object["end"] = now_iso();
    object["exit_status"] = exit_status;
    write_line(object);
    close(catalogue_fd);
    catalogue_fd = -1;
}
