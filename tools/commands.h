#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/exchange/import.h"
#include "tools/exchange/tool_error.h"

namespace tools {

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
enum class ExportFormat { Csv, Vcard, Ical, Pdf };
// Writes the table at `dbfPath` to `outPath` (made beside it and renamed):
// CSV as dump --csv writes it, customers as vCards in name order,
// appointments as iCalendar in date order, customers as a PDF address list
// in name order. Says on `out` how many it wrote.
void runExport(const std::string& dbfPath, ExportFormat format, const std::string& outPath,
               std::ostream& out);
// The PDF part, apart since it needs Qt's painting: ToolError when the tool
// was built without it.
void runExportPdf(const std::string& dbfPath, const std::string& outPath);

// Reads everything and throws ToolError or TableError at the first fault.
// Returns what was found odd but harmless, one sentence each, naming the file.
std::vector<std::string> runCheck(const std::string& dbfPath,
                                  const std::optional<std::string>& ntxPath);

}  // namespace tools
