#include "table/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "system/file_snapshot.h"
#include "system/fresh_file.h"

namespace table {
namespace {

// A journal that would keep more than this is no longer kept: such an action
// overwrites whole files in place, which none of ours does. Its files are
// reported as not put back rather than half restored.
constexpr uint64_t kMaxKeptBytes = uint64_t{64} << 20;

struct Kept {
    uint64_t offset;
    std::string bytes;
};

// One file the action wrote into, known by its device and inode: the same
// file may be opened, closed and opened again during one action.
struct Entry {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool made = false;       // made by this action: nothing to keep
    bool named = false;      // made where there was no file: removed on rollback
    int fd = -1;             // our own descriptor of it, for the restore
    uint64_t size = 0;       // the size at its first write
    std::vector<Kept> kept;  // in the order written; restored in reverse
    bool overflow = false;
};

struct State {
    std::mutex mutex;
    std::atomic<int> depth{0};  // read unlocked by the hooks: zero almost always
    std::vector<Entry> entries;
    uint64_t keptBytes = 0;
    // For each action under way, innermost last: whether it passed a point
    // of no return, so that some of its changes stand whatever follows.
    std::vector<bool> passedNoReturn;
};

State& state() {
    static State s;
    return s;
}

void closeAll(State& s) {
    for (Entry& entry : s.entries) {
        if (entry.fd >= 0) ::close(entry.fd);
    }
    s.entries.clear();
    s.keptBytes = 0;
}

// The entry of the file `info` describes; `fresh` says it was made just now.
Entry& entryFor(State& s, const struct stat& info, bool* fresh = nullptr) {
    for (Entry& entry : s.entries) {
        if (entry.device == info.st_dev && entry.inode == info.st_ino) {
            if (fresh != nullptr) *fresh = false;
            return entry;
        }
    }
    Entry entry;
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    s.entries.push_back(std::move(entry));
    if (fresh != nullptr) *fresh = true;
    return s.entries.back();
}

// The entry of the file open as `fd`, made on its first write. Null when
// the file cannot be looked at (then nothing can be kept, and the write
// itself will fail the same way).
Entry* entryOf(State& s, int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return nullptr;
    bool fresh = false;
    Entry& entry = entryFor(s, info, &fresh);
    if (fresh) {
        entry.path = path;
        entry.size = static_cast<uint64_t>(info.st_size);
        entry.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    return &entry;
}

// Keeps the bytes [offset, offset + size) of the file as far as they lie
// inside its old size.
void keep(State& s, Entry& entry, uint64_t offset, uint64_t size) {
    if (entry.made || entry.overflow || offset >= entry.size) return;
    const uint64_t end = std::min(entry.size, offset + size);
    if (entry.fd < 0 || s.keptBytes + (end - offset) > kMaxKeptBytes) {
        entry.overflow = true;
        return;
    }
    std::string bytes(end - offset, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(entry.fd, bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // past the file's present end: nothing there to keep
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    s.keptBytes += bytes.size();
    entry.kept.push_back({offset, std::move(bytes)});
}

bool writeAll(int fd, const std::string& bytes, uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts one file written into back as it was; false when it cannot be.
bool restore(const Entry& entry) {
    if (entry.overflow || entry.fd < 0) return false;
    // The file's own descriptors are closed by now, and their lock with
    // them: it is taken again on ours, so nothing another program opened
    // meanwhile is written over.
    if (::flock(entry.fd, LOCK_EX | LOCK_NB) != 0) return false;
    bool ok = ::ftruncate(entry.fd, static_cast<off_t>(entry.size)) == 0;
    for (auto it = entry.kept.rbegin(); ok && it != entry.kept.rend(); ++it) {
        ok = writeAll(entry.fd, it->bytes, it->offset);
    }
    ok = ok && ::fdatasync(entry.fd) == 0;
    ::flock(entry.fd, LOCK_UN);
    return ok;
}

// Removes a file the action made, if its name still holds it.
bool removeMade(const Entry& entry) {
    struct stat info {};
    if (::lstat(entry.path.c_str(), &info) != 0) return errno == ENOENT;
    if (info.st_dev != entry.device || info.st_ino != entry.inode) return true;
    sys::snapshot::beforeNameChange(entry.path);
    if (::unlink(entry.path.c_str()) != 0) return false;
    return sys::syncFolderOf(entry.path) == 0;
}

}  // namespace

ActionJournal::ActionJournal() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    closeAll(s);  // an action under way: its changes so far stand
    for (std::size_t i = 0; i < s.passedNoReturn.size(); ++i) s.passedNoReturn[i] = true;
    s.passedNoReturn.push_back(false);
    ++s.depth;
}

ActionJournal::~ActionJournal() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    closeAll(s);
    s.passedNoReturn.pop_back();
    --s.depth;
}

bool ActionJournal::anyUnderWay() { return state().depth.load() != 0; }

bool ActionJournal::passedNoReturn() const {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return !s.passedNoReturn.empty() && s.passedNoReturn.back();
}

std::vector<std::string> ActionJournal::rollBack() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    std::vector<std::string> failed;
    // Latest first: a file made by the action goes before the files it was
    // made beside are put back.
    for (auto it = s.entries.rbegin(); it != s.entries.rend(); ++it) {
        const bool ok = it->named ? removeMade(*it) : it->made || restore(*it);
        if (!ok) failed.push_back(it->path);
    }
    closeAll(s);
    return failed;
}

namespace journal {

void beforeWrite(int fd, const std::string& path, uint64_t offset, uint64_t size) {
    sys::snapshot::beforeWrite(fd, offset, size);
    State& s = state();
    if (s.depth == 0) return;
    std::lock_guard<std::mutex> guard(s.mutex);
    if (Entry* entry = entryOf(s, fd, path)) keep(s, *entry, offset, size);
}

void beforeTruncate(int fd, const std::string& path, uint64_t size) {
    sys::snapshot::beforeTruncate(fd, size);
    State& s = state();
    if (s.depth == 0) return;
    std::lock_guard<std::mutex> guard(s.mutex);
    Entry* entry = entryOf(s, fd, path);
    if (entry == nullptr) return;
    // What a cut would drop is kept; the restore cuts the file back to its
    // old size anyway.
    if (size < entry->size) keep(s, *entry, size, entry->size - size);
}

void madeNew(int fd) {
    State& s = state();
    if (s.depth == 0) return;
    std::lock_guard<std::mutex> guard(s.mutex);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    entryFor(s, info).made = true;
}

void namedNew(const std::string& path) {
    State& s = state();
    if (s.depth == 0) return;
    std::lock_guard<std::mutex> guard(s.mutex);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    Entry& entry = entryFor(s, info);
    if (entry.fd >= 0) ::close(entry.fd);
    entry.fd = -1;
    entry.made = entry.named = true;
    entry.path = path;
}

void replacedByRename() {
    State& s = state();
    if (s.depth == 0) return;
    std::lock_guard<std::mutex> guard(s.mutex);
    closeAll(s);
    s.passedNoReturn.back() = true;
}

}  // namespace journal
}  // namespace table
