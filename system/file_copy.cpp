#include "system/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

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
// into `out`, the new file for `to`, with the rights `info` gives, synced.
// The holes of a sparse file stay holes: a file of gigabytes that is mostly
// holes costs what its data does.
bool fillCopy(const Fd& in, const struct stat& info, int out, const std::string& from,
              const std::string& to, CopyFailure& failure, uint64_t length) {
    auto fail = [&](int error, const std::string& path) {
        failure = {error, path};
        return false;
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
                    ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(got - done),
                             static_cast<off_t>(pos) + done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return fail(put < 0 ? errno : ENOSPC, to);
                done += put;
            }
            pos += static_cast<uint64_t>(got);
        }
        at = std::max<uint64_t>(end, at + 1);
    }
    if (::ftruncate(out, static_cast<off_t>(length)) != 0) return fail(errno, to);
    // Made private; the copy gets the original's rights.
    if (::fchmod(out, info.st_mode & 07777) != 0) return fail(errno, to);
    if (::fsync(out) != 0) return fail(errno, to);
    return true;
}

}  // namespace

bool prepareCopy(const std::string& from, const std::string& to, const std::string& temporary,
                 Replacement& into, CopyFailure& failure, uint64_t length) {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0) {
        failure = {errno, from};
        return false;
    }
    if (const int error = into.prepare(to, temporary, 0600); error != 0) {
        // Held by another run: that file is named; anything else is the folder's.
        failure = {error, error == EWOULDBLOCK ? temporary : folderOf(to)};
        return false;
    }
    if (!fillCopy(in, info, into.fd(), from, to, failure, length)) {
        into.remove();
        into.close();
        return false;
    }
    return true;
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
    // Whatever fails from here lets the replacements go, and with them
    // every temporary that did not take its name.
    std::vector<Replacement> replacements(copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const auto& [from, to] = copies[i];
        if (!prepareCopy(from, to, to + ".new", replacements[i], failure)) return false;
    }
    for (Replacement& replacement : replacements) {
        if (const int error = replacement.rename(); error != 0) {
            failure = {error, replacement.target()};
            return false;
        }
    }
    // The renames themselves reach the disk with their folders; a folder
    // that will not keep them is no success.
    for (Replacement& replacement : replacements) {
        if (const int error = replacement.syncFolder(); error != 0) {
            failure = {error, folderOf(replacement.target())};
            return false;
        }
        if (const int error = replacement.close(); error != 0) {
            failure = {error, replacement.target()};
            return false;
        }
    }
    return true;
}

}  // namespace sys
