// Storing at host paths: a path that the path routines (make_new_path,
// cvpath, or a program's own made with them) have just returned, handed to
// the store step at once or to the store queue. A name that someone else
// takes between its choice and the store gives way to the path the routine
// makes then, as a store begun then would take it; the path of a queued
// store counts as taken until its follow-up has run.
#pragma once

#include <functional>

#include "storefile.h"
#include "storequeue.h"

// A path routine with its arguments bound: makes a host path into new_path
// (HOST_PATH_SIZE characters); 0, or non-zero after a message.
using PathMaker = std::function<int(char* new_path)>;

// Keeping what is there (tqrestore -k and the tools' -k): a store first
// looks at the names passed over when its path was made, in order; the
// first that is a regular file of one link holding exactly the contents,
// and that this run has not stored or found already, is taken as present
// and nothing is written. Off by default.
void keep_present_files(bool on);
bool keeping_present_files();
// The present file for a store of contents at path, made just before:
// result.already_present (and stored) with its path, size and SHA-256, or
// a result with neither when none is (or keeping is off).
StoreResult present_file(const char* path, const StoreContents& contents);

// Stores the file at path, at once; a failure is reported.
StoreResult store_file(const char* path, const StoreContents& contents, const StoreAttributes& attributes);

// Stores the file at path, made by make_path just before: handed to the
// store queue when may_queue and the store can be queued, else at once
// after the queued stores. Either way, on the run's thread and in the order
// of the stores: announce, the message of a failure, then follow_up (as for
// queue_store), with the path actually used in the result. A present file
// (keep_present_files) goes to announce and follow_up as it is, nothing
// stored.
void store_at_path(const char* path, const StoreContents& contents, const StoreAttributes& attributes,
                   bool may_queue, PathMaker make_path, StoreFollowUp announce, StoreFollowUp follow_up);
