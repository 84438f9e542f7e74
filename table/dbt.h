#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "table/value.h"

namespace table {

// A dBase III memo file: 512-byte blocks, block 0 the header (next free block),
// each memo the text followed by 0x1A 0x1A, zero-padded to a block boundary.
// Layout and checks: FORMATS.md.
class Dbt {
public:
    // Writes a new, empty memo file (512 bytes), replacing any file there:
    // written and synced as "<path>.new", then renamed over the name, so a
    // link planted there is replaced, never written through.
    static void create(const std::string& path);
    // Opens for reading and appending, with the same exclusive lock as the
    // table (Access::ReadOnly: reading only, shared lock, as Dbf::open).
    // Missing file: TableError(Open); damaged header: TableError(Corrupt).
    static std::unique_ptr<Dbt> open(const std::string& path, Access access = Access::ReadWrite);

    ~Dbt();
    Dbt(const Dbt&) = delete;
    Dbt& operator=(const Dbt&) = delete;

    const std::string& path() const;
    uint32_t nextFree() const;

    // The memo text starting at `block` (up to the first 0x1A, across block
    // boundaries, or to the end of the file). Block 0, a block at or past the
    // next free block, or past the end of the file: TableError(Corrupt); so is
    // text running past kMaxMemoBytes without an end mark.
    std::string read(uint32_t block) const;

    // A next free block past the end of the file is damage (an append there
    // would leave a hole of any size): TableError(Corrupt). Reads do not need
    // it; append() and the table check do.
    void checkHeader() const;
    // Blocks after the next free block: an append cut short before it counted
    // them. Harmless dead space; the next append goes after them.
    bool hasBlocksPastNextFree() const;

    // Appends `text` as a new memo and returns its first block. Text holding
    // 0x1A or longer than kMaxMemoBytes cannot be stored:
    // TableError(BadArgument). A damaged header (checkHeader()) is refused
    // before anything is written. Empty text is the caller's business (an
    // empty memo has no block).
    uint32_t append(std::string_view text);

    // Forces appended memos to the disk (nothing when none was appended).
    void sync();

private:
    Dbt();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace table
