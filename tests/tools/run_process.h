#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, else 0
    std::string out;
    std::string err;
};

// Runs `argv[0]` (searched in PATH when it has no slash) with the arguments,
// stdin from /dev/null, and collects both output streams.
ProcessResult runProcess(const std::vector<std::string>& argv);

// The built orrindel-db.
std::string toolPath();

// runProcess with the tool as argv[0].
ProcessResult runTool(const std::vector<std::string>& args);

}  // namespace tooltest
