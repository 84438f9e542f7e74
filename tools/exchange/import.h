#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "table/value.h"

namespace tools {

struct ImportReport {
    std::size_t added = 0;
    // Set when the records are in but the name index could not follow them:
    // what happened, and how it gets rebuilt.
    std::string indexNote;
};
// Appends the records of a CSV file (RFC 4180, UTF-8, separated by commas, semicolons or
// tabs as its header row shows; the header naming fields as resolveHeader() takes them; a
// column "*" as dump --csv writes marks deleted records) and rebuilds the table's name
// index. All or nothing: the records go into a copy that replaces the table only when every
// one was accepted and the new index is written. Rows the table cannot take are refused
// together, up to 20 named with their spreadsheet row (the header is row 1) and field; a
// text longer than its field is one of them, or cut when `cut` is set. Any failure to
// import throws and leaves the table as it was.
// `progress` hears the rows checked, then the records written into the copy
// (the two halves of its total); when it returns false
// the import stops before the copy replaces anything, and throws as any
// failure does (ToolError saying it was cancelled).
using ImportProgress = std::function<bool(std::size_t done, std::size_t total)>;
ImportReport runImport(const std::string& dbfPath, const std::string& csvPath, bool cut,
                       const ImportProgress& progress = {});

// What an import of `csvPath` into a table shaped as the one at
// `structurePath` (the same fields and code page: an empty copy of its
// structure serves; `tableName` names it in messages) would do, found by the
// same reading and the same refusals as runImport(), with nothing written:
// for a look before the import.
struct ImportPreview {
    std::vector<std::string> header;             // the header row's cells
    std::vector<std::vector<std::string>> rows;  // the first rows after it, as read
    std::size_t records = 0;                     // records runImport() would add
    std::size_t marked = 0;                      // of those, marked deleted
    std::string refusal;  // why runImport() would refuse the file; "" when it would not
};
ImportPreview previewImport(const std::string& structurePath, const std::string& tableName,
                            const std::string& csvPath, bool cut, std::size_t rowsShown);

}  // namespace tools
