// The reader thread and the ring it fills. The thread owns the free part of
// the ring, the taker the part between consumed and produced; both counters
// only grow, and change under the mutex.
#include "readahead.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "fatalsignals.h"
#include "helperthread.h"

namespace {
// How often a wait for bytes looks whether an interrupt came.
constexpr std::chrono::milliseconds INTERRUPT_LOOK_INTERVAL{50};
}  // namespace

struct ReadAhead {
    int fd = -1;
    // A pipe or socket can keep a read waiting for ever: the thread waits in
    // poll instead, on the input and on wake, which stopping writes to.
    bool waits_in_poll = false;
    int wake[2] = {-1, -1};
    unsigned char* ring = nullptr;
    pthread_t thread{};

    std::mutex mutex;
    std::condition_variable bytes_came;
    std::condition_variable room_freed;
    uint64_t produced = 0;
    uint64_t consumed = 0;
    bool ended = false;
    int error = 0;
    bool stopping = false;
    bool reader_waiting = false;
    bool taker_waiting = false;

    ReadAhead* next_running = nullptr;   // under running_mutex
    bool let_go = false;
};

namespace {

// A pipe's buffer of 64 KiB makes its writer and this reader take turns
// every few pages; 1 MiB, the most an unprivileged process may ask for,
// lets them overlap.
constexpr int PIPE_BUFFER_SIZE = 1024 * 1024;

// The readers whose threads run. At the exit they are let go rather than
// waited for: the end of the process ends them, and one may be waiting for
// a pipe whose writer waits for us.
std::mutex running_mutex;
ReadAhead* running = nullptr;
bool let_go_at_exit = false;

void let_readers_go() {
    std::lock_guard<std::mutex> lock(running_mutex);
    for (ReadAhead* a = running; a != nullptr; a = a->next_running) {
        pthread_detach(a->thread);
        a->let_go = true;
    }
    running = nullptr;
}

void add_running(ReadAhead* a) {
    std::lock_guard<std::mutex> lock(running_mutex);
    if (!let_go_at_exit) let_go_at_exit = std::atexit(let_readers_go) == 0;
    a->next_running = running;
    running = a;
}

// False when the exit has let it go.
bool remove_running(ReadAhead* a) {
    std::lock_guard<std::mutex> lock(running_mutex);
    if (a->let_go) return false;
    for (ReadAhead** p = &running; *p != nullptr; p = &(*p)->next_running) {
        if (*p == a) {
            *p = a->next_running;
            break;
        }
    }
    return true;
}

// Whether the input can be read now; false when the thread is to stop.
bool wait_for_input(ReadAhead* a) {
    struct pollfd fds[2] = {{a->fd, POLLIN, 0}, {a->wake[0], POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return true;  // the read itself then waits, or tells the error
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

void finish(ReadAhead* a, int error) {
    std::lock_guard<std::mutex> lock(a->mutex);
    a->ended = true;
    a->error = error;
    if (a->taker_waiting) a->bytes_came.notify_one();
}

void read_on(ReadAhead* a) {
    for (;;) {
        uint64_t at;
        size_t room;
        {
            std::unique_lock<std::mutex> lock(a->mutex);
            while (!a->stopping && a->produced - a->consumed == READ_AHEAD_RING_SIZE) {
                a->reader_waiting = true;
                a->room_freed.wait(lock);
            }
            a->reader_waiting = false;
            if (a->stopping) return;
            at = a->produced;
            const size_t index = static_cast<size_t>(at % READ_AHEAD_RING_SIZE);
            room = std::min({static_cast<size_t>(READ_AHEAD_RING_SIZE - (at - a->consumed)),
                             READ_AHEAD_RING_SIZE - index, READ_AHEAD_PIECE_SIZE});
        }
        if (a->waits_in_poll && !wait_for_input(a)) return;
        const ssize_t got = read(a->fd, a->ring + at % READ_AHEAD_RING_SIZE, room);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            finish(a, got < 0 ? errno : 0);
            return;
        }
        std::lock_guard<std::mutex> lock(a->mutex);
        a->produced += static_cast<uint64_t>(got);
        if (a->taker_waiting) a->bytes_came.notify_one();
    }
}

void free_reader(ReadAhead* a) {
    if (a->wake[0] >= 0) close(a->wake[0]);
    if (a->wake[1] >= 0) close(a->wake[1]);
    delete[] a->ring;
    delete a;
}

}  // namespace

ReadAhead* start_read_ahead(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return nullptr;
    auto* a = new (std::nothrow) ReadAhead{};
    if (a == nullptr) return nullptr;
    a->fd = fd;
    if (S_ISFIFO(st.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, PIPE_BUFFER_SIZE);
    a->ring = new (std::nothrow) unsigned char[READ_AHEAD_RING_SIZE];
    a->waits_in_poll = !S_ISREG(st.st_mode);
    if (a->ring == nullptr || (a->waits_in_poll && pipe(a->wake) != 0)) {
        free_reader(a);
        return nullptr;
    }
    if (a->waits_in_poll) {
        fcntl(a->wake[0], F_SETFD, FD_CLOEXEC);
        fcntl(a->wake[1], F_SETFD, FD_CLOEXEC);
    }
    if (!start_helper_thread([a] { read_on(a); }, &a->thread)) {
        free_reader(a);
        return nullptr;
    }
    add_running(a);
    return a;
}

size_t next_read_ahead(ReadAhead* a, size_t release, size_t at_least, const unsigned char** bytes) {
    std::unique_lock<std::mutex> lock(a->mutex);
    a->consumed += std::min<uint64_t>(release, a->produced - a->consumed);
    if (release > 0 && a->reader_waiting) a->room_freed.notify_one();
    at_least = std::clamp<size_t>(at_least, 1, READ_AHEAD_PIECE_SIZE);
    for (;;) {
        const size_t index = static_cast<size_t>(a->consumed % READ_AHEAD_RING_SIZE);
        const size_t there = static_cast<size_t>(std::min<uint64_t>(a->produced - a->consumed, READ_AHEAD_RING_SIZE - index));
        // Bytes that go on at the ring's start cannot join these: they come next.
        const bool wraps = a->produced - a->consumed > there;
        if (there >= at_least || (there > 0 && (a->ended || wraps))) {
            *bytes = a->ring + index;
            return std::min(there, READ_AHEAD_PIECE_SIZE);
        }
        if (a->ended) {
            *bytes = a->ring + index;
            return 0;
        }
        // Waiting for a pipe may be long: an interrupt ends the run here too.
        a->taker_waiting = true;
        a->bytes_came.wait_for(lock, INTERRUPT_LOOK_INTERVAL);
        a->taker_waiting = false;
        if (interrupt_pending()) {
            lock.unlock();
            end_if_interrupted();
            lock.lock();
        }
    }
}

int read_ahead_error(ReadAhead* a) {
    std::lock_guard<std::mutex> lock(a->mutex);
    return a->ended ? a->error : 0;
}

void stop_read_ahead(ReadAhead* a) {
    if (a == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(a->mutex);
        a->stopping = true;
        a->room_freed.notify_one();
    }
    if (a->waits_in_poll) {
        const char byte = 0;
        (void)!write(a->wake[1], &byte, 1);
    }
    // A reader let go at the exit is left to it.
    if (!remove_running(a)) return;
    pthread_join(a->thread, nullptr);
    free_reader(a);
}
