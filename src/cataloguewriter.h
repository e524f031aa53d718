// The catalogue's writer thread: hashing the stored files and writing the
// lines overlap the restore. The run queues each entry's fields, and the
// bytes of each file as store_file writes them, handed over in batches
// (bounded: the run waits when the writer is that far behind); the writer
// hashes the bytes, makes the entries' lines and writes them, in the order
// queued. The thread takes no signal and touches nothing of the run's: a
// failed write is handed back to the run, and after it nothing more is
// written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "catalogueobjects.h"

// The bytes of stored files wait for the writer in one ring, made once for
// the run, in pieces of at most CATALOGUE_RING_PIECE bytes. A build may
// make it smaller (TQ_CATALOGUE_RING_SIZE, a multiple of 4).
#ifndef TQ_CATALOGUE_RING_SIZE
#define TQ_CATALOGUE_RING_SIZE (4u << 20)
#endif
constexpr size_t CATALOGUE_RING_SIZE = TQ_CATALOGUE_RING_SIZE;
constexpr size_t CATALOGUE_RING_PIECE = CATALOGUE_RING_SIZE / 4;

// Starts the writer on fd; false when no thread or memory can be had.
bool start_catalogue_writer(int fd);

// The bytes of the file being stored: they go into its digest.
void queue_stored_bytes(const unsigned char* bytes, size_t n);
// The file being stored is done: its digest (of the bytes queued since the
// last one ended) becomes digest number, for an entry queued later.
void queue_file_done(long number);
// An entry, written as a line with its files' digests filled in.
void queue_entry(std::unique_ptr<CatalogueEntry> entry);
// A line made by the run.
void queue_line(std::string line);

// The errno of the first write that failed, as the run last saw it (at a
// hand-over); 0 while none has.
int catalogue_write_error();

// Waits until everything queued is written, and ends the thread; the errno
// of the first write that failed, or 0.
int wait_until_catalogue_written();
