// The one way a helper thread (a reader ahead, a writer, a digester, the
// catalogue's) is started. A helper takes no signal: the fatal ones are
// handled on the run's own thread, which they end. Nor does it touch
// standard error, standard output or anything else of the run's thread:
// what goes wrong on it is handed back to the run, which reports it.
#pragma once

#include <pthread.h>

#include <functional>

// Runs run on a new thread with every signal blocked. With thread, the
// thread is joinable and its id is put there; without, it is detached.
// false when no thread can be had (nothing was started).
bool start_helper_thread(std::function<void()> run, pthread_t* thread = nullptr);

// The processors this run may use (its affinity mask, as taskset sets it),
// at least 1: how many helpers pay for themselves.
unsigned usable_processors();
