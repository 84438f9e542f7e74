/*
 * Splits CSV text into records in one forward pass, once a look at the header row has told which
 * separator divides the fields. Both entry points drop a leading byte order mark themselves, so a
 * caller hands the same raw text to detectSeparator() and then, with its answer, to parseCsv(). A
 * fault within one record is noted in that record and reading goes on, while a quote left open
 * ends the parse with an exception. Nothing is kept between calls.
 */
#include "tools/exchange/csv.h"

#include <array>

#include "tools/exchange/tool_error.h"

namespace tools {

namespace {

std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

}  // namespace

char detectSeparator(std::string_view text) {
    text = withoutByteOrderMark(text);
    constexpr std::array<char, 3> kSeparators = {',', ';', '\t'};
    std::array<std::size_t, 3> counts = {};
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            // A doubled quote inside a quoted field toggles twice: no change.
            quoted = !quoted;
        } else if (!quoted && (c == '\r' || c == '\n')) {
            break;
        } else if (!quoted) {
            for (std::size_t i = 0; i < kSeparators.size(); ++i) {
                if (c == kSeparators[i]) ++counts[i];
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < kSeparators.size(); ++i) {
        // Strictly more, so a tie keeps the earlier entry: "a;b,c" counts one comma and one
        // semicolon and gives the comma.
        if (counts[i] > counts[best]) best = i;
    }
    return kSeparators[best];
}

std::vector<CsvRecord> parseCsv(std::string_view text, char separator) {
    text = withoutByteOrderMark(text);
    std::vector<CsvRecord> records;
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto atLineEnd = [&](std::size_t at) { return at < n && (text[at] == '\r' || text[at] == '\n'); };
    auto atFieldEnd = [&](std::size_t at) { return at >= n || text[at] == separator || atLineEnd(at); };
    auto skipLineEnd = [&] {
        // Must be called on a line end, as text[i] is read unchecked. CR LF is passed as one
        // break, so line goes up once.
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        ++i;
        ++line;
    };
    while (i < n) {
        CsvRecord record;
        record.row = records.size() + 1;
        record.line = line;
        auto fault = [&](const std::string& what) {
            // The first fault stays. The cell being read is not pushed yet, so cells.size() is its
            // 0-based index.
            if (record.fault.empty()) {
                record.fault = what;
                record.faultCell = record.cells.size();
            }
        };
        while (true) {
            std::string cell;
            if (i < n && text[i] == '"') {
                ++i;
                while (true) {
                    if (i >= n) {
                        throw ToolError("row " + std::to_string(record.row) + " (line " +
                                        std::to_string(record.line) +
                                        "): a quoted field is not closed");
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
                    // A CR LF inside quotes counts at its LF, a lone CR at itself; the bytes go
                    // into the cell unchanged.
                    if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
                    cell += text[i++];
                }
                if (!atFieldEnd(i)) {
                    fault("text after the closing quote of a field");
                    while (!atFieldEnd(i)) cell += text[i++];
                }
            } else {
                while (!atFieldEnd(i)) {
                    if (text[i] == '"') fault("a quote inside a field that does not start with one");
                    cell += text[i++];
                }
            }
            record.cells.push_back(std::move(cell));
            if (i < n && text[i] == separator) {
                ++i;
                // A separator promises another cell, even at the end of the text: "a," goes round
                // once more and gives "a" and an empty cell.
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
