#include "tests/tools/tool_check.h"

#include <exception>
#include <vector>

#include "tests/tools/run_process.h"
#include "tools/commands.h"

namespace tooltest {

std::string checkResult(const std::string& dbf, const std::optional<std::string>& ntx,
                        bool asProgram) {
    if (asProgram) {
        const ProcessResult result = runTool(ntx ? std::vector<std::string>{"check", dbf, *ntx}
                                                 : std::vector<std::string>{"check", dbf});
        return result.exitCode == 0 ? result.out.substr(0, 2) : result.err;
    }
    try {
        tools::runCheck(dbf, ntx);
        return "ok";
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace tooltest
