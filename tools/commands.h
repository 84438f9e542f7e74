#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tools {

// A fault the tool finds itself (a wrong argument, an index that does not fit
// its table, an inconsistency found by check). Table faults stay TableError.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void runInit(const std::string& dir, std::optional<uint32_t> demoCount, std::ostream& out);
void runDemoDrive(const std::string& drive, uint32_t demoCount, std::ostream& out);
void runInfo(const std::string& dbfPath, std::ostream& out);
void runDump(const std::string& dbfPath, bool csv, std::ostream& out);
void runIndex(const std::string& dbfPath, const std::string& field, const std::string& ntxPath);
// Prints the record number of the first key starting with `text`; false when
// no key does (nothing printed).
bool runSeek(const std::string& dbfPath, const std::string& ntxPath, const std::string& text,
             std::ostream& out);
void runOrder(const std::string& dbfPath, const std::string& ntxPath, std::ostream& out);
// Reads everything and throws ToolError or TableError at the first fault.
void runCheck(const std::string& dbfPath, const std::optional<std::string>& ntxPath);

}  // namespace tools
