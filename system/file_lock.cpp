/*
 * Makes one non-blocking flock() attempt and returns its outcome in a movable object that unlocks
 * on release or destruction. The descriptor is borrowed and never closed here.
 */
#include "system/file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace sys {

FileLock FileLock::tryAcquire(int fd) { return acquire(fd, LOCK_EX); }

FileLock FileLock::tryAcquireShared(int fd) { return acquire(fd, LOCK_SH); }

FileLock FileLock::acquire(int fd, int operation) {
    FileLock lock;
    int result;
    do {
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        // The descriptor is stored only on success, so a refused attempt has nothing to unlock.
        lock.m_fd = fd;
        lock.m_status = LockStatus::Acquired;
    } else {
        lock.m_osError = errno;
        lock.m_status = errno == EWOULDBLOCK ? LockStatus::HeldByAnother : LockStatus::Failed;
    }
    return lock;
}

FileLock::~FileLock() { release(); }

// The source is left without a descriptor, so its destructor cannot unlock what moved.
FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_status(std::exchange(other.m_status, LockStatus::Failed)),
      m_osError(std::exchange(other.m_osError, 0)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // Drops the lock held so far before its descriptor is overwritten.
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_status = std::exchange(other.m_status, LockStatus::Failed);
        m_osError = std::exchange(other.m_osError, 0);
    }
    return *this;
}

void FileLock::release() {
    if (m_fd >= 0 && m_status == LockStatus::Acquired) ::flock(m_fd, LOCK_UN);
    m_fd = -1;
    // A refused attempt keeps its status, so HeldByAnother survives release().
    if (m_status == LockStatus::Acquired) m_status = LockStatus::Failed;
}

void FileLock::leaveToDescriptor() {
    // Forgetting the descriptor without LOCK_UN leaves the lock in force.
    m_fd = -1;
    if (m_status == LockStatus::Acquired) m_status = LockStatus::Failed;
}

}  // namespace sys
