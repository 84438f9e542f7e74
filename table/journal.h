#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace table {

// What one user action writes, kept so that a failure half way (a full disk,
// an I/O error) can put every file back as it was when the action began.
//
// While an ActionJournal lives, each write of the table layer into an
// existing file (a record, a header, a memo file's next-free pointer, an
// index page) first keeps the bytes it overwrites, and the file's size at
// its first write; a file the action makes is only noted. rollBack() cuts
// each file back to its size, writes the kept bytes back, removes the files
// the action made, and syncs all of it. Restoring writes nothing past a
// file's old end, so it needs no room on the disk.
//
// A rename that replaces a file (a pack's new table, an index written anew)
// is a point of no return: what the action wrote before it stays, and the
// journal starts over from there (the file it replaced is gone). An action
// begun while another one waits (in the event loop of an alert the first
// one shows) takes the first one's changes so far as done, the same way.
class ActionJournal {
public:
    ActionJournal();
    // What was written stays; the kept bytes are let go.
    ~ActionJournal();
    ActionJournal(const ActionJournal&) = delete;
    ActionJournal& operator=(const ActionJournal&) = delete;

    // Puts back every file written since the action began (or since its last
    // point of no return). Close the files first (the work area's abandon()):
    // each file's lock is taken again for the restore. Returns the names of
    // the files that could not be put back (locked by another program since,
    // or a write refused), empty when every file is as it was.
    std::vector<std::string> rollBack();

    // True once the action passed a point of no return: a rollback then
    // leaves the changes made before it.
    bool passedNoReturn() const;

    // True while a user action runs (or waits in an alert it shows): its
    // files may be half changed.
    static bool anyUnderWay();
};

// The table layer's hooks; each does nothing while no action runs.
namespace journal {

// Before `size` bytes at `offset` of the file open as `fd` (named `path`)
// are written over.
void beforeWrite(int fd, const std::string& path, uint64_t offset, uint64_t size);
// Before the file open as `fd` is cut (or grown) to `size` bytes.
void beforeTruncate(int fd, const std::string& path, uint64_t size);
// `fd` is a file just made: its writes need no keeping. A temporary is
// removed or renamed by the code that made it.
void madeNew(int fd);
// `path` names a file this action made where there was none (a notes file
// linked into place): a rollback removes it.
void namedNew(const std::string& path);
// A rename just replaced a file: the point of no return.
void replacedByRename();

}  // namespace journal
}  // namespace table
