#pragma once

#include <stdexcept>

namespace tools {

// A fault the tool finds itself (a wrong argument, an index that does not fit
// its table, an inconsistency found by check, a CSV file it refuses). Table
// faults stay TableError.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tools
