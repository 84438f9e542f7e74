/*
 * Starts programs without a shell and polls for their end, and helps to find and recognise them.
 * start() hands back an object holding either a pid or an errno; finished() reaps the child with a
 * non-blocking wait, and the destructor and move assignment call it once more before a pid is
 * forgotten.
 */
#include "system/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace sys {

ChildProcess ChildProcess::start(const std::vector<std::string>& argv,
                                 const std::string& workingDir) {
    ChildProcess child;
    if (argv.empty() || argv[0].empty()) {
        child.m_error = ENOENT;
        return child;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        child.m_error = error;
        return child;
    }
    // The folder change runs in the child before the program is loaded, so a relative argv[0] is
    // resolved from workingDir. Each later step is skipped once error is set.
    if (!workingDir.empty()) error = posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    // Open tables are locked through their descriptors; a companion that kept
    // one would keep the lock after the program closed the table.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (error == 0) error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        child.m_error = error;
        return child;
    }
    child.m_pid = pid;
    return child;
}

ChildProcess::~ChildProcess() {
    // A program still running is left to run; one that has ended is reaped.
    if (started() && !m_finished) finished();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid), m_error(other.m_error), m_finished(other.m_finished) {
    // With its pid gone, the emptied object neither waits for the child nor reports it as started.
    other.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (started() && !m_finished) finished();
        m_pid = other.m_pid;
        m_error = other.m_error;
        m_finished = other.m_finished;
        other.m_pid = -1;
    }
    return *this;
}

bool ChildProcess::finished() {
    // A pid already reaped may be given to another process, so it must not be waited for again. A
    // start that failed counts as ended.
    if (!started() || m_finished) return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // A child reaped elsewhere (ECHILD) has ended just the same.
    if (result == m_pid || result < 0) m_finished = true;
    return m_finished;
}

std::optional<std::string> findOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string folders(path);
    std::size_t begin = 0;
    // For "/usr/bin:/bin" the entries begin at 0 and 9, and begin = 14 then passes the size of 13
    // and ends the loop.
    while (begin <= folders.size()) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(begin, end - begin);
        // An empty entry means the working folder; a program found there by
        // accident is not one we want to start.
        if (!folder.empty()) {
            const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            struct stat info {};
            // stat() follows links, so a link to a program counts; folders also carry execute
            // bits, hence the check for a regular file.
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        begin = end + 1;
    }
    return std::nullopt;
}

bool isWindowsProgram(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char mark[2] = {};
    ssize_t got;
    do {
        got = ::read(fd, mark, sizeof mark);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // A file of one byte gives got == 1 and is no match.
    return got == 2 && mark[0] == 'M' && mark[1] == 'Z';
}

}  // namespace sys
