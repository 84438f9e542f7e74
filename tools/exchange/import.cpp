// orrindel-db import: the records of a CSV file appended to a table, all or
// nothing. The records go into a copy of the table beside it; the copy is
// locked from its first use to the end, so from the moment it takes the
// table's name no other program can open it before its name index is built.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "system/data_dir.h"
#include "system/file_copy.h"
#include "system/replacement.h"
#include "table/code_page.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/field_reference.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/text.h"
#include "tools/exchange/csv.h"
#include "tools/exchange/import.h"
#include "tools/exchange/import_fields.h"
#include "tools/exchange/tool_error.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// A UTF-8 text's length in characters.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A cell as the value of its field; dates as dump writes them (YYYY-MM-DD) or as
// stored (YYYYMMDD). Empty cells stay blank (nullopt). A cell its field cannot
// take sets `refusal` to why.
std::optional<table::Value> cellValue(const table::Field& field, const std::string& cell, bool cut,
                                      std::string& refusal) {
    switch (field.type) {
        case table::FieldType::Character:
            if (cell.empty()) return std::nullopt;
            if (cell.size() > field.width && !cut) {
                // Widths count bytes, and a spreadsheet counts characters: both are told.
                const std::size_t chars = characters(cell);
                refusal = "the text is " + std::to_string(chars) +
                          (chars == 1 ? " character, " : " characters, ") +
                          std::to_string(cell.size()) + " bytes in UTF-8; the field holds " +
                          std::to_string(field.width) + " bytes (--cut cuts such texts)";
                return std::nullopt;
            }
            return table::Value(cell);
        case table::FieldType::Memo:
            if (cell.empty()) return std::nullopt;
            return table::Value(cell);
        case table::FieldType::Date: {
            if (cell.empty()) return std::nullopt;
            std::string digits = cell;
            if (digits.size() == 10 && digits[4] == '-' && digits[7] == '-') {
                digits = digits.substr(0, 4) + digits.substr(5, 2) + digits.substr(8, 2);
            }
            std::optional<table::Date> date =
                digits.size() == 8 ? table::Date::fromDbf(digits) : std::nullopt;
            if (!date || date->isEmpty()) {
                refusal = shownCell(cell) + " is not a date (YYYY-MM-DD)";
                return std::nullopt;
            }
            return table::Value(*date);
        }
        case table::FieldType::Numeric: {
            const std::string number = table::text::trim(cell);
            if (number.empty()) return std::nullopt;
            std::size_t used = 0;
            double value = 0;
            try {
                value = std::stod(number, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != number.size()) {
                refusal = shownCell(cell) + " is not a number";
                return std::nullopt;
            }
            return table::Value(value);
        }
        case table::FieldType::Logical: {
            if (cell.empty()) return std::nullopt;
            const std::string upper = table::text::upper(cell);
            if (upper == "T" || upper == "Y" || upper == "TRUE") return table::Value(true);
            if (upper == "F" || upper == "N" || upper == "FALSE") return table::Value(false);
            refusal = shownCell(cell) + " is not T or F";
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) throw ToolError(path + ": cannot be read");
    return text.str();
}

// A value the table refuses because of the value itself (a character its
// code page lacks, a number too wide, a memo too long) is a fault of the
// CSV file; anything else (a full disk, a damaged memo file) is not.
bool refusesTheValue(const table::TableError& error) {
    return error.code() == table::ErrorCode::BadArgument ||
           error.code() == table::ErrorCode::DataType;
}

// Why the table cannot store `value` in field `index` (a character its code
// page lacks, a number wider than the field, a memo too long), or "" when it
// can. Asked of a scratch record, so nothing is written: a memo, which the
// memo file would take at once, is checked as its append checks it.
std::string tableRefusal(table::Dbf& dbf, std::size_t index, const table::Value& value) {
    std::string record = dbf.blankRecord();
    if (dbf.fields()[index].type == table::FieldType::Memo) {
        const auto& text = std::get<std::string>(value);
        if (const std::string unfit = dbf.unfitCharacter(record, index, text); !unfit.empty()) {
            return "\"" + unfit + "\" is not in the table's code page (" +
                   dbf.codePage().description() + ")";
        }
        if (text.find(static_cast<char>(table::format::kMemoTerminator)) != std::string::npos) {
            return "the text holds the end-of-memo byte 0x1A";
        }
        if (text.size() > table::format::kMaxMemoBytes) {
            return "the text is " + std::to_string(text.size()) + " bytes; a memo holds at most " +
                   std::to_string(table::format::kMaxMemoBytes);
        }
        return {};
    }
    try {
        dbf.setFieldValue(record, index, value);
    } catch (const table::TableError& error) {
        if (!refusesTheValue(error)) throw;
        return error.description();
    }
    return {};
}

// Thrown where the progress said stop, turned into the import's ToolError.
struct Cancelled {};

struct Pending {
    std::size_t row = 0;
    bool deleted = false;
    std::vector<std::optional<table::Value>> values;
};

// The rows refused, each with its first fault; up to kListed of them are
// told at once.
class Refusals {
public:
    static constexpr std::size_t kListed = 20;

    void add(std::size_t row, const std::string& why) {
        if (m_count++ < kListed) m_lines.push_back("row " + std::to_string(row) + why);
    }
    bool empty() const { return m_count == 0; }

    // One line saying what became of the import, then one per row listed.
    [[noreturn]] void raise(const std::string& csvPath, std::size_t rows) const {
        std::string text = csvPath + ": nothing imported, the table is as it was: " +
                           std::to_string(m_count) + " of " + std::to_string(rows) +
                           (rows == 1 ? " row" : " rows") + " refused";
        for (const std::string& line : m_lines) text += "\n  " + line;
        if (m_count > m_lines.size()) {
            const std::size_t more = m_count - m_lines.size();
            text += "\n  and " + std::to_string(more) + (more == 1 ? " more row" : " more rows");
        }
        throw ToolError(text);
    }

private:
    std::size_t m_count = 0;
    std::vector<std::string> m_lines;
};

// The records of `csvPath` as values of the table's fields, every one
// converted and checked before anything is written. Rows are told by their
// number in the spreadsheet, the header being row 1.
std::vector<Pending> readRecords(table::Dbf& table, const std::string& dbfPath,
                                 const std::string& csvPath, bool cut,
                                 const ImportProgress& progress = {},
                                 std::size_t* rowsRead = nullptr) {
    const auto& fields = table.fields();
    std::vector<CsvRecord> rows;
    try {
        const std::string text = readWholeFile(csvPath);
        rows = parseCsv(text, detectSeparator(text));
    } catch (const ToolError& error) {
        throw ToolError(csvPath + ": " + error.what());
    }
    if (rows.empty()) throw ToolError(csvPath + ": empty, no header row naming the fields");

    const CsvRecord& header = rows.front();
    if (!header.fault.empty()) {
        throw ToolError(csvPath + ": row 1, column " + std::to_string(header.faultCell + 1) +
                        ": " + header.fault);
    }
    HeaderColumns columns;
    try {
        columns = resolveHeader(table, dbfPath, header.cells);
    } catch (const ToolError& error) {
        throw ToolError(csvPath + ": " + error.what());
    }
    const std::size_t width = columns.fields.size();
    auto where = [&](std::size_t cell) {
        const int field = cell < width ? columns.fields[cell] : -1;
        return field >= 0 ? ", field " + fields[static_cast<std::size_t>(field)].name
                          : ", column " + std::to_string(cell + 1);
    };

    std::vector<Pending> pending;
    Refusals refusals;
    std::size_t count = 0;
    // The rows are read once to be checked and once to be written: each half
    // of the way.
    const std::size_t steps = 2 * (rows.size() - 1);
    if (rowsRead != nullptr) *rowsRead = rows.size() - 1;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (progress && !progress(r - 1, steps)) throw Cancelled();
        const CsvRecord& row = rows[r];
        if (row.cells.size() == 1 && row.cells[0].empty()) continue;  // a blank line
        ++count;
        if (!row.fault.empty()) {
            refusals.add(row.row, where(row.faultCell) + ": " + row.fault);
            continue;
        }
        if (row.cells.size() > width) {
            refusals.add(row.row, ": " + std::to_string(row.cells.size()) +
                                      " cells, the header names " + std::to_string(width));
            continue;
        }
        Pending record;
        record.row = row.row;
        record.values.resize(fields.size());
        std::string refusal;
        for (std::size_t c = 0; c < row.cells.size() && refusal.empty(); ++c) {
            const std::string& cell = row.cells[c];
            if (static_cast<int>(c) == columns.markColumn) {
                if (cell != "" && cell != "*") {
                    refusal = where(c) + ": the mark column holds " + shownCell(cell);
                }
                record.deleted = cell == "*";
                continue;
            }
            const auto index = static_cast<std::size_t>(columns.fields[c]);
            if (!table::text::isUtf8(cell)) {
                refusal = where(c) + ": not UTF-8 text";
                continue;
            }
            std::string why;
            record.values[index] = cellValue(fields[index], cell, cut, why);
            if (why.empty() && record.values[index]) {
                why = tableRefusal(table, index, *record.values[index]);
            }
            if (!why.empty()) refusal = where(c) + ": " + why;
        }
        if (!refusal.empty()) {
            refusals.add(row.row, refusal);
            continue;
        }
        pending.push_back(std::move(record));
    }
    if (!refusals.empty()) refusals.raise(csvPath, count);
    return pending;
}

// The key of the name index beside the table: its own when it has one,
// otherwise the NAME field's; and the field it keys on, or -1 when there is
// no index to build (no such field, or not a character field).
struct IndexKey {
    std::string expression;
    int field = -1;
};

IndexKey indexKey(const table::Dbf& table, const std::string& ntxPath) {
    IndexKey key;
    std::error_code ignored;
    if (fs::exists(ntxPath, ignored)) {
        try {
            key.expression = table::Ntx::open(ntxPath)->keyExpression();
        } catch (const table::TableError&) {
            // A damaged index is simply written anew.
        }
    }
    if (key.expression.empty() && table.fieldIndex("NAME") >= 0) key.expression = "Name";
    if (!key.expression.empty()) key.field = table::keyFieldOf(table, key.expression).field;
    return key;
}

}  // namespace

ImportReport runImport(const std::string& dbfPath, const std::string& csvPath, bool cut,
                       const ImportProgress& progress) {
    // The table stays open, and so locked against the program, until the copy has
    // replaced it.
    auto table = table::Dbf::open(dbfPath);
    const auto& fields = table->fields();
    const std::string nothingImported = dbfPath + ": nothing imported, the table is as it was: ";
    std::vector<Pending> pending;
    std::size_t rows = 0;
    try {
        pending = readRecords(*table, dbfPath, csvPath, cut, progress, &rows);
    } catch (const Cancelled&) {
        throw ToolError(nothingImported + "the import was cancelled");
    }
    ImportReport report;
    if (pending.empty()) return report;

    const std::string ntxPath = fs::path(dbfPath).replace_extension(".ntx").string();
    const IndexKey key = indexKey(*table, ntxPath);

    // The copy: the table and its memo file beside the originals, filled, synced,
    // then renamed over them, the memo file first. An old table with the new memo
    // file is still whole, since appending only adds memo blocks. Whatever stops
    // the import before the renames lets the copies go, and they are removed.
    const std::string copyPath = dbfPath + "~import.dbf";
    const bool memo = table->hasMemo();
    const std::string memoOriginal = sys::matchCase(table::Dbf::memoPath(dbfPath));
    sys::Replacement tableCopy, memoCopy;
    // Only what the header counts: bytes after the last record would be cut
    // off by the first append anyway. Made anew, never through a link
    // planted under the copy's names.
    sys::CopyFailure failure;
    if (!sys::prepareCopy(dbfPath, dbfPath, copyPath, tableCopy, failure,
                          table->headerLength() +
                              uint64_t{table->recordCount()} * table->recordLength()) ||
        (memo && !sys::prepareCopy(memoOriginal, memoOriginal, table::Dbf::memoPath(copyPath),
                                   memoCopy, failure))) {
        throw ToolError(nothingImported + "the copy to import into could not be made (" +
                        failure.path + ": " + std::strerror(failure.osError) + ")");
    }
    // The copy is filled through a table of its own, which locks it anew.
    tableCopy.close();
    memoCopy.close();

    std::unique_ptr<table::Dbf> copy;
    try {
        copy = table::Dbf::open(copyPath);
        // The second half of the way.
        std::size_t done = 0;
        for (const Pending& row : pending) {
            if (progress && !progress(rows + done++ * rows / pending.size(), 2 * rows)) {
                throw ToolError(nothingImported + "the import was cancelled");
            }
            std::string record = copy->blankRecord();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!row.values[i]) continue;
                try {
                    copy->setFieldValue(record, i, *row.values[i]);
                } catch (const table::TableError& error) {
                    if (!refusesTheValue(error)) throw;
                    throw ToolError(csvPath + ": row " + std::to_string(row.row) + ", field " +
                                    fields[i].name + ": " + error.description());
                }
            }
            if (row.deleted) record[0] = table::format::kDeletedFlag;
            copy->append(record);
        }
        copy->sync();
    } catch (const table::TableError& error) {
        throw ToolError(nothingImported + error.message());
    }

    // The new index is written and synced beside the old one before the copy
    // takes the table's name, and takes its own name just after. The copy
    // takes the name while it is still open and locked, so the import either
    // fails with the table as it was, or is in with its index; a program that
    // opens the table in between finds it locked, not yet indexed.
    table::PendingIndex index;
    if (key.field >= 0) {
        const auto field = static_cast<std::size_t>(key.field);
        try {
            index = table::Ntx::prepareBuild(ntxPath, key.expression, fields[field].width,
                                             copy->readColumn(field));
        } catch (const table::TableError& error) {
            throw ToolError(nothingImported + error.message());
        }
    }
    // Should the index not follow, the old one must not answer for the new
    // table: marked as changing, the program rebuilds it at its start.
    std::unique_ptr<table::Ntx> oldIndex;
    std::error_code ignored;
    if (key.field >= 0 && fs::exists(ntxPath, ignored)) {
        try {
            oldIndex = table::Ntx::open(ntxPath);
            oldIndex->markChanging();
        } catch (const table::TableError&) {
            oldIndex.reset();  // damaged or held: the start's check rebuilds it
        }
    }
    int renameError = memo ? memoCopy.rename() : 0;
    if (renameError == 0) renameError = tableCopy.rename();
    if (renameError != 0) {
        try {
            if (oldIndex) oldIndex->flush();  // still the table's index: sound again
        } catch (const table::TableError&) {
            // Left marked, it is rebuilt at the start; the rename is what failed.
        }
        throw ToolError(nothingImported + "the copy could not replace it: " +
                        std::strerror(renameError));
    }
    // In: the folder's entries to the disk, as far as it will.
    tableCopy.syncFolder();
    if (key.field >= 0) {
        try {
            index.commit();
        } catch (const table::TableError& error) {
            report.indexNote = ntxPath + " was not rebuilt (" + error.message() +
                               "); Orrindel rebuilds it when it starts, or run \"orrindel-db " +
                               "index " + dbfPath + " " + key.expression + " " + ntxPath + "\"";
        }
    }
    report.added = pending.size();
    return report;
}

ImportPreview previewImport(const std::string& structurePath, const std::string& tableName,
                            const std::string& csvPath, bool cut, std::size_t rowsShown) {
    ImportPreview preview;
    try {
        const std::string text = readWholeFile(csvPath);
        const std::vector<CsvRecord> rows = parseCsv(text, detectSeparator(text));
        if (!rows.empty()) preview.header = rows.front().cells;
        for (std::size_t r = 1; r < rows.size() && preview.rows.size() < rowsShown; ++r) {
            preview.rows.push_back(rows[r].cells);
        }
    } catch (const ToolError&) {
        // Said by the refusal below, which reads the file the same way.
    }
    try {
        // Checked against a table of the same fields and code page, so that
        // the refusals are the import's own; nothing is written into it.
        auto structure = table::Dbf::open(structurePath, table::Access::ReadOnly);
        const std::vector<Pending> pending = readRecords(*structure, tableName, csvPath, cut);
        preview.records = pending.size();
        for (const Pending& row : pending) preview.marked += row.deleted ? 1 : 0;
    } catch (const ToolError& error) {
        preview.refusal = error.what();
    }
    return preview;
}

}  // namespace tools
