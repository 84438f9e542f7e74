// Whole-file checks of an NTX index: the file is taken in whole in one
// sequential pass and checked in memory, so a check costs about what reading
// the file costs, however its pages lie. verify() checks the tree and the free list;
// verifyAgainst() also checks the entries against the keys a build would be
// given, which is what lets the start keep an index instead of sorting anew.
// A file far larger than any index of the table's records can be (a sparse
// file of gigabytes, mostly holes) is not read in whole: only the pages the
// tree and the free list reach are, so the check costs what the records do.

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "table/ntx_format.h"
#include "table/ntx_impl.h"
#include "table/ntx_page.h"
#include "table/table_file.h"
#include "table/text.h"

namespace table {

using namespace ntx_format;
using namespace ntx_page;

namespace {

enum class PageUse : uint8_t { Unseen, Tree, Free };

// Cache lines of each entry's key in the table column asked for before a
// page's entries are compared, so that the misses of a whole page overlap.
constexpr size_t kKeyLinesAhead = 2;

// Pages beyond what the tree can need that still make reading the whole
// file the cheaper way: the free pages updates leave behind.
constexpr uint64_t kSparePages = 64;

// The most tree pages an index of `records` entries can have: every page
// but the root holds at least `half` of them.
uint64_t mostTreePages(uint64_t records, uint16_t half) {
    return 1 + records / std::max<uint16_t>(half, 1);
}

}  // namespace

struct Ntx::Impl::FileCheck {
    const FilePages* file = nullptr;
    std::vector<PageUse> pages;
    bool strict = true;  // fill, full offset tables, order, free list

    // Against the keys a build would be given (a table's column).
    bool againstKeys = false;
    std::span<const char> keys;
    uint32_t records = 0;
    std::vector<uint64_t> recordSeen;

    // Given every entry in order (forEachEntry()).
    const std::function<void(std::string_view, uint32_t)>* visit = nullptr;

    const char* prevKey = nullptr;
    uint32_t prevRecno = 0;
    size_t leafDepth = SIZE_MAX;
    uint64_t entries = 0;
};

// The file's pages as the check reads them. Usually the whole file, as one
// block of memory: mapped and populated up front where the kernel can:
// nothing is copied or zero-filled (at a million records fresh memory for
// the file costs more than checking it), and a read error comes back from
// the populate as an error rather than as a signal at the first touch of a
// page. Elsewhere it is read into a buffer. Either way, exactly the bytes
// known to be in the file: one that grew or shrank since is not the one the
// header described. With `whole` false, each page is read when it is first
// asked for, and only those pages are held.
class Ntx::Impl::FilePages {
public:
    FilePages(const Impl& ntx, bool whole) : m_ntx(ntx), m_size(ntx.m_fileSize) {
        if (!whole) return;
        void* map = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, ntx.m_fd, 0);
        if (map != MAP_FAILED) {
            struct stat info {};
            if (::madvise(map, m_size, MADV_POPULATE_READ) == 0) {
                m_map = static_cast<const char*>(map);
                if (::fstat(ntx.m_fd, &info) != 0 || static_cast<size_t>(info.st_size) != m_size) {
                    ntx.corrupt("the file changed size while it was read");
                }
                m_whole = m_map;
                return;
            }
            const int error = errno;
            ::munmap(map, m_size);
            if (error != EINVAL) fail(ErrorCode::Read, ntx.m_path, error);
        }
        m_buffer.reserve(m_size + 1);
        adviseHugePages(m_buffer.data(), m_buffer.capacity());
        m_buffer.resize(m_size + 1);
        const size_t got = readAt(ntx.m_fd, m_buffer.data(), m_buffer.size(), 0, ntx.m_path);
        if (got != m_size) ntx.corrupt("the file changed size while it was read");
        m_whole = m_buffer.data();
    }
    ~FilePages() {
        if (m_map != nullptr) ::munmap(const_cast<char*>(m_map), m_size);
    }
    FilePages(const FilePages&) = delete;
    FilePages& operator=(const FilePages&) = delete;

    // The whole file, or nullptr when pages are read one by one.
    const char* whole() const { return m_whole; }

    // The page at `offset`, which the caller has found in range. A page
    // read one by one stays where it is until the check ends (entries are
    // compared with the one before them, on another page).
    const char* page(uint32_t offset) const {
        if (m_whole != nullptr) return m_whole + offset;
        m_pages.emplace_back();
        char* bytes = m_pages.back().data();
        if (readAt(m_ntx.m_fd, bytes, kPageSize, offset, m_ntx.m_path) != kPageSize) {
            m_ntx.corrupt("the file changed size while it was read");
        }
        return bytes;
    }

    // The u32le at `offset` of a page in range, held only while read.
    uint32_t u32At(uint32_t offset) const {
        if (m_whole != nullptr) return getU32(m_whole + offset);
        char bytes[4];
        if (readAt(m_ntx.m_fd, bytes, sizeof bytes, offset, m_ntx.m_path) != sizeof bytes) {
            m_ntx.corrupt("the file changed size while it was read");
        }
        return getU32(bytes);
    }

private:
    const Impl& m_ntx;
    size_t m_size;
    const char* m_map = nullptr;
    const char* m_whole = nullptr;
    std::vector<char> m_buffer;
    mutable std::deque<std::array<char, kPageSize>> m_pages;
};

void Ntx::Impl::walk(FileCheck& check, uint32_t page, size_t depth, bool isRoot) const {
    if (depth >= kMaxDepth) corrupt("tree deeper than " + std::to_string(kMaxDepth));
    if (!pageInRange(page)) corrupt(pageName(page) + " lies outside the file");
    PageUse& use = check.pages[page / kPageSize];
    if (use != PageUse::Unseen) corrupt(pageName(page) + " is reached twice");
    use = PageUse::Tree;
    const char* bytes = check.file->page(page);
    checkPage(page, bytes);
    PageView node;
    node.base = bytes;
    node.offset = page;
    node.count = getU16(bytes + kCountOffset);
    node.isLeaf = node.child(0) == 0;
    const size_t n = node.n();
    if (check.strict) {
        if (slotFault(bytes, m_maxItems + 1u) != nullptr) {
            corrupt(pageName(page) + ": offset table not fully filled");
        }
        if (!isRoot && n < m_half) {
            corrupt(pageName(page) + " holds " + std::to_string(n) + " items, fewer than " +
                    std::to_string(m_half));
        }
        if (isRoot && n == 0 && !node.leaf()) corrupt("empty root page with a child");
        if (!node.leaf() && node.recno(n) != 0) {
            corrupt(pageName(page) + ": record number in the right-most pointer item");
        }
    }
    const char* column = check.keys.data();
    if (check.againstKeys) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t r = node.recno(i);
            if (r == 0 || r > check.records) continue;
            const char* key = column + size_t{r - 1} * m_keySize;
            for (size_t line = 0; line < kKeyLinesAhead; ++line) {
                __builtin_prefetch(key + std::min<size_t>(line * 64, m_keySize - 1u));
            }
        }
    }
    for (size_t i = 0; i <= n; ++i) {
        if (!node.leaf()) {
            // The next child's page is far from this one in memory: ask for
            // it while this child's subtree is checked.
            const char* whole = check.file->whole();
            if (whole != nullptr && i < n && pageInRange(node.child(i + 1))) {
                const char* next = whole + node.child(i + 1);
                for (size_t line = 0; line < kPageSize; line += 64) __builtin_prefetch(next + line);
            }
            walk(check, node.child(i), depth + 1, false);
        }
        if (i == n) break;
        const char* key = node.key(i);
        const uint32_t recno = node.recno(i);
        if (check.strict || check.visit != nullptr) {
            if (check.prevKey != nullptr &&
                comparePair(check.prevKey, check.prevRecno, key, recno, m_keySize) >= 0) {
                corrupt(pageName(page) + ": entries out of order");
            }
            check.prevKey = key;
            check.prevRecno = recno;
        }
        if (check.visit != nullptr) (*check.visit)(std::string_view(key, m_keySize), recno);
        if (check.againstKeys) {
            if (recno == 0 || recno > check.records) {
                corrupt(pageName(page) + ": entry for record " + std::to_string(recno) +
                        " but the table has " + std::to_string(check.records) + " records");
            }
            uint64_t& word = check.recordSeen[recno / 64];
            const uint64_t bit = uint64_t{1} << (recno % 64);
            if ((word & bit) != 0) {
                corrupt("record " + std::to_string(recno) + " has more than one entry");
            }
            word |= bit;
            const char* stored = column + size_t{recno - 1} * m_keySize;
            if (std::memcmp(key, stored, m_keySize) != 0) {
                corrupt("the entry of record " + std::to_string(recno) + " holds \"" +
                        text::rtrim(std::string_view(key, m_keySize)) + "\", the record \"" +
                        text::rtrim(std::string_view(stored, m_keySize)) + "\"");
            }
        }
    }
    check.entries += n;
    if (node.leaf()) {
        if (check.leafDepth == SIZE_MAX) check.leafDepth = depth;
        if (check.leafDepth != depth) corrupt("leaves at different depths");
    }
}

void Ntx::Impl::checkFile(FileCheck& check) const {
    requireSound();
    const uint64_t pages = m_fileSize / kPageSize;
    // Against a table, what its records can need bounds what is worth
    // reading: past it the tree walk reads only what it reaches, and the
    // pages it does not reach are counted without being read.
    const bool whole =
        !check.againstKeys || pages <= 2 * (1 + mostTreePages(check.records, m_half)) + kSparePages;
    const FilePages file(*this, whole);
    check.file = &file;
    if (check.againstKeys) {
        // What open() does not read, and a build writes as here: another
        // reader would take decimals or a unique flag to mean another index.
        const char* header = file.page(0);
        if (getU16(header + kHalfOffset) != m_maxItems / 2) corrupt("half of max items");
        if (getU16(header + kDecimalsOffset) != 0) corrupt("decimals in a character key");
        if (header[kUniqueOffset] != 0) corrupt("unique flag set");
    }
    check.pages.assign(pages, PageUse::Unseen);
    check.pages[0] = PageUse::Tree;  // the header
    walk(check, m_root, 0, true);
    if (check.againstKeys && check.entries != check.records) {
        uint32_t missing = 1;
        while (check.recordSeen[missing / 64] & (uint64_t{1} << (missing % 64))) ++missing;
        corrupt("record " + std::to_string(missing) + " has no entry");
    }
    if (!check.strict) return;
    uint64_t freePages = 0;
    for (uint32_t page = m_freeHead; page != 0;) {
        if (!pageInRange(page)) corrupt("free list points outside the file");
        PageUse& use = check.pages[page / kPageSize];
        if (use != PageUse::Unseen) corrupt("free " + pageName(page) + " is in use or listed twice");
        use = PageUse::Free;
        if (++freePages > pages) corrupt("free list loops");
        page = file.u32At(page + kFreeNextOffset);
    }
    uint64_t stray = 0;
    for (PageUse use : check.pages) stray += use == PageUse::Unseen;
    if (stray != 0) corrupt(std::to_string(stray) + " pages are neither in the tree nor free");
}

void Ntx::Impl::verify() const {
    FileCheck check;
    checkFile(check);
}

void Ntx::Impl::verifyAgainst(const std::string& keyExpression, uint16_t keySize,
                              std::span<const char> keys) const {
    requireSound();
    if (m_expression != keyExpression) {
        corrupt("key expression \"" + m_expression + "\", not \"" + keyExpression + "\"");
    }
    if (m_keySize != keySize) {
        corrupt("key size " + std::to_string(m_keySize) + ", not " + std::to_string(keySize));
    }
    if (keys.size() % keySize != 0 || keys.size() / keySize >= UINT32_MAX) {
        failArgument(m_path, "keys are not whole");
    }
    FileCheck check;
    check.againstKeys = true;
    check.keys = keys;
    check.records = static_cast<uint32_t>(keys.size() / keySize);
    check.recordSeen.assign(check.records / 64 + 1, 0);
    checkFile(check);
}

void Ntx::Impl::forEachEntry(
    const std::function<void(std::string_view, uint32_t)>& visit) const {
    FileCheck check;
    check.strict = false;
    check.visit = &visit;
    checkFile(check);
}

uint64_t Ntx::Impl::countEntries() const {
    FileCheck check;
    check.strict = false;
    checkFile(check);
    return check.entries;
}

}  // namespace table
