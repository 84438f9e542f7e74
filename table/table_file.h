#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/file_lock.h"
#include "system/replacement.h"
#include "table/table_error.h"

namespace table {

// One open file of the table layer with its exclusive lock. Every OS failure
// becomes a TableError naming the file; reads never return short data silently.
class TableFile {
public:
    TableFile() = default;
    ~TableFile();
    TableFile(TableFile&& other) noexcept;
    TableFile& operator=(TableFile&& other) noexcept;
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    // Opens an existing file for reading and writing and locks it.
    // Missing or no access: TableError(Open); locked elsewhere: TableError(Lock).
    static TableFile openLocked(const std::string& path);
    // Opens an existing file for reading only, with a shared lock: other
    // readers may hold it too, a writer holding it is TableError(Lock). So a
    // read-only file, or one in a read-only folder, can be read. Writes to
    // it are refused: TableError(BadArgument).
    static TableFile openShared(const std::string& path);
    // Makes the new file `temporary` that is to take the place of `target`
    // (a sys::Replacement: never through a link planted there, never into a
    // file that is there; a leftover of a run cut short is removed first),
    // for writing and locked: TableError(Create) naming the temporary. A file
    // another process holds locked there is left as it is: TableError(Lock).
    // Closed before it takes its name, the temporary is removed.
    static TableFile replacing(const std::string& target, const std::string& temporary);

    bool isOpen() const { return m_fd >= 0; }
    bool readOnly() const { return m_readOnly; }
    const std::string& path() const { return m_path; }
    uint64_t size() const;

    // Reads exactly `size` bytes at `offset`; a short file gives TableError(Corrupt).
    void readExact(uint64_t offset, void* data, std::size_t size) const;
    // Reads up to `size` bytes; returns how many (fewer only at the end of the file).
    std::size_t readSome(uint64_t offset, void* data, std::size_t size) const;
    void writeAll(uint64_t offset, std::string_view bytes);
    void truncate(uint64_t size);
    // Forces what was written since the last sync to the disk (fdatasync);
    // nothing to do when nothing was written.
    void sync();
    void close();
    // A file made by replacing(), written and synced, takes its target's
    // name while still locked (renameOverTarget()); path() is the target
    // from here. The folder is the caller's to sync (syncParentFolder()).
    void replaceTarget();
    // The same for a new file, which a rollback of the action removes and
    // which never replaces a table: linked under the target's name, an
    // existing file there being TableError(Create) "(file exists)"; with
    // `overOrphan`, renamed over what is there (a memo file left without its
    // table). The folder is not synced here: the caller syncs it once for
    // the table and its memo file.
    void nameAsNew(bool overOrphan);

private:
    void refuseWhenReadOnly() const;
    static TableFile adoptLocked(const std::string& path, int fd, ErrorCode failure);

    std::string m_path;
    int m_fd = -1;
    bool m_unsynced = false;
    bool m_readOnly = false;
    sys::FileLock m_lock;  // released before m_fd is closed
    // The names of a file made by replacing(); it owns no descriptor.
    sys::Replacement m_replacing;
};

// Thrown helpers shared by the table sources.
[[noreturn]] void throwCorrupt(const std::string& path, const std::string& what);

// sys::resolve(name) and sys::matchCase(path), with a name that several files
// match without regard to case reported as TableError(Open) naming them all.
std::string resolveName(const std::string& name);
std::string matchName(const std::string& path);

// Asks for huge pages behind a large buffer not yet touched: its first
// touch then costs one fault per 2 MiB instead of one per 4 KiB. Only the
// whole huge pages inside the buffer are advised; where the kernel has none
// to give, nothing changes.
void adviseHugePages(void* data, std::size_t size);

// Forces a rename inside `path`'s folder (or a name made or removed there) to
// the disk; a sync the disk refuses: TableError(Write) naming the folder.
void syncParentFolder(const std::string& path, const char* subsystem = nullptr);

// Puts `replacement`, written and synced, in its target's place
// (FORMATS.md 1.5, "Replace"): renamed over it (a failure:
// TableError(`renameError`) of `subsystem` naming the target, which stays as
// it was), and the journal told that the old file is gone, a point of no
// return. Sync the folder next (syncParentFolder()) before the change is
// reported.
void renameOverTarget(sys::Replacement& replacement, const char* subsystem, ErrorCode renameError);

inline uint16_t loadU16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t loadU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void storeU16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void storeU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

}  // namespace table
