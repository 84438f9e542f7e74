#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDate>

#include "server/connection.h"
#include "tests/app/drive_fixture.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/server/test_database.h"

namespace apptest {

// Where a test's tables are kept: the data folder, or a database of the
// test's own on the test server (ORRINDEL_TEST_DATABASE; skipped, saying so,
// when it is not set).
enum class Source { Folder, Server };
const char* nameOf(Source source);

struct Appointment {
    QDate date;
    std::string time;
    std::string note;
};

// A PostgreSQL server of a test's own, made with the schema and then `fill`
// (SQL of the test's), to stop and start under a running desk. It is stopped
// when it goes, also when an assertion ends the test early. conninfo() is
// empty when it could not start (error() says why).
class OwnServer {
public:
    explicit OwnServer(const std::string& fill);
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    const std::string& conninfo() const { return m_conninfo; }
    const std::string& error() const { return m_error; }
    bool stop();
    bool start();

private:
    fixtures::TempDir m_dir;
    std::string m_conninfo;
    std::string m_error;
};

// DriveTest on either source, with everything read back the same way from
// both: a case written once is run on each.
class SourceTest : public DriveTest {
protected:
    // Sets the source up; call first in SetUp (TEST_P fixtures pass their
    // parameter). Skips the test for the server without a test server.
    void useSource(Source source);
    void TearDown() override;

    Source source() const { return m_source; }
    bool onServer() const { return m_source == Source::Server; }

    // The default tables (the schema on a server) with these customers, in
    // this order, and these appointments.
    void makeCustomers(const std::vector<Customer>& customers);
    void makeAppointments(const std::vector<Appointment>& appointments);
    // Starts the program on the source: the main window is shown.
    void start();

    // A table's records as AppTest::rowsOf() gives them (every field as
    // text, C fields trimmed), in record order (id order on a server):
    // "customers.dbf", "appt.dbf", "company.dbf" or a notes file's name.
    Rows rows(const std::string& table);
    // Whether the notes file `name` is there.
    bool hasNotesFile(const std::string& name);
    // The record number (a row's id on a server) of the customer so named.
    uint32_t recnoOf(const std::string& name);
    // The customer chosen as the list chooses one, onto the card.
    void choose(const std::string& name);
    void search(const std::string& text);
    // Opens the appointment window (Enter in the main window's date picker).
    void openBook();

    // A second desk on the same database: its own connection.
    std::unique_ptr<server::Connection> otherDesk() const;
    const std::string& conninfo() const;

private:
    Source m_source = Source::Folder;
    std::unique_ptr<servertest::TestDatabase> m_database;
};

}  // namespace apptest
