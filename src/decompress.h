// Compressed input: a host stream whose first bytes show gzip, xz, bzip2 or
// zstd data is read through its library as the stream of the bytes it holds,
// the lowest input layer of a bit file. Whatever the decompressed bytes are
// (a plain dump, a tape image, a container, an archive) is recognised above
// as if they had been read from a plain file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct ReadAhead;

enum class Compression { none, gzip, xz, bzip2, zstd };

// The most memory a decoder may take for its window or dictionary unless
// -M says otherwise: what zstd -d allows without --long, more than any xz
// preset needs. A member that needs more is refused with the -M that allows it.
constexpr uint64_t DEFAULT_DECODER_MEMORY_LIMIT = uint64_t{128} << 20;

// The most that a compressed input sought in (an archive, a mailbox, a
// meeting file: one Multics segment each) may decompress to: 255 pages of
// 1024 words, packed.
constexpr size_t LARGEST_SEGMENT_BYTES = 255 * 1024 * 36 / 8;

// SIZE of -M: a number of bytes, or of K, M or G (units of 1024): "128M",
// "1G". false when text is no such size (or 0).
bool parse_memory_size(const char* text, uint64_t* bytes);
void set_decoder_memory_limit(uint64_t bytes);
// -M SIZE of program: the limit set, or false after a message (the caller
// shows its usage).
bool take_memory_limit_option(const char* program, const char* size);

// The format that data of n bytes begins with (at most 6 are looked at).
Compression compression_of(const unsigned char* data, size_t n);
// "gzip", "xz", "bzip2", "zstd"; the command that decompresses it is the
// name followed by " -dc".
const char* compression_name(Compression kind);
// Whether this build can read the format.
bool can_decompress(Compression kind);
// The line --version gives: "Compressed input: gzip (zlib 1.2.13), ..."
// with each format this build reads and its library's version, or "none".
std::string decompressors_line();

// The stream to read the input at path from, taking over stream (which it
// closes, unless it is the standard input, when the result is closed):
//  - stream itself, back at its start, when it holds no compressed data and
//    can be positioned;
//  - a stream that gives back the first bytes already looked at and then
//    the rest, for uncompressed data on a pipe;
//  - for compressed data, the stream of the decompressed bytes. It can go
//    back to its start (by decompressing again) when the input is a file;
//    with random_access the decompressed bytes, at most
//    LARGEST_SEGMENT_BYTES, are held in a memory file first, which serves
//    every seek and whose size fstat gives.
// Damaged, cut-short or refused compressed data ends the decompressed bytes
// there, after a message naming path (with the decoder's reason for
// damage), and makes the run incomplete; with random_access nothing is had
// then. A format that this build cannot read ends the run with status 4
// after saying so and how to read it.
// Null after a message when nothing can be had, also when the first member
// needs more memory than the limit allows.
//
// With ahead (an input read once from its start on, never sought in but
// for a rewind of the whole input), the input is read ahead on a thread: for
// uncompressed data, stream itself is returned and *ahead receives the reader
// that holds its bytes from the start on (the stream's own buffer is then
// never read); compressed bytes are read ahead below the decompression.
// *ahead is null when no reader can be had: the stream is then read itself.
std::FILE* open_decompressed_input(std::FILE* stream, const char* path, bool random_access,
                                   ReadAhead** ahead = nullptr);

// Decompresses on (at most a gigabyte, and not once an interrupt is pending)
// through every compressed input still open, so that damage whose check
// comes later than the garbage it made is said, as reading on would have
// said it. For a run that ends before reading its input to its end.
void check_compressed_inputs_left_open();
