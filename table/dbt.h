#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "table/value.h"

namespace table {

// How a memo file lays its memos out.
//   dBase III: 512-byte blocks; a memo is its text and 0x1A 0x1A.
//   dBase IV:  blocks of the size the file's header names (64, 512, 1024 ...);
//              a memo is a block header (FF FF 08 00, then the length of header
//              and text) followed by the text.
struct MemoFormat {
    bool dBase4 = false;
    uint16_t blockSize = 512;

    bool operator==(const MemoFormat&) const = default;
};

// A memo file: block 0 the header (next free block), each memo in whole
// blocks from there on, in the layout of its MemoFormat. Reading takes either
// layout in any file: a block that starts with the dBase IV block header is
// read by its length, any other up to its first 0x1A.
// Layout and checks: FORMATS.md.
class Dbt {
public:
    // Writes a new, empty memo file, replacing any file there: written and
    // synced as "<path>.new", then renamed over the name, so a link planted
    // there is replaced, never written through. A dBase IV file names its
    // table (the first 8 bytes of `path`'s base name); its block size must
    // lie in kMinMemoBlockSize..kMaxMemoBlockSize, else TableError(BadArgument).
    static void create(const std::string& path, const MemoFormat& format = {});
    // Opens for reading and appending, with the same exclusive lock as the
    // table (Access::ReadOnly: reading only, shared lock, as Dbf::open).
    // `dBase4Table`: the table's version byte says dBase IV (0x8B); its memo
    // file is then read as dBase IV unless its header marks it as a dBase III
    // file (byte 16 = 0x03). Missing file: TableError(Open); damaged header:
    // TableError(Corrupt).
    static std::unique_ptr<Dbt> open(const std::string& path, bool dBase4Table = false,
                                     Access access = Access::ReadWrite);

    ~Dbt();
    Dbt(const Dbt&) = delete;
    Dbt& operator=(const Dbt&) = delete;

    const std::string& path() const;
    const MemoFormat& format() const;
    uint32_t nextFree() const;

    // The memo text starting at `block`: by its length after a dBase IV block
    // header, otherwise up to the first 0x1A (across block boundaries) or the
    // end of the file. A block inside the header, at or past the next free
    // block, or past the end of the file: TableError(Corrupt); so is text
    // running past kMaxMemoBytes, and a length running past the end of the file.
    std::string read(uint32_t block) const;

    // A next free block past the end of the file is damage (an append there
    // would leave a hole of any size): TableError(Corrupt). Reads do not need
    // it; append() and the table check do.
    void checkHeader() const;
    // Blocks after the next free block: in a dBase III file, an append cut
    // short before it counted them. Harmless dead space; the next append goes
    // after them. (A dBase IV file keeps a list of free blocks there.)
    bool hasBlocksPastNextFree() const;

    // Appends `text` as a new memo in the file's own layout and returns its
    // first block. Text holding 0x1A or longer than kMaxMemoBytes cannot be
    // stored: TableError(BadArgument). A damaged header (checkHeader()) is
    // refused before anything is written. Empty text is the caller's business
    // (an empty memo has no block).
    uint32_t append(std::string_view text);

    // Forces appended memos to the disk (nothing when none was appended).
    void sync();

private:
    Dbt();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace table
