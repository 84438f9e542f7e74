#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// The floor a removal is measured against: a pack reads every record and
// writes it again, then syncs, so it can never cost less than copying the
// table with cp and syncing the copy, as programs outside this one do it.
namespace bench {

// Runs a program found on PATH and waits for it; true when it ended with 0.
inline bool runToEnd(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
           ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds from the start of "cp TABLE COPY" to the end of "sync COPY", after
// a sync, so that no earlier writeback is timed; the copy is removed after.
// Negative when either failed: a copy that did not happen must not be timed
// as a fast one.
inline double secondsToCopyAndSync(const std::string& table, const std::string& copy) {
    std::filesystem::remove(copy);
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const bool copied = runToEnd({"cp", table, copy}) && runToEnd({"sync", copy});
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(copy);
    return copied ? taken : -1;
}

}  // namespace bench
