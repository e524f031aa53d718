// Queued stores: follow-ups and actions run in the order queued, and the
// queue stays bounded however long the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sha256pieces.h"
#include "e2e.h"
#include "storequeue.h"
#include "tempdirtest.h"

namespace {

class StoreQueueTest : public fixture::TempDirTest {};

TEST_F(StoreQueueTest, FollowUpsAndActionsRunInOrderAndTheQueueStaysBounded) {
    if (!stores_can_be_queued()) GTEST_SKIP() << "stores are not queued here";
    const int dir_fd = open(dir.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    constexpr int STORES = 2000;
    std::vector<std::string> order;
    long queued = 0;
    long run = 0;
    size_t most_waiting = 0;
    const std::string contents = "contents\n";
    for (int i = 0; i < STORES; ++i) {
        const std::string name = "f" + std::to_string(i);
        StoreContents c;
        c.bytes = reinterpret_cast<const unsigned char*>(contents.data());
        c.size = static_cast<long>(contents.size());
        queue_store(dir_fd, name.c_str(), (dir / name).c_str(), c, StoreAttributes{},
                    [&order, &run, name](const StoreResult& result) {
                        order.push_back(result.stored ? name : "failed " + name);
                        ++run;
                    });
        ++queued;
        // Actions between the stores, as the catalogue queues them.
        for (const char* what : {"type ", "end "}) {
            run_in_turn([&order, &run, what, i] {
                order.push_back(what + std::to_string(i));
                ++run;
            });
            ++queued;
        }
        most_waiting = std::max(most_waiting, static_cast<size_t>(queued - run));
    }
    wait_for_queued_stores();
    close(dir_fd);
    EXPECT_LE(most_waiting, MAX_QUEUED_STORES);
    ASSERT_EQ(order.size(), static_cast<size_t>(3 * STORES));
    for (int i = 0; i < STORES; ++i) {
        EXPECT_EQ(order[3 * i], "f" + std::to_string(i));
        EXPECT_EQ(order[3 * i + 1], "type " + std::to_string(i));
        EXPECT_EQ(order[3 * i + 2], "end " + std::to_string(i));
    }
    EXPECT_EQ(fixture::read_file(dir / "f1999"), contents);
}

// A store that converts 9-bit characters as it writes them carries the
// digest of the text on disk, whether its writer or a digester takes it.
TEST_F(StoreQueueTest, TheDigestOfAConvertedStoreIsOfTheTextWritten) {
    if (!stores_can_be_queued()) GTEST_SKIP() << "stores are not queued here";
    const int dir_fd = open(dir.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    static const PieceDigest sha256 = {sha256_begin, sha256_add, sha256_end};
    digest_queued_stores(&sha256);
    std::vector<std::string> digests;
    // Below and above the size a writer digests itself; the last group cut short.
    const std::vector<size_t> lengths = {13, 100003};
    for (size_t length : lengths) {
        std::vector<unsigned> chars(length);
        for (size_t i = 0; i < length; ++i) chars[i] = 0400 | ('a' + i % 26);  // the ninth bit is dropped
        const fixture::BitWriter packed = fixture::chars9(chars);  // queue_store copies it
        StoreContents c;
        c.bytes = packed.data().data();
        c.size = static_cast<long>(9 * length);
        c.nine_to_eight = true;
        const std::string name = "t" + std::to_string(length);
        queue_store(dir_fd, name.c_str(), (dir / name).c_str(), c, StoreAttributes{},
                    [&digests](const StoreResult& result) { digests.push_back(result.sha256); });
    }
    wait_for_queued_stores();
    digest_queued_stores(nullptr);
    close(dir_fd);
    ASSERT_EQ(digests.size(), lengths.size());
    for (size_t k = 0; k < lengths.size(); ++k) {
        std::string text;
        for (size_t i = 0; i < lengths[k]; ++i) text += static_cast<char>('a' + i % 26);
        const std::string name = "t" + std::to_string(lengths[k]);
        EXPECT_EQ(fixture::read_file(dir / name), text);
        EXPECT_EQ(digests[k], sha256_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size())) << name;
    }
}

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The queue keeps a descriptor of each directory its stores go into, and
// lets every one go once the stores into it have been followed up, also
// when it had to wait for stores to make room for more directories.
TEST_F(StoreQueueTest, TheDirectoriesOfQueuedStoresAreClosedOnceTheyAreDone) {
    if (!stores_can_be_queued()) GTEST_SKIP() << "stores are not queued here";
    constexpr int DIRS = 600;
    std::vector<int> dir_fds;
    for (int d = 0; d < DIRS; ++d) {
        const std::string sub = dir / ("d" + std::to_string(d));
        ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
        dir_fds.push_back(open(sub.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        ASSERT_GE(dir_fds.back(), 0);
    }
    const size_t before = open_descriptors();
    const std::string contents = "x\n";
    StoreContents c;
    c.bytes = reinterpret_cast<const unsigned char*>(contents.data());
    c.size = static_cast<long>(contents.size());
    int stored = 0;
    for (int round = 0; round < 2; ++round)
        for (int d = 0; d < DIRS; ++d) {
            const std::string name = "f" + std::to_string(round);
            queue_store(dir_fds[d], name.c_str(), (dir / ("d" + std::to_string(d) + "/" + name)).c_str(), c,
                        StoreAttributes{}, [&stored](const StoreResult& result) { stored += result.stored ? 1 : 0; });
        }
    wait_for_queued_stores();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(stored, 2 * DIRS);
    for (int fd : dir_fds) close(fd);
}

}  // namespace
