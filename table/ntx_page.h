#pragma once

// Private to the NTX sources: byte coding, errors, file I/O and the two
// shapes a tree page takes in memory (a view into the mapped file, and a
// decoded copy that updates change before writing it back).

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "table/journal.h"
#include "table/ntx_format.h"
#include "table/table_error.h"
#include "table/write_fault.h"

namespace table::ntx_page {

using namespace ntx_format;

inline const char* const kSubsystem = "NTX";

inline uint16_t getU16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t getU32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline void putU16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

inline void putU32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string describe(ErrorCode code) {
    switch (code) {
        case ErrorCode::Open:
            return "Open error";
        case ErrorCode::Create:
            return "Create error";
        case ErrorCode::Read:
            return "Read error";
        case ErrorCode::Write:
            return "Write error";
        case ErrorCode::Lock:
            return "Lock error";
        case ErrorCode::Corrupt:
            return "Corrupt error";
        default:
            return "Argument error";
    }
}

[[noreturn]] inline void fail(ErrorCode code, const std::string& path, int osError = 0) {
    throw TableError(kSubsystem, code, describe(code), path, osError);
}

[[noreturn]] inline void failCorrupt(const std::string& path, const std::string& detail) {
    throw TableError(kSubsystem, ErrorCode::Corrupt, "Corrupt error (" + detail + ")", path);
}

[[noreturn]] inline void failArgument(const std::string& path, const std::string& detail) {
    throw TableError(kSubsystem, ErrorCode::BadArgument, "Argument error (" + detail + ")", path);
}

// Reads up to `size` bytes; returns how many were there before end of file.
inline size_t readAt(int fd, char* buf, size_t size, uint64_t offset, const std::string& path) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, buf + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(ErrorCode::Read, path, errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

inline void writeAt(int fd, const char* buf, size_t size, uint64_t offset,
                    const std::string& path) {
    journal::beforeWrite(fd, path, offset, size);
    int fault = 0;
    const size_t allowed = write_fault::allowed(size, &fault);
    size_t done = 0;
    while (done < size) {
        if (done == allowed) fail(ErrorCode::Write, path, fault);
        ssize_t n = ::pwrite(fd, buf + done, allowed - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(ErrorCode::Write, path, errno);
        }
        if (n == 0) fail(ErrorCode::Write, path, ENOSPC);
        done += static_cast<size_t>(n);
    }
}

inline std::string pageName(uint32_t offset) { return "page at " + std::to_string(offset); }

// memcmp's order (unsigned bytes), inline: a seek makes a dozen short
// comparisons, most settled in the first bytes, and the call costs more
// than the comparison.
inline int compareBytes(const char* a, const char* b, size_t size) {
    if constexpr (std::endian::native != std::endian::little) return std::memcmp(a, b, size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; i < size; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

inline int comparePair(const char* a, uint32_t ra, const char* b, uint32_t rb, size_t keySize) {
    int c = compareBytes(a, b, keySize);
    if (c != 0) return c;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// Writes one page in our layout (slots in logical order, all max + 1
// offset-table entries filled) into `out`, which holds kPageSize zero bytes.
inline void encodePage(char* out, uint16_t maxItems, uint16_t keySize, size_t n,
                       const uint32_t* children, const uint32_t* recnos, const char* const* keys) {
    const uint16_t itemSize = itemSizeFor(keySize);
    putU16(out + kCountOffset, static_cast<uint16_t>(n));
    for (size_t j = 0; j <= maxItems; ++j) {
        putU16(out + kOffsetTableOffset + 2 * j,
               static_cast<uint16_t>(slotOffset(maxItems, itemSize, j)));
    }
    for (size_t j = 0; j <= n; ++j) {
        char* item = out + slotOffset(maxItems, itemSize, j);
        putU32(item + kItemChildOffset, children ? children[j] : 0);
        if (j < n) {
            putU32(item + kItemRecnoOffset, recnos[j]);
            std::memcpy(item + kItemKeyOffset, keys[j], keySize);
        }
    }
}

// A checked tree page, read in place from the map or from a read slot. Valid
// only until the next page is read or written (a slot may be refilled, the
// map may move); readers keep page offsets, never views, across either.
struct PageView {
    const char* base = nullptr;
    uint32_t offset = 0;
    uint16_t count = 0;
    bool isLeaf = true;

    size_t n() const { return count; }
    bool leaf() const { return isLeaf; }
    const char* item(size_t i) const { return base + getU16(base + kOffsetTableOffset + 2 * i); }
    const char* key(size_t i) const { return item(i) + kItemKeyOffset; }
    uint32_t recno(size_t i) const { return getU32(item(i) + kItemRecnoOffset); }
    uint32_t child(size_t i) const { return getU32(item(i) + kItemChildOffset); }
};

// One tree page, decoded for changing. Logical item i < n is an entry; child
// has n + 1 pointers, the last being the right-most one (all 0 in a leaf).
struct Node {
    uint32_t offset = 0;
    uint16_t keySize = 0;
    std::vector<uint32_t> child;
    std::vector<uint32_t> recno;
    std::string keys;
    uint32_t rightRecno = 0;  // record number stored in the right-most item

    size_t n() const { return recno.size(); }
    bool leaf() const { return child[0] == 0; }
    const char* key(size_t i) const { return keys.data() + i * keySize; }

    // Puts an entry at logical position i; its subtree keeps child[i] and
    // `rightChild` becomes the subtree just after it.
    void insertEntry(size_t i, const char* k, uint32_t r, uint32_t rightChild) {
        recno.insert(recno.begin() + static_cast<std::ptrdiff_t>(i), r);
        keys.insert(i * keySize, k, keySize);
        child.insert(child.begin() + static_cast<std::ptrdiff_t>(i) + 1, rightChild);
    }
    // Drops entry i together with the subtree after it.
    void eraseEntry(size_t i) {
        recno.erase(recno.begin() + static_cast<std::ptrdiff_t>(i));
        keys.erase(i * keySize, keySize);
        child.erase(child.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    void setEntry(size_t i, const char* k, uint32_t r) {
        recno[i] = r;
        keys.replace(i * keySize, keySize, k, keySize);
    }
};

using NodePtr = std::shared_ptr<Node>;

}  // namespace table::ntx_page
