#pragma once

#include <cerrno>
#include <cstdint>

namespace table {

// For tests, a disk that fills up at a chosen byte: once `bytes` more bytes
// were written by the table layer, every write fails with `osError`; the
// write that crosses the limit first puts down the bytes below it, as a
// short write on a full disk does. Syncs, renames and the journal's own
// restoring writes are not affected.
void failWritesAfter(uint64_t bytes, int osError = ENOSPC);
// A disk whose folders refuse to sync: every folder sync the table layer
// makes after a rename (syncParentFolder()) fails with `osError`.
void failFolderSyncs(int osError = EIO);
// Ends both.
void stopFailingWrites();

namespace write_fault {
// How many of the `size` bytes a write may put down now; when fewer than
// `size`, `*osError` is set to the error the write must fail with after them.
uint64_t allowed(uint64_t size, int* osError);
// The error a folder sync must fail with now; 0 when it may sync.
int folderSyncError();
}  // namespace write_fault

}  // namespace table
