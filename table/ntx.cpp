#include "table/ntx.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/fresh_file.h"
#include "table/ntx_format.h"
#include "table/ntx_impl.h"
#include "table/ntx_page.h"
#include "table/table_error.h"

namespace table {

using namespace ntx_format;
using namespace ntx_page;

namespace {

// The map reaches this far past the end of the file, so that a growing
// index is remapped now and then rather than on every new page. Address
// space only: nothing past the end of the file is ever touched.
constexpr uint64_t kMapHeadroomMin = 256 * 1024;
constexpr uint64_t kMapGranule = 64 * 1024;

// Every page's item count is at most maxItemsFor(1); its slots fit this.
constexpr size_t kMaxSlots = 128;
static_assert(maxItemsFor(1) + 1u <= kMaxSlots);

}  // namespace

Ntx::Impl::~Impl() {
    if (m_map != nullptr) ::munmap(const_cast<char*>(m_map), m_mapSize);
    if (m_fd >= 0) {
        if (m_unsynced) ::fdatasync(m_fd);
        // Unlocked before the close: a copy of the descriptor (a user
        // action's journal) must not keep the lock past the index's life.
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

void Ntx::Impl::corrupt(const std::string& detail) const { failCorrupt(m_path, detail); }

void Ntx::Impl::requireSound() const {
    if (m_staleAtOpen) {
        corrupt("the index is stale: a change to it was cut short; rebuild it");
    }
}

// ---- pages ----

void Ntx::Impl::mapFile() {
    const uint64_t wanted = m_fileSize + std::max(m_fileSize / 4, kMapHeadroomMin);
    const size_t length =
        static_cast<size_t>((wanted + kMapGranule - 1) / kMapGranule * kMapGranule);
    void* map = m_map == nullptr
                    ? ::mmap(nullptr, length, PROT_READ, MAP_SHARED, m_fd, 0)
                    : ::mremap(const_cast<char*>(m_map), m_mapSize, length, MREMAP_MAYMOVE);
    if (map == MAP_FAILED) fail(ErrorCode::Read, m_path, errno);
    m_map = static_cast<const char*>(map);
    m_mapSize = length;
    m_checked.resize((length / kPageSize + 63) / 64, 0);
}

// A page's raw bytes, unchecked (for the free list).
const char* Ntx::Impl::pageBytes(uint32_t offset) {
    if (!pageInRange(offset)) corrupt(pageName(offset) + " lies outside the file");
    if (m_map == nullptr) {
        if (readAt(m_fd, m_scratch, kPageSize, offset, m_path) != kPageSize) {
            corrupt(pageName(offset) + " is cut short");
        }
        return m_scratch;
    }
    if (static_cast<uint64_t>(offset) + kPageSize > m_mapSize) mapFile();
    return m_map + offset;
}

// A tree page's bytes, checked.
const char* Ntx::Impl::checkedBytes(uint32_t offset) {
    if (!pageInRange(offset)) corrupt(pageName(offset) + " lies outside the file");
    const size_t index = offset / kPageSize;
    if (m_map == nullptr) {
        const size_t slot = index % kReadSlots;
        char* bytes = m_slotBytes.get() + slot * kPageSize;
        if (m_slotPage[slot] == offset) return bytes;
        if (m_reads < kReadsBeforeMap) {
            ++m_reads;
            m_slotPage[slot] = 0;
            if (readAt(m_fd, bytes, kPageSize, offset, m_path) != kPageSize) {
                corrupt(pageName(offset) + " is cut short");
            }
            checkPage(offset, bytes);
            m_slotPage[slot] = offset;
            return bytes;
        }
        mapFile();
    }
    if (static_cast<uint64_t>(offset) + kPageSize > m_mapSize) mapFile();
    const char* bytes = m_map + offset;
    // A binary search in a page not yet in the processor's cache waits for
    // its lines one after the other. Where we wrote the page, the slots lie
    // in order, so the keys the first steps compare are known before the
    // offset table arrives: ask for them at the same time.
    for (size_t step = 1; step < 4; ++step) {
        __builtin_prefetch(bytes + slotOffset(m_maxItems, m_itemSize, m_maxItems * step / 4) +
                           kItemKeyOffset);
    }
    uint64_t& word = m_checked[index / 64];
    const uint64_t bit = uint64_t{1} << (index % 64);
    if ((word & bit) == 0) {
        checkPage(offset, bytes);
        word |= bit;
    }
    return bytes;
}

PageView Ntx::Impl::view(uint32_t offset) {
    const char* bytes = checkedBytes(offset);
    PageView page;
    page.base = bytes;
    page.offset = offset;
    page.count = getU16(bytes + kCountOffset);
    page.isLeaf = page.child(0) == 0;
    return page;
}

// Where the first `entries` offset-table entries of a page point: a fault
// when a slot lies outside the page or two overlap, else nullptr. Pages we
// wrote list their slots in order, which settles it without a sort.
const char* Ntx::Impl::slotFault(const char* bytes, size_t entries) const {
    const size_t slotsStart = slotOffset(m_maxItems, m_itemSize, 0);
    std::array<uint16_t, kMaxSlots> used;
    bool ascending = true;
    for (size_t j = 0; j < entries; ++j) {
        const uint16_t slot = getU16(bytes + kOffsetTableOffset + 2 * j);
        if (slot < slotsStart || slot + m_itemSize > kPageSize) return "item slot outside the page";
        if (j > 0 && slot < used[j - 1] + m_itemSize) ascending = false;
        used[j] = slot;
    }
    if (ascending) return nullptr;
    std::sort(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(entries));
    for (size_t j = 1; j < entries; ++j) {
        if (used[j] - used[j - 1] < m_itemSize) return "item slots overlap";
    }
    return nullptr;
}

// Everything a read relies on: the count fits, the slots in use lie inside
// the page without overlapping, and the child pointers are all 0 (a leaf) or
// all point at other pages of the file.
void Ntx::Impl::checkPage(uint32_t offset, const char* bytes) const {
    const size_t n = getU16(bytes + kCountOffset);
    if (n > m_maxItems) {
        corrupt(pageName(offset) + " holds " + std::to_string(n) + " items, at most " +
                std::to_string(m_maxItems) + " fit");
    }
    if (const char* fault = slotFault(bytes, n + 1)) corrupt(pageName(offset) + ": " + fault);
    const auto childOf = [&](size_t j) {
        return getU32(bytes + getU16(bytes + kOffsetTableOffset + 2 * j) + kItemChildOffset);
    };
    const bool leaf = childOf(0) == 0;
    for (size_t j = 0; j <= n; ++j) {
        const uint32_t c = childOf(j);
        if ((c == 0) != leaf) corrupt(pageName(offset) + " mixes leaf and child pointers");
        if (c != 0 && (!pageInRange(c) || c == offset)) {
            corrupt(pageName(offset) + ": child pointer " + std::to_string(c) + " out of range");
        }
    }
}

NodePtr Ntx::Impl::decode(uint32_t offset) {
    const PageView page = view(offset);
    auto node = std::make_shared<Node>();
    node->offset = offset;
    node->keySize = m_keySize;
    const size_t n = page.n();
    node->child.resize(n + 1);
    node->recno.resize(n);
    node->keys.resize(n * m_keySize);
    for (size_t j = 0; j < n; ++j) {
        node->child[j] = page.child(j);
        node->recno[j] = page.recno(j);
        std::memcpy(node->keys.data() + j * m_keySize, page.key(j), m_keySize);
    }
    node->child[n] = page.child(n);
    node->rightRecno = page.recno(n);

    return node;
}

void Ntx::Impl::uncheck(uint32_t offset) {
    const size_t index = offset / kPageSize;
    if (m_slotPage[index % kReadSlots] == offset) m_slotPage[index % kReadSlots] = 0;
    if (index / 64 < m_checked.size()) m_checked[index / 64] &= ~(uint64_t{1} << (index % 64));
}

void Ntx::Impl::uncheckAll() {
    m_slotPage.fill(0);
    std::fill(m_checked.begin(), m_checked.end(), 0);
}

size_t Ntx::Impl::lowerBoundPair(const PageView& page, const char* key, uint32_t recno) const {
    size_t lo = 0, hi = page.n();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (comparePair(page.key(mid), page.recno(mid), key, recno, m_keySize) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

size_t Ntx::Impl::lowerBoundPrefix(const PageView& page, const char* prefix, size_t length) const {
    size_t lo = 0, hi = page.n();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (compareBytes(page.key(mid), prefix, length) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// ---- the public face ----

Ntx::Ntx() : m_impl(std::make_unique<Impl>()) {}

Ntx::~Ntx() = default;

// Reads the header only; tree pages are read (and checked) when a cursor move
// or an update first reaches them.
std::unique_ptr<Ntx> Ntx::open(const std::string& path, Access access) {
    std::unique_ptr<Ntx> ntx(new Ntx());
    Impl& d = *ntx->m_impl;
    d.m_path = path;
    d.m_fd = ::open(path.c_str(),
                    (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (d.m_fd < 0 && access == Access::ReadWrite &&
        (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A sound index that may not be written still serves every search.
        d.m_readOnlyError = errno;
        d.m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (d.m_fd < 0) fail(ErrorCode::Open, path, errno);
    if (access == Access::ReadOnly) d.m_readOnlyError = EBADF;
    struct stat info {};
    if (::fstat(d.m_fd, &info) != 0) fail(ErrorCode::Open, path, errno);
    if (!S_ISREG(info.st_mode)) fail(ErrorCode::Open, path, EINVAL);
    if (::flock(d.m_fd, (access == Access::ReadOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        fail(errno == EWOULDBLOCK ? ErrorCode::Lock : ErrorCode::Open, path, errno);
    }
    // A build cut short left its file; none is running unless it holds it.
    if (d.m_readOnlyError == 0) sys::removeLeftover(path + ".tmp");
    d.m_fileSize = static_cast<uint64_t>(info.st_size);

    char header[kPageSize];
    if (readAt(d.m_fd, header, kPageSize, 0, path) != kPageSize) {
        failCorrupt(path, "file shorter than its header");
    }
    if (d.m_fileSize % kPageSize != 0) failCorrupt(path, "file size not a whole number of pages");
    if (d.m_fileSize > UINT32_MAX) failCorrupt(path, "file larger than page offsets reach");
    d.m_allocEnd = d.m_fileSize;
    d.m_typeWord = getU16(header + kTypeOffset);
    if ((d.m_typeWord & kChangingFlag) != 0) {
        d.m_staleAtOpen = true;
        d.m_typeWord = static_cast<uint16_t>(d.m_typeWord & ~kChangingFlag);
    }
    if (d.m_typeWord != kTypeWord && d.m_typeWord != kOldTypeWord) {
        failCorrupt(path, "type word " + std::to_string(getU16(header + kTypeOffset)));
    }
    d.m_version = getU16(header + kVersionOffset);
    d.m_root = getU32(header + kRootOffset);
    d.m_freeHead = getU32(header + kFreeOffset);
    d.m_itemSize = getU16(header + kItemSizeOffset);
    d.m_keySize = getU16(header + kKeySizeOffset);
    d.m_maxItems = getU16(header + kMaxItemsOffset);
    if (d.m_keySize == 0 || d.m_keySize > kMaxKeySize) {
        failCorrupt(path, "key size " + std::to_string(d.m_keySize));
    }
    if (d.m_itemSize != itemSizeFor(d.m_keySize)) {
        failCorrupt(path, "item size " + std::to_string(d.m_itemSize));
    }
    if (d.m_maxItems != maxItemsFor(d.m_keySize) &&
        d.m_maxItems != maxItemsFor(d.m_keySize, kPageSize - 4)) {
        failCorrupt(path, "max items " + std::to_string(d.m_maxItems));
    }
    d.m_half = static_cast<uint16_t>(d.m_maxItems / 2);
    if (!d.pageInRange(d.m_root)) failCorrupt(path, "root offset " + std::to_string(d.m_root));
    if (d.m_freeHead != 0 && !d.pageInRange(d.m_freeHead)) {
        failCorrupt(path, "free list offset " + std::to_string(d.m_freeHead));
    }
    const char* expression = header + kExpressionOffset;
    d.m_expression.assign(expression, strnlen(expression, kMaxExpressionLength));
    d.m_slotBytes.reset(new char[Impl::kReadSlots * kPageSize]);
    return ntx;
}

const std::string& Ntx::path() const { return m_impl->m_path; }
const std::string& Ntx::keyExpression() const { return m_impl->m_expression; }
uint16_t Ntx::keySize() const { return m_impl->m_keySize; }
bool Ntx::stale() const { return m_impl->m_staleAtOpen; }
bool Ntx::readOnly() const { return m_impl->m_readOnlyError != 0; }

bool Ntx::first() {
    return m_impl->guarded([&] { return m_impl->first(); });
}
bool Ntx::last() {
    return m_impl->guarded([&] { return m_impl->last(); });
}
bool Ntx::next() {
    return m_impl->guarded([&] { return m_impl->next(); });
}
bool Ntx::prev() {
    return m_impl->guarded([&] { return m_impl->prev(); });
}
bool Ntx::valid() const { return !m_impl->m_stack.empty(); }
uint32_t Ntx::recno() const { return m_impl->m_curRecno; }
std::string_view Ntx::key() const { return m_impl->m_curKey; }

bool Ntx::seek(std::string_view prefix) {
    return m_impl->guarded([&] { return m_impl->seek(prefix); });
}

bool Ntx::seekExact(std::string_view key, uint32_t recno) {
    return m_impl->guarded([&] { return m_impl->seekExact(key, recno); });
}

double Ntx::position() const { return m_impl->position(); }

bool Ntx::gotoPosition(double fraction) {
    return m_impl->guarded([&] { return m_impl->gotoPosition(fraction); });
}

void Ntx::insert(std::string_view key, uint32_t recno) {
    if (recno == 0) failArgument(m_impl->m_path, "record number 0");
    try {
        m_impl->insert(key, recno);
    } catch (...) {
        m_impl->afterFailedUpdate();
        throw;
    }
}

bool Ntx::remove(std::string_view key, uint32_t recno) {
    try {
        return m_impl->remove(key, recno);
    } catch (...) {
        m_impl->afterFailedUpdate();
        throw;
    }
}

void Ntx::markChanging() { m_impl->markChanging(); }

void Ntx::flush() { m_impl->flush(); }

void Ntx::verify() const { m_impl->verify(); }

void Ntx::forEachEntry(const EntrySink& visit) const {
    m_impl->forEachEntry(visit);
}

void Ntx::verifyAgainst(const std::string& keyExpression, uint16_t keySize,
                        std::span<const char> keys) const {
    m_impl->verifyAgainst(keyExpression, keySize, keys);
}

uint64_t Ntx::countEntries() const { return m_impl->countEntries(); }

}  // namespace table
