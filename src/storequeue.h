// Stores handed to writer threads while the run reads on. Each queued store
// carries a copy of its contents and a follow-up (its map lines, counts and
// messages) that runs on the run's own thread, in the order the stores were
// queued, once the store is done. Whatever the run writes to standard error
// while stores are queued is held back and written after the follow-ups of
// the stores queued before it, so every output keeps the order a store done
// at once would give it (past a small bound, the stores are waited for and
// it is written out). Output to the map and to side files is not held back:
// whoever writes them calls wait_for_queued_stores first.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "storefile.h"

using StoreFollowUp = std::function<void(const StoreResult&)>;

// The most stores and actions queued at once: memory stays small whatever
// the dump holds.
constexpr size_t MAX_QUEUED_STORES = 256;

// Whether stores may be queued now: they do not go under hidden names, and
// the file systems met so far had unnamed files. A queued store is never
// seen by the store observer: its follow-up has its result.
bool stores_can_be_queued();

// Queues the store of name in the directory dir_fd (the queue keeps a
// duplicate of the descriptor; the caller keeps its own) with a copy of the
// contents in memory (contents.bytes; contents.file is not allowed). The
// path is the file's path text. Waits while too many stores, bytes or
// directories are queued. Once the store is done, on the run's thread:
// announce (what a store done at once shows before it begins, now with the
// path actually used), the message of a failure, then follow_up. A name
// taken by someone else since it was chosen gives way to what choose_again
// chooses; a want of descriptors on the writer's side is made good there.
void queue_store(int dir_fd, const char* name, const char* path, const StoreContents& contents,
                 const StoreAttributes& attributes, StoreFollowUp follow_up, StoreFollowUp announce = {},
                 ChooseAgain choose_again = {});

// Waits for every queued store and runs their follow-ups, then writes what
// was held back from standard error. Does nothing inside a follow-up.
void wait_for_queued_stores();

// Runs action now when no store is queued (or inside a follow-up), else in
// its turn after the follow-ups of the stores queued before it.
void run_in_turn(std::function<void()> action);
// Whether something queued has not had its turn (outside a follow-up).
bool stores_are_queued();

// A digest taken in pieces on any thread (each thread has one of its own):
// begun, the bytes added, ended into md (QUEUED_DIGEST_BYTES bytes).
struct PieceDigest {
    bool (*begin)();
    bool (*add)(const unsigned char* bytes, size_t n);
    bool (*end)(unsigned char* md);
};
constexpr size_t QUEUED_DIGEST_BYTES = 32;  // SHA-256

// From now on every queued store's result carries the digest of the bytes
// it writes (StoreResult.sha256, in hexadecimal); null: none.
void digest_queued_stores(const PieceDigest* digest);

// For the interrupt: stores not yet named are left unnamed. Safe in a
// signal handler.
void stop_stores_on_signal();
