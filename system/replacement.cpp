/*
 * Writes a file under a temporary name and moves it to its target's name in one step. Two things
 * are owned separately: the temporary name, removed unless m_renamed is set, and the open locked
 * descriptor, which release() can hand on while the rename is still to come. prepare() must
 * succeed before rename() or link(), and syncFolder() comes after them.
 */
#include "system/replacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "system/file_snapshot.h"

namespace sys {
namespace {

// Leaves -1 behind, so that only the taker closes the descriptor.
FreshFile take(FreshFile& file) {
    FreshFile taken;
    taken.fd = std::exchange(file.fd, -1);
    taken.lock = std::move(file.lock);
    taken.error = std::exchange(file.error, 0);
    return taken;
}

}  // namespace

Replacement::~Replacement() {
    remove();
    close();
}

// m_temporary is exchanged, not just moved, because prepared() reads it in the emptied object, and
// a moved-from string has no certain value.
Replacement::Replacement(Replacement&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temporary(std::exchange(other.m_temporary, std::string())),
      m_file(take(other.m_file)),
      m_renamed(std::exchange(other.m_renamed, false)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
    if (this != &other) {
        remove();
        close();
        m_target = std::move(other.m_target);
        m_temporary = std::exchange(other.m_temporary, std::string());
        m_file = take(other.m_file);
        m_renamed = std::exchange(other.m_renamed, false);
    }
    return *this;
}

int Replacement::prepare(const std::string& target, const std::string& temporary, mode_t mode) {
    remove();
    close();
    m_renamed = false;
    m_file = createFresh(temporary, mode);
    if (m_file.fd < 0) {
        m_temporary.clear();
        return m_file.error;
    }
    m_target = target;
    m_temporary = temporary;
    return 0;
}

FreshFile Replacement::release() { return take(m_file); }

int Replacement::close() {
    if (m_file.fd < 0) return 0;
    // The lock first: it belongs to the descriptor being closed.
    m_file.lock.release();
    // The field is -1 before close() reports, so a failed close is not tried twice.
    return ::close(std::exchange(m_file.fd, -1)) == 0 ? 0 : errno;
}

int Replacement::rename() {
    snapshot::beforeNameChange(m_target);
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) return errno;
    m_renamed = true;
    return 0;
}

int Replacement::link() {
    snapshot::beforeNameChange(m_target);
    if (::link(m_temporary.c_str(), m_target.c_str()) != 0) {
        int error = errno;
        if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return error;
        // A folder that cannot link: a rename, after one more look.
        struct stat info {};
        // lstat() also finds a dangling link, which rename() would replace.
        if (::lstat(m_target.c_str(), &info) == 0) return EEXIST;
        if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) return errno;
        m_renamed = true;
        return 0;
    }
    m_renamed = true;
    ::unlink(m_temporary.c_str());
    return 0;
}

int Replacement::syncFolder() const { return syncFolderOf(m_target); }

void Replacement::remove() noexcept {
    // After a rename the temporary name may belong to a later run, so it is left alone.
    if (prepared() && !m_renamed) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

}  // namespace sys
