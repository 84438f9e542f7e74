// orrindel-db pull: a database's tables written out as a data folder.

#include <filesystem>
#include <memory>
#include <vector>

#include "server/connection.h"
#include "server/schema.h"
#include "server/server_tables.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/table_file.h"
#include "table/text.h"
#include "tools/commands.h"
#include "tools/server_commands.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using server::Column;
using server::ServerTable;

// Rows fetched at a time: a large table never sits in memory whole.
constexpr int kFetchRows = 5000;

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A notes file's name from the server becomes a file of the folder: only a
// plain name of the rule's form ("..._notes.dbf") may, never a path.
void requirePlainName(const std::string& name, const std::string& server) {
    const bool plain = !name.empty() && name.find('/') == std::string::npos &&
                       name.find('\0') == std::string::npos && name != "." && name != ".." &&
                       name.size() >= 10 &&
                       table::text::equalsIgnoreCase(name.substr(name.size() - 10), "_notes.dbf");
    if (!plain) {
        throw ToolError(server + ": the notes file \"" + name +
                        "\" is no plain file name ending in _notes.dbf (nothing was written)");
    }
}

// What the pull made, removed again unless it completes.
class Written {
public:
    explicit Written(std::string dir) : m_dir(std::move(dir)) {}
    ~Written() {
        if (m_kept) return;
        std::error_code error;
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) fs::remove(*it, error);
        if (m_madeDir) fs::remove(m_dir, error);
    }
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;

    void madeDir() { m_madeDir = true; }
    std::string path(const std::string& name) const { return (fs::path(m_dir) / name).string(); }
    // Called once a table is made: it and its memo file are the pull's.
    void madeTable(const std::string& path) {
        m_files.push_back(path);
        m_files.push_back(table::Dbf::memoPath(path));
    }
    void madeFile(const std::string& path) { m_files.push_back(path); }
    void keep() { m_kept = true; }

private:
    std::string m_dir;
    std::vector<std::string> m_files;
    bool m_madeDir = false;
    bool m_kept = false;
};

// Stores one row's values (the server's columns from `first` on) into a
// record of `dbf`, whose fields are the columns' in order.
void storeRow(table::Dbf& dbf, const ServerTable& rows, const server::Result& result, int row,
              int first, std::string& record) {
    record = dbf.blankRecord();
    for (std::size_t c = 0; c < rows.columns.size(); ++c) {
        const Column& column = rows.columns[c];
        const int at = first + static_cast<int>(c);
        if (column.kind == server::ColumnKind::Date) {
            dbf.setFieldValue(record, c, result.date(row, at));
            continue;
        }
        const std::string_view text = result.text(row, at);
        // The server's checks keep every text within its field; one that is
        // not (the checks dropped by hand) is refused here rather than cut.
        if (text.size() > column.maxBytes) {
            throw ToolError(dbf.path() + ": a value of " + column.field + " takes " +
                            std::to_string(text.size()) + " bytes, the field holds " +
                            std::to_string(column.maxBytes) + " (nothing was written)");
        }
        dbf.setFieldValue(record, c, std::string(text));
    }
}

// The rows of `sql` (which selects the columns of `rows` from column `first`
// on), fetched a batch at a time through a cursor, to `each`.
template <class Each>
void fetchRows(server::Connection& connection, const std::string& sql, Each each) {
    connection.exec("DECLARE orrindel_pull NO SCROLL CURSOR FOR " + sql);
    const std::string fetch = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM orrindel_pull";
    for (;;) {
        server::Result batch = connection.exec(fetch);
        for (int row = 0; row < batch.rows(); ++row) each(batch, row);
        if (batch.rows() < kFetchRows) break;
    }
    connection.exec("CLOSE orrindel_pull");
}

std::size_t pullRows(server::Connection& connection, const ServerTable& rows,
                     const std::string& path, Written& written) {
    table::Dbf::create(path, rows.folder->fields);
    written.madeTable(path);
    auto dbf = table::Dbf::open(path);
    std::string record;
    std::size_t count = 0;
    fetchRows(connection, "SELECT " + rows.columnList() + " FROM " + rows.name + " ORDER BY id",
              [&](const server::Result& batch, int row) {
                  storeRow(*dbf, rows, batch, row, 0, record);
                  dbf->append(record);
                  ++count;
              });
    dbf->sync();
    return count;
}

void pullSettings(server::Connection& connection, const std::string& path, Written& written) {
    const ServerTable& rows = server::settingsRow();
    table::Dbf::create(path, rows.folder->fields);
    written.madeTable(path);
    auto dbf = table::Dbf::open(path);
    server::Result settings =
        connection.exec("SELECT " + rows.columnList() + " FROM " + rows.name + " WHERE id = 1");
    std::string record = dbf->blankRecord();
    if (settings.rows() == 1) storeRow(*dbf, rows, settings, 0, 0, record);
    dbf->append(record);
    dbf->sync();
}

// The program's name index, built as it builds it at start.
void buildNameIndex(const std::string& customersPath, const std::string& indexPath) {
    auto dbf = table::Dbf::open(customersPath);
    const int name = dbf->fieldIndex("NAME");
    const table::Field& field = dbf->fields()[static_cast<std::size_t>(name)];
    table::Ntx::build(indexPath, "Name", field.width,
                      dbf->readColumn(static_cast<std::size_t>(name)));
}

// The folder, made when missing; refused when it holds a table the pull
// would write.
void prepareFolder(const std::string& dir, const std::vector<std::string>& names,
                   Written& written) {
    std::error_code error;
    if (!fs::exists(dir, error)) {
        if (!fs::create_directories(dir, error)) {
            throw ToolError(dir + ": cannot make the folder: " + error.message());
        }
        written.madeDir();
        return;
    }
    if (!fs::is_directory(dir, error))
        throw ToolError(dir + ": not a folder (nothing was written)");
    for (const std::string& name : names) {
        const std::string path = table::matchName((fs::path(dir) / name).string());
        if (fs::exists(fs::symlink_status(path, error))) {
            throw ToolError(path + ": is there already; pull writes into a folder without " +
                            "the tables it makes (nothing was written)");
        }
    }
}

}  // namespace

void runPull(const std::string& conninfo, const std::string& dir, std::ostream& out) {
    server::Connection connection(conninfo);
    server::requireSchema(connection);
    server::Transaction snapshot(connection, server::TransactionMode::Snapshot);

    std::vector<std::string> files;
    server::Result names = connection.exec("SELECT name FROM " + std::string(server::kNotesFiles) +
                                           " ORDER BY name COLLATE \"C\"");
    for (int row = 0; row < names.rows(); ++row) {
        files.emplace_back(names.text(row, 0));
        requirePlainName(files.back(), connection.describe());
    }
    std::vector<std::string> targets = {table::kCustomerTable, table::kCustomerIndex,
                                        table::kSettingsTable, table::kAppointmentTable,
                                        table::kNotesTemplate};
    targets.insert(targets.end(), files.begin(), files.end());

    Written written(dir);
    prepareFolder(dir, targets, written);
    const std::string customersPath = written.path(table::kCustomerTable);
    const std::size_t customers =
        pullRows(connection, server::customerRows(), customersPath, written);
    const std::string indexPath = written.path(table::kCustomerIndex);
    buildNameIndex(customersPath, indexPath);
    written.madeFile(indexPath);
    pullSettings(connection, written.path(table::kSettingsTable), written);
    const std::size_t appointments = pullRows(connection, server::appointmentRows(),
                                              written.path(table::kAppointmentTable), written);

    const ServerTable& noteRows = server::noteRows();
    const std::string templatePath = written.path(table::kNotesTemplate);
    table::Dbf::create(templatePath, noteRows.folder->fields);
    written.madeTable(templatePath);
    auto notesTemplate = table::Dbf::open(templatePath);
    for (const std::string& name : files) {
        const std::string path = written.path(name);
        notesTemplate->copyStructure(path);
        written.madeTable(path);
    }

    // Notes come by file, each file's in the order they were added; a file
    // is opened once, when its first note comes.
    std::size_t noteCount = 0;
    std::unique_ptr<table::Dbf> notesFile;
    std::string openFile;
    std::string record;
    fetchRows(connection,
              "SELECT file, " + noteRows.columnList() + " FROM " + noteRows.name +
                  " ORDER BY file COLLATE \"C\", id",
              [&](const server::Result& batch, int row) {
                  const std::string_view file = batch.text(row, 0);
                  if (!notesFile || file != openFile) {
                      if (notesFile) notesFile->sync();
                      openFile = std::string(file);
                      notesFile = table::Dbf::open(written.path(openFile));
                  }
                  storeRow(*notesFile, noteRows, batch, row, 1, record);
                  notesFile->append(record);
                  ++noteCount;
              });
    if (notesFile) notesFile->sync();
    notesFile.reset();
    table::syncParentFolder(customersPath);
    snapshot.commit();
    written.keep();

    out << "pulled " << counted(customers, "customer", "customers") << ", "
        << counted(appointments, "appointment", "appointments") << ", "
        << counted(files.size(), "notes file", "notes files") << " with "
        << counted(noteCount, "note", "notes") << " and the settings record from "
        << connection.describe() << '\n';
}

}  // namespace tools
