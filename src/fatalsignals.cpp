/*
 * Turns the first interrupt into a request that the run answers at its next safe point, and sends
 * every other fatal signal straight to the program's end_at_once handler. The signal handler and
 * the run share a few sig_atomic_t flags, and a one-shot timer bounds the wait: its SIGALRM comes
 * back through the same handler and ends a run that has not answered. catch_fatal_signals has to
 * come first, since it stores the handler and name and creates the timer.
 */
#include "fatalsignals.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tqrargs.h"

namespace {

constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
// The grace timer's signal: an interrupt not answered by then ends the run at once.
constexpr int GRACE_SIGNAL = SIGALRM;

void (*end_at_once)(int) = nullptr;
char program_name[64] = "";

// Plain flags: the handler sets them, the run's thread reads them.
volatile std::sig_atomic_t pending_interrupt = 0;  // its signal number, until the run ends for it
volatile std::sig_atomic_t ending = 0;             // end_if_interrupted has begun the end
volatile std::sig_atomic_t said = 0;               // the last line is written
volatile std::sig_atomic_t finishing = 0;          // the run's end has begun on its own

timer_t grace_timer;
bool have_grace_timer = false;

bool is_interrupt(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

// Arms the timer for a single expiry, replacing the time still left; 0 disarms it. 500 gives
// tv_sec 0 and tv_nsec 500000000.
void set_grace_timer(long ms) {
    if (!have_grace_timer) return;
    struct itimerspec when {};
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = (ms % 1000) * 1000000L;
    timer_settime(grace_timer, 0, &when, nullptr);
}

void write_text(const char* text) {
    if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
    }
}

// Only a first interrupt returns to the run; a second one, or one that comes once ending is set,
// falls through to end_at_once. errno is put back on return because the signal may have landed
// between a failed call and its check.
void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    if (sig == GRACE_SIGNAL) {
        if (pending_interrupt == 0) {  // not ours
            errno = saved_errno;
            return;
        }
        // The expired grace is reported as the interrupt that started it, not as SIGALRM.
        sig = pending_interrupt;
    } else if (is_interrupt(sig) && pending_interrupt == 0 && !ending) {
        pending_interrupt = sig;
        set_grace_timer(finishing ? INTERRUPTED_END_MS : INTERRUPT_GRACE_MS);
        errno = saved_errno;
        return;
    }
    end_at_once(sig);
}

bool caught_at_start(int sig) {
    struct sigaction current {};
    return !(sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN);
}

}  // namespace

void add_fatal_signals(sigset_t* set) {
    for (int sig : FATAL_SIGNALS) sigaddset(set, sig);
    sigaddset(set, GRACE_SIGNAL);
}

void catch_fatal_signals(const char* program, void (*handler)(int)) {
    end_at_once = handler;
    std::snprintf(program_name, sizeof program_name, "%s", program);
    pending_interrupt = 0;
    ending = 0;
    said = 0;
    finishing = 0;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // Each handled signal blocks the whole set, so none of them can break into end_at_once.
    add_fatal_signals(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool interrupt_caught = false;
    for (int sig : FATAL_SIGNALS) {
        if (!caught_at_start(sig)) continue;
        sigaction(sig, &action, nullptr);
        interrupt_caught = interrupt_caught || is_interrupt(sig);
    }
    // A timer from an earlier call is kept, and a SIGALRM ignored at start stays ignored:
    // interrupts then wait without a time limit.
    if (interrupt_caught && !have_grace_timer && caught_at_start(GRACE_SIGNAL)) {
        struct sigevent event {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = GRACE_SIGNAL;
        have_grace_timer = timer_create(CLOCK_MONOTONIC, &event, &grace_timer) == 0;
        if (have_grace_timer) sigaction(GRACE_SIGNAL, &action, nullptr);
    }
}

const char* run_program_name() { return program_name; }

void ignore_closed_pipes() { signal(SIGPIPE, SIG_IGN); }

void ignore_fatal_signals() {
    for (int sig : FATAL_SIGNALS) signal(sig, SIG_IGN);
    if (have_grace_timer) {
        set_grace_timer(0);
        signal(GRACE_SIGNAL, SIG_IGN);
    }
}

bool interrupt_pending() { return pending_interrupt != 0 && !ending; }

void end_if_interrupted() {
    if (!interrupt_pending()) return;
    // Set before tqrexit, so a safe point reached during the exit does not begin the end again.
    ending = 1;
    set_grace_timer(INTERRUPTED_END_MS);
    tqrexit(4);
}

bool ending_for_interrupt() { return ending != 0; }

void run_is_ending() {
    // Set before the test below: an interrupt landing between the two lines already gets the
    // longer time from the handler.
    finishing = 1;
    if (pending_interrupt != 0 && !ending) set_grace_timer(INTERRUPTED_END_MS);
}

void say_interrupted(std::FILE* stream) {
    if (said) return;
    said = 1;
    std::fprintf(stream, "%s: Interrupted.\n", program_name);
}

void say_why_on_signal(int sig) {
    if (said || sig == SIGPIPE) return;
    said = 1;
    write_text(program_name);
    write_text(sig == SIGXFSZ ? ": File size limit exceeded.\n" : ": Interrupted.\n");
}

bool lost_to_closed_pipe(std::FILE* stream) {
    if (stream == nullptr || !std::ferror(stream)) return false;
    const int fd = fileno(stream);
    if (fd < 0) return false;
    // A pipe or socket whose reader has gone shows an error to poll.
    struct pollfd p {fd, POLLOUT, 0};
    // A timeout of 0 only asks for the present state and never waits.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

void end_if_map_pipe_closed(std::FILE* map) {
    if (end_at_once != nullptr && lost_to_closed_pipe(map)) end_at_once(SIGPIPE);
}
