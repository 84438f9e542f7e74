#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sys {

// SHA-256 of a stream of bytes, fed in pieces (OpenSSL's libcrypto).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest as 64 lower-case hex digits, as sha256sum prints it; the
    // object starts over afterwards.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The digest of `bytes` in one go.
std::string sha256Hex(std::string_view bytes);

}  // namespace sys
