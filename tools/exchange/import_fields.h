#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace table {
class Dbf;
}

namespace tools {

// What the cells of a CSV header row stand for in a table: for each column
// the index of its field, or -1 for the deletion mark column ("*", as dump
// --csv writes it), which `markColumn` names (-1 when there is none).
struct HeaderColumns {
    std::vector<int> fields;
    int markColumn = -1;
};

// The columns of `header` in `table`. A cell names a field as the table
// spells it (in any case), or as people write it in a spreadsheet, blanks,
// '-', '_', '.' and ':' aside ("Phone 1", "e-mail", "m name" for M_NAME);
// or by one of the names a customer table's fields go by (kCustomerNames in
// the source: "Mailing street", "Zip", "Notes"), for a table that has that
// field. Cells that name no field (all of them, at once), or two that name
// one field: ToolError starting "row 1: ", which lists the table's fields.
// `tableName` is the table as messages name it.
HeaderColumns resolveHeader(const table::Dbf& table, const std::string& tableName,
                            const std::vector<std::string>& header);

// A cell as a message quotes it: control bytes and bytes that are not UTF-8
// shown as \xNN, and a long one cut, so that whatever a CSV file holds (a
// NUL, a header cell of a megabyte) the message stays one short line.
std::string shownCell(std::string_view cell);

}  // namespace tools
