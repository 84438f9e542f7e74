#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, else 0
    std::string out;
    std::string err;
};

struct ProcessLimits {
    // The largest file the process may write (RLIMIT_FSIZE), 0 for no limit:
    // a write past it fails (EFBIG) as a write on a full disk does.
    uint64_t fileSize = 0;
};

// Runs `argv[0]` (searched in PATH when it has no slash) with the arguments,
// stdin from /dev/null, and collects both output streams.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessLimits& limits = {});

// The built orrindel-db.
std::string toolPath();

// runProcess with the tool as argv[0].
ProcessResult runTool(const std::vector<std::string>& args, const ProcessLimits& limits = {});

}  // namespace tooltest
