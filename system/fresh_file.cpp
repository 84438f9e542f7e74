#include "system/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "system/file_snapshot.h"

namespace sys {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Tries are repeated only while another run keeps taking the name over
// between two of our steps; that settles at once or means a run spinning on
// the same name, which is reported as the name being held.
constexpr int kTries = 100;

// One attempt at freeing the name: 0 when it is free (or was freed), EAGAIN
// when what is there changed while we looked, else the errno that keeps it.
int clearOnce(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(named.st_mode)) return EISDIR;
    if (S_ISREG(named.st_mode)) {
        // A file that a run still writes is locked by it; only an unlocked
        // one is a leftover. O_NONBLOCK: the name may turn into a FIFO.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT || errno == ELOOP ? EAGAIN : errno;
        int result = 0;
        struct stat opened {};
        FileLock probe = FileLock::tryAcquire(fd);
        if (::fstat(fd, &opened) != 0 || !sameFile(opened, named)) {
            result = EAGAIN;
        } else if (probe.status() == LockStatus::HeldByAnother) {
            result = EWOULDBLOCK;
        } else {
            snapshot::beforeNameChange(path);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) result = errno;
        }
        probe.release();
        ::close(fd);
        return result;
    }
    // A link, a FIFO, a socket, a device node: the name itself goes.
    snapshot::beforeNameChange(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
}

}  // namespace

int removeLeftover(const std::string& path) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const int result = clearOnce(path);
        if (result != EAGAIN) return result;
    }
    return EWOULDBLOCK;
}

FreshFile createFresh(const std::string& path, mode_t mode) {
    FreshFile fresh;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST) {
                fresh.error = errno;
                return fresh;
            }
            const int cleared = removeLeftover(path);
            if (cleared != 0) {
                fresh.error = cleared;
                return fresh;
            }
            continue;
        }
        FileLock lock = FileLock::tryAcquire(fd);
        if (lock.status() == LockStatus::Failed) {
            fresh.error = lock.osError();
            ::unlink(path.c_str());
            ::close(fd);
            return fresh;
        }
        // Between our create and our lock another run may have found the
        // new file unlocked, taken it for a leftover and removed it: then
        // the name is no longer ours, and we start again.
        struct stat held {}, named {};
        if (lock.acquired() && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            sameFile(held, named)) {
            fresh.fd = fd;
            fresh.lock = std::move(lock);
            return fresh;
        }
        lock.release();
        ::close(fd);
    }
    fresh.error = EWOULDBLOCK;
    return fresh;
}

int syncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Folders that cannot be synced this way (some network and FUSE file
    // systems) say so with EINVAL; their renames are as durable as they get.
    return result == EINVAL ? 0 : result;
}

}  // namespace sys
