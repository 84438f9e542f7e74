#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// The files of a few folders as they were at one moment, read on another
// thread while the program goes on changing them: a copy on write kept in
// memory, so that what a reader gets is every file as it stood at that
// moment, never part of a change made since.
//
// It knows of changes through the hooks below, which every write of the
// table layer and every rename, link and removal of sys/ calls first: a write
// into a file keeps the blocks it is about to overwrite (as they were at the
// start, the first time each is touched) and the file's size at the start; a
// name about to be replaced or removed keeps the file it named open, and a
// name about to be made where there was none is noted as new. A reader gets
// a file's bytes from the file itself and takes the kept blocks in their
// place. So the start costs nothing on the writer's thread, and a change
// costs a copy of the blocks it touches, once.
//
// Only one view is open at a time. Old bytes past kMaxKeptBytes are not kept:
// the view then reads nothing more (EOVERFLOW) and the reader starts again.
class FolderSnapshot {
public:
    static constexpr uint64_t kMaxKeptBytes = uint64_t{64} << 20;

    // Starts the view of `folders` now. Call it on the thread that writes
    // them, between two changes (none half done). nullptr while another view
    // is open. A folder that does not exist yet is seen as empty.
    static std::unique_ptr<FolderSnapshot> begin(const std::vector<std::string>& folders);
    // Ends the view: the kept blocks and files are let go.
    ~FolderSnapshot();
    FolderSnapshot(const FolderSnapshot&) = delete;
    FolderSnapshot& operator=(const FolderSnapshot&) = delete;

    // The names of the ordinary files (no links, no folders) in folder
    // `folder` (an index into the folders given) as they were at the start,
    // sorted. 0, or the errno of a folder that cannot be read; ESTALE when
    // the folder was replaced since.
    int list(std::size_t folder, std::vector<std::string>& names) const;

    struct FileInfo {
        uint64_t size = 0;
        time_t modified = 0;
        mode_t mode = 0644;
    };
    // Reads file `name` of folder `folder` as it was at the start: `start`
    // first, then its bytes in order, in pieces, to `piece`. Either returning
    // false stops the read (ECANCELED). Returns 0; ENOENT when no ordinary
    // file of that name was there at the start; EOVERFLOW once too much was
    // kept; ESTALE when the file was changed by something that called no
    // hook; or the errno of a read that failed.
    int read(std::size_t folder, const std::string& name,
             const std::function<bool(const FileInfo&)>& start,
             const std::function<bool(std::string_view)>& piece) const;

    bool overflowed() const;

private:
    FolderSnapshot() = default;
};

// The hooks. Each costs one atomic load while no view is open.
namespace snapshot {
// Before `size` bytes at `offset` of the file open as `fd` are written over.
void beforeWrite(int fd, uint64_t offset, uint64_t size);
// Before the file open as `fd` is cut (or grown) to `size` bytes.
void beforeTruncate(int fd, uint64_t size);
// Before the name `path` is replaced by a rename, taken by a link or a
// rename where there was none, or removed.
void beforeNameChange(const std::string& path);
}  // namespace snapshot

}  // namespace sys
