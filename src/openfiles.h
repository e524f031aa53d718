// The descriptors a program may have open. The soft limit is raised to the
// hard one at start; the modules that keep descriptors open for speed
// (cached directories, queued stores) size what they keep by what the limit
// leaves, and give them back when an open finds none left, so that a store
// is never lost to the limit.
#pragma once

#include <cstddef>

// Every program calls it at start.
void raise_open_files_limit();

// How many descriptors a module may keep for speed: a share (1 / share) of
// what the limit leaves beyond what a run needs besides, between fewest and
// most.
size_t descriptors_to_keep(size_t fewest, size_t most, size_t share);

// Whether a call failed for want of a descriptor (EMFILE, ENFILE).
bool is_out_of_descriptors(int error);

// A module that keeps descriptors registers how it gives them back: it
// closes what it can and says whether it closed any. Run's thread only.
void on_out_of_descriptors(bool (*give_back)());
// Asks every such module to give its descriptors back: true when any did,
// and the failed call may be tried again.
bool give_back_descriptors();
