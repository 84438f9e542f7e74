#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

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
// Prints the record numbers of the customers a Find for `text` returns, in
// name order, one a line (table::findAll()).
void runFind(const std::string& dbfPath, const std::string& text, std::ostream& out);
struct ImportReport {
    std::size_t added = 0;
    // Set when the records are in but the name index could not follow them:
    // what happened, and how it gets rebuilt.
    std::string indexNote;
};
// Appends the records of a CSV file (RFC 4180, UTF-8, a header row naming fields without
// regard to case; a first column "*" as dump --csv writes marks deleted records) and
// rebuilds the table's name index. All or nothing: the records go into a copy that
// replaces the table only when every one was accepted and the new index is written.
// A text longer than its field is refused with its line and field, or cut when `cut`
// is set. Any failure to import throws and leaves the table as it was.
ImportReport runImport(const std::string& dbfPath, const std::string& csvPath, bool cut);
// Reads everything and throws ToolError or TableError at the first fault.
// Returns what was found odd but harmless, one sentence each, naming the file.
std::vector<std::string> runCheck(const std::string& dbfPath,
                                  const std::optional<std::string>& ntxPath);

}  // namespace tools
