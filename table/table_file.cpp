/*
 * Wraps one locked file descriptor and turns failed system calls into TableErrors that name the
 * file. A file comes from openLocked(), openShared() or replacing(), and each returns it only once
 * its lock is held. Writes tell the journal first and mark the file unsynced until sync()
 * succeeds. A replacement is written under a temporary name, synced, then given its real name by
 * replaceTarget() or nameAsNew(), after which the caller syncs the folder. close() ends every
 * path, through the destructor if not before.
 */
#include "table/table_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "system/data_dir.h"
#include "system/fresh_file.h"
#include "system/replacement.h"
#include "table/dbf_format.h"
#include "table/journal.h"
#include "table/table_error.h"
#include "table/write_fault.h"

namespace table {
namespace {

[[noreturn]] void throwOs(ErrorCode code, const std::string& description, const std::string& path,
                          int osError) {
    throw TableError(format::kSubsystem, code, description, path, osError);
}


}  // namespace

void throwCorrupt(const std::string& path, const std::string& what) {
    throw TableError(format::kSubsystem, ErrorCode::Corrupt, "Corruption detected (" + what + ")",
                     path);
}

namespace {

// Only an ambiguous name is translated here; any other exception from `find` passes through
// unchanged.
template <typename F>
std::string withAmbiguityReported(const std::string& operand, F&& find) {
    try {
        return find();
    } catch (const sys::AmbiguousName& error) {
        throw TableError(format::kSubsystem, ErrorCode::Open,
                         std::string("Open error (") + error.what() + ")", operand);
    }
}

}  // namespace

std::string resolveName(const std::string& name) {
    return withAmbiguityReported(name, [&] { return sys::resolve(name); });
}

std::string matchName(const std::string& path) {
    return withAmbiguityReported(path, [&] { return sys::matchCase(path); });
}

TableFile::~TableFile() { close(); }

// The source is left with descriptor -1, so its destructor does not close the file that now
// belongs here.
TableFile::TableFile(TableFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_unsynced(std::exchange(other.m_unsynced, false)),
      m_readOnly(std::exchange(other.m_readOnly, false)),
      m_lock(std::move(other.m_lock)),
      m_replacing(std::move(other.m_replacing)) {}

TableFile& TableFile::operator=(TableFile&& other) noexcept {
    if (this != &other) {
        // The file held so far goes first, with its lock and any temporary not yet named. Without
        // the self test above, assigning a file to itself would close it.
        close();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_unsynced = std::exchange(other.m_unsynced, false);
        m_readOnly = std::exchange(other.m_readOnly, false);
        m_lock = std::move(other.m_lock);
        m_replacing = std::move(other.m_replacing);
    }
    return *this;
}

// Takes `fd` over and locks it; `failure` is the error for anything but a lock
// held elsewhere.
TableFile TableFile::adoptLocked(const std::string& path, int fd, ErrorCode failure) {
    TableFile file;
    file.m_path = path;
    // The object owns the descriptor before the lock is tried, so a throw below closes it through
    // the destructor.
    file.m_fd = fd;
    file.m_lock = sys::FileLock::tryAcquire(fd);
    if (file.m_lock.status() == sys::LockStatus::HeldByAnother) {
        throwOs(ErrorCode::Lock, "Lock error", path, file.m_lock.osError());
    }
    if (!file.m_lock.acquired()) {
        throwOs(failure, failure == ErrorCode::Open ? "Open error" : "Create error", path,
                file.m_lock.osError());
    }
    return file;
}

namespace {

// Opens `path` (not a folder, not a FIFO or device) with `flags`.
int openRegular(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throwOs(ErrorCode::Open, "Open error", path, errno);
    struct stat info {};
    // The test is on the open descriptor, not the path, so the file tested is the file used even
    // if the name changes meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        throwOs(ErrorCode::Open, "Open error", path, error);
    }
    return fd;
}

}  // namespace

TableFile TableFile::openLocked(const std::string& path) {
    return adoptLocked(path, openRegular(path, O_RDWR), ErrorCode::Open);
}

TableFile TableFile::openShared(const std::string& path) {
    TableFile file;
    file.m_path = path;
    file.m_fd = openRegular(path, O_RDONLY);
    // From here writeAll() and truncate() refuse before they reach the journal or the file.
    file.m_readOnly = true;
    file.m_lock = sys::FileLock::tryAcquireShared(file.m_fd);
    if (file.m_lock.status() == sys::LockStatus::HeldByAnother) {
        throwOs(ErrorCode::Lock, "Lock error", path, file.m_lock.osError());
    }
    if (!file.m_lock.acquired()) {
        throwOs(ErrorCode::Open, "Open error", path, file.m_lock.osError());
    }
    return file;
}

TableFile TableFile::replacing(const std::string& target, const std::string& temporary) {
    TableFile file;
    // prepare() returns an error number, 0 for success. EWOULDBLOCK stands for a temporary locked
    // by another process and becomes a Lock error; the rest are Create errors.
    if (const int error = file.m_replacing.prepare(target, temporary); error != 0) {
        if (error == EWOULDBLOCK) throwOs(ErrorCode::Lock, "Lock error", temporary, error);
        throwOs(ErrorCode::Create, "Create error", temporary, error);
    }
    // Descriptor and lock move into this object, while m_replacing keeps the two names for the
    // later rename or link.
    sys::FreshFile fresh = file.m_replacing.release();
    journal::madeNew(fresh.fd);
    file.m_path = temporary;
    file.m_fd = fresh.fd;
    file.m_lock = std::move(fresh.lock);
    return file;
}

uint64_t TableFile::size() const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) throwOs(ErrorCode::Read, "Read error", m_path, errno);
    return static_cast<uint64_t>(info.st_size);
}

// One pread may return less than asked, so the loop goes on until the request is filled or a read
// gives 0, the end of the file. Asking for 32 bytes where 20 remain returns 20, which readExact()
// reports as corruption. An interrupted call is repeated.
std::size_t TableFile::readSome(uint64_t offset, void* data, std::size_t size) const {
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(m_fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwOs(ErrorCode::Read, "Read error", m_path, errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void TableFile::readExact(uint64_t offset, void* data, std::size_t size) const {
    if (readSome(offset, data, size) != size) throwCorrupt(m_path, "file ends early");
}

void TableFile::refuseWhenReadOnly() const {
    if (m_readOnly) {
        throw TableError(format::kSubsystem, ErrorCode::BadArgument,
                         "Write error (the file was opened for reading only)", m_path);
    }
}

void TableFile::writeAll(uint64_t offset, std::string_view bytes) {
    refuseWhenReadOnly();
    // The journal must hear of the range before its bytes change. The unsynced mark also comes
    // before the write, so a write that fails halfway still leaves the file marked.
    journal::beforeWrite(m_fd, m_path, offset, bytes.size());
    m_unsynced = true;
    int fault = 0;
    const std::size_t allowed = write_fault::allowed(bytes.size(), &fault);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // With 100 bytes to write and 60 allowed, 60 are written and the next round throws with
        // `fault`. When all are allowed, the loop ends before this test can match.
        if (done == allowed) throwOs(ErrorCode::Write, "Write error", m_path, fault);
        ssize_t n = ::pwrite(m_fd, bytes.data() + done, allowed - done,
                             static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwOs(ErrorCode::Write, "Write error", m_path, errno);
        }
        // A write that takes nothing and gives no error would repeat forever, so it is reported as
        // a full disk.
        if (n == 0) throwOs(ErrorCode::Write, "Write error", m_path, ENOSPC);
        done += static_cast<std::size_t>(n);
    }
}

// Keeps the order of writeAll(): refuse, journal, mark, then change. A size past the present end
// lengthens the file with zero bytes.
void TableFile::truncate(uint64_t size) {
    refuseWhenReadOnly();
    journal::beforeTruncate(m_fd, m_path, size);
    m_unsynced = true;
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        throwOs(ErrorCode::Write, "Write error", m_path, errno);
    }
}

void TableFile::sync() {
    if (!m_unsynced) return;
    if (::fdatasync(m_fd) != 0) throwOs(ErrorCode::Write, "Write error", m_path, errno);
    // Cleared only after success; a failed sync leaves the mark, so the next call does not return
    // early.
    m_unsynced = false;
}

// Does not sync, so call sync() first for data that must last. It may be called again on a closed
// file.
void TableFile::close() {
    // A temporary that never took its name goes while it is still ours.
    m_replacing.remove();
    m_lock.release();
    if (m_fd >= 0) ::close(m_fd);
    // With -1 here a second close() skips the system call, which could otherwise hit another file
    // given the same number.
    m_fd = -1;
    m_unsynced = false;
    m_readOnly = false;
}

void TableFile::replaceTarget() {
    renameOverTarget(m_replacing, format::kSubsystem, ErrorCode::Write);
    // Reached only when the rename worked; on a throw path() still names the temporary.
    m_path = m_replacing.target();
}

void TableFile::nameAsNew(bool overOrphan) {
    const std::string& target = m_replacing.target();
    // link() fails with EEXIST when the name is taken, so the test for an existing file and the
    // naming are one step. rename() would replace that file silently, hence only for an orphan.
    if (const int error = overOrphan ? m_replacing.rename() : m_replacing.link(); error != 0) {
        if (overOrphan) throwOs(ErrorCode::Write, "Write error", target, error);
        throwOs(ErrorCode::Create, error == EEXIST ? "Create error (file exists)" : "Create error",
                target, error);
    }
    journal::namedNew(target);
    m_path = target;
}

void syncParentFolder(const std::string& path, const char* subsystem) {
    // An error from write_fault takes the place of the real sync, which is then skipped.
    int error = write_fault::folderSyncError();
    if (error == 0) error = sys::syncFolderOf(path);
    if (error != 0) {
        std::string folder = std::filesystem::path(path).parent_path().string();
        // A path without a folder part, such as "a.dbf", has an empty parent, shown as ".".
        throw TableError(subsystem ? subsystem : format::kSubsystem, ErrorCode::Write,
                         "Write error", folder.empty() ? "." : folder, error);
    }
}

void renameOverTarget(sys::Replacement& replacement, const char* subsystem,
                      ErrorCode renameError) {
    if (const int error = replacement.rename(); error != 0) {
        throw TableError(subsystem, renameError,
                         renameError == ErrorCode::Create ? "Create error" : "Write error",
                         replacement.target(), error);
    }
    // The old file is gone: what was written before it stays.
    journal::replacedByRename();
}

void adviseHugePages(void* data, std::size_t size) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(data);
    // The start is rounded up and the end down to 2 MiB. A 5 MiB buffer starting at 1 MiB ends at
    // 6 MiB, so 2 to 6 MiB is advised; a 2 MiB buffer there holds no whole huge page and is left
    // alone.
    const uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (start + size) & ~(kHuge - 1);
    if (data == nullptr || end <= first) return;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace table
