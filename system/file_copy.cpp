#include "system/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "system/fresh_file.h"

namespace sys {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// Copies what `in` holds into `out` (the new file `temp`, for `to`), with the
// rights `info` gives, synced and closed; on failure `temp` is removed.
std::string fillCopy(Fd& in, const struct stat& info, Fd& out, const std::string& from,
                     const std::string& temp, const std::string& to, CopyFailure& failure) {
    auto fail = [&](int error, const std::string& path) {
        failure = {error, path};
        ::unlink(temp.c_str());
        return std::string();
    };
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errno, from);
        }
        if (got == 0) break;
        if (!writeAll(out.fd, buffer, static_cast<std::size_t>(got))) return fail(errno, to);
    }
    // mkostemp makes the file private; the copy gets the original's rights.
    if (::fchmod(out.fd, info.st_mode & 07777) != 0) return fail(errno, to);
    if (::fsync(out.fd) != 0) return fail(errno, to);
    const int closing = out.fd;
    out.fd = -1;
    if (::close(closing) != 0) return fail(errno, to);
    return temp;
}

// Writes `from` into a new temporary file beside `to`; returns its path, or ""
// with `failure` set.
std::string copyToTemporary(const std::string& from, const std::string& to, CopyFailure& failure) {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0) {
        failure = {errno, from};
        return {};
    }
    std::string temp = to + ".XXXXXX";
    Fd out{::mkostemp(temp.data(), O_CLOEXEC)};
    if (out.fd < 0) {
        failure = {errno, folderOf(to)};
        return {};
    }
    return fillCopy(in, info, out, from, temp, to, failure);
}

}  // namespace

bool copyFileFresh(const std::string& from, const std::string& to, CopyFailure& failure) {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0) {
        failure = {errno, from};
        return false;
    }
    FreshFile fresh = createFresh(to, 0600);
    if (fresh.fd < 0) {
        failure = {fresh.error, to};
        return false;
    }
    // Locked only while it is written: whoever opens the copy next locks it
    // on a descriptor of its own.
    fresh.lock.leaveToDescriptor();
    Fd out{fresh.fd};
    return !fillCopy(in, info, out, from, to, to, failure).empty();
}

bool copyFilesReplacing(const std::vector<std::pair<std::string, std::string>>& copies,
                        CopyFailure& failure) {
    // A rename cannot replace a folder; find that before anything is written.
    for (const auto& [from, to] : copies) {
        struct stat info {};
        if (::stat(to.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            failure = {S_ISDIR(info.st_mode) ? EISDIR : EEXIST, to};
            return false;
        }
    }
    std::vector<std::string> temps;
    auto dropTemps = [&] {
        for (const std::string& temp : temps) ::unlink(temp.c_str());
    };
    for (const auto& [from, to] : copies) {
        std::string temp = copyToTemporary(from, to, failure);
        if (temp.empty()) {
            dropTemps();
            return false;
        }
        temps.push_back(std::move(temp));
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (::rename(temps[i].c_str(), copies[i].second.c_str()) != 0) {
            failure = {errno, copies[i].second};
            temps.erase(temps.begin(), temps.begin() + static_cast<std::ptrdiff_t>(i));
            dropTemps();
            return false;
        }
    }
    // The renames themselves reach the disk with their folders; a folder
    // that will not keep them is no success.
    for (const auto& [from, to] : copies) {
        if (const int error = syncFolderOf(to); error != 0) {
            failure = {error, folderOf(to)};
            return false;
        }
    }
    return true;
}

}  // namespace sys
