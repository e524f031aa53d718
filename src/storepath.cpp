// Storing at host paths: the store step and the store queue fed with what
// the path routines chose.
#include "storepath.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "cvpath.h"

namespace {

StoreTarget target_at(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return StoreTarget{host_directory_fd(path), slash != nullptr ? slash + 1 : path, path};
}

// The path made again, as a store begun now would have it made.
ChooseAgain choose_again_with(PathMaker make_path) {
    if (!make_path) return {};
    return [make_path = std::move(make_path)](StoreTarget& target) {
        char path[HOST_PATH_SIZE];
        if (make_path(path) != 0) return false;
        target = target_at(path);
        return true;
    };
}

bool keeping_present = false;
// The files this run has stored or found present: never found present
// again, as an uninterrupted run would have stored a second entry of the
// same contents under the next name.
std::unordered_set<std::string> claimed_paths;

void claim(const StoreResult& result) {
    if (keeping_present && result.stored) claimed_paths.insert(result.host_path);
}

}  // namespace

void keep_present_files(bool on) {
    keeping_present = on;
    claimed_paths.clear();
}

bool keeping_present_files() { return keeping_present; }

StoreResult present_file(const char* path, const StoreContents& contents) {
    StoreResult result;
    if (!keeping_present || path == nullptr) return result;
    for (const std::string& taken : alternatives_taken_before(path)) {
        if (claimed_paths.count(taken) != 0) continue;
        const StoreTarget target = target_at(taken.c_str());
        if (target.dir_fd == -1) continue;
        if (file_holds_contents(target.dir_fd, target.name.c_str(), contents, &result.bytes_written, &result.sha256)) {
            result.stored = true;
            result.already_present = true;
            result.host_path = taken;
            claim(result);
            return result;
        }
    }
    return result;
}

StoreResult store_file(const char* path, const StoreContents& contents, const StoreAttributes& attributes) {
    const StoreTarget target = target_at(path != nullptr ? path : "");
    StoreResult result = store_file_at(target.dir_fd, target.name.c_str(), target.path.c_str(), contents, attributes);
    claim(result);
    return result;
}

void store_at_path(const char* path, const StoreContents& contents, const StoreAttributes& attributes,
                   bool may_queue, PathMaker make_path, StoreFollowUp announce, StoreFollowUp follow_up) {
    if (StoreResult present = present_file(path, contents); present.already_present) {
        run_in_turn([present, announce = std::move(announce), follow_up = std::move(follow_up)] {
            if (announce) announce(present);
            follow_up(present);
        });
        return;
    }
    const StoreTarget target = target_at(path);
    // Its directory stays open while a path made again (a name taken since)
    // may let the path routines' own hold of it go.
    const std::shared_ptr<void> directory_held = hold_last_path_directory();
    if (may_queue && contents.bytes != nullptr && target.dir_fd != -1 && stores_can_be_queued()) {
        set_pending_store_waiter(wait_for_queued_stores);
        note_pending_store_path(path);
        queue_store(
            target.dir_fd, target.name.c_str(), path, contents, attributes,
            [pending = target.path, follow_up = std::move(follow_up)](const StoreResult& result) {
                forget_pending_store_path(pending.c_str());
                claim(result);
                follow_up(result);
            },
            std::move(announce), choose_again_with(std::move(make_path)));
        return;
    }
    wait_for_queued_stores();
    const StoreResult result =
        store_file_unreported(target, contents, attributes, choose_again_with(std::move(make_path)), true);
    claim(result);
    if (announce) announce(result);
    report_store_failure(result);
    follow_up(result);
}
