// Runs a program and reports its peak resident memory: peakmem FD program
// [argument ...] writes the child's ru_maxrss in KiB to descriptor FD and
// ends as the child ended. A process started straight from a test would
// count the test's own pages as its peak (a fork's first peak is its
// parent's size, and exec keeps it); this one is small when it forks.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 127;
    const int report_fd = std::atoi(argv[1]);
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        close(report_fd);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage {};
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {}
    const std::string figure = std::to_string(usage.ru_maxrss) + "\n";
    if (write(report_fd, figure.data(), figure.size()) < 0) return 127;
    close(report_fd);
    if (WIFSIGNALED(wstatus)) {
        std::signal(WTERMSIG(wstatus), SIG_DFL);
        std::raise(WTERMSIG(wstatus));
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 127;
}
