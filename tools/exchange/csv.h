#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// One record of a CSV file. Its row is its place among the records, the
// header being row 1, as a spreadsheet numbers the rows (a field that holds a
// line break makes one row of several text lines); line is the text line it
// starts on.
struct CsvRecord {
    std::size_t row = 0;
    std::size_t line = 0;
    std::vector<std::string> cells;
    // What is wrong with the record's text ("" when nothing): a quote inside
    // a field that does not start with one, or text after a closing quote;
    // and the cell it is in (0-based). The record is read on past it, the
    // quote taken as text.
    std::string fault;
    std::size_t faultCell = 0;
};

// The separator of a CSV file, told from its first record (the header row):
// the one of ',', ';' and TAB that it holds most of outside quotes (a comma
// when it holds none, or as many commas as the others). LibreOffice writes
// ';' in locales whose decimal mark is the comma, and tab-separated text is
// what a spreadsheet's copy gives.
char detectSeparator(std::string_view text);

// RFC 4180, with `separator` between fields: records end at CR LF (a lone LF
// or CR is taken too), a field in double quotes may hold separators, line
// breaks and doubled quotes. A UTF-8 byte order mark at the start is dropped,
// and so is a last empty line. A quoted field that is never closed throws
// ToolError naming the row and line it starts on (the rest of the file would
// be that field); a fault inside one record is that record's (CsvRecord::fault).
std::vector<CsvRecord> parseCsv(std::string_view text, char separator = ',');

}  // namespace tools
