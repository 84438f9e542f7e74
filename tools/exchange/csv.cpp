#include "tools/exchange/csv.h"

#include "tools/exchange/tool_error.h"

namespace tools {

std::vector<CsvRecord> parseCsv(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<CsvRecord> records;
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto atLineEnd = [&](std::size_t at) { return at < n && (text[at] == '\r' || text[at] == '\n'); };
    auto skipLineEnd = [&] {
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        ++i;
        ++line;
    };
    while (i < n) {
        CsvRecord record;
        record.line = line;
        while (true) {
            std::string cell;
            if (i < n && text[i] == '"') {
                const std::size_t opened = line;
                ++i;
                while (true) {
                    if (i >= n) {
                        throw ToolError("line " + std::to_string(opened) +
                                        ": a quoted field is not closed");
                    }
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            cell += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
                    cell += text[i++];
                }
                if (i < n && text[i] != ',' && !atLineEnd(i)) {
                    throw ToolError("line " + std::to_string(line) +
                                    ": text after the closing quote of a field");
                }
            } else {
                while (i < n && text[i] != ',' && !atLineEnd(i)) {
                    if (text[i] == '"') {
                        throw ToolError("line " + std::to_string(line) +
                                        ": a quote inside a field that does not start with one");
                    }
                    cell += text[i++];
                }
            }
            record.cells.push_back(std::move(cell));
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        if (i < n) skipLineEnd();
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace tools
