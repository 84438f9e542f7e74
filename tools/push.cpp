// orrindel-db push: a folder's tables into an empty database, in one
// transaction.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "server/connection.h"
#include "server/schema.h"
#include "server/server_tables.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/table_error.h"
#include "table/table_file.h"
#include "table/text.h"
#include "tools/commands.h"
#include "tools/server_commands.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using server::Column;
using server::Param;
using server::ServerTable;

// Parameters per statement: rows go in batches well inside the protocol's
// 65535, so a large folder takes few round trips.
constexpr std::size_t kParamsPerStatement = 16000;

// Only exactly 1 takes the singular, so an empty table reads "0 customers".
std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The folder's table of that name, in any case; "" when there is none.
std::string folderTable(const std::string& dir, const std::string& fileName) {
    // matchName finds the file whatever the case of its name. symlink_status looks at the link
    // itself, so a link whose target is gone still counts as present and goes on to Dbf::open,
    // instead of being passed over as a missing table.
    const std::string path = table::matchName((fs::path(dir) / fileName).string());
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) ? path : std::string();
}

// Where each server column comes from in one table: the index of its field,
// or -1 when the table lacks it (the column stays empty). A field the server
// has no column for, or of a type the column cannot take, refuses the push:
// its values would be lost on the way.
std::vector<int> mapFields(const table::Dbf& dbf, const ServerTable& rows) {
    // Starts with every column unmapped. A column no field claims keeps -1, which valueOf turns
    // into an empty value.
    std::vector<int> fieldOf(rows.columns.size(), -1);
    const auto& fields = dbf.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const table::Field& field = fields[i];
        const Column* column = rows.columnOfField(field.name);
        const std::string where = dbf.path() + ": field " + table::escapeControlBytes(field.name);
        if (column == nullptr) {
            throw ToolError(where + " has no column on the server, so its values would be " +
                            "lost (nothing was pushed)");
        }
        // Character and memo fields may both feed a text column, so a table that keeps a text in
        // the other of the two forms is still accepted. A date column takes a date field only.
        const bool text =
            field.type == table::FieldType::Character || field.type == table::FieldType::Memo;
        const bool fits =
            column->kind == server::ColumnKind::Text ? text : field.type == table::FieldType::Date;
        if (!fits) {
            throw ToolError(where + " is of type " + static_cast<char>(field.type) +
                            ", but the server holds " +
                            (column->kind == server::ColumnKind::Text ? "text" : "a date") +
                            " there (nothing was pushed)");
        }
        // columnOfField points into rows.columns, so the distance from its first element is the
        // column's index. If the table's third field matches the first column, fieldOf[0] becomes
        // 2.
        fieldOf[static_cast<std::size_t>(column - rows.columns.data())] = static_cast<int>(i);
    }
    return fieldOf;
}

// One value of a record as the server takes it: text decoded, a character
// field without its padding blanks, a memo as it is.
Param valueOf(const table::Dbf& dbf, std::string_view record, uint32_t recno, int fieldIndex,
              const Column& column) {
    // The table lacks this column: a date goes as NULL, a text as an empty string and not as NULL.
    if (fieldIndex < 0) {
        return column.kind == server::ColumnKind::Date ? Param(std::nullopt) : Param("");
    }
    const auto index = static_cast<std::size_t>(fieldIndex);
    const table::Field& field = dbf.fields()[index];
    const std::string where =
        dbf.path() + ": record " + std::to_string(recno) + ", field " + field.name;
    // Decoding can fail on a damaged field. The error is thrown again as a ToolError that names
    // the record and field, so the user can find the value in the table.
    table::Value value;
    try {
        value = dbf.fieldValue(record, index);
    } catch (const table::TableError& error) {
        throw ToolError(where + ": " + error.message() + " (nothing was pushed)");
    }
    // mapFields let only a date field through to a date column, so the variant holds a Date here.
    // Without that check std::get would throw.
    if (column.kind == server::ColumnKind::Date) return Param(std::get<table::Date>(value));
    std::string text = std::get<std::string>(value);
    // Trimmed before the length check, so padding never counts against the limit. A memo has no
    // padding, and its trailing blanks are part of the text.
    if (field.type == table::FieldType::Character) text = table::text::rtrim(text);
    // The limit is in bytes, not characters. A letter such as ü takes two bytes in UTF-8, so 30
    // characters with one ü count 31 and are refused where maxBytes is 30.
    if (text.size() > column.maxBytes) {
        throw ToolError(where + ": the text takes " + std::to_string(text.size()) +
                        " bytes as UTF-8, the server holds at most " +
                        std::to_string(column.maxBytes) + " there (nothing was pushed)");
    }
    // Asked of the column, not the field: a character field that feeds a memo column is checked
    // too, since a pull would write its text into a memo file.
    if (column.memo && text.find('\x1A') != std::string::npos) {
        throw ToolError(where + ": the memo holds the byte 0x1A, which ends a memo in a .dbt " +
                        "file (nothing was pushed)");
    }
    if (text.find('\0') != std::string::npos) {
        throw ToolError(where + ": the text holds a NUL byte, which the server cannot store " +
                        "(nothing was pushed)");
    }
    return Param(std::move(text));
}

// Rows inserted in batches of one multi-row INSERT each; the statement text
// holds only the fixed table and column names and the placeholders.
class BatchInsert {
public:
    // columnCount must be the number of names in columns, and not zero. With 7 columns a statement
    // takes 16000 / 7 = 2285 rows, which is 15995 parameters. The lower bound of 1 matters because
    // add compares the pending count with this number, and 0 would never match.
    BatchInsert(server::Connection& connection, std::string table, std::string columns,
                std::size_t columnCount)
        : m_connection(connection),
          m_table(std::move(table)),
          m_columns(std::move(columns)),
          m_columnCount(columnCount),
          m_rowsPerStatement(std::max<std::size_t>(1, kParamsPerStatement / columnCount)) {}

    // The row must hold one value per column, in the order of m_columns: the values are laid end
    // to end, and a short or long row would shift all those after it in the batch.
    void add(std::vector<Param> row) {
        for (Param& param : row) m_params.push_back(std::move(param));
        if (++m_pending == m_rowsPerStatement) flush();
    }

    // Must also be called after the last add, as nothing else sends a batch that is not full. 5000
    // rows of 7 columns go as 2285, 2285 and 430. The text for a full batch is built once and
    // kept, while a smaller batch gets its own. With nothing pending this does nothing, so an
    // empty table sends no statement.
    void flush() {
        if (m_pending == 0) return;
        if (m_pending != m_rowsPerStatement || m_fullStatement.empty()) {
            std::string sql = statement(m_pending);
            if (m_pending == m_rowsPerStatement) m_fullStatement = sql;
            m_connection.exec(sql, m_params);
        } else {
            m_connection.exec(m_fullStatement, m_params);
        }
        m_count += m_pending;
        m_pending = 0;
        m_params.clear();
    }

    std::size_t count() const { return m_count + m_pending; }

private:
    // Numbers the placeholders straight through all rows, matching the flat order of m_params. Two
    // rows of three columns give "($1, $2, $3), ($4, $5, $6)".
    std::string statement(std::size_t rows) const {
        std::string sql = "INSERT INTO " + m_table + " (" + m_columns + ") VALUES ";
        std::size_t n = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            sql += r == 0 ? "(" : ", (";
            for (std::size_t c = 0; c < m_columnCount; ++c) {
                if (c > 0) sql += ", ";
                sql += "$" + std::to_string(++n);
            }
            sql += ")";
        }
        return sql;
    }

    server::Connection& m_connection;
    std::string m_table;
    std::string m_columns;
    std::size_t m_columnCount;
    std::size_t m_rowsPerStatement;
    // The pending rows' values, row after row: m_pending times m_columnCount of them.
    std::vector<Param> m_params;
    std::size_t m_pending = 0;
    std::size_t m_count = 0;
    // Empty until the first full batch has been built.
    std::string m_fullStatement;
};

// What readRows did with one table: rows counts the records handed on, leftOut those skipped. Both
// stay 0 for a table the folder lacks.
struct TableCopy {
    std::size_t rows = 0;
    std::size_t leftOut = 0;  // records marked deleted
};

// Every record of the table not marked deleted, in record order, as the
// server's columns, to `each`.
template <class Each>
TableCopy readRows(const std::string& path, const ServerTable& rows, Each each) {
    TableCopy copy;
    // folderTable gives "" for a missing table, which therefore counts as one without records.
    if (path.empty()) return copy;
    auto dbf = table::Dbf::open(path, table::Access::ReadOnly);
    // Mapped before any record is read, so a field that does not fit refuses the push even when
    // the table is empty.
    const std::vector<int> fieldOf = mapFields(*dbf, rows);
    std::string record;
    for (uint32_t recno = 1; recno <= dbf->recordCount(); ++recno) {
        dbf->readRecord(recno, record);
        // Skipped before its values are decoded, so a damaged value in a deleted record does not
        // stop the push.
        if (dbf->isDeleted(record)) {
            ++copy.leftOut;
            continue;
        }
        std::vector<Param> values;
        // One place more than the columns, for the file name runPush puts in front of a note's
        // values.
        values.reserve(rows.columns.size() + 1);
        for (std::size_t c = 0; c < rows.columns.size(); ++c) {
            values.push_back(valueOf(*dbf, record, recno, fieldOf[c], rows.columns[c]));
        }
        ++copy.rows;
        each(std::move(values));
    }
    return copy;
}

// Adds a line to notes only when something was left out. The lines are gathered here and printed
// by runPush after the commit.
void noteLeftOut(const TableCopy& copy, const std::string& path, std::vector<std::string>& notes) {
    if (copy.leftOut == 0) return;
    notes.push_back(path + ": " + counted(copy.leftOut, "record", "records") +
                    " marked deleted by another program left out (the folder keeps them)");
}

// The notes files of the folder: plain files named "..._notes.dbf" in any
// case, by name.
std::vector<std::string> notesFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The suffix is 10 characters long. The length test comes first because substr would throw
        // on a shorter name.
        if (name.size() < 10 ||
            !table::text::equalsIgnoreCase(name.substr(name.size() - 10), "_notes.dbf")) {
            continue;
        }
        std::error_code error;
        if (!entry.is_regular_file(error)) continue;
        // Tested last, so an unreadable name stops the push only when it belongs to a notes file.
        if (!table::text::isUtf8(name)) {
            throw ToolError(entry.path().string() + ": the file name is not UTF-8 text, " +
                            "which the server keeps names in; rename it (nothing was pushed)");
        }
        names.push_back(name);
    }
    // A directory is listed in no fixed order. Sorting by bytes makes the order of the inserts
    // repeatable, and is the order in which pull reads the names back.
    std::sort(names.begin(), names.end());
    return names;
}

void requireEmpty(server::Connection& connection) {
    // Held to the end: desks and a second push wait, and see all or nothing.
    connection.exec(
        "LOCK TABLE orrindel.customers, orrindel.settings, orrindel.appointments,"
        " orrindel.notes_files, orrindel.notes IN SHARE ROW EXCLUSIVE MODE");
    // Counted only after the lock is held, so no other session can add rows between this check and
    // the inserts. Settings are not counted, because their row is expected to exist already and is
    // updated. Notes need no count of their own, since each refers to a notes file.
    server::Result held = connection.exec(
        "SELECT (SELECT count(*) FROM orrindel.customers),"
        " (SELECT count(*) FROM orrindel.appointments),"
        " (SELECT count(*) FROM orrindel.notes_files)");
    const int64_t customers = held.integer(0, 0);
    const int64_t appointments = held.integer(0, 1);
    const int64_t notesFiles = held.integer(0, 2);
    if (customers + appointments + notesFiles == 0) return;
    throw ToolError(connection.describe() + " holds " +
                    counted(static_cast<std::size_t>(customers), "customer", "customers") + ", " +
                    counted(static_cast<std::size_t>(appointments), "appointment", "appointments") +
                    " and " +
                    counted(static_cast<std::size_t>(notesFiles), "notes file", "notes files") +
                    "; push copies into an empty database only (nothing was pushed)");
}

// Updates the one settings row from the first record not marked deleted. Unlike the other tables
// nothing is inserted, so the row with id 1 must be there beforehand.
void pushSettings(server::Connection& connection, const std::string& path,
                  std::vector<std::string>& notes) {
    const ServerTable& rows = server::settingsRow();
    std::vector<Param> settings;
    std::size_t more = 0;
    const TableCopy copy = readRows(path, rows, [&](std::vector<Param> values) {
        // An empty vector means no record has come yet, as each record brings one value per
        // column.
        if (settings.empty()) {
            settings = std::move(values);
        } else {
            ++more;
        }
    });
    noteLeftOut(copy, path, notes);
    if (more > 0) {
        notes.push_back(path + ": " + counted(more, "record", "records") +
                        " after the settings record left out (the program reads only the first)");
    }
    // No settings table, or no usable record in it: the server's row stays as it is.
    if (settings.empty()) return;
    std::string sql = "UPDATE " + rows.name + " SET ";
    for (std::size_t c = 0; c < rows.columns.size(); ++c) {
        if (c > 0) sql += ", ";
        // Column c takes parameter c + 1, which fits because readRows hands over the values in
        // column order.
        sql += rows.columns[c].name + " = $" + std::to_string(c + 1);
    }
    sql += " WHERE id = 1";
    // An UPDATE that matches no row is no error to the server, so the number of affected rows has
    // to be checked.
    if (connection.exec(sql, settings).affected() != 1) {
        throw ToolError(connection.describe() + ": the settings row is missing; run " +
                        "\"orrindel-db server-init\" again (nothing was pushed)");
    }
}

TableCopy pushRows(server::Connection& connection, const std::string& path, const ServerTable& rows,
                   std::vector<std::string>& notes) {
    BatchInsert insert(connection, rows.name, rows.columnList(), rows.columns.size());
    const TableCopy copy =
        readRows(path, rows, [&](std::vector<Param> values) { insert.add(std::move(values)); });
    // Sends the last, partly filled batch. Without it those rows would be missing although
    // copy.rows counts them.
    insert.flush();
    noteLeftOut(copy, path, notes);
    return copy;
}

}  // namespace

// The folder is checked before connecting. The transaction must be open before requireEmpty, since
// a table lock lasts only until its transaction ends, and everything up to the commit runs inside
// it, so an error on the way leaves the database without any of the rows.
void runPush(const std::string& dir, const std::string& conninfo, std::ostream& out) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        throw ToolError(dir + ": no such folder (nothing was pushed)");
    }
    server::Connection connection(conninfo);
    server::requireSchema(connection);
    server::Transaction transaction(connection);
    requireEmpty(connection);

    std::vector<std::string> notes;
    pushSettings(connection, folderTable(dir, table::kSettingsTable), notes);
    const TableCopy customers = pushRows(connection, folderTable(dir, table::kCustomerTable),
                                         server::customerRows(), notes);
    const TableCopy appointments = pushRows(connection, folderTable(dir, table::kAppointmentTable),
                                            server::appointmentRows(), notes);

    const ServerTable& noteRows = server::noteRows();
    BatchInsert fileInsert(connection, server::kNotesFiles, "name", 1);
    // "file" leads the column list, so each note's values must have the file name in front, and
    // the column count is one higher.
    BatchInsert noteInsert(connection, noteRows.name, "file, " + noteRows.columnList(),
                           noteRows.columns.size() + 1);
    std::size_t noteCount = 0;
    // Listed once and used by both loops, so a file that appears in the folder meanwhile cannot
    // bring notes without a row of its own.
    const std::vector<std::string> files = notesFiles(dir);
    // Every file's row goes first: the notes refer to it.
    for (const std::string& name : files) fileInsert.add({Param(name)});
    fileInsert.flush();
    for (const std::string& name : files) {
        const std::string path = (fs::path(dir) / name).string();
        const TableCopy copy = readRows(path, noteRows, [&](std::vector<Param> values) {
            // valueOf built the values for the note's own columns only; the name goes in front to
            // match "file" in the column list.
            values.insert(values.begin(), Param(name));
            noteInsert.add(std::move(values));
        });
        noteCount += copy.rows;
        noteLeftOut(copy, path, notes);
    }
    // One batch may hold notes of several files, so a single flush after the last file is enough.
    // It has to come before the commit.
    noteInsert.flush();
    transaction.commit();
    // The desks' scroll bar reads the name order's statistics: they are
    // there from the first start, not from autovacuum's first visit. The
    // push stands either way.
    try {
        // Run after the commit, because a failed statement inside the transaction would have
        // spoiled the whole push.
        connection.exec("ANALYZE orrindel.customers");
    } catch (const server::SqlError&) {
    }

    out << "pushed " << counted(customers.rows, "customer", "customers") << ", "
        << counted(appointments.rows, "appointment", "appointments") << ", "
        << counted(files.size(), "notes file", "notes files") << " with "
        << counted(noteCount, "note", "notes") << " and the settings record to "
        << connection.describe() << '\n';
    for (const std::string& note : notes) {
        // The notes carry paths from the folder, and a file name may hold control bytes such as a
        // line break.
        out << "note: " << table::escapeControlBytes(note) << '\n';
    }
}

}  // namespace tools
