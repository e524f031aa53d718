// The JSON Lines catalogue of -j and the run's totals.
//
// Each object is one line appended with a single write to a descriptor
// opened with O_APPEND, so that several runs may append to one catalogue
// and an interrupted run leaves only whole lines.
//
// The catalogue is written by a thread of its own, so that hashing the
// stored files and writing the lines overlap the restore: the run copies
// each entry's fields, and the bytes of each file as store_file writes them,
// into a queue, handed over in batches (bounded, the run waits when the
// writer is that far behind); the writer hashes the bytes, makes the objects
// and writes them, in the order queued. Every line is written before the run
// exits (catalogue_close waits for the writer); only an interrupt, which
// ends the process at once, may lose the last ones queued.
#include "catalogue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "aclmodes.h"
#include "fatalsignals.h"
#include "mapprint.h"
#include "printname.h"
#include "progress.h"
#include "storefile.h"
#include "storequeue.h"
#include "version.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int MODE_SHIFT = 5;                    // the three mode bits are the high bits of mode[0]
// The bytes of stored files wait for the writer in one ring, made once for
// the run, in pieces of at most RING_PIECE bytes.
constexpr size_t RING_SIZE = 4u << 20;
constexpr size_t RING_PIECE = 1u << 20;
constexpr size_t BATCH_ITEMS = 64;                 // items gathered before they are handed over
constexpr size_t BATCH_BYTES = 2u << 20;

// The input of the entries that follow; a new record for every volume read,
// so that an entry keeps the volumes read before it.
struct InputRecord {
    std::string path;
    std::vector<std::string> volumes;
};

struct FileRecord {
    std::string path;
    const char* form = "";
    bool listed = false;       // in a listing: no size or digest
    int64_t size = 0;
    long digest_number = -1;   // the writer's digest of the store seen, or
    std::string sha256;        // one computed here
};

// What the writer needs of an entry: copies of its records' fields.
struct EntryRecord {
    std::shared_ptr<const InputRecord> input;
    PREAMBLE preamble;
    bool has_branch = false;
    BRANCH_PREAMBLE branch;    // its arrays are the vectors below
    std::vector<char> addnames;
    std::vector<ACL> acl;
    const char* seg_type = nullptr;
    std::string conversion;
    std::vector<FileRecord> files;
    long n_inner_entries = 0;
};

// An entry while it is open, with copies of its records (the run reuses
// them for the next entry while stores of this one may still be queued).
struct Entry {
    PREAMBLE preamble;
    bool has_branch = false;
    BRANCH_PREAMBLE branch;    // its arrays are the vectors below
    std::vector<char> addnames;
    std::vector<ACL> acl;
    const char* seg_type = nullptr;
    std::string conversion;
    bool discarded = false;
    std::vector<FileRecord> files;
    long n_files = 0;
    long n_inner_entries = 0;  // entries stored from its contents
};

// The writer's queue.
struct Item {
    enum Kind { bytes, file_done, entry, object, stop } kind;
    uint64_t ring_start = 0;   // bytes: where they lie in the ring (counted from the run's first byte)
    size_t length = 0;
    long digest_number = -1;
    std::unique_ptr<EntryRecord> entry_record;
    json object_value;
};

int catalogue_fd = -1;
bool keeping_totals = false;
bool listing = false;
bool closed = false;
std::string catalogue_path;
RunTotals totals;
std::vector<Entry> open_entries;
std::shared_ptr<const InputRecord> current_input;

std::unique_ptr<unsigned char[]> ring;

// Shared between the run and the writer, under queue_mutex.
std::mutex queue_mutex;
std::condition_variable items_handed_over;
std::condition_variable space_freed;
std::vector<Item> handed_over;
uint64_t ring_consumed = 0;   // bytes of the ring the writer is done with
bool writer_waiting = false;
bool run_waiting = false;
// Never destroyed: an exit that did not close the catalogue must not end in
// the destructor of a thread still running.
std::thread* writer = nullptr;

// The run's own: the batch being gathered, and the ring's use.
std::vector<Item> batch;
size_t batch_bytes = 0;
uint64_t ring_produced = 0;        // bytes put into the ring
uint64_t ring_consumed_seen = 0;   // ring_consumed when last looked at

bool tallying() { return catalogue_fd >= 0 || keeping_totals; }

// Hands the batch to the writer; with room, first waits until the ring has
// that many bytes free.
void hand_over_batch(size_t room = 0) {
    std::unique_lock<std::mutex> lock(queue_mutex);
    for (Item& item : batch) handed_over.push_back(std::move(item));
    if (writer_waiting) items_handed_over.notify_one();
    if (room > 0) {
        run_waiting = true;
        space_freed.wait(lock, [room] { return RING_SIZE - (ring_produced - ring_consumed) >= room; });
        run_waiting = false;
    }
    ring_consumed_seen = ring_consumed;
    lock.unlock();
    batch.clear();
    batch_bytes = 0;
}

void enqueue(Item item) {
    batch_bytes += item.length;
    bool last = item.kind == Item::stop;
    batch.push_back(std::move(item));
    if (last || batch.size() >= BATCH_ITEMS || batch_bytes >= BATCH_BYTES) hand_over_batch();
}

// Copies bytes into the ring (waiting for room) and queues them.
void enqueue_bytes(const unsigned char* data, size_t n) {
    while (n > 0) {
        const size_t piece = std::min(n, RING_PIECE);
        if (RING_SIZE - (ring_produced - ring_consumed_seen) < piece) hand_over_batch(piece);
        const size_t at = static_cast<size_t>(ring_produced % RING_SIZE);
        const size_t first = std::min(piece, RING_SIZE - at);
        std::memcpy(ring.get() + at, data, first);
        std::memcpy(ring.get(), data + first, piece - first);
        Item item{Item::bytes, ring_produced, piece, -1, nullptr, json()};
        ring_produced += piece;
        enqueue(std::move(item));
        data += piece;
        n -= piece;
    }
}

// ---------------------------------------------------------------------------
// Fields.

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

json acl_field(const ACL* acl_entries, uint32_t n) {
    json entries = json::array();
    for (uint32_t i = 0; acl_entries != nullptr && i < n; ++i) {
        const ACL& acl = acl_entries[i];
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

json input_field(const std::shared_ptr<const InputRecord>& input) {
    if (input == nullptr) return nullptr;
    json object;
    object["path"] = input->path;
    object["volumes"] = input->volumes;
    return object;
}

// ---------------------------------------------------------------------------
// The writer thread and what only it touches.

bool writer_digesting = false;      // bytes of a file came since the last one ended
bool writer_digest_whole = false;   // and every one of them went into its digest
std::unordered_map<long, std::string> writer_digests;  // finished files not yet in a line
bool write_failure_reported = false;

std::string hex_of(const unsigned char* md, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 0x0F];
    }
    return hex;
}

// Whole lines gathered for one write: the lines of a batch go out together
// (and at the latest at LINES_FLUSH_BYTES), each write a run of whole lines.
constexpr size_t LINES_FLUSH_BYTES = 256u << 10;
std::string pending_lines;

void flush_lines() {
    const char* p = pending_lines.data();
    size_t left = pending_lines.size();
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
    pending_lines.clear();
}

void write_line(const json& object) {
    pending_lines += object.dump(-1, ' ', false, json::error_handler_t::replace);
    pending_lines += '\n';
    if (pending_lines.size() >= LINES_FLUSH_BYTES) flush_lines();
}

// The entry object, made again for every entry with its keys kept (one for
// entries with a branch, one for those without): only the values change.
json& entry_object(EntryRecord& record) {
    static json with_branch, without_branch;
    json& object = record.has_branch ? with_branch : without_branch;
    const PREAMBLE& preamble = record.preamble;
    object["kind"] = "entry";
    object["input"] = input_field(record.input);
    object["multics_path"] = multics_path(preamble.dname, preamble.ename);
    object["additional_names"] = record.has_branch && !record.addnames.empty()
                                     ? addnames_field(record.addnames.data(), record.branch.naddnames)
                                     : json::array();
    object["record_type"] = record_type_name(preamble.record_type);
    object["segment_type"] = record.seg_type != nullptr ? json(record.seg_type) : json(nullptr);
    object["conversion"] = !record.conversion.empty() ? json(record.conversion) : json(nullptr);
    object["bit_count"] = preamble.bitcnt;
    object["bits_stored"] = preamble.adjusted_bitcnt;
    object["length_words"] = preamble.length;
    if (record.has_branch) {
        const BRANCH_PREAMBLE& branch = record.branch;
        object["dtu"] = date_field(branch.dtu);
        object["dtcm"] = date_field(branch.dtm);
        object["dtbm"] = date_field(branch.dtbm);
        object["dtd"] = date_field(branch.dtd);
        object["author"] = text_field(branch.author, ENAME_SIZE);
        object["bit_count_author"] = text_field(branch.bitcount_author, ENAME_SIZE);
        object["acl"] = acl_field(record.acl.data(), static_cast<uint32_t>(record.acl.size()));
        object["ring_brackets"] = json::array({branch.rings[0], branch.rings[1], branch.rings[2]});
        object["switches"] = switches_field(branch.switches);
        object["unique_id"] = uid_field(branch.uid);
        object["access_class"] = access_class_field(branch.access_class);
    }
    json files = json::array();
    for (FileRecord& file : record.files) {
        json f;
        f["path"] = latin1_to_utf8(file.path.c_str(), file.path.size());
        f["form"] = file.form;
        if (!file.listed) {
            if (file.digest_number >= 0) {
                auto found = writer_digests.find(file.digest_number);
                if (found != writer_digests.end()) {
                    file.sha256 = std::move(found->second);
                    writer_digests.erase(found);
                }
            }
            f["size"] = file.size;
            f["sha256"] = file.sha256.empty() ? json(nullptr) : json(file.sha256);
        }
        files.push_back(std::move(f));
    }
    object["files"] = std::move(files);
    if (record.n_inner_entries > 0)
        object["inner_entries"] = record.n_inner_entries;
    else
        object.erase("inner_entries");
    return object;
}

void finish_writer_digest(long number) {
    unsigned char md[SHA256_BYTES];
    if (!writer_digesting)
        writer_digests[number] = sha256_hex(nullptr, 0);
    else if (sha256_end(md) && writer_digest_whole)
        writer_digests[number] = hex_of(md, SHA256_BYTES);
    writer_digesting = false;
}

void run_writer() {
    std::vector<Item> items;
    uint64_t consumed = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            ring_consumed = consumed;
            if (run_waiting) space_freed.notify_one();
            writer_waiting = true;
            items_handed_over.wait(lock, [] { return !handed_over.empty(); });
            writer_waiting = false;
            items.swap(handed_over);
        }
        for (Item& item : items) {
            switch (item.kind) {
            case Item::bytes: {
                if (!writer_digesting) {
                    writer_digesting = true;
                    writer_digest_whole = sha256_begin();
                }
                const size_t at = static_cast<size_t>(item.ring_start % RING_SIZE);
                const size_t first = std::min(item.length, RING_SIZE - at);
                if (writer_digest_whole)
                    writer_digest_whole = sha256_add(ring.get() + at, first) &&
                                          (item.length == first || sha256_add(ring.get(), item.length - first));
                consumed = item.ring_start + item.length;
                // Room for the run as soon as a large piece is done.
                if (item.length >= RING_PIECE / 2) {
                    std::lock_guard<std::mutex> lock(queue_mutex);
                    ring_consumed = consumed;
                    if (run_waiting) space_freed.notify_one();
                }
                break;
            }
            case Item::file_done:
                finish_writer_digest(item.digest_number);
                break;
            case Item::entry:
                write_line(entry_object(*item.entry_record));
                break;
            case Item::object:
                write_line(item.object_value);
                break;
            case Item::stop:
                flush_lines();
                return;
            }
        }
        items.clear();
        flush_lines();
    }
}

// ---------------------------------------------------------------------------
// Watching the stores (on the run's thread).

struct LastStore {
    bool digesting = false;    // bytes of a store went to the writer since the last one finished
    bool valid = false;        // the last store put a file in place
    std::string host_path;
    int64_t size = 0;
    long digest_number = -1;
};
LastStore last_store;
long n_digests = 0;

void store_bytes_seen(void*, const unsigned char* data, size_t n) {
    if (catalogue_fd < 0) return;
    last_store.digesting = true;
    enqueue_bytes(data, n);
}

void store_finished(void*, const StoreResult& result) {
    last_store.valid = result.stored;
    last_store.host_path = result.host_path;
    last_store.size = static_cast<int64_t>(result.bytes_written);
    last_store.digest_number = -1;
    if (catalogue_fd >= 0) {
        // Also after a failed store, so that the next one's digest starts afresh.
        last_store.digest_number = n_digests++;
        enqueue(Item{Item::file_done, 0, 0, last_store.digest_number, nullptr, json()});
    }
    last_store.digesting = false;
}

const StoreObserver store_observer = {store_bytes_seen, store_finished, nullptr};

// The stored file at host_path as the last store saw it; false when the last
// store was of another file.
bool seen_as_stored(const char* host_path) { return last_store.valid && last_store.host_path == host_path; }

// The size and SHA-256 of a file as it lies on the host (one written some
// other way than by store_file).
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

// The entry's records, copied.
Entry entry_of(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    Entry entry;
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

std::unique_ptr<EntryRecord> entry_record(Entry& entry) {
    auto record = std::make_unique<EntryRecord>();
    record->input = current_input;
    record->preamble = entry.preamble;
    record->has_branch = entry.has_branch;
    record->branch = entry.branch;
    record->addnames = std::move(entry.addnames);
    record->acl = std::move(entry.acl);
    record->seg_type = entry.seg_type;
    record->conversion = entry.conversion;
    record->files = std::move(entry.files);
    record->n_inner_entries = entry.n_inner_entries;
    return record;
}

void count_file(Entry& entry, const char* form, int64_t size) {
    // An archive or mailbox that could not be unpacked is stored whole.
    if ((entry.conversion == "unpack" || entry.conversion == "repack") && entry.n_files == 0 &&
        entry.n_inner_entries == 0)
        entry.conversion = form;
    entry.n_files++;
    totals.files_stored++;
    totals.bytes_stored += size;
}

void queue_object(json object) { enqueue(Item{Item::object, 0, 0, -1, nullptr, std::move(object)}); }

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
    unsigned char md[SHA256_BYTES];
    return sha256_of(bytes, n, md) ? hex_of(md, SHA256_BYTES) : "";
}

namespace {

// Fetched once, for every thread (an implicit fetch at every file costs more
// than hashing a small one); each thread has a context of its own.
EVP_MD_CTX* thread_sha256() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static const EVP_MD* const sha256 = fetched != nullptr ? fetched : EVP_sha256();
#else
    static const EVP_MD* const sha256 = EVP_sha256();
#endif
    // Freed when its thread ends (the catalogue's writer ends before the run).
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return context != nullptr && EVP_DigestInit_ex(context.get(), sha256, nullptr) == 1 ? context.get() : nullptr;
}

thread_local EVP_MD_CTX* sha256_in_pieces = nullptr;

}  // namespace

bool sha256_begin() { return (sha256_in_pieces = thread_sha256()) != nullptr; }

bool sha256_add(const unsigned char* bytes, size_t n) {
    static const unsigned char none = 0;
    return sha256_in_pieces != nullptr && EVP_DigestUpdate(sha256_in_pieces, bytes != nullptr ? bytes : &none, n) == 1;
}

bool sha256_end(unsigned char* md) {
    unsigned int md_length = 0;
    const bool ok = sha256_in_pieces != nullptr && EVP_DigestFinal_ex(sha256_in_pieces, md, &md_length) == 1 &&
                    md_length == SHA256_BYTES;
    sha256_in_pieces = nullptr;
    return ok;
}

bool sha256_of(const unsigned char* bytes, size_t n, unsigned char* md) {
    return sha256_begin() && sha256_add(bytes, n) && sha256_end(md);
}

bool catalogue_open(const char* path, const char* program, int argc, char** argv) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        report_path_error(path);
        return false;
    }
    struct stat catalogue_st {};
    for (int i = 1; i < argc && fstat(fd, &catalogue_st) == 0; ++i) {
        // The -j argument itself ("-j path" or "-jpath").
        if (path >= argv[i] && path <= argv[i] + std::strlen(argv[i])) continue;
        struct stat st {};
        if (stat(argv[i], &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == catalogue_st.st_dev &&
            st.st_ino == catalogue_st.st_ino) {
            std::fprintf(stderr, "%s:  The catalogue file %s is also an input.\n", program,
                         printable_name(path).c_str());
            close(fd);
            return false;
        }
    }
    catalogue_fd = fd;
    catalogue_path = path;
    // Not filled: only the pages that bytes pass through are ever touched.
    ring.reset(new unsigned char[RING_SIZE]);
    writer = new std::thread(run_writer);
    set_store_observer(&store_observer);
    static const PieceDigest sha256 = {sha256_begin, sha256_add, sha256_end};
    digest_queued_stores(&sha256);
    json object;
    object["kind"] = "run";
    object["program"] = program;
    object["version"] = TQ_VERSION;
    json arguments = json::array();
    for (int i = 1; i < argc; ++i) arguments.push_back(latin1_to_utf8(argv[i], std::strlen(argv[i])));
    object["arguments"] = std::move(arguments);
    object["start"] = now_iso();
    queue_object(std::move(object));
    return true;
}

void catalogue_keep_totals() {
    keeping_totals = true;
    set_store_observer(&store_observer);
}

void catalogue_set_listing() { listing = true; }

void catalogue_input(const char* path) {
    if (catalogue_fd < 0) return;
    auto input = std::make_shared<InputRecord>();
    input->path = latin1_to_utf8(path, std::strlen(path));
    current_input = std::move(input);
}

void catalogue_volume(const char* volume_id) {
    if (catalogue_fd < 0 || current_input == nullptr) return;
    settle_stores();  // the entries before came from the volumes before
    auto input = std::make_shared<InputRecord>(*current_input);
    input->volumes.push_back(latin1_to_utf8(volume_id, std::strlen(volume_id)));
    current_input = std::move(input);
}

// While stores are queued, what the run tells of its entries waits its turn
// behind them: their files belong to the entries told before.
void catalogue_begin_entry(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    if (!tallying()) return;
    auto entry = std::make_shared<Entry>(entry_of(preamble_ptr, branch_preamble_ptr));
    run_in_turn([entry] { open_entries.push_back(std::move(*entry)); });
}

void catalogue_entry_type(const char* seg_type, const char* conversion_type) {
    if (!tallying()) return;
    if (stores_are_queued()) {
        run_in_turn([seg_type, conversion_type] { catalogue_entry_type(seg_type, conversion_type); });
        return;
    }
    if (open_entries.empty()) return;
    Entry& entry = open_entries.back();
    entry.seg_type = seg_type;
    entry.conversion = conversion_type != nullptr ? conversion_type : "";
    entry.discarded = entry.conversion == "discard";
}

void catalogue_file(const char* host_path, const char* form, const unsigned char* bytes, size_t n_bytes) {
    if (!tallying()) return;
    settle_stores();
    if (open_entries.empty()) return;
    Entry& entry = open_entries.back();
    // A file the store step has just written is hashed as it was written
    // (on the catalogue's thread); bytes given are hashed here only when no
    // store saw them.
    const bool stored_here = seen_as_stored(host_path);
    int64_t size = 0;
    if (stored_here)
        size = last_store.size;
    else if (bytes != nullptr)
        size = static_cast<int64_t>(n_bytes);
    else if (catalogue_fd < 0)
        size = host_file_size(host_path);
    if (catalogue_fd >= 0) {
        FileRecord file;
        file.path = host_path;
        file.form = form;
        if (stored_here && last_store.digest_number >= 0) {
            file.digest_number = last_store.digest_number;
        } else if (bytes != nullptr) {
            file.sha256 = sha256_hex(bytes, n_bytes);
        } else if (!hash_host_file(host_path, &size, &file.sha256)) {
            size = host_file_size(host_path);
        }
        file.size = size;
        entry.files.push_back(std::move(file));
    }
    count_file(entry, form, size);
}

void catalogue_stored_file(const char* host_path, const char* form, uint64_t size, const std::string& sha256) {
    if (!tallying()) return;
    if (catalogue_fd >= 0 && sha256.empty()) {
        // Stored at once after all (the store observer saw it).
        catalogue_file(host_path, form, nullptr, 0);
        return;
    }
    if (open_entries.empty()) return;
    Entry& entry = open_entries.back();
    if (catalogue_fd >= 0) {
        FileRecord file;
        file.path = host_path;
        file.form = form;
        file.sha256 = sha256;
        file.size = static_cast<int64_t>(size);
        entry.files.push_back(std::move(file));
    }
    count_file(entry, form, static_cast<int64_t>(size));
}

void catalogue_would_store(const char* host_path, const char* form) {
    if (catalogue_fd < 0 || open_entries.empty()) return;
    FileRecord file;
    file.path = host_path;
    file.form = form;
    file.listed = true;
    open_entries.back().files.push_back(std::move(file));
}

void catalogue_end_entry() {
    if (!tallying()) return;
    if (stores_are_queued()) {
        run_in_turn([] { catalogue_end_entry(); });
        return;
    }
    if (open_entries.empty()) return;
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
    enqueue(Item{Item::entry, 0, 0, -1, entry_record(entry), json()});
}

void catalogue_links(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr) {
    if (catalogue_fd < 0) return;
    json object;
    object["kind"] = "links";
    object["input"] = input_field(current_input);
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
    queue_object(std::move(object));
}

void catalogue_unmatched_statements(long n) { totals.unmatched_statements = n; }

const RunTotals& catalogue_totals() { return totals; }

void catalogue_close(int exit_status) {
    if (catalogue_fd < 0 || closed) return;
    closed = true;
    set_store_observer(keeping_totals ? &store_observer : nullptr);
    digest_queued_stores(nullptr);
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
    if (ending_for_interrupt()) object["interrupted"] = true;
    queue_object(std::move(object));
    enqueue(Item{Item::stop, 0, 0, -1, nullptr, json()});
    writer->join();
    delete writer;
    writer = nullptr;
    close(catalogue_fd);
    catalogue_fd = -1;
}
