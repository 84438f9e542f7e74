#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// The real program run in a process of its own, in a data folder and with
// extra environment, its standard output read line by line as it comes: the
// markers it prints for benchmarks (ORRINDEL_REPORT_FIRST_PAINT,
// ORRINDEL_REPORT_ALERTS) are lines there.
namespace bench {

class ProgramProcess {
public:
    using Clock = std::chrono::steady_clock;

    struct Line {
        std::string text;
        Clock::time_point at;  // when it was read
    };

    ProgramProcess(const std::vector<std::string>& argv, const std::string& dir,
                   const std::vector<std::string>& env) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_startedAt = Clock::now();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            for (const std::string& assignment : env) {
                ::putenv(const_cast<char*>(assignment.c_str()));
            }
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            return;
        }
        m_out = fds[0];
    }

    // Ends the program when it still runs.
    ~ProgramProcess() { finish(std::chrono::milliseconds(0)); }

    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return m_out >= 0; }
    // Just before the fork.
    Clock::time_point startedAt() const { return m_startedAt; }

    // The next line of output that starts with `prefix` (lines before it are
    // passed over); nullopt when the program closed its output, or `timeout`
    // passed, first.
    std::optional<Line> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
        const Clock::time_point until = Clock::now() + timeout;
        for (;;) {
            for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    return Line{std::move(line), m_pendingAt};
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - Clock::now());
            if (m_out < 0 || left.count() < 0 || !readSome(static_cast<int>(left.count()))) {
                return std::nullopt;
            }
        }
    }

    // Waits up to `timeout` for the program to end by itself, its output read
    // and dropped meanwhile (a full pipe would stop it); then it is killed.
    // True when it ended by itself.
    bool finish(std::chrono::milliseconds timeout) {
        if (m_pid <= 0) return true;
        const Clock::time_point until = Clock::now() + timeout;
        bool ended = false;
        int status = 0;
        while (!(ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid) && Clock::now() < until) {
            if (m_out < 0 || !readSome(10)) ::usleep(10'000);
            m_pending.clear();
        }
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) ::close(m_out);
        m_out = -1;
        m_pid = -1;
        return ended;
    }

private:
    // Reads what the program wrote within `milliseconds`; false once its
    // output is closed (or the wait passed with nothing).
    bool readSome(int milliseconds) {
        pollfd ready{m_out, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        m_pendingAt = Clock::now();
        if (got <= 0) {
            ::close(m_out);
            m_out = -1;
            return false;
        }
        m_pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    Clock::time_point m_startedAt;
    std::string m_pending;
    Clock::time_point m_pendingAt;
};

}  // namespace bench
