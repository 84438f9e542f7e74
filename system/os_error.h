#pragma once

#include <string>

namespace sys {

// The OS errors a user meets on a table and can act on, in words ("the disk
// is full" for ENOSPC); "" for every other error number, whose strerror text
// says nothing more to a user than its number.
std::string osErrorWords(int error);

// True for the errors of a write the disk or the file system refused: full,
// over quota, read-only, no permission, an I/O error, a file past its size
// limit. A user can mend each of them, and none says the file is damaged.
bool isWriteRefusal(int error);

// Why this process may not write `path` (a file, or a folder: whether names can
// be made and removed in it), as the OS tells for its effective user: EROFS (a
// read-only file system: a CD, a share mounted read-only), EACCES (no write
// permission) or EPERM (an immutable file). 0 when it may, and when the OS
// cannot tell (nothing of that name).
int writeRefusal(const std::string& path);

}  // namespace sys
