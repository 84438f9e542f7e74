#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sys {

// A program started directly, without a shell: nothing in its path or its
// arguments is interpreted. The program's own exit status is not kept; the
// caller only learns when it has ended.
class ChildProcess {
public:
    ChildProcess() = default;
    // Starts the file `argv[0]` (taken as given, no PATH search) with the
    // other entries as its arguments, in `workingDir`. Descriptors beyond
    // stdin, stdout and stderr are not passed on.
    static ChildProcess start(const std::vector<std::string>& argv, const std::string& workingDir);

    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // errno of a start that failed (no such file, no execute right, not a
    // program the system can run, a working folder that is gone); else 0.
    int startError() const { return m_error; }
    // True once the program has ended; never blocks.
    bool finished();

private:
    pid_t m_pid = -1;
    int m_error = 0;
    bool m_finished = false;
};

// The first executable ordinary file called `name` in the folders of $PATH.
std::optional<std::string> findOnPath(const std::string& name);

// True when the file starts with "MZ", the mark of a Windows (DOS) executable.
bool isWindowsProgram(const std::string& path);

}  // namespace sys
