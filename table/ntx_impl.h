#pragma once

// Internal to the NTX sources: the state behind table::Ntx, shared by
// ntx.cpp (open, page reads), ntx_cursor.cpp (the cursor), ntx_write.cpp
// (insert and remove) and ntx_check.cpp (the whole-file checks).
//
// Reading pages. An index is often opened for one seek and closed again,
// and a map costs more to set up and tear down than those few reads, so the
// first pages come in by pread into a few slots. Past kReadsBeforeMap reads
// the file is mapped (read-only, shared) and pages are read in place, so a
// large index costs no more per page than a small one. Writes always go
// through pwrite, which the map sees at once (one page cache). Each page is
// checked when it is read into a slot, or in the map the first time it is
// used after it was last written; every offset is checked against the bytes
// known to be in the file, so a damaged file raises TableError and never
// reads past the map or the file's end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/ntx.h"
#include "table/ntx_page.h"

namespace table {

struct Ntx::Impl {
    struct Level {
        uint32_t page;
        uint32_t index;  // entry index on the top level, child index below it
    };

    std::string m_path;
    int m_fd = -1;
    std::string m_expression;
    uint16_t m_typeWord = ntx_format::kTypeWord;
    uint16_t m_version = 0;
    uint32_t m_root = 0;
    uint32_t m_freeHead = 0;
    uint16_t m_keySize = 0;
    uint16_t m_itemSize = 0;
    uint16_t m_maxItems = 0;
    uint16_t m_half = 0;
    // Bytes known to be in the file: raised only after a page write
    // succeeds, so nothing below it can lie past the end of the file.
    uint64_t m_fileSize = 0;
    // Where the next page appended at the end goes.
    uint64_t m_allocEnd = 0;
    bool m_unsynced = false;
    bool m_staleAtOpen = false;  // the changing mark was found at open
    bool m_marked = false;       // we set the changing mark and it is on the disk
    bool m_updateFailed = false; // an insert or remove stopped half way
    // Why the file may not be written (errno), 0 when it may.
    int m_readOnlyError = 0;

    // Before the map: pages read by pread, each in the slot its number picks.
    static constexpr size_t kReadSlots = 16;
    static constexpr unsigned kReadsBeforeMap = 32;
    std::unique_ptr<char[]> m_slotBytes;            // kReadSlots pages
    std::array<uint32_t, kReadSlots> m_slotPage{};  // offset held, 0 = none
    unsigned m_reads = 0;
    char m_scratch[ntx_format::kPageSize];  // a page read raw, unchecked

    const char* m_map = nullptr;
    size_t m_mapSize = 0;
    std::vector<uint64_t> m_checked;  // one bit per page: checked since last written

    std::vector<Level> m_stack;
    std::string m_curKey;
    uint32_t m_curRecno = 0;
    std::string m_prevKey;  // the entry before a step, to check the step's order
    uint32_t m_prevRecno = 0;

    Impl() = default;
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    [[noreturn]] void corrupt(const std::string& detail) const;
    void requireSound() const;
    bool pageInRange(uint32_t offset) const {
        return offset >= ntx_format::kPageSize && offset % ntx_format::kPageSize == 0 &&
               static_cast<uint64_t>(offset) + ntx_format::kPageSize <= m_fileSize;
    }

    // ---- pages (ntx.cpp) ----
    void mapFile();
    const char* pageBytes(uint32_t offset);
    const char* checkedBytes(uint32_t offset);
    ntx_page::PageView view(uint32_t offset);
    const char* slotFault(const char* bytes, size_t entries) const;
    void checkPage(uint32_t offset, const char* bytes) const;
    ntx_page::NodePtr decode(uint32_t offset);
    void uncheck(uint32_t offset);
    void uncheckAll();
    size_t lowerBoundPair(const ntx_page::PageView& page, const char* key, uint32_t recno) const;
    size_t lowerBoundPrefix(const ntx_page::PageView& page, const char* prefix,
                            size_t length) const;

    // ---- cursor (ntx_cursor.cpp) ----
    void unposition();
    void push(uint32_t page, uint32_t index);
    void setCurrent(const ntx_page::PageView& page, size_t i);
    void descendLeftmost(uint32_t page);
    void descendRightmost(uint32_t page);
    bool settleForward();
    bool settleBackward();
    void rememberCurrent();
    void checkStep(bool forward) const;
    bool first();
    bool last();
    bool next();
    bool prev();
    bool seek(std::string_view prefix);
    bool seekExact(std::string_view key, uint32_t recno);
    double position();
    bool gotoPosition(double fraction);

    // A cursor move that fails on a damaged page leaves the cursor unpositioned.
    template <typename F>
    auto guarded(F&& move) -> decltype(move()) {
        try {
            return move();
        } catch (...) {
            unposition();
            throw;
        }
    }

    // ---- maintenance (ntx_write.cpp) ----
    struct Step {
        ntx_page::NodePtr node;
        size_t index;
    };
    std::string normalizeKey(std::string_view key) const;
    void store(const ntx_page::Node& node);
    uint32_t allocatePage();
    void releasePage(uint32_t offset);
    void writeHeader();
    void writeTypeWord();
    void markChanging();
    void flush();
    void afterFailedUpdate();
    void checkPath(const std::vector<uint32_t>& pages, uint32_t page) const;
    void insert(std::string_view key, uint32_t recno);
    bool remove(std::string_view key, uint32_t recno);
    ntx_page::NodePtr sibling(const std::vector<uint32_t>& pages, uint32_t page,
                              const ntx_page::Node& of);

    // ---- whole-file checks (ntx_check.cpp) ----
    struct FileCheck;
    class FilePages;
    void walk(FileCheck& check, uint32_t page, size_t depth, bool isRoot) const;
    void checkFile(FileCheck& check) const;
    void verify() const;
    void verifyAgainst(const std::string& keyExpression, uint16_t keySize,
                       std::span<const char> keys) const;
    void forEachEntry(const std::function<void(std::string_view, uint32_t)>& visit) const;
    uint64_t countEntries() const;
};

}  // namespace table
