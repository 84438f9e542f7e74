#pragma once

#include <sys/types.h>

#include <string>

#include "system/fresh_file.h"

namespace sys {

// A file written anew to take the place of another, its target, in two
// steps. prepare() makes the new file beside the target under a name of its
// own (createFresh(): never through a link planted there, a leftover of a run
// cut short removed first), open and locked; its writer fills and syncs it.
// rename() then gives it the target's name in one step, while it is still
// locked, and syncFolder() makes that rename durable. Until the rename the
// target is untouched; a Replacement let go before it removes its file, so
// a failure at any step leaves the target as it was and nothing beside it.
//
// Several replacements are committed in the order their renames are made:
// a caller that must have one file take its name before another (a table
// before its index, a memo file before its table) says so by that order.
class Replacement {
public:
    Replacement() = default;
    // Not renamed: the temporary's name is removed, then its file closed.
    ~Replacement();
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&& other) noexcept;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Makes `temporary`, beside `target`, the new file. Returns 0, or the
    // errno that kept it (EWOULDBLOCK: another process holds a file of that
    // name locked, a run of its own under way).
    int prepare(const std::string& target, const std::string& temporary, mode_t mode = 0644);

    // The new file's descriptor while this object holds it; -1 after
    // release() or close().
    int fd() const { return m_file.fd; }
    // Hands the open, locked file to an owner of its own (one that closes
    // it); the names and the steps below stay here.
    FreshFile release();
    // Closes the file when this object still holds it (its lock goes with
    // it). Returns 0 or the errno of the close.
    int close();

    // The new file takes the target's name, replacing what is there.
    // Returns 0 or the errno of the rename; on failure the file stays the
    // temporary, removed when this object goes.
    int rename();
    // The same for a file that must not replace anything: linked under the
    // target's name, which fails with EEXIST when a file of that name
    // exists, and its temporary name then removed. A folder that cannot
    // link renames instead, after one more look that the name is free.
    int link();
    // Forces the rename (or link) to the disk with the target's folder:
    // 0, or the errno of a sync that failed (see syncFolderOf()).
    int syncFolder() const;
    // Gives up: the temporary's name is removed now (the file itself stays
    // open until it is closed). Nothing happens once renamed.
    void remove() noexcept;

    bool prepared() const { return !m_temporary.empty(); }
    bool renamed() const { return m_renamed; }
    const std::string& target() const { return m_target; }
    const std::string& temporary() const { return m_temporary; }

private:
    std::string m_target;
    std::string m_temporary;
    FreshFile m_file;
    bool m_renamed = false;
};

}  // namespace sys
