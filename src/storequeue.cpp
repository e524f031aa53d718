// Queued stores: writer threads do the store step (write, attributes, name)
// while the run reads on; the run's thread takes the results back in the
// order the stores were queued and runs their follow-ups.
#include "storequeue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "helperthread.h"
#include "sha256pieces.h"

namespace {

// Bounds of what waits in the queue. The contents wait in one ring made
// once, taken and given back in the order of the queue: room for a few of
// the largest segments, so that memory stays small whatever the dump holds.
constexpr size_t RING_SIZE = 4u << 20;
// One writer: stores into one directory contend in the kernel (its lock, the
// file system's list of unnamed files), and more writers were slower here
// for a tree of small files. Digests are taken on threads of their own.
constexpr unsigned WRITERS = 1;
constexpr unsigned MAX_DIGESTERS = 3;
// The writer takes the digest of smaller contents itself: handing them over
// would cost more than hashing them.
constexpr size_t DIGESTED_APART = 64u << 10;
constexpr size_t DIGEST_BYTES = QUEUED_DIGEST_BYTES;

struct QueuedStore {
    int dir_fd = -1;
    std::string name;
    std::string path;
    size_t ring_offset = 0;  // its contents in the ring
    size_t n_bytes = 0;
    long size = 0;
    bool nine_to_eight = false;
    StoreAttributes attributes;
    StoreFollowUp follow_up;
    std::string held_output;  // standard error written by the run after this store was queued
    bool taken = false;       // a writer has it
    bool done = false;
    bool wants_digest = false;
    bool digest_taken = false;  // a digester has it
    bool digest_by_writer = false;  // set when queued: the writer takes the digest itself
    bool digested = false;
    bool digest_ok = false;
    unsigned char digest[DIGEST_BYTES] = {};
    std::function<void()> action;  // an action queued in its turn (no store)
    StoreResult result;

    bool finished() const { return done && (!wants_digest || digested); }
};

// The queue's order is the order of the follow-ups. Only the run's thread
// adds and removes stores; the writers take them and mark them done, under
// queue_mutex.
struct Shared {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable digest_ready;
    std::condition_variable store_done;
    std::deque<std::unique_ptr<QueuedStore>> queue;
};
// Never destroyed, and the threads are detached: the process may end while they wait
// for work (a condition variable cannot be destroyed under its waiters).
Shared& shared = *new Shared;
std::mutex& queue_mutex = shared.mutex;
std::condition_variable& work_ready = shared.work_ready;
std::condition_variable& digest_ready = shared.digest_ready;
std::condition_variable& store_done = shared.store_done;
std::deque<std::unique_ptr<QueuedStore>>& queue = shared.queue;
bool threads_started = false;
bool writers_running = false;  // the run's thread only
// The store the run waits for: only its end wakes the run, not every one.
QueuedStore* awaited = nullptr;
const PieceDigest* digest_of = nullptr;
std::atomic<bool> stopping{false};
bool size_limit_ends_run = false;  // a file size limit is set and SIGXFSZ is not ignored

// The run's thread only.
bool unnamed_files_missing = false;
bool in_follow_up = false;
unsigned char* ring = nullptr;
size_t ring_start = 0;  // the contents of the front store
size_t ring_end = 0;    // where the next contents go
bool ring_wrapped = false;  // the contents in use run on from the ring's end to its start
std::unordered_multiset<std::string> queued_paths;
std::FILE* real_stderr = nullptr;  // standard error before the holding stream took its place

bool is_stopping() { return stopping.load(std::memory_order_relaxed); }

QueuedStore* first_not_taken() {
    for (auto& store : queue)
        if (!store->taken) return store.get();
    return nullptr;
}

QueuedStore* first_not_digested() {
    for (auto& store : queue)
        if (store->wants_digest && !store->digest_taken) return store.get();
    return nullptr;
}

// Under the lock, when a part of store is done.
void tell_run(QueuedStore* store) {
    if (store == awaited && store->finished()) store_done.notify_one();
}

// The digest of the bytes a store writes, from its contents in the ring
// (where they stay until its follow-up has run): the text of 9-bit
// characters is made again, a piece at a time.
bool digest_contents(const QueuedStore& store, unsigned char* digest) {
    const unsigned char* bytes = ring + store.ring_offset;
    if (!digest_of->begin()) return false;
    bool ok = true;
    if (store.nine_to_eight)
        text_in_pieces(bytes, store.size, [&ok](const unsigned char* text, size_t n) { return ok = digest_of->add(text, n); });
    else
        ok = digest_of->add(bytes, store.n_bytes);
    return digest_of->end(digest) && ok;
}

void run_digester() {
    std::unique_lock<std::mutex> lock(queue_mutex);
    for (;;) {
        digest_ready.wait(lock, [] { return first_not_digested() != nullptr; });
        QueuedStore* store = first_not_digested();
        store->digest_taken = true;
        lock.unlock();
        // Nothing is allocated here: memory freed by another thread than
        // the one that took it grows the heap.
        unsigned char digest[DIGEST_BYTES];
        const bool ok = digest_contents(*store, digest);
        lock.lock();
        std::memcpy(store->digest, digest, DIGEST_BYTES);
        store->digest_ok = ok;
        store->digested = true;
        tell_run(store);
    }
}

void run_writer() {
    std::unique_lock<std::mutex> lock(queue_mutex);
    for (;;) {
        work_ready.wait(lock, [] { return first_not_taken() != nullptr; });
        QueuedStore* store = first_not_taken();
        store->taken = true;
        lock.unlock();
        StoreContents contents;
        contents.bytes = ring + store->ring_offset;
        contents.size = store->size;
        contents.nine_to_eight = store->nine_to_eight;
        // The path is given to the result on the run's thread.
        StoreResult result = store_unnamed_file_at(store->dir_fd, store->name.c_str(), nullptr, contents,
                                                   store->attributes, is_stopping);
        // Over the size limit the run ends (at the follow-up): nothing after it is named.
        if (result.error == EFBIG && size_limit_ends_run) stopping = true;
        unsigned char digest[DIGEST_BYTES];
        const bool digest_here = store->wants_digest && store->digest_by_writer;
        const bool digest_ok = digest_here && digest_contents(*store, digest);
        lock.lock();
        store->result = result;
        store->done = true;
        if (digest_here) {
            std::memcpy(store->digest, digest, DIGEST_BYTES);
            store->digest_ok = digest_ok;
            store->digested = true;
        }
        tell_run(store);
    }
}

// Writes what the run wrote to standard error, or holds it back behind the
// last queued store.
ssize_t write_or_hold(void*, const char* data, size_t n) {
    if (!in_follow_up && !queue.empty()) {
        queue.back()->held_output.append(data, n);
        return static_cast<ssize_t>(n);
    }
    return std::fwrite(data, 1, n, real_stderr) == n ? static_cast<ssize_t>(n) : -1;
}

// Detached: the process may end while they wait for work. One that cannot
// be had leaves the others to do the work; with no writer at all the
// stores are done at once.
unsigned start_threads(void (*run)(), unsigned n) {
    unsigned started = 0;
    for (unsigned i = 0; i < n; i++) started += start_helper_thread(run) ? 1 : 0;
    return started;
}

// Started with the first store that wants a digest. Without one the writer
// takes every digest itself.
bool digesters_started = false;
bool digesters_running = false;

void start_digesters() {
    const unsigned cores = std::thread::hardware_concurrency();
    digesters_running = start_threads(run_digester, std::clamp(cores > 2 ? cores - 2 : 1u, 1u, MAX_DIGESTERS)) > 0;
    digesters_started = true;
}

void start_writers() {
    struct rlimit limit {};
    struct sigaction xfsz {};
    size_limit_ends_run = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                          sigaction(SIGXFSZ, nullptr, &xfsz) == 0 && xfsz.sa_handler != SIG_IGN;
    ring = new unsigned char[RING_SIZE];
    threads_started = true;
    writers_running = start_threads(run_writer, WRITERS) > 0;

    cookie_io_functions_t holding = {nullptr, write_or_hold, nullptr, nullptr};
    if (std::FILE* stream = fopencookie(nullptr, "w", holding)) {
        setvbuf(stream, nullptr, _IONBF, 0);
        std::fflush(stderr);
        real_stderr = stderr;
        stderr = stream;
    }
}

void write_held_output(const QueuedStore& store);
void release_front_room();

// Takes the front store back (waiting for it) and runs its follow-up, then
// writes what was held back behind it. lock is held on entry and on return.
void wait_for(std::unique_lock<std::mutex>& lock, QueuedStore* store) {
    awaited = store;
    store_done.wait(lock, [store] { return store->finished(); });
    awaited = nullptr;
}

void finish_front(std::unique_lock<std::mutex>& lock) {
    wait_for(lock, queue.front().get());
    std::unique_ptr<QueuedStore> store = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    if (store->action) {
        in_follow_up = true;
        store->action();
        in_follow_up = false;
        write_held_output(*store);
        lock.lock();
        release_front_room();
        return;
    }
    store->result.host_path = store->path;
    if (store->digest_ok) store->result.sha256 = hex_text(store->digest, DIGEST_BYTES);

    if (auto at = queued_paths.find(store->path); at != queued_paths.end()) queued_paths.erase(at);
    if (store->result.no_unnamed_files) {
        // Stored here under a hidden name, and every later store too.
        unnamed_files_missing = true;
        StoreContents contents;
        contents.bytes = ring + store->ring_offset;
        contents.size = store->size;
        contents.nine_to_eight = store->nine_to_eight;
        in_follow_up = true;
        store->result = store_file_at(store->dir_fd, store->name.c_str(), store->path.c_str(), contents,
                                      store->attributes);
    } else {
        in_follow_up = true;
        // As the write itself would have raised it: the run ends here.
        if (store->result.error == EFBIG && size_limit_ends_run) raise(SIGXFSZ);
        report_store_failure(store->result);
    }
    if (store->dir_fd != AT_FDCWD) close(store->dir_fd);
    store->follow_up(store->result);
    in_follow_up = false;
    write_held_output(*store);
    lock.lock();
    release_front_room();
}

void write_held_output(const QueuedStore& store) {
    if (!store.held_output.empty())
        (void)!std::fwrite(store.held_output.data(), 1, store.held_output.size(), real_stderr);
}

// The room of the contents of the store just taken back is free once its
// follow-up has run.
void release_front_room() {
    if (queue.empty()) {
        ring_start = ring_end = 0;
        ring_wrapped = false;
    } else {
        const size_t next = queue.front()->ring_offset;
        if (next < ring_start) ring_wrapped = false;
        ring_start = next;
    }
}

// Where n bytes of contents can go in the ring, waiting for the stores
// before to end while there is no room: after the last contents, or from
// the ring's start when they do not fit before its end.
size_t ring_room(std::unique_lock<std::mutex>& lock, size_t n) {
    for (;;) {
        if (queue.empty()) return 0;
        if (!ring_wrapped) {
            if (RING_SIZE - ring_end >= n) return ring_end;
            if (ring_start >= n) {
                ring_wrapped = true;
                return 0;
            }
        } else if (ring_start - ring_end >= n) {
            return ring_end;
        }
        finish_front(lock);
    }
}

// Runs the follow-ups of the stores done; a full queue is first let run
// down to half. The run waits for the last store of that half, which the
// writer reaches after all before it, so that it is not woken for every
// store (an action is done from the start: waiting for one waits for
// nothing).
void make_room(std::unique_lock<std::mutex>& lock) {
    if (queue.size() >= MAX_QUEUED_STORES) {
        for (size_t i = MAX_QUEUED_STORES / 2; i-- > 0;) {
            if (!queue[i]->action) {
                wait_for(lock, queue[i].get());
                break;
            }
        }
        while (queue.size() > MAX_QUEUED_STORES / 2) finish_front(lock);
    }
    while (!queue.empty() && queue.front()->finished()) finish_front(lock);
}

}  // namespace

bool stores_can_be_queued() { return !unnamed_files_missing && !stores_use_hidden_names(); }

void queue_store(int dir_fd, const char* name, const char* path, const StoreContents& contents,
                 const StoreAttributes& attributes, StoreFollowUp follow_up) {
    if (!threads_started) start_writers();
    if (digest_of != nullptr && !digesters_started) start_digesters();
    // Contents beyond the ring, no descriptor or no writer to spare: stored at once.
    const bool fits = writers_running && contents.bytes != nullptr &&
                      static_cast<size_t>(std::max(0L, contents.size)) <= RING_SIZE;
    const int own_dir_fd = !fits ? -1 : dir_fd == AT_FDCWD ? AT_FDCWD : fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (own_dir_fd == -1) {
        settle_stores();
        follow_up(store_file_at(dir_fd, name, path, contents, attributes));
        return;
    }
    auto store = std::make_unique<QueuedStore>();
    store->dir_fd = own_dir_fd;
    store->name = name;
    store->path = path;
    store->size = std::max(0L, contents.size);
    store->nine_to_eight = contents.nine_to_eight;
    store->attributes = attributes;
    store->follow_up = std::move(follow_up);
    store->n_bytes = static_cast<size_t>(contents.nine_to_eight ? (store->size + 7) / 8 : store->size);
    store->wants_digest = digest_of != nullptr;
    store->digest_by_writer = store->n_bytes < DIGESTED_APART || !digesters_running;
    store->digest_taken = store->digest_by_writer;

    std::unique_lock<std::mutex> lock(queue_mutex);
    // Follow-ups of stores already done run now, so that their output is not held long.
    make_room(lock);
    store->ring_offset = ring_room(lock, store->n_bytes);
    ring_end = store->ring_offset + store->n_bytes;
    // The writers never look at room not yet queued.
    lock.unlock();
    if (store->n_bytes > 0) std::memcpy(ring + store->ring_offset, contents.bytes, store->n_bytes);
    queued_paths.insert(store->path);
    lock.lock();
    const bool wants_digest = store->wants_digest;
    queue.push_back(std::move(store));
    work_ready.notify_one();
    if (wants_digest && !queue.back()->digest_taken) digest_ready.notify_one();
}

void run_in_turn(std::function<void()> action) {
    if (in_follow_up || queue.empty()) {
        action();
        return;
    }
    auto item = std::make_unique<QueuedStore>();
    item->action = std::move(action);
    item->taken = item->done = true;
    item->ring_offset = ring_end;
    std::unique_lock<std::mutex> lock(queue_mutex);
    make_room(lock);
    if (queue.empty()) {
        lock.unlock();
        item->action();
        return;
    }
    queue.push_back(std::move(item));
}

bool stores_are_queued() { return !in_follow_up && !queue.empty(); }

void digest_queued_stores(const PieceDigest* digest) { digest_of = digest; }

void settle_stores() {
    if (in_follow_up || !threads_started) return;
    std::unique_lock<std::mutex> lock(queue_mutex);
    while (!queue.empty()) finish_front(lock);
}

bool is_queued_store_path(const std::string& path) {
    return !queued_paths.empty() && queued_paths.count(path) != 0;
}

void stop_stores_on_signal() { stopping.store(true, std::memory_order_relaxed); }
