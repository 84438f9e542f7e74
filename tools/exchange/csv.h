#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// One record of a CSV file and the line it starts on (1-based).
struct CsvRecord {
    std::size_t line = 0;
    std::vector<std::string> cells;
};

// RFC 4180: fields separated by commas, records by CR LF (a lone LF or CR is taken
// too), a field in double quotes may hold commas, line breaks and doubled quotes.
// A UTF-8 byte order mark at the start is dropped, and so is a last empty line.
// Throws ToolError naming the line for an unterminated quoted field or a quote
// inside an unquoted one.
std::vector<CsvRecord> parseCsv(std::string_view text);

}  // namespace tools
