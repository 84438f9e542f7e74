#include "tools/commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "system/data_dir.h"
#include "system/file_copy.h"
#include "table/dbf.h"
#include "table/dbt.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/text.h"
#include "tools/csv.h"
#include "tools/demo_data.h"

namespace tools {
namespace {

std::string isoDate(const table::Date& date) {
    if (date.isEmpty()) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string_view fieldBytes(std::string_view record, const table::Field& field) {
    return record.substr(field.offset, field.width);
}

std::string trimBlanks(std::string_view s) {
    std::size_t begin = s.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    std::size_t end = s.find_last_not_of(' ');
    return std::string(s.substr(begin, end - begin + 1));
}

std::string trimTrailing(std::string_view s) {
    std::size_t end = s.find_last_not_of(std::string_view(" \0", 2));
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

std::string recordContext(const table::Dbf& dbf, uint32_t recno, const table::Field& field) {
    return dbf.path() + ": record " + std::to_string(recno) + ", field " + field.name + ": ";
}

// One field as dump shows it: trailing blanks dropped, leading ones kept,
// dates as YYYY-MM-DD, numbers and logicals as stored, memos resolved.
std::string displayValue(const table::Dbf& dbf, std::string_view record, std::size_t index,
                         uint32_t recno) {
    const table::Field& field = dbf.fields()[index];
    std::string_view raw = fieldBytes(record, field);
    try {
        switch (field.type) {
            case table::FieldType::Character:  // in UTF-8, whatever the table's code page
                return trimTrailing(std::get<std::string>(dbf.fieldValue(record, index)));
            case table::FieldType::Numeric:
                return trimBlanks(raw);
            case table::FieldType::Logical: {
                char c = raw.empty() ? ' ' : raw[0];
                if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return "T";
                if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return "F";
                if (c == ' ' || c == '?') return {};
                return std::string(raw);
            }
            case table::FieldType::Date: {
                std::optional<table::Date> date = table::Date::fromDbf(raw);
                if (!date) throw ToolError(recordContext(dbf, recno, field) + "\"" +
                                           std::string(raw) + "\" is not a date");
                return isoDate(*date);
            }
            case table::FieldType::Memo:
                return trimTrailing(std::get<std::string>(dbf.fieldValue(record, index)));
        }
    } catch (const table::TableError& error) {
        throw ToolError(recordContext(dbf, recno, field) + error.message());
    }
    return std::string(raw);
}

// Plain dump keeps one record per line.
std::string escapePlain(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string quoteCsv(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// The field an index is keyed on: its expression ("Name", "CUSTOMERS->NAME")
// must name a C field of the table whose width is the key size.
std::size_t keyField(const table::Dbf& dbf, const table::Ntx& ntx) {
    std::string expression = ntx.keyExpression();
    if (std::size_t arrow = expression.rfind("->"); arrow != std::string::npos) {
        expression.erase(0, arrow + 2);
    }
    expression = trimBlanks(expression);
    int index = dbf.fieldIndex(expression);
    if (index < 0) {
        throw ToolError(ntx.path() + ": key expression \"" + ntx.keyExpression() +
                        "\" names no field of " + dbf.path());
    }
    const table::Field& field = dbf.fields()[static_cast<std::size_t>(index)];
    if (field.type != table::FieldType::Character) {
        throw ToolError(ntx.path() + ": key field " + field.name + " is not a character field");
    }
    if (field.width != ntx.keySize()) {
        throw ToolError(ntx.path() + ": key size " + std::to_string(ntx.keySize()) +
                        " does not match the width " + std::to_string(field.width) +
                        " of field " + field.name);
    }
    return static_cast<std::size_t>(index);
}

void checkEntryInRange(const table::Ntx& ntx, const table::Dbf& dbf) {
    if (ntx.recno() == 0 || ntx.recno() > dbf.recordCount()) {
        throw ToolError(ntx.path() + ": entry for record " + std::to_string(ntx.recno()) +
                        " but the table has " + std::to_string(dbf.recordCount()) + " records");
    }
}

// The whole index against its table: a sound tree holding exactly one entry
// per record, with that record's key. Commands that answer from an index run
// this first, since a wrong answer from an unsound one looks like any other.
void checkIndex(const table::Dbf& dbf, table::Ntx& ntx) {
    if (ntx.stale()) {
        throw ToolError(ntx.path() + ": the index is stale (a change to it was cut short) and may " +
                        "not match " + dbf.path() + "; rebuild it with \"orrindel-db index " +
                        dbf.path() + " " + ntx.keyExpression() + " " + ntx.path() +
                        "\" (Orrindel rebuilds customers.ntx when it starts)");
    }
    const std::size_t index = keyField(dbf, ntx);
    ntx.verifyAgainst(ntx.keyExpression(), dbf.fields()[index].width, dbf.readColumn(index));
}

bool hasNtxExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    return table::text::equalsIgnoreCase(extension, ".ntx");
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

void printReport(const InitReport& report, std::ostream& out) {
    for (const std::string& name : report.created) out << "created " << name << '\n';
    for (const std::string& note : report.skipped) out << "note: " << note << '\n';
}

}  // namespace

void runInit(const std::string& dir, std::optional<uint32_t> demoCount, std::ostream& out) {
    InitReport report;
    try {
        report = initDataFolder(dir, demoCount);
    } catch (const std::filesystem::filesystem_error& error) {
        throw ToolError(dir + ": " + error.code().message());
    }
    printReport(report, out);
}

void runDemoDrive(const std::string& drive, uint32_t demoCount, std::ostream& out) {
    InitReport report;
    try {
        report = initDemoDrive(drive, demoCount);
    } catch (const std::filesystem::filesystem_error& error) {
        throw ToolError(error.path1().string() + ": " + error.code().message());
    }
    printReport(report, out);
}

void runInfo(const std::string& dbfPath, std::ostream& out) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", dbf->version());
    const table::Dbt* memo = dbf->memoFile();
    std::string dialect = " (dBase III)";
    if (memo != nullptr && memo->format().dBase4) {
        dialect = " (dBase IV with memo, " + std::to_string(memo->format().blockSize) +
                  "-byte memo blocks)";
    } else if (dbf->hasMemo()) {
        dialect = " (dBase III with memo)";
    }
    std::string records = std::to_string(dbf->recordCount());
    if (dbf->claimedRecordCount() != dbf->recordCount()) {
        records += " (the header counts " + std::to_string(dbf->claimedRecordCount()) + ")";
    }
    out << "file: " << dbf->path() << '\n'
        << "version: " << version << dialect << '\n'
        << "records: " << records << '\n'
        << "header length: " << dbf->headerLength() << '\n'
        << "record length: " << dbf->recordLength() << '\n'
        << "last update: " << isoDate(dbf->lastUpdate()) << '\n'
        << "fields: " << dbf->fields().size() << '\n';
    char line[64];
    std::snprintf(line, sizeof line, "  %-10s %-4s %5s %3s\n", "FIELD", "TYPE", "WIDTH", "DEC");
    out << line;
    for (const table::Field& field : dbf->fields()) {
        std::snprintf(line, sizeof line, "  %-10s %-4c %5u %3u\n", field.name.c_str(),
                      static_cast<char>(field.type), static_cast<unsigned>(field.width),
                      static_cast<unsigned>(field.decimals));
        out << line;
    }
}

void runDump(const std::string& dbfPath, bool csv, std::ostream& out) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    const auto& fields = dbf->fields();
    std::string line;
    if (csv) {
        line = "*";
        for (const table::Field& field : fields) line += "," + quoteCsv(field.name);
        out << line << "\r\n";
    }
    std::string record;
    for (uint32_t recno = 1; recno <= dbf->recordCount(); ++recno) {
        dbf->readRecord(recno, record);
        bool deleted = dbf->isDeleted(record);
        if (csv) {
            line = deleted ? "*" : "";
            for (std::size_t i = 0; i < fields.size(); ++i) {
                line += ',';
                line += quoteCsv(displayValue(*dbf, record, i, recno));
            }
            line += "\r\n";
        } else {
            line = deleted ? "* " : "  ";
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i > 0) line += " | ";
                line += escapePlain(displayValue(*dbf, record, i, recno));
            }
            line += '\n';
        }
        out << line;
    }
}

void runIndex(const std::string& dbfPath, const std::string& field, const std::string& ntxPath) {
    // An index is written over whatever file is named; a slip in the argument
    // order must not cost a table.
    if (!hasNtxExtension(ntxPath)) {
        throw ToolError(ntxPath + ": an index file name must end in .ntx");
    }
    auto dbf = table::Dbf::open(dbfPath);
    if (sameFile(ntxPath, dbfPath)) throw ToolError(ntxPath + ": is the table itself");
    int index = dbf->fieldIndex(field);
    if (index < 0) throw ToolError(dbfPath + ": no field " + field);
    const table::Field& keyField = dbf->fields()[static_cast<std::size_t>(index)];
    if (keyField.type != table::FieldType::Character) {
        throw ToolError(dbfPath + ": field " + keyField.name + " is not a character field");
    }
    table::Ntx::build(ntxPath, field, keyField.width,
                      dbf->readColumn(static_cast<std::size_t>(index)));
}

bool runSeek(const std::string& dbfPath, const std::string& ntxPath, const std::string& text,
             std::ostream& out) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    auto ntx = table::Ntx::open(ntxPath, table::Access::ReadOnly);
    checkIndex(*dbf, *ntx);
    if (!ntx->seek(text)) return false;
    checkEntryInRange(*ntx, *dbf);
    out << ntx->recno() << '\n';
    return true;
}

void runOrder(const std::string& dbfPath, const std::string& ntxPath, std::ostream& out) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    auto ntx = table::Ntx::open(ntxPath, table::Access::ReadOnly);
    checkIndex(*dbf, *ntx);
    std::string lines;
    for (bool more = ntx->first(); more; more = ntx->next()) {
        checkEntryInRange(*ntx, *dbf);
        lines += std::to_string(ntx->recno());
        lines += '\n';
        if (lines.size() > (1u << 16)) {
            out << lines;
            lines.clear();
        }
    }
    out << lines;
}

namespace {

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > s.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// A cell as the value of its field; dates as dump writes them (YYYY-MM-DD) or as
// stored (YYYYMMDD). Empty cells stay blank (nullopt).
std::optional<table::Value> cellValue(const table::Field& field, const std::string& cell,
                                      bool cut, const std::string& where) {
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
            if (!date || date->isEmpty()) throw ToolError(where + ": \"" + cell + "\" is not a date (YYYY-MM-DD)");
            return table::Value(*date);
        }
        case table::FieldType::Numeric: {
            const std::string number = trimBlanks(cell);
            if (number.empty()) return std::nullopt;
            std::size_t used = 0;
            double value = 0;
            try {
                value = std::stod(number, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != number.size()) throw ToolError(where + ": \"" + cell + "\" is not a number");
            return table::Value(value);
        }
        case table::FieldType::Logical: {
            if (cell.empty()) return std::nullopt;
            const std::string upper = table::text::upper(cell);
            if (upper == "T" || upper == "Y" || upper == "TRUE") return table::Value(true);
            if (upper == "F" || upper == "N" || upper == "FALSE") return table::Value(false);
            throw ToolError(where + ": \"" + cell + "\" is not T or F");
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

// A file's data, or a folder's entries, to the disk; best effort.
void syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::size_t runImport(const std::string& dbfPath, const std::string& csvPath, bool cut) {
    // The table stays open, and so locked against the program, until the copy has
    // replaced it.
    auto table = table::Dbf::open(dbfPath);
    const auto& fields = table->fields();
    std::vector<CsvRecord> rows;
    try {
        rows = parseCsv(readWholeFile(csvPath));
    } catch (const ToolError& error) {
        throw ToolError(csvPath + ": " + error.what());
    }
    if (rows.empty()) throw ToolError(csvPath + ": empty, no header row naming the fields");

    // Header: each column a field of the table, or the deletion mark.
    const CsvRecord& header = rows.front();
    std::vector<int> columns;
    int deletedColumn = -1;
    std::vector<bool> named(fields.size(), false);
    for (std::size_t c = 0; c < header.cells.size(); ++c) {
        const std::string name = trimBlanks(header.cells[c]);
        if (name == "*" && deletedColumn < 0) {
            deletedColumn = static_cast<int>(c);
            columns.push_back(-1);
            continue;
        }
        const int index = table->fieldIndex(name);
        if (index < 0) {
            throw ToolError(csvPath + ": line " + std::to_string(header.line) + ": \"" + name +
                            "\" is not a field of " + dbfPath);
        }
        if (named[static_cast<std::size_t>(index)]) {
            throw ToolError(csvPath + ": line " + std::to_string(header.line) + ": field " +
                            fields[static_cast<std::size_t>(index)].name + " named twice");
        }
        named[static_cast<std::size_t>(index)] = true;
        columns.push_back(index);
    }

    // Every record is converted before anything is written.
    struct Pending {
        bool deleted = false;
        std::vector<std::optional<table::Value>> values;
    };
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
        record.values.resize(fields.size());
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const std::string& cell = row.cells[c];
            if (static_cast<int>(c) == deletedColumn) {
                if (cell != "" && cell != "*") throw ToolError(line + ": the mark column holds \"" + cell + "\"");
                record.deleted = cell == "*";
                continue;
            }
            const table::Field& field = fields[static_cast<std::size_t>(columns[c])];
            if (!validUtf8(cell)) throw ToolError(line + ", field " + field.name + ": not UTF-8 text");
            record.values[static_cast<std::size_t>(columns[c])] =
                cellValue(field, cell, cut, line + ", field " + field.name);
        }
        pending.push_back(std::move(record));
    }
    if (pending.empty()) return 0;

    // The copy: the table and its memo file beside the originals, filled, synced,
    // then renamed over them, the memo file first. An old table with the new memo
    // file is still whole, since appending only adds memo blocks.
    namespace fs = std::filesystem;
    const std::string copyPath = dbfPath + "~import.dbf";
    const bool memo = table->hasMemo();
    const std::string memoOriginal = sys::matchCase(table::Dbf::memoPath(dbfPath));
    const std::string memoCopy = table::Dbf::memoPath(copyPath);
    struct Cleanup {
        std::string a, b;
        bool armed = true;
        ~Cleanup() {
            if (!armed) return;
            std::error_code ignored;
            fs::remove(a, ignored);
            fs::remove(b, ignored);
        }
    } cleanup{copyPath, memoCopy};
    // Made anew, never through a link planted under the copy's names.
    sys::CopyFailure copyFailure;
    if (!sys::copyFileFresh(dbfPath, copyPath, copyFailure) ||
        (memo && !sys::copyFileFresh(memoOriginal, memoCopy, copyFailure))) {
        throw ToolError(dbfPath + ": cannot make the copy to import into: " +
                        std::error_code(copyFailure.osError, std::generic_category()).message());
    }
    {
        auto copy = table::Dbf::open(copyPath);
        for (std::size_t r = 0; r < pending.size(); ++r) {
            std::string record = copy->blankRecord();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!pending[r].values[i]) continue;
                try {
                    copy->setFieldValue(record, i, *pending[r].values[i]);
                } catch (const table::TableError& error) {
                    throw ToolError(csvPath + ": record " + std::to_string(r + 1) + ", field " +
                                    fields[i].name + ": " + error.description());
                }
            }
            if (pending[r].deleted) record[0] = '*';
            copy->append(record);
        }
        copy->sync();
    }
    if (memo) syncFile(memoCopy);
    std::error_code error;
    if (memo) fs::rename(memoCopy, memoOriginal, error);
    if (!error) fs::rename(copyPath, dbfPath, error);
    if (error) throw ToolError(dbfPath + ": cannot replace the table: " + error.message());
    cleanup.armed = false;
    // The renames reach the disk with their folder.
    syncFile(fs::absolute(dbfPath).parent_path().string());
    table.reset();

    // The name index beside the table follows it: its own key when it has one,
    // otherwise the NAME field's.
    const std::string ntxPath = fs::path(dbfPath).replace_extension(".ntx").string();
    auto imported = table::Dbf::open(dbfPath);
    std::string key;
    if (fs::exists(ntxPath)) {
        try {
            key = table::Ntx::open(ntxPath)->keyExpression();
        } catch (const table::TableError&) {
            // A damaged index is simply written anew.
        }
    }
    if (key.empty() && imported->fieldIndex("NAME") >= 0) key = "Name";
    if (!key.empty()) {
        std::string field = key;
        if (std::size_t arrow = field.rfind("->"); arrow != std::string::npos) field.erase(0, arrow + 2);
        const int index = imported->fieldIndex(trimBlanks(field));
        if (index >= 0) {
            const table::Field& keyField = imported->fields()[static_cast<std::size_t>(index)];
            if (keyField.type == table::FieldType::Character) {
                table::Ntx::build(ntxPath, key, keyField.width,
                                  imported->readColumn(static_cast<std::size_t>(index)));
            }
        }
    }
    return pending.size();
}

std::vector<std::string> runCheck(const std::string& dbfPath,
                                  const std::optional<std::string>& ntxPath) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    // A table cut short lost records: damage, though the program opens it.
    if (dbf->claimedRecordCount() != dbf->recordCount()) {
        throw ToolError(dbf->path() + ": the header counts " +
                        std::to_string(dbf->claimedRecordCount()) +
                        " records, but the file holds " + std::to_string(dbf->recordCount()) +
                        " (the table was cut short)");
    }
    if (const table::Dbt* memo = dbf->memoFile()) memo->checkHeader();
    const auto& fields = dbf->fields();
    std::string record;
    for (uint32_t recno = 1; recno <= dbf->recordCount(); ++recno) {
        dbf->readRecord(recno, record);
        if (record.empty() || (record[0] != ' ' && record[0] != '*')) {
            throw ToolError(dbf->path() + ": record " + std::to_string(recno) +
                            ": deletion flag is neither blank nor *");
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            try {
                dbf->fieldValue(record, i);
            } catch (const table::TableError& error) {
                throw ToolError(recordContext(*dbf, recno, fields[i]) + error.message());
            }
        }
    }
    std::vector<std::string> notes;
    for (const std::string& note : dbf->tolerated()) notes.push_back(dbf->path() + ": " + note);
    if (ntxPath) {
        auto ntx = table::Ntx::open(*ntxPath, table::Access::ReadOnly);
        checkIndex(*dbf, *ntx);
    }
    return notes;
}

}  // namespace tools
