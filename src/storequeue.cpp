// Queued stores: writer threads do the store step (write, attributes, name)
// while the run reads on; the run's thread takes the results back in the
// order the stores were queued and runs their follow-ups.
#include "storequeue.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include <vector>

#include "helperthread.h"
#include "openfiles.h"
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
// Standard error held back behind the queued stores, at most: beyond it the
// stores are waited for and it is written out.
constexpr size_t HELD_OUTPUT_MOST = 64u << 10;
// Directories of queued stores the queue keeps a descriptor of, at most,
// and their share of the descriptors the open-files limit leaves.
constexpr size_t QUEUED_DIRS_MOST = MAX_QUEUED_STORES;
constexpr size_t QUEUED_DIRS_SHARE = 4;

// A directory that queued stores go into: the queue's own descriptor of it
// (a duplicate of the one given), shared by all its stores in the queue and
// closed when the last one has been followed up.
struct QueuedDir {
    int fd;
    dev_t dev = 0;
    ino_t ino = 0;
    explicit QueuedDir(int descriptor) : fd(descriptor) {}
    ~QueuedDir() {
        if (fd >= 0) close(fd);
    }
    QueuedDir(const QueuedDir&) = delete;
    QueuedDir& operator=(const QueuedDir&) = delete;
};

struct QueuedStore {
    // Set at queueing, read by the writers and digesters, never changed.
    std::shared_ptr<QueuedDir> dir;
    std::string name;
    std::string path;
    size_t ring_offset = 0;  // its contents in the ring
    size_t n_bytes = 0;
    long size = 0;
    bool nine_to_eight = false;
    StoreAttributes attributes;
    bool wants_digest = false;
    bool digest_by_writer = false;  // the writer takes the digest itself
    std::function<void()> action;  // an action queued in its turn (no store)

    // Under the lock: who has it, and what came of it.
    bool taken = false;         // a writer has it
    bool done = false;
    bool digest_taken = false;  // a digester has it (set at queueing when the writer takes it itself)
    bool digested = false;
    bool digest_ok = false;
    unsigned char digest[DIGEST_BYTES] = {};
    StoreResult result;

    // The run's thread only.
    StoreFollowUp announce;
    StoreFollowUp follow_up;
    ChooseAgain choose_again;
    std::string held_output;  // standard error written by the run after this store was queued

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
std::FILE* real_stderr = nullptr;  // standard error before the holding stream took its place
size_t held_bytes = 0;             // of all the stores in the queue
std::vector<std::shared_ptr<QueuedDir>> queued_dirs;
size_t queued_dirs_most = 0;  // sized at the first store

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
        StoreResult result = store_unnamed_file_at(store->dir->fd, store->name.c_str(), nullptr, contents,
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
// last queued store. When too much is held, the stores are waited for (and
// what they write goes straight out meanwhile), then it is written.
ssize_t write_or_hold(void*, const char* data, size_t n) {
    if (!in_follow_up && !queue.empty()) {
        if (held_bytes + n <= HELD_OUTPUT_MOST) {
            queue.back()->held_output.append(data, n);
            held_bytes += n;
            return static_cast<ssize_t>(n);
        }
        std::FILE* const holding = stderr;
        stderr = real_stderr;
        wait_for_queued_stores();
        stderr = holding;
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
    const unsigned cores = usable_processors();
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

// The contents of a queued store, as they wait in the ring.
StoreContents ring_contents(const QueuedStore& store) {
    StoreContents contents;
    contents.bytes = ring + store.ring_offset;
    contents.size = store.size;
    contents.nine_to_eight = store.nine_to_eight;
    return contents;
}

// Lets the directories go that no store in the queue goes into any more.
void release_unused_dirs() {
    std::erase_if(queued_dirs, [](const std::shared_ptr<QueuedDir>& dir) { return dir.use_count() == 1; });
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
    StoreResult result = store->result;
    result.host_path = store->path;

    in_follow_up = true;
    if (result.no_unnamed_files) unnamed_files_missing = true;
    // Stored again, here and at once: under a hidden name where unnamed
    // files cannot be had (and every later store too), once descriptors have
    // been given back where the writer found none, and under the next name
    // where someone else took the name since it was chosen. The queue's own
    // descriptors are not asked back here: the stores behind wait for this one.
    if (result.no_unnamed_files || result.name_taken || is_out_of_descriptors(result.error)) {
        if (is_out_of_descriptors(result.error)) give_back_descriptors();
        const StoreTarget target{store->dir->fd, store->name, store->path};
        result = store_file_unreported(target, ring_contents(*store), store->attributes, store->choose_again, true);
    }
    if (store->digest_ok) result.sha256 = hex_text(store->digest, DIGEST_BYTES);
    if (store->announce) store->announce(result);
    // As the write itself would have raised it: the run ends here.
    if (result.error == EFBIG && size_limit_ends_run) raise(SIGXFSZ);
    report_store_failure(result);
    store->dir.reset();
    release_unused_dirs();
    store->follow_up(result);
    in_follow_up = false;
    write_held_output(*store);
    lock.lock();
    release_front_room();
}

void write_held_output(const QueuedStore& store) {
    if (store.held_output.empty()) return;
    held_bytes -= store.held_output.size();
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

// Gives back the descriptors of the directories of queued stores: all the
// stores are waited for. Not inside a follow-up: the stores behind it wait.
bool give_back_queued_dirs() {
    if (in_follow_up || queued_dirs.empty()) return false;
    wait_for_queued_stores();
    return true;
}

// The queue's descriptor of the directory dir_fd: one of a directory already
// in the queue, or a duplicate, made after waiting for stores while the
// queue has all the directories it may keep. Null when none can be had.
std::shared_ptr<QueuedDir> queued_dir(int dir_fd) {
    if (dir_fd == AT_FDCWD) {
        static const auto current = std::make_shared<QueuedDir>(AT_FDCWD);
        return current;
    }
    struct stat st;
    if (fstat(dir_fd, &st) != 0) return nullptr;
    for (const auto& dir : queued_dirs)
        if (dir->dev == st.st_dev && dir->ino == st.st_ino) return dir;
    if (queued_dirs.size() >= queued_dirs_most) {
        std::unique_lock<std::mutex> lock(queue_mutex);
        while (!queue.empty() && queued_dirs.size() >= queued_dirs_most) finish_front(lock);
    }
    int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    while (fd < 0 && is_out_of_descriptors(errno) && give_back_descriptors()) fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto dir = std::make_shared<QueuedDir>(fd);
    dir->dev = st.st_dev;
    dir->ino = st.st_ino;
    queued_dirs.push_back(dir);
    return dir;
}

}  // namespace

bool stores_can_be_queued() { return !unnamed_files_missing && !stores_use_hidden_names(); }

void queue_store(int dir_fd, const char* name, const char* path, const StoreContents& contents,
                 const StoreAttributes& attributes, StoreFollowUp follow_up, StoreFollowUp announce,
                 ChooseAgain choose_again) {
    if (!threads_started) start_writers();
    if (digest_of != nullptr && !digesters_started) start_digesters();
    if (queued_dirs_most == 0) {
        queued_dirs_most = descriptors_to_keep(1, QUEUED_DIRS_MOST, QUEUED_DIRS_SHARE);
        on_out_of_descriptors(give_back_queued_dirs);
    }
    // Contents beyond the ring, no descriptor or no writer to spare: stored at once.
    const bool fits =
        writers_running && contents.bytes != nullptr && static_cast<size_t>(std::max(0L, contents.size)) <= RING_SIZE;
    std::shared_ptr<QueuedDir> dir = fits && dir_fd != -1 ? queued_dir(dir_fd) : nullptr;
    if (dir == nullptr) {
        wait_for_queued_stores();
        const StoreTarget target{dir_fd, name, path};
        const StoreResult result = store_file_unreported(target, contents, attributes, choose_again, true);
        if (announce) announce(result);
        report_store_failure(result);
        follow_up(result);
        return;
    }
    auto store = std::make_unique<QueuedStore>();
    store->dir = std::move(dir);
    store->name = name;
    store->path = path;
    store->size = std::max(0L, contents.size);
    store->nine_to_eight = contents.nine_to_eight;
    store->attributes = attributes;
    store->follow_up = std::move(follow_up);
    store->announce = std::move(announce);
    store->choose_again = std::move(choose_again);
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

void wait_for_queued_stores() {
    if (in_follow_up || !threads_started) return;
    std::unique_lock<std::mutex> lock(queue_mutex);
    while (!queue.empty()) finish_front(lock);
}

void stop_stores_on_signal() { stopping.store(true, std::memory_order_relaxed); }
