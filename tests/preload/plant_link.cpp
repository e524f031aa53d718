// Preloaded into a program under test: changes the file system at a chosen
// moment of the program's own work, deterministically. At the nth call of
// one of the calls named in TQ_SHIM_CALLS (a comma-separated list of
// "rename", "renameat2" and "linkat") that succeeds, once it is done, the
// path TQ_SHIM_MOVE (when set) is renamed to that path with ".real"
// appended, and a symbolic link TQ_SHIM_LINK to TQ_SHIM_TARGET is made.
// TQ_SHIM_NTH is n (1 when unset). Nothing else changes.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

int n_calls = 0;

bool watched(const char* call) {
    const char* calls = getenv("TQ_SHIM_CALLS");
    if (calls == nullptr) return false;
    const std::string list = std::string(",") + calls + ",";
    return list.find(std::string(",") + call + ",") != std::string::npos;
}

void after_call(const char* call, int result) {
    if (result != 0 || !watched(call)) return;
    const int saved_errno = errno;
    const char* nth = getenv("TQ_SHIM_NTH");
    if (++n_calls != (nth != nullptr ? atoi(nth) : 1)) return;
    const char* move = getenv("TQ_SHIM_MOVE");
    const char* link = getenv("TQ_SHIM_LINK");
    const char* target = getenv("TQ_SHIM_TARGET");
    using rename_fn = int (*)(const char*, const char*);
    if (move != nullptr) {
        auto real_rename = reinterpret_cast<rename_fn>(dlsym(RTLD_NEXT, "rename"));
        real_rename(move, (std::string(move) + ".real").c_str());
    }
    if (link != nullptr && target != nullptr) symlink(target, link);
    errno = saved_errno;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    const int result = real<int (*)(const char*, const char*)>("rename")(from, to);
    after_call("rename", result);
    return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    const int result =
        real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_dir, from, to_dir, to, flags);
    after_call("renameat2", result);
    return result;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    const int result = real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
    after_call("linkat", result);
    return result;
}

}
