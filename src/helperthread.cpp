#include "helperthread.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

void* run_helper(void* arg) {
    // Taken over from the caller: freed here, whichever way run ends.
    const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
    (*run)();
    return nullptr;
}

}  // namespace

bool start_helper_thread(std::function<void()> run, pthread_t* thread) {
    auto* taken = new (std::nothrow) std::function<void()>(std::move(run));
    if (taken == nullptr) return false;
    // A new thread starts with its creator's mask: every signal is held
    // from its first instruction on.
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    pthread_t id;
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        if (thread == nullptr) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&id, &attributes, run_helper, taken) == 0;
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    if (!started) {
        delete taken;
        return false;
    }
    if (thread != nullptr) *thread = id;
    return true;
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}
