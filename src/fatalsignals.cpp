/*
 * A single signal list serves masking, catching and ignoring, and the handler is remembered so
 * that a map pipe found closed by polling can be sent through it too.
 */
#include "fatalsignals.h"

#include <poll.h>

#include <cerrno>

namespace {

constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void (*fatal_handler)(int) = nullptr;

}  // namespace

void add_fatal_signals(sigset_t* set) {
    for (int sig : FATAL_SIGNALS) sigaddset(set, sig);
}

void catch_fatal_signals(void (*handler)(int)) {
    fatal_handler = handler;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    add_fatal_signals(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : FATAL_SIGNALS) {
        struct sigaction current {};
        // The null action only queries, so a SIGHUP ignored under nohup, for example, is seen here
        // and left alone.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

void ignore_fatal_signals() {
    for (int sig : FATAL_SIGNALS) signal(sig, SIG_IGN);
}

bool lost_to_closed_pipe(std::FILE* stream) {
    // Without a recorded stream error, a vanished reader does not count as a loss.
    if (stream == nullptr || !std::ferror(stream)) return false;
    const int fd = fileno(stream);
    if (fd < 0) return false;
    // A pipe or socket whose reader has gone shows an error to poll.
    struct pollfd p {fd, POLLOUT, 0};
    // The zero timeout keeps this from waiting, and poll reports POLLERR without being asked for
    // it.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

void end_if_map_pipe_closed(std::FILE* map) {
    if (fatal_handler != nullptr && lost_to_closed_pipe(map)) fatal_handler(SIGPIPE);
}
