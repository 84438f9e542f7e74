/*
 * Checks that a file lock shuts out other opens of the same file, whether they come from this
 * process or another, and that shared locks exclude only an exclusive one. Each conflict test
 * opens one file several times, because the lock belongs to the open and not to the process. Locks
 * end with their object or by release(), so the blocks and temporaries below decide how long each
 * is held.
 */
#include "system/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Creates the file when missing and never empties it; gives -1 on failure.
int openFile(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT, 0644); }

TEST(FileLockTest, SecondOpenInTheSameProcessIsRefused) {
    fixtures::TempDir dir;
    int first = openFile(dir.file("t.dbf"));
    int second = openFile(dir.file("t.dbf"));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        sys::FileLock held = sys::FileLock::tryAcquire(first);
        EXPECT_TRUE(held.acquired());
        // A lock kept per process, as POSIX fcntl record locks are, would be granted here.
        sys::FileLock refused = sys::FileLock::tryAcquire(second);
        EXPECT_EQ(refused.status(), sys::LockStatus::HeldByAnother);
        EXPECT_EQ(refused.osError(), EWOULDBLOCK);
    }
    // Released with the first lock object.
    EXPECT_TRUE(sys::FileLock::tryAcquire(second).acquired());
    ::close(first);
    ::close(second);
}

// Readers share their lock; a writer's exclusive one keeps them out, and
// theirs keeps it out.
TEST(FileLockTest, SharedLocksKeepOutOnlyTheExclusiveOne) {
    fixtures::TempDir dir;
    int reader = openFile(dir.file("t.dbf"));
    int another = openFile(dir.file("t.dbf"));
    int writer = openFile(dir.file("t.dbf"));
    {
        // Both shared locks need named objects: a temporary would let go at the end of its
        // statement.
        sys::FileLock first = sys::FileLock::tryAcquireShared(reader);
        sys::FileLock second = sys::FileLock::tryAcquireShared(another);
        EXPECT_TRUE(first.acquired());
        EXPECT_TRUE(second.acquired());
        EXPECT_EQ(sys::FileLock::tryAcquire(writer).status(), sys::LockStatus::HeldByAnother);
    }
    {
        sys::FileLock held = sys::FileLock::tryAcquire(writer);
        ASSERT_TRUE(held.acquired());
        EXPECT_EQ(sys::FileLock::tryAcquireShared(reader).status(),
                  sys::LockStatus::HeldByAnother);
    }
    ::close(reader);
    ::close(another);
    ::close(writer);
}

TEST(FileLockTest, OtherProcessIsRefusedUntilRelease) {
    fixtures::TempDir dir;
    int fd = openFile(dir.file("t.dbf"));
    sys::FileLock held = sys::FileLock::tryAcquire(fd);
    ASSERT_TRUE(held.acquired());
    auto childStatus = [&] {
        return fixtures::exitStatusOfChild([&] {
            // The child opens the file itself, since a descriptor inherited through a fork shares
            // the parent's open file and with it the lock.
            int own = openFile(dir.file("t.dbf"));
            sys::FileLock lock = sys::FileLock::tryAcquire(own);
            // Exit status 1 means held by another, 0 acquired and 2 any other failure.
            return lock.status() == sys::LockStatus::HeldByAnother ? 1
                   : lock.acquired()                              ? 0
                                                                  : 2;
        });
    };
    EXPECT_EQ(childStatus(), 1);
    held.release();
    EXPECT_EQ(childStatus(), 0);
    ::close(fd);
}

TEST(FileLockTest, BadDescriptorIsAFailureNotAConflict) {
    // Kept apart from HeldByAnother, so that a caller does not take a broken descriptor for a file
    // in use.
    sys::FileLock lock = sys::FileLock::tryAcquire(-1);
    EXPECT_EQ(lock.status(), sys::LockStatus::Failed);
    EXPECT_EQ(lock.osError(), EBADF);
}

}  // namespace
