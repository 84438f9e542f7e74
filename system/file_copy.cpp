#include "system/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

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

std::string folderOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// Copies the first `length` bytes `in` holds (all of it when it is shorter)
// into `out` (the new file `temp`, for `to`), with the rights `info` gives,
// synced and closed; on failure `temp` is removed. The holes of a sparse file
// stay holes: a file of gigabytes that is mostly holes costs what its data
// does.
std::string fillCopy(Fd& in, const struct stat& info, Fd& out, const std::string& from,
                     const std::string& temp, const std::string& to, CopyFailure& failure,
                     uint64_t length = UINT64_MAX) {
    auto fail = [&](int error, const std::string& path) {
        failure = {error, path};
        ::unlink(temp.c_str());
        return std::string();
    };
    length = std::min<uint64_t>(length, static_cast<uint64_t>(info.st_size));
    std::vector<char> buffer(1 << 20);
    for (uint64_t at = 0; at < length;) {
        // The next run of data, and where it ends; a file system that cannot
        // tell is all data.
        off_t data = ::lseek(in.fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) data = static_cast<off_t>(at);
        off_t hole = ::lseek(in.fd, data, SEEK_HOLE);
        if (hole < 0) hole = static_cast<off_t>(length);
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(hole), length);
        for (uint64_t pos = static_cast<uint64_t>(data); pos < end;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), end - pos));
            const ssize_t got = ::pread(in.fd, buffer.data(), want, static_cast<off_t>(pos));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(errno, from);
            if (got == 0) return fail(EIO, from);  // shorter than it was a moment ago
            for (ssize_t done = 0; done < got;) {
                const ssize_t put =
                    ::pwrite(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done),
                             static_cast<off_t>(pos) + done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return fail(put < 0 ? errno : ENOSPC, to);
                done += put;
            }
            pos += static_cast<uint64_t>(got);
        }
        at = std::max<uint64_t>(end, at + 1);
    }
    if (::ftruncate(out.fd, static_cast<off_t>(length)) != 0) return fail(errno, to);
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

bool copyFileFresh(const std::string& from, const std::string& to, CopyFailure& failure,
                   uint64_t length) {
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
    return !fillCopy(in, info, out, from, to, to, failure, length).empty();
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
