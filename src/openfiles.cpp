// The open-files limit and the descriptors kept for speed.
#include "openfiles.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// What a run needs besides the descriptors kept for speed: the standard
// streams, the input and its decoder, the ten temporary files, map, side
// files and catalogue, with room to spare.
constexpr size_t NEEDED_BESIDES = 32;
// Taken as the limit when there is none.
constexpr size_t NO_LIMIT = 1u << 20;

std::vector<bool (*)()>& givers() {
    static std::vector<bool (*)()> registered;
    return registered;
}

size_t open_files_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return NEEDED_BESIDES;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > NO_LIMIT) return NO_LIMIT;
    return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

void raise_open_files_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = hard;
    // Some systems take no unlimited soft limit: as many as there can be, then.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 && (hard == RLIM_INFINITY || hard > NO_LIMIT)) {
        limit.rlim_cur = NO_LIMIT;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

size_t descriptors_to_keep(size_t fewest, size_t most, size_t share) {
    const size_t limit = open_files_limit();
    const size_t spare = limit > NEEDED_BESIDES ? limit - NEEDED_BESIDES : 0;
    return std::clamp(spare / std::max<size_t>(share, 1), fewest, most);
}

bool is_out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

void on_out_of_descriptors(bool (*give_back)()) {
    auto& all = givers();
    if (std::find(all.begin(), all.end(), give_back) == all.end()) all.push_back(give_back);
}

bool give_back_descriptors() {
    bool any = false;
    for (bool (*give_back)() : givers()) any = give_back() || any;
    return any;
}
