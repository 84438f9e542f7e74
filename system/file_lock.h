#pragma once

namespace sys {

enum class LockStatus {
    Acquired,       // this open file description now holds the lock
    HeldByAnother,  // another open of the file (any process, or this one) holds it
    Failed,         // the OS refused for another reason; see osError()
};

// An exclusive, non-blocking OS lock on one open file description
// (flock(LOCK_EX | LOCK_NB)). It conflicts across processes and also between
// two separate opens of the same file in one process. The lock ends when the
// object goes away or when the descriptor is closed, whichever comes first.
class FileLock {
public:
    FileLock() = default;
    // Tries once, without waiting. `fd` stays owned by the caller and must
    // outlive the lock.
    static FileLock tryAcquire(int fd);
    // The same with a shared lock (LOCK_SH): readers share it, and it keeps
    // out an exclusive holder (a writer) while it is held.
    static FileLock tryAcquireShared(int fd);

    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    LockStatus status() const { return m_status; }
    bool acquired() const { return m_status == LockStatus::Acquired; }
    int osError() const { return m_osError; }  // errno of the failed attempt, else 0
    void release();
    // Hands the lock over to the descriptor: it then ends when the
    // descriptor is closed, not when this object goes.
    void leaveToDescriptor();

private:
    static FileLock acquire(int fd, int operation);

    int m_fd = -1;
    LockStatus m_status = LockStatus::Failed;
    int m_osError = 0;
};

}  // namespace sys
