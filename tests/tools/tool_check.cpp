/*
 * Gives a check's outcome as one string, either by calling the table layer in this process or by
 * running the built tool. Both ways report a failure as text rather than as an exception, so a
 * test compares strings whichever way it asked.
 */
#include "tests/tools/tool_check.h"

#include <exception>
#include <vector>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/table_check.h"
#include "tests/tools/run_process.h"

namespace tooltest {

namespace {

// The table layer's own check, which "orrindel-db check" prints; a stale
// index is named as the tool names it.
std::string checkInProcess(const std::string& dbfPath, const std::optional<std::string>& ntxPath) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    if (std::string fault = table::checkRecords(*dbf); !fault.empty()) return fault;
    if (!ntxPath) return "ok";
    auto ntx = table::Ntx::open(*ntxPath, table::Access::ReadOnly);
    if (ntx->stale()) return ntx->path() + ": the index is stale";
    std::string fault = table::checkIndex(*dbf, *ntx);
    return fault.empty() ? "ok" : fault;
}

}  // namespace

std::string checkResult(const std::string& dbf, const std::optional<std::string>& ntx,
                        bool asProgram) {
    if (asProgram) {
        const ProcessResult result = runTool(ntx ? std::vector<std::string>{"check", dbf, *ntx}
                                                 : std::vector<std::string>{"check", dbf});
        // Two characters are enough for "ok"; whatever the tool prints after them does not reach
        // the comparison.
        return result.exitCode == 0 ? result.out.substr(0, 2) : result.err;
    }
    try {
        // A table or index that cannot even be opened throws, and the message then stands as the
        // result.
        return checkInProcess(dbf, ntx);
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace tooltest
