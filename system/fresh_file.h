#pragma once

#include <sys/types.h>

#include <string>

#include "system/file_lock.h"

namespace sys {

// A file just made under a name of its own beside its target (a temporary
// that a rename later moves into place, or a log), open for reading and
// writing and locked exclusively.
struct FreshFile {
    int fd = -1;     // owned by the caller: close it after `lock` is released
    FileLock lock;
    int error = 0;   // errno when fd < 0; EWOULDBLOCK: another process holds a file of that name
};

// Makes `path` a new, empty regular file, never through what is there: the
// name is taken with O_CREAT | O_EXCL | O_NOFOLLOW, so a link planted under it
// is not followed and no file already there is written into. What an earlier
// run cut short left under the name (a file no process holds locked, a link,
// a FIFO) is removed first: the name itself, never what a link points to. A
// file that another process holds locked there is being written now and is
// left alone (EWOULDBLOCK); a folder there gives EISDIR.
FreshFile createFresh(const std::string& path, mode_t mode = 0644);

// Removes what an earlier run left under `path` (as createFresh() does
// before it makes the file). Returns 0 when the name is free, else the errno
// that kept it (EWOULDBLOCK: a file another process holds locked, EISDIR: a
// folder).
int removeLeftover(const std::string& path);

// Forces the entries of `path`'s folder (a rename, a new or removed name) to
// the disk. Returns 0, or the errno of a sync that failed; a folder that
// cannot be opened for it is not an error (the change itself has happened).
int syncFolderOf(const std::string& path);

}  // namespace sys
