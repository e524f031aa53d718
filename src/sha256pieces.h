// SHA-256 for the catalogue and the queued stores: at once, or in pieces
// on any thread (each thread has a digest of its own and takes one at a
// time), and the hexadecimal text of a digest.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t SHA256_BYTES = 32;

// The digest in pieces: begun, the bytes added, ended into md
// (SHA256_BYTES bytes). false when it could not be taken.
bool sha256_begin();
bool sha256_add(const unsigned char* bytes, size_t n);
bool sha256_end(unsigned char* md);

// The SHA-256 of n bytes at md; false when it could not be taken.
bool sha256_of(const unsigned char* bytes, size_t n, unsigned char* md);
// The same as 64 lower-case hexadecimal digits; empty when it could not be taken.
std::string sha256_hex(const unsigned char* bytes, size_t n);

// n bytes as lower-case hexadecimal digits, two for each byte.
std::string hex_text(const unsigned char* bytes, size_t n);
