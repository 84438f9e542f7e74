#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/replacement.h"
#include "table/value.h"

namespace table {

// A single-key NTX B-tree index over a character key (layout in FORMATS.md).
//
// Entries are (key, record number) pairs ordered by the key bytes compared as
// unsigned bytes over the full key size, then by record number. Keys passed in
// are exactly keySize() bytes (callers blank-pad them).
//
// The object holds one cursor: the position used by first/last/next/prev/seek.
// insert() and remove() leave the cursor unpositioned; callers re-seek.
//
// Every fault of the file (truncated header, page offsets out of range or
// looping, counts that do not fit a page) raises TableError naming the file;
// no method reads out of bounds or loops forever on a damaged file. A walk
// (next/prev) that meets an entry not after the one before it (a page reached
// twice, a page copied over another) raises TableError(Corrupt) too.
//
// Crash safety: the file is marked "changing" (FORMATS.md, type word) before
// the first change and marked sound again by flush(), after every write is on
// the disk. An index opened with the mark set is stale(): a change was cut
// short, so the tree or the table it follows may be half written. Such an
// index answers nothing; it must be rebuilt.
class PendingIndex;

class Ntx {
public:
    // Writes a new index file at `path`, replacing any file there. `keys` holds
    // count * keySize bytes: the key of record r at offset (r - 1) * keySize.
    // The key expression text is recorded exactly as given (e.g. "Name").
    static void build(const std::string& path, const std::string& keyExpression,
                      uint16_t keySize, std::vector<char> keys);
    // The same, written in full and synced beside `path` but not yet under
    // its name: the caller commits it once the change the index follows (a
    // packed table, an import's filled copy) has taken its own name, so the
    // new index is never seen beside the old table.
    static PendingIndex prepareBuild(const std::string& path, const std::string& keyExpression,
                                     uint16_t keySize, std::vector<char> keys);

    // Receives one entry to write: keySize bytes of key and the record number.
    using EntrySink = std::function<void(std::string_view key, uint32_t recno)>;
    // Writes a new index file at `path` from `count` entries already in
    // (key, recno) order, the way build() writes them once sorted: the same
    // entries give the same file, byte for byte. `entries` hands them to the
    // sink it is given, one call each; they are written as they come, so
    // they may live only for their call. The order is the caller's duty, not
    // checked here; fewer or more entries than `count`, or a key of another
    // size: TableError(BadArgument), and no file is written. An exception
    // thrown by `entries` likewise leaves the old file as it was.
    static void writeInOrder(const std::string& path, const std::string& keyExpression,
                             uint16_t keySize, uint32_t count,
                             const std::function<void(const EntrySink& add)>& entries);
    // The same, not yet under its name (see prepareBuild()).
    static PendingIndex prepareInOrder(const std::string& path, const std::string& keyExpression,
                                       uint16_t keySize, uint32_t count,
                                       const std::function<void(const EntrySink& add)>& entries);

    // Opens an existing index for reading and updating. The caller holds the
    // table's exclusive lock; the index file is locked the same way. A stale
    // index opens (so that its key can be read for a rebuild), but every
    // walk, seek, update and check of it raises TableError(Corrupt).
    //
    // A file that may not be written (read-only, immutable, on a read-only
    // file system) opens for reading, still locked: readOnly() says so, and
    // every change (markChanging(), insert(), remove()) is refused with
    // TableError(Write) and the OS error that kept it read-only, before
    // anything is written. Opened for changes, a "<path>.tmp" that a build
    // cut short left beside it is removed (sys::removeLeftover: not while a
    // build holds it). Access::ReadOnly opens for reading with a shared lock
    // and removes nothing.
    static std::unique_ptr<Ntx> open(const std::string& path, Access access = Access::ReadWrite);

    ~Ntx();
    Ntx(const Ntx&) = delete;
    Ntx& operator=(const Ntx&) = delete;

    const std::string& path() const;
    const std::string& keyExpression() const;
    uint16_t keySize() const;
    // True when the file was marked as being changed when it was opened.
    bool stale() const;
    // True when changes are refused (see open()).
    bool readOnly() const;

    // Cursor. Each returns false (cursor unpositioned) when there is no such entry.
    bool first();
    bool last();
    bool next();
    bool prev();
    bool valid() const;
    uint32_t recno() const;      // record number at the cursor; 0 when unpositioned
    std::string_view key() const;  // key bytes at the cursor; empty when unpositioned

    // Positions on the first entry whose first prefix.size() bytes are >= prefix
    // (a prefix longer than keySize() is cut to it). Returns true when that
    // entry's first bytes equal the prefix; otherwise the cursor is left on the
    // next larger entry, or unpositioned past the end, and false is returned.
    bool seek(std::string_view prefix);

    // Positions on exactly the entry (key, recno); false when it is not there.
    bool seekExact(std::string_view key, uint32_t recno);

    // Approximate rank of the cursor as a fraction in [0, 1], and the inverse,
    // for a scroll bar; O(depth), never a walk of the whole index.
    double position() const;
    bool gotoPosition(double fraction);

    // B-tree maintenance, O(log n) page reads and writes each.
    void insert(std::string_view key, uint32_t recno);
    bool remove(std::string_view key, uint32_t recno);  // false when not present

    // Marks the file as being changed and forces the mark to the disk, unless
    // it is marked already. insert() and remove() do it themselves; a caller
    // that changes the table first (so that table and index disagree until the
    // index follows) calls it before that change.
    void markChanging();
    // Every change is written to the file as it happens; this forces it to the
    // disk, then clears the mark: from here the file is sound again. After an
    // insert or remove that failed half way the mark stays for good. Closing
    // without flush() syncs what was written but leaves the mark.
    void flush();

    // Checks the whole file, read in one pass and checked in memory: every
    // page's bounds, counts and fill, order by (key, recno), equal leaf
    // depth, each page reached once, and every page either in the tree or
    // on a sound free list. Throws TableError describing the first fault.
    void verify() const;

    // verify(), and that the index holds exactly what build() writes from
    // the same arguments, in the same order (the pages may lie otherwise):
    // the same key expression text and key size, and for each record
    // r = 1..count one entry with the key bytes at (r - 1) * keySize of
    // `keys`. Throws TableError describing the first difference.
    void verifyAgainst(const std::string& keyExpression, uint16_t keySize,
                       std::span<const char> keys) const;

    // Calls `visit` with every entry, key and record number, in order, in
    // one pass over the whole file, taken as verify() takes it. A page
    // reached twice, entries out of order or any other fault of the tree
    // raise TableError(Corrupt), after the entries before it were visited.
    void forEachEntry(const EntrySink& visit) const;

    // Number of entries, counted by a full walk (for checks and tests).
    uint64_t countEntries() const;

private:
    Ntx();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// An index file written in full and synced beside its path
// (Ntx::prepareBuild(), Ntx::prepareInOrder()), not yet under its name. Let
// go uncommitted, the file is removed and whatever is at the path stays.
class PendingIndex {
public:
    PendingIndex() = default;
    PendingIndex(PendingIndex&&) noexcept = default;
    PendingIndex& operator=(PendingIndex&&) noexcept = default;

    // Renames the file over the path while it is still locked (a failure:
    // TableError(Create), the old index as it was), the point of no return;
    // closes it and syncs the folder (TableError(Write)).
    void commit();

private:
    friend class Ntx;
    sys::Replacement m_file;
};

}  // namespace table
