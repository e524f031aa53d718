#include "sha256pieces.h"

#include <openssl/evp.h>

#include <memory>

namespace {

// Fetched once, for every thread (an implicit fetch at every file costs more
// than hashing a small one); each thread has a context of its own.
EVP_MD_CTX* thread_sha256() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static const EVP_MD* const sha256 = fetched != nullptr ? fetched : EVP_sha256();
#else
    static const EVP_MD* const sha256 = EVP_sha256();
#endif
    // Freed when its thread ends (the catalogue's writer ends before the run).
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return context != nullptr && EVP_DigestInit_ex(context.get(), sha256, nullptr) == 1 ? context.get() : nullptr;
}

thread_local EVP_MD_CTX* sha256_in_pieces = nullptr;

}  // namespace

bool sha256_begin() { return (sha256_in_pieces = thread_sha256()) != nullptr; }

bool sha256_add(const unsigned char* bytes, size_t n) {
    static const unsigned char none = 0;
    return sha256_in_pieces != nullptr && EVP_DigestUpdate(sha256_in_pieces, bytes != nullptr ? bytes : &none, n) == 1;
}

bool sha256_end(unsigned char* md) {
    unsigned int md_length = 0;
    const bool ok = sha256_in_pieces != nullptr && EVP_DigestFinal_ex(sha256_in_pieces, md, &md_length) == 1 &&
                    md_length == SHA256_BYTES;
    sha256_in_pieces = nullptr;
    return ok;
}

bool sha256_of(const unsigned char* bytes, size_t n, unsigned char* md) {
    return sha256_begin() && sha256_add(bytes, n) && sha256_end(md);
}

std::string sha256_hex(const unsigned char* bytes, size_t n) {
    unsigned char md[SHA256_BYTES];
    return sha256_of(bytes, n, md) ? hex_text(md, SHA256_BYTES) : "";
}

std::string hex_text(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}
