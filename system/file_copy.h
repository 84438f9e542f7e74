#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "system/replacement.h"

namespace sys {

// Why a copy failed: the OS error and the file or folder it happened on.
struct CopyFailure {
    int osError = 0;
    std::string path;
};

// Copies each `from` to its `to`, replacing files that are there. Every copy
// is first written in full beside its target (a Replacement under the name
// `<to>.new`) and synced; only when all are written are they renamed over
// their targets, one rename each, in the order given. A failure before the
// renames (a source that cannot be read, a folder without room or write
// access, something other than a file in a target's place) leaves every
// target as it was; no temporary file is left behind. Returns true once every
// rename is synced to the disk with its folder; otherwise `failure` says what
// went wrong.
bool copyFilesReplacing(const std::vector<std::pair<std::string, std::string>>& copies,
                        CopyFailure& failure);

// Prepares `into` to replace `to` with a copy of the first `length` bytes of
// `from` (all of it when it is shorter): made fresh as `temporary`
// (Replacement::prepare(): never through a link planted there, a leftover of
// a copy cut short removed first), with `from`'s permissions, synced, and
// still open and locked; its rename is the caller's. Holes stay holes. On
// failure nothing is left at `temporary` and `failure` says what went wrong.
bool prepareCopy(const std::string& from, const std::string& to, const std::string& temporary,
                 Replacement& into, CopyFailure& failure, uint64_t length = UINT64_MAX);

}  // namespace sys
