/*
 * Runs a child program and gathers its stdout, stderr and exit state in one ProcessResult. The
 * child wires its standard streams to two pipes and applies the file-size limit before the exec,
 * while the parent drains both pipes until they close and then reaps the child. runTool() puts
 * toolPath() in front of the arguments and goes the same way.
 */
#include "tests/tools/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace tooltest {

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessLimits& limits) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the raw pipe ends out of the new program; the copies dup2() makes on 1
    // and 2 do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (limits.fileSize != 0) {
            // The write then fails with EFBIG instead of the signal ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{limits.fileSize, limits.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        execvp(args[0], args.data());
        // Reached only when execvp() fails, so a program that cannot be started shows up as exit
        // code 127.
        _exit(127);
    }
    // The parent must drop its write ends, or read() would never report end of file and the loop
    // below would not finish.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        // Waiting on both pipes at once keeps a child that fills one from blocking while the
        // parent waits for the other.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll() ignores a negative descriptor, so the finished pipe takes no further
                // part.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string toolPath() { return ORRINDEL_DB_PATH; }

ProcessResult runTool(const std::vector<std::string>& args, const ProcessLimits& limits) {
    std::vector<std::string> argv{toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, limits);
}

}  // namespace tooltest
