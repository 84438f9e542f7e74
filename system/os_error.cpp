/*
 * Sorts errno values for callers: one function puts them in words for a user, one tells refused
 * writes from other failures, and one asks the OS in advance whether a path may be written. They
 * share no state.
 */
#include "system/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sys {

std::string osErrorWords(int error) {
    switch (error) {
        case ENOSPC: return "the disk is full";
        case EDQUOT: return "the disk quota is used up";
        case EROFS: return "the folder is read-only";
        case EPERM:
        case EACCES: return "permission denied";
        case EIO: return "the disk reported an input/output error";
        case EFBIG: return "the file has reached its size limit";
        case EWOULDBLOCK: return "in use by another program";
        default: return {};
    }
}

bool isWriteRefusal(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EROFS:
        case EPERM:
        case EACCES:
        case EIO:
        case EFBIG:
            return true;
        default:
            return false;
    }
}

int writeRefusal(const std::string& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return 0;
    const int error = errno;
    // A path that does not exist gives ENOENT, which comes back as 0 like a writable one.
    return error == EROFS || error == EACCES || error == EPERM ? error : 0;
}

}  // namespace sys
