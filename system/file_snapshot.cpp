#include "system/file_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace sys {
namespace {

// Old bytes are kept in blocks of this size: a record, a header or an index
// page costs one or two.
constexpr uint64_t kBlock = 4096;
constexpr std::size_t kPiece = std::size_t{1} << 20;

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId& other) const {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

// A file written into since the start: its size then, and the blocks as
// they were before their first write since.
struct Touched {
    uint64_t size = 0;
    std::map<uint64_t, std::string> blocks;
};

// What became of a name since the start: the file it named, kept open
// (fd >= 0), or nothing, the name being new.
struct NameChange {
    int fd = -1;
};

struct Folder {
    std::string path;
    bool existed = false;
    FileId id{};
};

struct View {
    std::vector<Folder> folders;
    std::map<FileId, Touched> touched;
    std::map<std::pair<FileId, std::string>, NameChange> names;
    uint64_t keptBytes = 0;
    bool overflow = false;
};

struct Registry {
    std::mutex mutex;
    std::atomic<bool> open{false};  // read unlocked by the hooks
    std::unique_ptr<View> view;
};

Registry& registry() {
    static Registry r;
    return r;
}

FileId idOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// Reads up to `size` bytes at `offset`; fewer only at the file's end.
ssize_t readAt(int fd, char* data, std::size_t size, uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Keeps the blocks of [from, to) of the file open as `fd` that lie inside
// its size at the start and were not kept yet.
void keepBlocks(View& view, int fd, uint64_t from, uint64_t to) {
    struct stat info {};
    if (view.overflow || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    auto [it, fresh] = view.touched.try_emplace(idOf(info));
    Touched& file = it->second;
    if (fresh) file.size = static_cast<uint64_t>(info.st_size);
    to = std::min(to, file.size);
    for (uint64_t block = from / kBlock; block * kBlock < to; ++block) {
        if (file.blocks.count(block) != 0) continue;
        const uint64_t start = block * kBlock;
        std::string bytes(std::min(kBlock, file.size - start), '\0');
        const ssize_t got = readAt(fd, bytes.data(), bytes.size(), start);
        if (got < 0 || view.keptBytes + bytes.size() > FolderSnapshot::kMaxKeptBytes) {
            view.overflow = true;
            return;
        }
        // Past the file's present end the bytes are gone already; they were
        // kept when the cut that took them was made.
        bytes.resize(static_cast<std::size_t>(got));
        view.keptBytes += bytes.size();
        file.blocks.emplace(block, std::move(bytes));
    }
}

// The folder of the view that holds `path`, by its device and inode.
const Folder* folderOf(const View& view, const std::string& path, std::string* name) {
    const std::filesystem::path p(path);
    std::string parent = p.parent_path().string();
    if (parent.empty()) parent = ".";
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0) return nullptr;
    for (const Folder& folder : view.folders) {
        if (folder.existed && folder.id.device == info.st_dev && folder.id.inode == info.st_ino) {
            *name = p.filename().string();
            return &folder;
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<FolderSnapshot> FolderSnapshot::begin(const std::vector<std::string>& folders) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.view) return nullptr;
    auto view = std::make_unique<View>();
    for (const std::string& path : folders) {
        Folder folder;
        folder.path = path;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            folder.existed = true;
            folder.id = idOf(info);
        }
        view->folders.push_back(std::move(folder));
    }
    r.view = std::move(view);
    r.open.store(true);
    return std::unique_ptr<FolderSnapshot>(new FolderSnapshot());
}

FolderSnapshot::~FolderSnapshot() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.open.store(false);
    for (auto& [key, change] : r.view->names) {
        if (change.fd >= 0) ::close(change.fd);
    }
    r.view.reset();
}

bool FolderSnapshot::overflowed() const {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.view->overflow;
}

int FolderSnapshot::list(std::size_t index, std::vector<std::string>& names) const {
    names.clear();
    Registry& r = registry();
    Folder folder;
    {
        std::lock_guard lock(r.mutex);
        folder = r.view->folders.at(index);
    }
    if (!folder.existed) return 0;
    DIR* dir = ::opendir(folder.path.c_str());
    if (dir == nullptr) return errno;
    struct stat info {};
    if (::fstat(::dirfd(dir), &info) != 0 || idOf(info).device != folder.id.device ||
        idOf(info).inode != folder.id.inode) {
        ::closedir(dir);
        return ESTALE;
    }
    std::set<std::string> found;
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        struct stat file {};
        if (::fstatat(::dirfd(dir), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(file.st_mode)) {
            found.insert(entry->d_name);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return error;
    // Every name changed since the start has its note by now: it was made
    // before the change, and the listing saw the name after it or before.
    std::lock_guard lock(r.mutex);
    for (const auto& [key, change] : r.view->names) {
        if (key.first.device != folder.id.device || key.first.inode != folder.id.inode) continue;
        if (change.fd >= 0) {
            found.insert(key.second);
        } else {
            found.erase(key.second);
        }
    }
    names.assign(found.begin(), found.end());
    return 0;
}

int FolderSnapshot::read(std::size_t index, const std::string& name,
                         const std::function<bool(const FileInfo&)>& start,
                         const std::function<bool(std::string_view)>& piece) const {
    Registry& r = registry();
    int fd = -1;
    FileId id{};
    FileInfo fileInfo;
    {
        std::lock_guard lock(r.mutex);
        View& view = *r.view;
        if (view.overflow) return EOVERFLOW;
        const Folder& folder = view.folders.at(index);
        if (!folder.existed || name.empty() || name.find('/') != std::string::npos) return ENOENT;
        auto change = view.names.find({folder.id, name});
        if (change != view.names.end()) {
            if (change->second.fd < 0) return ENOENT;
            fd = ::fcntl(change->second.fd, F_DUPFD_CLOEXEC, 0);
        } else {
            // Under the lock, so no rename can come between the name and
            // the file: a change to it calls its hook first.
            const std::string path = (std::filesystem::path(folder.path) / name).string();
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) return errno == ELOOP ? ENOENT : errno;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int error = errno != 0 ? errno : ENOENT;
            ::close(fd);
            return S_ISREG(info.st_mode) ? error : ENOENT;
        }
        id = idOf(info);
        auto touched = view.touched.find(id);
        fileInfo.size = touched != view.touched.end() ? touched->second.size
                                                      : static_cast<uint64_t>(info.st_size);
        fileInfo.modified = info.st_mtime;
        fileInfo.mode = info.st_mode & 07777;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (!start(fileInfo)) return ECANCELED;

    std::string buffer;
    for (uint64_t offset = 0; offset < fileInfo.size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(kPiece, fileInfo.size - offset));
        buffer.assign(want, '\0');
        const ssize_t got = readAt(fd, buffer.data(), want, offset);
        if (got < 0) return errno;
        {
            // The blocks written over since the start, as they were; also
            // those a cut took, which the read could not find.
            std::lock_guard lock(r.mutex);
            View& view = *r.view;
            if (view.overflow) return EOVERFLOW;
            auto touched = view.touched.find(id);
            uint64_t covered = offset + static_cast<uint64_t>(got);
            if (touched != view.touched.end()) {
                const auto& blocks = touched->second.blocks;
                for (auto it = blocks.lower_bound(offset / kBlock);
                     it != blocks.end() && it->first * kBlock < offset + want; ++it) {
                    const uint64_t blockStart = it->first * kBlock;
                    const uint64_t from = std::max(blockStart, offset);
                    const uint64_t to = std::min(blockStart + it->second.size(), offset + want);
                    if (from >= to) continue;
                    std::copy_n(it->second.data() + (from - blockStart), to - from,
                                buffer.data() + (from - offset));
                    if (from <= covered && to > covered) covered = to;
                }
            }
            // Bytes neither in the file nor kept: something cut it unseen.
            if (covered < offset + want) return ESTALE;
        }
        if (!piece(buffer)) return ECANCELED;
        offset += want;
    }
    return 0;
}

namespace snapshot {

void beforeWrite(int fd, uint64_t offset, uint64_t size) {
    Registry& r = registry();
    if (!r.open.load(std::memory_order_acquire) || size == 0) return;
    std::lock_guard lock(r.mutex);
    if (r.view) keepBlocks(*r.view, fd, offset, offset + size);
}

void beforeTruncate(int fd, uint64_t size) {
    Registry& r = registry();
    if (!r.open.load(std::memory_order_acquire)) return;
    std::lock_guard lock(r.mutex);
    if (r.view) keepBlocks(*r.view, fd, size, UINT64_MAX);
}

void beforeNameChange(const std::string& path) {
    Registry& r = registry();
    if (!r.open.load(std::memory_order_acquire)) return;
    std::lock_guard lock(r.mutex);
    if (!r.view) return;
    View& view = *r.view;
    std::string name;
    const Folder* folder = folderOf(view, path, &name);
    if (folder == nullptr || name.empty()) return;
    auto [it, fresh] = view.names.try_emplace({folder->id, name});
    // Only the first change counts: the name as it was at the start.
    if (!fresh) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    it->second.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace snapshot
}  // namespace sys
