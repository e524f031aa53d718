// The queue between the run and the writer: items gathered by the run into
// a batch and handed over under the mutex; the bytes lie in the ring, whose
// free part belongs to the run and whose part between consumed and produced
// belongs to the writer (both counters only grow).
#include "cataloguewriter.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "cataloguefile.h"
#include "helperthread.h"
#include "sha256pieces.h"

namespace {

constexpr size_t BATCH_ITEMS = 64;  // items gathered before they are handed over
constexpr size_t BATCH_BYTES = CATALOGUE_RING_SIZE / 2;
// The lines of a batch go out together, and at the latest at this size,
// each write a run of whole lines.
constexpr size_t LINES_FLUSH_BYTES = 256u << 10;

struct Item {
    enum Kind { bytes, file_done, entry, line, stop } kind;
    uint64_t ring_start = 0;  // bytes: where they lie in the ring (counted from the run's first byte)
    size_t length = 0;
    long digest_number = -1;
    std::unique_ptr<CatalogueEntry> entry_value;
    std::string line_value;
};

int catalogue_fd = -1;
unsigned char* ring = nullptr;  // made once, never freed: the writer may outlive an exit
pthread_t writer_thread {};
bool writer_running = false;

// Shared between the run and the writer, under queue_mutex. Never
// destroyed: an exit that did not stop the writer must not end in the
// destructor of a condition variable it waits on.
struct Shared {
    std::mutex mutex;
    std::condition_variable items_handed_over;
    std::condition_variable space_freed;
    std::vector<Item> handed_over;
    uint64_t ring_consumed = 0;  // bytes of the ring the writer is done with
    bool writer_waiting = false;
    bool run_waiting = false;
    int write_error = 0;
};
Shared& shared = *new Shared;

// The run's own: the batch being gathered, and the ring's use.
std::vector<Item> batch;
size_t batch_bytes = 0;
uint64_t ring_produced = 0;        // bytes put into the ring
uint64_t ring_consumed_seen = 0;   // ring_consumed when last looked at
int write_error_seen = 0;

// Hands the batch to the writer; with room, first waits until the ring has
// that many bytes free.
void hand_over_batch(size_t room = 0) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (Item& item : batch) shared.handed_over.push_back(std::move(item));
    if (shared.writer_waiting) shared.items_handed_over.notify_one();
    if (room > 0) {
        shared.run_waiting = true;
        shared.space_freed.wait(
            lock, [room] { return CATALOGUE_RING_SIZE - (ring_produced - shared.ring_consumed) >= room; });
        shared.run_waiting = false;
    }
    ring_consumed_seen = shared.ring_consumed;
    write_error_seen = shared.write_error;
    lock.unlock();
    batch.clear();
    batch_bytes = 0;
}

void enqueue(Item item) {
    batch_bytes += item.length;
    const bool last = item.kind == Item::stop;
    batch.push_back(std::move(item));
    if (last || batch.size() >= BATCH_ITEMS || batch_bytes >= BATCH_BYTES) hand_over_batch();
}

// ---------------------------------------------------------------------------
// The writer thread and what only it touches.

bool digesting = false;      // bytes of a file came since the last one ended
bool digest_whole = false;   // and every one of them went into its digest
std::unordered_map<long, std::string> digests;  // finished files not yet in a line
std::string pending_lines;
bool writing_stopped = false;  // a write failed: nothing more is written

void flush_lines() {
    if (pending_lines.empty()) return;
    if (!writing_stopped) {
        const int error = append_lines(catalogue_fd, pending_lines);
        if (error != 0) {
            writing_stopped = true;
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.write_error = error;
        }
    }
    pending_lines.clear();
}

void add_line(const std::string& line) {
    pending_lines += line;
    if (pending_lines.size() >= LINES_FLUSH_BYTES) flush_lines();
}

void finish_digest(long number) {
    unsigned char md[SHA256_BYTES];
    if (!digesting)
        digests[number] = sha256_hex(nullptr, 0);
    else if (sha256_end(md) && digest_whole)
        digests[number] = hex_text(md, SHA256_BYTES);
    digesting = false;
}

void digest_ring_bytes(const Item& item) {
    if (!digesting) {
        digesting = true;
        digest_whole = sha256_begin();
    }
    const size_t at = static_cast<size_t>(item.ring_start % CATALOGUE_RING_SIZE);
    const size_t first = std::min(item.length, CATALOGUE_RING_SIZE - at);
    if (digest_whole)
        digest_whole = sha256_add(ring + at, first) && (item.length == first || sha256_add(ring, item.length - first));
}

void write_entry(CatalogueEntry& entry) {
    for (CatalogueFile& file : entry.files) {
        if (file.listed || file.digest_number < 0) continue;
        auto found = digests.find(file.digest_number);
        if (found != digests.end()) {
            file.sha256 = std::move(found->second);
            digests.erase(found);
        }
    }
    add_line(entry_line(entry));
}

void write_catalogue() {
    std::vector<Item> items;
    uint64_t consumed = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.ring_consumed = consumed;
            if (shared.run_waiting) shared.space_freed.notify_one();
            shared.writer_waiting = true;
            shared.items_handed_over.wait(lock, [] { return !shared.handed_over.empty(); });
            shared.writer_waiting = false;
            items.swap(shared.handed_over);
        }
        for (Item& item : items) {
            switch (item.kind) {
            case Item::bytes:
                digest_ring_bytes(item);
                consumed = item.ring_start + item.length;
                // Room for the run as soon as a large piece is done.
                if (item.length >= CATALOGUE_RING_PIECE / 2) {
                    std::lock_guard<std::mutex> lock(shared.mutex);
                    shared.ring_consumed = consumed;
                    if (shared.run_waiting) shared.space_freed.notify_one();
                }
                break;
            case Item::file_done:
                finish_digest(item.digest_number);
                break;
            case Item::entry:
                write_entry(*item.entry_value);
                break;
            case Item::line:
                add_line(item.line_value);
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

}  // namespace

bool start_catalogue_writer(int fd) {
    if (writer_running) return false;
    // Started again in the same process (as the fuzz targets run the
    // programs), the writer starts from an empty ring.
    ring_produced = ring_consumed_seen = shared.ring_consumed = 0;
    write_error_seen = shared.write_error = 0;
    writing_stopped = digesting = false;
    digests.clear();
    pending_lines.clear();
    // Not filled: only the pages that bytes pass through are ever touched.
    if (ring == nullptr) ring = new (std::nothrow) unsigned char[CATALOGUE_RING_SIZE];
    if (ring == nullptr) return false;
    catalogue_fd = fd;
    writer_running = start_helper_thread(write_catalogue, &writer_thread);
    return writer_running;
}

void queue_stored_bytes(const unsigned char* data, size_t n) {
    while (n > 0) {
        const size_t piece = std::min(n, CATALOGUE_RING_PIECE);
        if (CATALOGUE_RING_SIZE - (ring_produced - ring_consumed_seen) < piece) hand_over_batch(piece);
        const size_t at = static_cast<size_t>(ring_produced % CATALOGUE_RING_SIZE);
        const size_t first = std::min(piece, CATALOGUE_RING_SIZE - at);
        std::memcpy(ring + at, data, first);
        std::memcpy(ring, data + first, piece - first);
        Item item{Item::bytes, ring_produced, piece, -1, nullptr, {}};
        ring_produced += piece;
        enqueue(std::move(item));
        data += piece;
        n -= piece;
    }
}

void queue_file_done(long number) { enqueue(Item{Item::file_done, 0, 0, number, nullptr, {}}); }

void queue_entry(std::unique_ptr<CatalogueEntry> entry) {
    enqueue(Item{Item::entry, 0, 0, -1, std::move(entry), {}});
}

void queue_line(std::string line) { enqueue(Item{Item::line, 0, 0, -1, nullptr, std::move(line)}); }

int catalogue_write_error() { return write_error_seen; }

int wait_until_catalogue_written() {
    if (!writer_running) return write_error_seen;
    enqueue(Item{Item::stop, 0, 0, -1, nullptr, {}});
    pthread_join(writer_thread, nullptr);
    writer_running = false;
    // The thread has ended: what it left is the run's now.
    write_error_seen = shared.write_error;
    return write_error_seen;
}
