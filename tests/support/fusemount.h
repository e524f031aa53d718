// Running tqmount in the foreground for a test: the mount is waited for,
// and unmounted (and the program waited for) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace fixture {

// Why mounts cannot be tested here ("" when they can): no /dev/fuse, no
// fusermount3, or a mount that does not come up.
std::string fuse_unavailable_reason(const std::string& tqmount_binary);

class FuseMount {
public:
    // Runs binary -f args... mountpoint in cwd with TMP=tmp and TZ=UTC, its
    // standard error kept; waits until the mount is there or the program ends.
    FuseMount(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& mountpoint, const std::string& tmp);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return mounted_; }
    pid_t pid() const { return pid_; }
    // Unmounts with fusermount3 -u (unless the program has ended) and waits
    // for the program: its exit status, or 128 + signal number.
    int unmount();
    // Waits for the program to end by itself (after a signal): its status.
    int wait_for_exit();
    // Its standard error so far.
    std::string err() const;

private:
    std::string mountpoint_;
    std::string err_path_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    int status_ = -1;
};

}  // namespace fixture
