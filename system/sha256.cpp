/*
 * Computes SHA-256 digests with libcrypto. update() feeds one context that hex() finalises and
 * sets up again, so one object can serve several digests in turn.
 */
#include "system/sha256.h"

#include <new>
#include <openssl/evp.h>

namespace sys {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    m_context->md = EVP_MD_CTX_new();
    if (m_context->md == nullptr || EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when the constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(m_context->md);
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_context->md); }

void Sha256::update(const void* data, std::size_t size) {
    if (size != 0) EVP_DigestUpdate(m_context->md, data, size);
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, digest, &length);
    EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0xF]);
    }
    return text;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 sum;
    sum.update(bytes);
    return sum.hex();
}

}  // namespace sys
