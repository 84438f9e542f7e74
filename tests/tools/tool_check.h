#pragma once

#include <optional>
#include <string>

namespace tooltest {

// What "orrindel-db check" says of a table and, when one is named, its index:
// "ok", or its one-line message. Check's own code runs in this process, so a
// test can ask many times a second; with `asProgram` the built tool runs.
std::string checkResult(const std::string& dbf, const std::optional<std::string>& ntx,
                        bool asProgram = false);

}  // namespace tooltest
