/*
 * Spends a byte budget across size requests and reports a chosen OS error past it; folder syncs
 * have their own error.
 */
#include "table/write_fault.h"

#include <atomic>

namespace table {
namespace {

std::atomic<bool> g_armed{false};
uint64_t g_budget = 0;
int g_error = ENOSPC;
std::atomic<int> g_folderSyncError{0};

}  // namespace

void failWritesAfter(uint64_t bytes, int osError) {
    g_budget = bytes;
    g_error = osError;
    g_armed = true;
}

void failFolderSyncs(int osError) { g_folderSyncError = osError; }

void stopFailingWrites() {
    // The budget and its error keep their values, unread until armed again.
    g_armed = false;
    g_folderSyncError = 0;
}

namespace write_fault {

uint64_t allowed(uint64_t size, int* osError) {
    if (!g_armed.load(std::memory_order_relaxed)) return size;
    if (size <= g_budget) {
        g_budget -= size;
        return size;
    }
    // With 10 left, a request for 15 gets 10 plus the error, and later ones get 0.
    const uint64_t room = g_budget;
    g_budget = 0;
    *osError = g_error;
    return room;
}

int folderSyncError() { return g_folderSyncError.load(std::memory_order_relaxed); }

}  // namespace write_fault
}  // namespace table
