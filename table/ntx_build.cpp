// Building an NTX index from scratch: sort the keys, then write the tree
// bottom-up, one level at a time, with every page filled evenly. The writer
// takes entries already in order, so an index that only renumbers its
// entries (after a pack) is written without sorting again, and comes out
// byte for byte as a build of the same table would write it.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <unistd.h>
#include <utility>

#include "system/replacement.h"
#include "table/journal.h"
#include "table/ntx.h"
#include "table/ntx_format.h"
#include "table/ntx_page.h"
#include "table/table_error.h"
#include "table/table_file.h"

namespace table {

using namespace ntx_format;
using namespace ntx_page;

namespace {

// Build writes runs of pages at once, but not long ones: the kernel keeps
// the pages of one long write together in the cache, and a later 1 KiB
// write into such a run costs several times what it costs in a short one
// (measured: 9 us against 1.5 us per page written after a 4 MiB run).
constexpr size_t kBuildBufferPages = 64;

// Makes `replacement` the new file for `path`, beside it (a Replacement:
// a link planted under the name is not followed, a leftover of a build cut
// short is removed first). A file of that name that another build holds is
// not touched (TableError Lock).
void prepareFile(sys::Replacement& replacement, const std::string& path) {
    // One name, so that a build cut short leaves no more than one file
    // behind, and the next build takes it over.
    if (const int error = replacement.prepare(path, path + ".tmp", 0666); error != 0) {
        fail(error == EWOULDBLOCK ? ErrorCode::Lock : ErrorCode::Create, path, error);
    }
    journal::madeNew(replacement.fd());
}

// Checks what every index file needs, before anything is written.
void checkLayout(const std::string& path, const std::string& keyExpression, uint16_t keySize) {
    if (keySize == 0 || keySize > kMaxKeySize) {
        failArgument(path, "key size " + std::to_string(keySize) + " outside 1.." +
                               std::to_string(kMaxKeySize));
    }
    if (keyExpression.size() > kMaxExpressionLength) {
        failArgument(path, "key expression longer than " + std::to_string(kMaxExpressionLength));
    }
    // The header stores the expression NUL-terminated; an inner NUL would cut it short.
    if (keyExpression.find('\0') != std::string::npos) {
        failArgument(path, "key expression holds a NUL byte");
    }
}

struct Entry {
    const char* key;
    uint32_t recno;
};

// How `total` entries spread over the pages of one level: every page
// filled evenly, one entry between each two pages going up a level.
struct Spread {
    size_t pages;
    size_t each;
    size_t extra;  // the first `extra` pages hold one entry more

    Spread(size_t total, uint16_t maxItems)
        : pages(std::max<size_t>(1, (total + 1 + maxItems) / (maxItems + 1u))),
          each((total - (pages - 1)) / pages),
          extra((total - (pages - 1)) % pages) {}
    size_t size(size_t page) const { return each + (page < extra ? 1 : 0); }
};

}  // namespace

void Ntx::build(const std::string& path, const std::string& keyExpression, uint16_t keySize,
                std::vector<char> keys) {
    prepareBuild(path, keyExpression, keySize, std::move(keys)).commit();
}

void Ntx::writeInOrder(const std::string& path, const std::string& keyExpression,
                       uint16_t keySize, uint32_t count,
                       const std::function<void(const EntrySink& add)>& entries) {
    prepareInOrder(path, keyExpression, keySize, count, entries).commit();
}

void PendingIndex::commit() {
    // Renamed while still locked: no other build can take the file over
    // between our last write and the rename.
    renameOverTarget(m_file, kSubsystem, ErrorCode::Create);
    if (const int error = m_file.close(); error != 0) {
        fail(ErrorCode::Write, m_file.target(), error);
    }
    // Make the rename itself durable.
    syncParentFolder(m_file.target(), kSubsystem);
}

PendingIndex Ntx::prepareBuild(const std::string& path, const std::string& keyExpression,
                               uint16_t keySize, std::vector<char> keys) {
    checkLayout(path, keyExpression, keySize);
    if (keys.size() % keySize != 0) failArgument(path, "keys are not whole");
    const size_t count = keys.size() / keySize;
    if (count >= UINT32_MAX) failArgument(path, "too many keys");

    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 1u);
    const char* base = keys.data();
    auto keyOf = [base, keySize](uint32_t r) {
        return base + static_cast<size_t>(r - 1) * keySize;
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        int c = compareBytes(keyOf(a), keyOf(b), keySize);
        return c < 0 || (c == 0 && a < b);
    });
    return prepareInOrder(path, keyExpression, keySize, static_cast<uint32_t>(count),
                          [&](const EntrySink& add) {
                              for (uint32_t r : order) add(std::string_view(keyOf(r), keySize), r);
                          });
}

PendingIndex Ntx::prepareInOrder(const std::string& path, const std::string& keyExpression,
                                 uint16_t keySize, uint32_t count,
                                 const std::function<void(const EntrySink& add)>& entries) {
    checkLayout(path, keyExpression, keySize);
    if (count == UINT32_MAX) failArgument(path, "too many keys");

    // Written beside the target and renamed over it, so the real name never
    // holds half an index.
    PendingIndex pending;
    prepareFile(pending.m_file, path);
    const int fd = pending.m_file.fd();

    const uint16_t maxItems = maxItemsFor(keySize);
    std::vector<char> buffer(kBuildBufferPages * kPageSize);
    size_t buffered = 0;
    uint64_t bufferStart = kPageSize;
    uint32_t nextPage = kPageSize;
    auto flushBuffer = [&] {
        writeAt(fd, buffer.data(), buffered * kPageSize, bufferStart, path);
        bufferStart += buffered * kPageSize;
        buffered = 0;
    };
    std::vector<const char*> pageKeys(maxItems);
    std::vector<uint32_t> pageRecnos(maxItems);
    // Pages go out in the order they are made: the leaves, then each
    // level above them. Returns where the page went.
    auto writePage = [&](size_t n, const uint32_t* children) {
        if (buffered == kBuildBufferPages) flushBuffer();
        char* out = buffer.data() + buffered * kPageSize;
        std::memset(out, 0, kPageSize);
        encodePage(out, maxItems, keySize, n, children, pageRecnos.data(), pageKeys.data());
        ++buffered;
        if (nextPage > UINT32_MAX - kPageSize) fail(ErrorCode::Write, path, EFBIG);
        const uint32_t page = nextPage;
        nextPage += kPageSize;
        return page;
    };

    // The leaves are written as the entries come, so no more than a page
    // of them is held; only the entries between leaves are kept, for the
    // levels above.
    const Spread leaves(count, maxItems);
    std::vector<char> leafKeys(static_cast<size_t>(maxItems) * keySize);
    for (size_t j = 0; j < maxItems; ++j) pageKeys[j] = leafKeys.data() + j * keySize;
    std::vector<char> betweenKeys((leaves.pages - 1) * keySize);
    // The level above, gathered as the one below is written: the entries
    // between its pages, and the pages left of each and right of the last.
    std::vector<Entry> items;
    std::vector<uint32_t> children;
    items.reserve(leaves.pages - 1);
    children.reserve(leaves.pages);
    size_t leaf = 0, inLeaf = 0;
    uint32_t added = 0;
    entries([&](std::string_view key, uint32_t recno) {
        if (added == count) failArgument(path, "more entries than the count given");
        if (key.size() != keySize) failArgument(path, "a key is not of the key size");
        ++added;
        if (inLeaf < leaves.size(leaf)) {
            std::memcpy(leafKeys.data() + inLeaf * keySize, key.data(), keySize);
            pageRecnos[inLeaf++] = recno;
            return;
        }
        char* between = betweenKeys.data() + items.size() * keySize;
        std::memcpy(between, key.data(), keySize);
        items.push_back({between, recno});
        children.push_back(writePage(inLeaf, nullptr));
        ++leaf;
        inLeaf = 0;
    });
    if (added != count) failArgument(path, "fewer entries than the count given");
    children.push_back(writePage(inLeaf, nullptr));

    while (children.size() > 1) {
        const Spread level(items.size(), maxItems);
        std::vector<Entry> upItems;
        std::vector<uint32_t> upChildren;
        upItems.reserve(level.pages - 1);
        upChildren.reserve(level.pages);
        size_t a = 0;
        for (size_t k = 0; k < level.pages; ++k) {
            const size_t n = level.size(k);
            for (size_t j = 0; j < n; ++j) {
                pageKeys[j] = items[a + j].key;
                pageRecnos[j] = items[a + j].recno;
            }
            upChildren.push_back(writePage(n, children.data() + a));
            a += n;
            if (k + 1 < level.pages) upItems.push_back(items[a++]);
        }
        items = std::move(upItems);
        children = std::move(upChildren);
    }
    const uint32_t root = children.front();
    flushBuffer();

    char header[kPageSize] = {};
    putU16(header + kTypeOffset, kTypeWord);
    putU16(header + kVersionOffset, 1);
    putU32(header + kRootOffset, root);
    putU32(header + kFreeOffset, 0);
    putU16(header + kItemSizeOffset, itemSizeFor(keySize));
    putU16(header + kKeySizeOffset, keySize);
    putU16(header + kDecimalsOffset, 0);
    putU16(header + kMaxItemsOffset, maxItems);
    putU16(header + kHalfOffset, static_cast<uint16_t>(maxItems / 2));
    std::memcpy(header + kExpressionOffset, keyExpression.data(), keyExpression.size());
    header[kUniqueOffset] = 0;
    writeAt(fd, header, kPageSize, 0, path);

    if (::fsync(fd) != 0) fail(ErrorCode::Write, path, errno);
    return pending;
}

}  // namespace table
