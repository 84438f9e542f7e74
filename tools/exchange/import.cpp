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
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/field_reference.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/text.h"
#include "tools/exchange/csv.h"
#include "tools/exchange/import.h"
#include "tools/exchange/tool_error.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// A cell as a message quotes it: control bytes and bytes that are not UTF-8
// shown as \xNN, and a long one cut, so that whatever a CSV file holds (a
// NUL, a header cell of a megabyte) the message stays one short line.
std::string shownCell(std::string_view cell) {
    constexpr std::size_t kShown = 40;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string_view head = cell.substr(0, table::text::cutLength(cell, kShown));
    const bool utf8 = table::text::isUtf8(head, true);
    std::string out = "\"";
    for (char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    if (head.size() < cell.size()) return out + "...\" (" + std::to_string(cell.size()) + " bytes)";
    return out + "\"";
}

// A cell as the value of its field; dates as dump writes them (YYYY-MM-DD) or as
// stored (YYYYMMDD). Empty cells stay blank (nullopt).
std::optional<table::Value> cellValue(const table::Field& field, const std::string& cell, bool cut,
                                      const std::string& where) {
    switch (field.type) {
        case table::FieldType::Character:
            if (cell.empty()) return std::nullopt;
            if (cell.size() > field.width && !cut) {
                throw ToolError(where + ": " + std::to_string(cell.size()) +
                                " bytes do not fit the field's " + std::to_string(field.width) +
                                " (--cut cuts such texts)");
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
                throw ToolError(where + ": " + shownCell(cell) + " is not a date (YYYY-MM-DD)");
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
            if (used != number.size())
                throw ToolError(where + ": " + shownCell(cell) + " is not a number");
            return table::Value(value);
        }
        case table::FieldType::Logical: {
            if (cell.empty()) return std::nullopt;
            const std::string upper = table::text::upper(cell);
            if (upper == "T" || upper == "Y" || upper == "TRUE") return table::Value(true);
            if (upper == "F" || upper == "N" || upper == "FALSE") return table::Value(false);
            throw ToolError(where + ": " + shownCell(cell) + " is not T or F");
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

struct Pending {
    std::size_t line = 0;
    bool deleted = false;
    std::vector<std::optional<table::Value>> values;
};

int fieldIndexOf(const std::vector<table::Field>& fields, const std::string& name) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (table::text::equalsIgnoreCase(fields[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

// The records of `csvPath` as values of the table's fields, every one
// converted before anything is written.
std::vector<Pending> readRecords(const std::vector<table::Field>& fields,
                                 const std::string& dbfPath, const std::string& csvPath,
                                 bool cut) {
    std::vector<CsvRecord> rows;
    try {
        rows = parseCsv(readWholeFile(csvPath));
    } catch (const ToolError& error) {
        throw ToolError(csvPath + ": " + error.what());
    }
    if (rows.empty()) throw ToolError(csvPath + ": empty, no header row naming the fields");

    // Header: each column a field of the table, or the deletion mark.
    const CsvRecord& header = rows.front();
    const std::string headerLine = csvPath + ": line " + std::to_string(header.line);
    std::vector<int> columns;
    int deletedColumn = -1;
    std::vector<bool> named(fields.size(), false);
    for (std::size_t c = 0; c < header.cells.size(); ++c) {
        const std::string name = table::text::trim(header.cells[c]);
        if (name == "*" && deletedColumn < 0) {
            deletedColumn = static_cast<int>(c);
            columns.push_back(-1);
            continue;
        }
        const int index = fieldIndexOf(fields, name);
        if (index < 0) {
            throw ToolError(headerLine + ": " + shownCell(name) + " is not a field of " + dbfPath);
        }
        if (named[static_cast<std::size_t>(index)]) {
            throw ToolError(headerLine + ": field " + fields[static_cast<std::size_t>(index)].name +
                            " named twice");
        }
        named[static_cast<std::size_t>(index)] = true;
        columns.push_back(index);
    }

    std::vector<Pending> pending;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const CsvRecord& row = rows[r];
        if (row.cells.size() == 1 && row.cells[0].empty()) continue;  // a blank line
        const std::string line = csvPath + ": line " + std::to_string(row.line);
        if (row.cells.size() > columns.size()) {
            throw ToolError(line + ": " + std::to_string(row.cells.size()) +
                            " cells, the header names " + std::to_string(columns.size()));
        }
        Pending record;
        record.line = row.line;
        record.values.resize(fields.size());
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const std::string& cell = row.cells[c];
            if (static_cast<int>(c) == deletedColumn) {
                if (cell != "" && cell != "*") {
                    throw ToolError(line + ": the mark column holds " + shownCell(cell));
                }
                record.deleted = cell == "*";
                continue;
            }
            const table::Field& field = fields[static_cast<std::size_t>(columns[c])];
            const std::string where = line + ", field " + field.name;
            if (!table::text::isUtf8(cell)) throw ToolError(where + ": not UTF-8 text");
            record.values[static_cast<std::size_t>(columns[c])] =
                cellValue(field, cell, cut, where);
        }
        pending.push_back(std::move(record));
    }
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

ImportReport runImport(const std::string& dbfPath, const std::string& csvPath, bool cut) {
    // The table stays open, and so locked against the program, until the copy has
    // replaced it.
    auto table = table::Dbf::open(dbfPath);
    const auto& fields = table->fields();
    const std::vector<Pending> pending = readRecords(fields, dbfPath, csvPath, cut);
    ImportReport report;
    if (pending.empty()) return report;

    const std::string nothingImported = dbfPath + ": nothing imported, the table is as it was: ";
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
        for (const Pending& row : pending) {
            std::string record = copy->blankRecord();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!row.values[i]) continue;
                try {
                    copy->setFieldValue(record, i, *row.values[i]);
                } catch (const table::TableError& error) {
                    if (!refusesTheValue(error)) throw;
                    throw ToolError(csvPath + ": line " + std::to_string(row.line) + ", field " +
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

ImportPreview previewImport(const std::vector<table::Field>& fields, const std::string& tableName,
                            const std::string& csvPath, bool cut, std::size_t rowsShown) {
    ImportPreview preview;
    try {
        const std::vector<CsvRecord> rows = parseCsv(readWholeFile(csvPath));
        if (!rows.empty()) preview.header = rows.front().cells;
        for (std::size_t r = 1; r < rows.size() && preview.rows.size() < rowsShown; ++r) {
            preview.rows.push_back(rows[r].cells);
        }
    } catch (const ToolError&) {
        // Said by the refusal below, which reads the file the same way.
    }
    try {
        const std::vector<Pending> pending = readRecords(fields, tableName, csvPath, cut);
        preview.records = pending.size();
        for (const Pending& row : pending) preview.marked += row.deleted ? 1 : 0;
    } catch (const ToolError& error) {
        preview.refusal = error.what();
    }
    return preview;
}

}  // namespace tools
