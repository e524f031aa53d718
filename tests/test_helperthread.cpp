// Helper threads take no signal, and starting one leaves the caller's own
// signal mask as it was.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "helperthread.h"

namespace {

sigset_t mask_of_this_thread() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

// The standard signals (the C library keeps the ones above for itself).
constexpr int LAST_STANDARD_SIGNAL = 31;

bool blocks_every_signal(const sigset_t& mask) {
    for (int sig = 1; sig <= LAST_STANDARD_SIGNAL; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP && sigismember(&mask, sig) != 1) return false;
    return true;
}

TEST(HelperThread, BlocksEverySignalJoinableOrDetached) {
    const sigset_t before = mask_of_this_thread();
    for (bool joinable : {true, false}) {
        SCOPED_TRACE(joinable ? "joinable" : "detached");
        // Shared: a detached thread may still be in set_value when get returns.
        auto seen = std::make_shared<std::promise<sigset_t>>();
        std::future<sigset_t> mask = seen->get_future();
        pthread_t thread;
        ASSERT_TRUE(start_helper_thread([seen] { seen->set_value(mask_of_this_thread()); },
                                        joinable ? &thread : nullptr));
        EXPECT_TRUE(blocks_every_signal(mask.get()));
        if (joinable) {
            EXPECT_EQ(pthread_join(thread, nullptr), 0);
        }
        const sigset_t after = mask_of_this_thread();
        for (int sig = 1; sig <= LAST_STANDARD_SIGNAL; ++sig)
            EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
    }
}

}  // namespace

// As many helpers as the processors the run is allowed, not the machine's.
TEST(HelperThread, UsableProcessorsFollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&saved)));
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_processors(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
