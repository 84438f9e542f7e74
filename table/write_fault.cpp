#include "table/write_fault.h"

#include <atomic>

namespace table {
namespace {

std::atomic<bool> g_armed{false};
uint64_t g_budget = 0;
int g_error = ENOSPC;

}  // namespace

void failWritesAfter(uint64_t bytes, int osError) {
    g_budget = bytes;
    g_error = osError;
    g_armed = true;
}

void stopFailingWrites() { g_armed = false; }

namespace write_fault {

uint64_t allowed(uint64_t size, int* osError) {
    if (!g_armed.load(std::memory_order_relaxed)) return size;
    if (size <= g_budget) {
        g_budget -= size;
        return size;
    }
    const uint64_t room = g_budget;
    g_budget = 0;
    *osError = g_error;
    return room;
}

}  // namespace write_fault
}  // namespace table
