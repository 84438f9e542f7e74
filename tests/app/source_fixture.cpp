/*
 * Prepares a test's data in a folder or in a PostgreSQL database and reads it back in one form, so
 * the same test body can run on both. SourceTest::useSource() picks the side, the make functions
 * fill it, and start() then brings the program up on it; that order matters. On a server, filling
 * and checking go through connections separate from the program's, so they see only what it has
 * stored. OwnServer runs a whole server through a script, for tests that stop and restart it.
 */
#include "tests/app/source_fixture.h"

#include <QTest>

#include "app/server_mode.h"
#include "app/store.h"
#include "gui/gui.h"
#include "server/schema.h"
#include "server/server_tables.h"
#include "table/default_tables.h"
#include "tests/tools/run_process.h"

namespace apptest {

namespace {

// The directory tells the script which server is meant, so start and stop have to be given the
// same one.
tooltest::ProcessResult testServer(const char* command, const fixtures::TempDir& dir) {
    return tooltest::runProcess({std::string(ORRINDEL_SOURCE_DIR) + "/scripts/pg-test-server.sh",
                                 command, dir.path().string()});
}

}  // namespace

OwnServer::OwnServer(const std::string& fill) {
    const tooltest::ProcessResult started = testServer("start", m_dir);
    if (started.exitCode != 0) {
        m_error = started.err;
        return;
    }
    // Only the first line of the script's output is the connection string; without a line break
    // the whole output is taken.
    m_conninfo = started.out.substr(0, started.out.find('\n'));
    server::Connection owner(m_conninfo);
    // The schema comes first so that `fill` can insert into its tables.
    server::init(owner);
    owner.exec(fill);
}

// The body runs before m_dir is destroyed, so the server is stopped while its files still exist.
// It also runs after a failed start or an earlier stop(), and the result is ignored.
OwnServer::~OwnServer() { testServer("stop", m_dir); }

bool OwnServer::stop() { return testServer("stop", m_dir).exitCode == 0; }
// m_conninfo is not read again, so it holds after a restart only if the server comes back under
// the same one.
bool OwnServer::start() { return testServer("start", m_dir).exitCode == 0; }


namespace {

// A server row as AppTest::rowsOf() gives a record.
Rows rowsOfResult(const server::Result& result) {
    Rows rows;
    for (int r = 0; r < result.rows(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < result.columns(); ++c) row.emplace_back(result.text(r, c));
        rows.push_back(row);
    }
    return rows;
}

// Dates as YYYYMMDD, as the folder's rows show them.
std::string columnsOf(const server::ServerTable& table) {
    std::string list;
    // Gives for example "name, coalesce(to_char(aptdate, 'YYYYMMDD'), '')": a NULL date reads as
    // empty text. Names go into the SQL unquoted, so they must come from a table description and
    // not from test data.
    for (const server::Column& column : table.columns) {
        if (!list.empty()) list += ", ";
        list += column.kind == server::ColumnKind::Date
                    ? "coalesce(to_char(" + column.name + ", 'YYYYMMDD'), '')"
                    : column.name;
    }
    return list;
}

}  // namespace

// The result becomes part of test names, where GoogleTest takes only letters, digits and
// underscores.
const char* nameOf(Source source) { return source == Source::Folder ? "Folder" : "Server"; }

void SourceTest::useSource(Source source) {
    m_source = source;
    if (source == Source::Folder) return;
    // A skip leaves only this function, with m_source already Server and m_database still null. A
    // SetUp that goes on to fill tables has to ask IsSkipped() first.
    SKIP_WITHOUT_TEST_SERVER();
    m_database = std::make_unique<servertest::TestDatabase>();
    server::Connection owner(m_database->conninfo());
    server::init(owner);
}

void SourceTest::TearDown() {
    app::closeAllTables();
    app::stopServer();
    DriveTest::TearDown();
    // The database goes last, once the program's tables and its server connection are closed.
    m_database.reset();
}

void SourceTest::makeCustomers(const std::vector<Customer>& customers) {
    if (!onServer()) {
        AppTest::makeCustomers(customers);
        return;
    }
    auto desk = otherDesk();
    // One insert per customer, in list order, so the ids of a fresh database follow the list as
    // record numbers do in a folder.
    for (const Customer& c : customers) {
        desk->exec(
            "INSERT INTO orrindel.customers (name, phone1, street, email) VALUES ($1, $2, $3, $4)",
            {c.name, c.phone1, c.street, c.email});
    }
}

void SourceTest::makeAppointments(const std::vector<Appointment>& appointments) {
    if (!onServer()) {
        table::createDefaultTables();
        table::Area& wa = app::area();
        wa.DBUSEAREA(table::kAppointmentTable);
        for (const Appointment& a : appointments) {
            wa.DBAPPEND();
            wa.put("APTDATE", app::fromQDate(a.date));
            wa.put("APTTIME", a.time);
            wa.put("APTNOTE", a.note);
        }
        // Closed again so that the program opens the table itself in start().
        wa.DBCLOSEAREA();
        return;
    }
    auto desk = otherDesk();
    for (const Appointment& a : appointments) {
        desk->exec(
            "INSERT INTO orrindel.appointments (aptdate, apttime, aptnote) VALUES ($1, $2, $3)",
            {app::fromQDate(a.date), a.time, a.note});
    }
}

void SourceTest::start() {
    if (onServer()) app::startOnServer(m_database->conninfo());
    startMain();
}

Rows SourceTest::rows(const std::string& table) {
    if (!onServer()) return rowsOf(table);
    auto desk = otherDesk();
    if (table == table::kCustomerTable) {
        const server::ServerTable& rows = server::customerRows();
        return rowsOfResult(
            desk->exec("SELECT " + columnsOf(rows) + " FROM " + rows.name + " ORDER BY id"));
    }
    if (table == table::kAppointmentTable) {
        const server::ServerTable& rows = server::appointmentRows();
        return rowsOfResult(
            desk->exec("SELECT " + columnsOf(rows) + " FROM " + rows.name + " ORDER BY id"));
    }
    if (table == table::kSettingsTable) {
        const server::ServerTable& rows = server::settingsRow();
        return rowsOfResult(desk->exec("SELECT " + columnsOf(rows) + " FROM " + rows.name));
    }
    // Any other name is taken for a notes file. All of them share one table, so an unknown name
    // gives no rows, just as an empty file does.
    const server::ServerTable& rows = server::noteRows();
    return rowsOfResult(desk->exec(
        "SELECT " + columnsOf(rows) + " FROM " + rows.name + " WHERE file = $1 ORDER BY id",
        {table}));
}

bool SourceTest::hasNotesFile(const std::string& name) {
    if (!onServer()) return exists(name);
    return otherDesk()->exec("SELECT 1 FROM orrindel.notes_files WHERE name = $1", {name}).rows() ==
           1;
}

uint32_t SourceTest::recnoOf(const std::string& name) {
    if (onServer()) {
        server::Result found =
            otherDesk()->exec("SELECT min(id) FROM orrindel.customers WHERE name = $1", {name});
        // min() returns one row even when nobody matches, holding NULL, which becomes 0. With
        // equal names it gives the lowest id, as the loop below stops at the first record.
        return found.isNull(0, 0) ? 0 : static_cast<uint32_t>(found.integer(0, 0));
    }
    const Rows all = rowsOf(table::kCustomerTable);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Record numbers start at 1: the customer in all[1] is record 2.
        if (all[i][0] == name) return static_cast<uint32_t>(i + 1);
    }
    return 0;
}

void SourceTest::choose(const std::string& name) {
    const uint32_t recno = recnoOf(name);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(recno, 0u) << name;
    app::needCustomerTable();
    app::area().DBGOTO(recno);
    click("GOTHERE");
    ASSERT_EQ(card("name"), name);
}

void SourceTest::search(const std::string& text) {
    gui::SETPROPERTY("Main", "findtext", "value", text);
    click("SEARCHITEM");
}

void SourceTest::openBook() {
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    ASSERT_TRUE(gui::formExists("apptscr"));
}

// Needs a server source: in a folder m_database is null. Each call opens a new connection, closed
// when the caller lets go of it.
std::unique_ptr<server::Connection> SourceTest::otherDesk() const {
    return std::make_unique<server::Connection>(m_database->conninfo());
}

const std::string& SourceTest::conninfo() const { return m_database->conninfo(); }

}  // namespace apptest
