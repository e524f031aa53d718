// The bookkeeping of the entries: what the drivers tell of each entry and
// its files becomes the run's totals and, with -j, the entry's line, made
// and written on the catalogue's writer thread.
//
// Every object is one run of whole lines appended to a descriptor opened
// with O_APPEND, so that several runs may append to one catalogue and an
// interrupted run or a failed write leaves only whole lines. Every line is
// written before the run exits (catalogue_close waits for the writer); only
// a run that ends at once (a second interrupt, a closed pipe, the file size
// limit) may lose the last ones queued.
#include "catalogue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cataloguefile.h"
#include "catalogueobjects.h"
#include "cataloguewriter.h"
#include "fatalsignals.h"
#include "mapprint.h"
#include "printname.h"
#include "runstatus.h"
#include "sha256pieces.h"
#include "storefile.h"
#include "storequeue.h"

namespace {

// An entry while it is open.
struct Entry {
    CatalogueEntry record;
    bool discarded = false;
    long n_files = 0;
    long n_present = 0;  // files found already there (-k)
};

int catalogue_fd = -1;
bool listing = false;
bool closed = false;
bool observing_stores = false;
std::string catalogue_path;
bool write_failure_reported = false;
std::vector<Entry> open_entries;
std::shared_ptr<const CatalogueInput> current_input;

bool tallying() { return catalogue_fd >= 0 || run_totals_kept(); }

// Said once, on the run's thread, however many lines are lost: the run goes
// on (its host files are what counts) and ends with status 1.
void report_write_failure(int error) {
    if (error == 0 || write_failure_reported) return;
    // Over the file size limit the run ends, as the write itself would have
    // ended it on this thread (unless the signal is ignored).
    if (error == EFBIG) raise(SIGXFSZ);
    write_failure_reported = true;
    report_record_failure(catalogue_path.c_str(), error);
}

void check_writes() { report_write_failure(catalogue_write_error()); }

// ---------------------------------------------------------------------------
// Watching the stores (on the run's thread).

struct LastStore {
    bool valid = false;        // the last store put a file in place
    std::string host_path;
    int64_t size = 0;
    long digest_number = -1;
};
LastStore last_store;
long n_digests = 0;

void store_bytes_seen(void*, const unsigned char* data, size_t n) {
    if (catalogue_fd >= 0) queue_stored_bytes(data, n);
}

void store_finished(void*, const StoreResult& result) {
    last_store.valid = result.stored;
    last_store.host_path = result.host_path;
    last_store.size = static_cast<int64_t>(result.bytes_written);
    last_store.digest_number = -1;
    if (catalogue_fd >= 0) {
        // Also after a failed store, so that the next one's digest starts afresh.
        last_store.digest_number = n_digests++;
        queue_file_done(last_store.digest_number);
    }
}

const StoreObserver store_observer = {store_bytes_seen, store_finished, nullptr};

void observe_stores() {
    if (observing_stores) return;
    set_store_observer(&store_observer);
    observing_stores = true;
}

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

void count_file(Entry& entry, const char* form, int64_t size) {
    // An archive or mailbox that could not be unpacked is stored whole.
    std::string& conversion = entry.record.conversion;
    if ((conversion == "unpack" || conversion == "repack") && entry.n_files == 0 && entry.record.n_inner_entries == 0)
        conversion = form;
    entry.n_files++;
    run_totals().files_stored++;
    run_totals().bytes_stored += size;
}

void add_file(Entry& entry, const char* host_path, const char* form, int64_t size, long digest_number,
              std::string sha256) {
    CatalogueFile file;
    file.path = host_path;
    file.form = form;
    file.size = size;
    file.digest_number = digest_number;
    file.sha256 = std::move(sha256);
    entry.record.files.push_back(std::move(file));
}

}  // namespace

bool catalogue_open(const char* path, const char* program, int argc, char** argv) {
    const int fd = open_catalogue_file(path, program, argc, argv);
    if (fd < 0) return false;
    if (!start_catalogue_writer(fd)) {
        errno = EAGAIN;
        report_path_error(path);
        close(fd);
        return false;
    }
    catalogue_fd = fd;
    catalogue_path = std::strcmp(path, "-") == 0 ? "standard output" : path;
    // Opened again in the same process (as the fuzz targets run the
    // programs), nothing of the last catalogue is left.
    closed = listing = write_failure_reported = false;
    open_entries.clear();
    current_input.reset();
    observe_stores();
    static const PieceDigest sha256 = {sha256_begin, sha256_add, sha256_end};
    digest_queued_stores(&sha256);
    queue_line(run_line(program, argc, argv));
    return true;
}

void catalogue_claim_output(const char* path) {
    // A failure is said when the catalogue is opened.
    if (path != nullptr && std::strcmp(path, "-") == 0) (void)claim_standard_output_for_catalogue();
}

void catalogue_set_listing() { listing = true; }

void catalogue_input(const char* path) {
    if (catalogue_fd < 0) return;
    auto input = std::make_shared<CatalogueInput>();
    input->path = host_path_text(path);
    input->path_escaped = escaped_host_path(path);
    current_input = std::move(input);
}

void catalogue_volume(const char* volume_id) {
    if (catalogue_fd < 0 || current_input == nullptr) return;
    wait_for_queued_stores();  // the entries before came from the volumes before
    auto input = std::make_shared<CatalogueInput>(*current_input);
    input->volumes.push_back(latin1_to_utf8(volume_id, std::strlen(volume_id)));
    current_input = std::move(input);
}

// While stores are queued, what the run tells of its entries waits its turn
// behind them: their files belong to the entries told before.
void catalogue_begin_entry(const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    if (!tallying()) return;
    observe_stores();
    auto entry = std::make_shared<Entry>();
    entry->record = catalogue_entry_of(preamble_ptr, branch_preamble_ptr);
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
    entry.record.seg_type = seg_type;
    entry.record.conversion = conversion_type != nullptr ? conversion_type : "";
    entry.discarded = entry.record.conversion == "discard";
}

void catalogue_entry_damaged(uint32_t bits_stored) {
    if (!tallying()) return;
    if (stores_are_queued()) {
        run_in_turn([bits_stored] { catalogue_entry_damaged(bits_stored); });
        return;
    }
    if (open_entries.empty()) return;
    PREAMBLE& preamble = open_entries.back().record.preamble;
    preamble.adjusted_bitcnt = bits_stored;
    preamble.damaged = 1;
}

void catalogue_file(const char* host_path, const char* form, const unsigned char* bytes, size_t n_bytes) {
    // Its callers store at once, after the queued stores.
    if (!tallying()) return;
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
        long digest_number = -1;
        std::string sha256;
        if (stored_here && last_store.digest_number >= 0)
            digest_number = last_store.digest_number;
        else if (bytes != nullptr)
            sha256 = sha256_hex(bytes, n_bytes);
        else if (!hash_host_file(host_path, &size, &sha256))
            size = host_file_size(host_path);
        add_file(entry, host_path, form, size, digest_number, std::move(sha256));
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
    if (catalogue_fd >= 0) add_file(entry, host_path, form, static_cast<int64_t>(size), -1, sha256);
    count_file(entry, form, static_cast<int64_t>(size));
}

void catalogue_present_file(const char* host_path, const char* form, uint64_t size, const std::string& sha256) {
    if (!tallying() || open_entries.empty()) return;
    Entry& entry = open_entries.back();
    if (catalogue_fd >= 0) {
        add_file(entry, host_path, form, static_cast<int64_t>(size), -1, sha256);
        entry.record.files.back().already_present = true;
    }
    entry.n_present++;
    run_totals().files_present++;
    run_totals().bytes_present += static_cast<int64_t>(size);
}

void catalogue_would_store(const char* host_path, const char* form) {
    if (catalogue_fd < 0 || open_entries.empty()) return;
    CatalogueFile file;
    file.path = host_path;
    file.form = form;
    file.listed = true;
    open_entries.back().record.files.push_back(std::move(file));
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
    RunTotals& totals = run_totals();
    if (listing) {
        if (entry.discarded) return;
        totals.entries_listed++;
    } else if (entry.n_files > 0) {
        totals.entries_stored++;
    } else if (entry.n_present > 0) {
        totals.entries_present++;
    } else if (entry.record.n_inner_entries == 0) {
        if (!entry.discarded) totals.entries_not_stored++;
        return;
    }
    if (!open_entries.empty()) open_entries.back().record.n_inner_entries++;
    if (catalogue_fd < 0) return;
    entry.record.input = current_input;
    queue_entry(std::make_unique<CatalogueEntry>(std::move(entry.record)));
    check_writes();
}

void catalogue_links(const PREAMBLE* preamble_ptr, const DIRLIST_PREAMBLE* dirlist_preamble_ptr) {
    if (catalogue_fd < 0) return;
    queue_line(links_line(current_input, preamble_ptr, dirlist_preamble_ptr));
    check_writes();
}

int catalogue_close(int exit_status) {
    if (catalogue_fd < 0 || closed) return exit_status;
    closed = true;
    if (!run_totals_kept()) {
        set_store_observer(nullptr);
        observing_stores = false;
    }
    digest_queued_stores(nullptr);
    // Every line before the totals is written first: the totals give the
    // status the run ends with, which a failed write makes 1.
    report_write_failure(wait_until_catalogue_written());
    if (write_failure_reported && exit_status == 0) exit_status = 1;
    if (!write_failure_reported)
        report_write_failure(
            append_lines(catalogue_fd, totals_line(run_totals(), listing, exit_status, ending_for_interrupt())));
    if (write_failure_reported && exit_status == 0) exit_status = 1;
    close(catalogue_fd);
    catalogue_fd = -1;
    return exit_status;
}
