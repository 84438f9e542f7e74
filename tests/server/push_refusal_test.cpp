// What push and pull refuse, and that a refusal or a failure half way
// leaves the database, and the folder, as they were.

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "server/schema.h"
#include "table/dbf.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/server/folders.h"
#include "tests/server/test_database.h"
#include "tests/tools/run_process.h"

namespace {

namespace fs = std::filesystem;
using servertest::TestDatabase;
using servertest::toolOutput;

constexpr const char* kEmpty =
    "customers 0, appointments 0, notes files 0, notes 0, settings ||||1";

// A demo folder spoilt in one place, and a word the refusal must name.
struct DamagedCase {
    const char* what;
    std::function<void(const std::string& dir)> spoil;
    const char* named;
};

const std::vector<DamagedCase>& damagedCases() {
    static const std::vector<DamagedCase> kCases = {
        // Last of the notes files by name, so everything before it is sent.
        {"the second note of the last notes file has no real date",
         [](const std::string& dir) {
             fixtures::DbfBuilder notes;
             notes.field("VDATE", 'D', 8).field("VNOTE", 'M', 10);
             notes.record({"20250102", ""}).record({"20251340", ""});
             servertest::replaceTable(dir, "zzzz_notes.dbf", notes.bytes(), fixtures::dbtBytes({}));
         },
         "zzzz_notes.dbf"},
        {"an appointment time longer than its column once decoded from code page 850",
         [](const std::string& dir) {
             fixtures::DbfBuilder appointments;
             appointments.codePage(0x02)
                 .field("APTDATE", 'D', 8)
                 .field("APTTIME", 'C', 30)
                 .field("APTNOTE", 'M', 10);
             appointments.record({"20250102", "9:00", ""})
                 .record({"20250103", std::string(20, '\x82'), ""});
             servertest::replaceTable(dir, "appt.dbf", appointments.bytes(),
                                      fixtures::dbtBytes({}));
         },
         "APTTIME"},
        {"an appointment table with a field the server has no column for",
         [](const std::string& dir) {
             fixtures::DbfBuilder appointments;
             appointments.field("APTDATE", 'D', 8)
                 .field("APTTIME", 'C', 30)
                 .field("APTNOTE", 'M', 10)
                 .field("ROOM", 'C', 10);
             appointments.record({"20250102", "9:00", "", "Back room"});
             servertest::replaceTable(dir, "appt.dbf", appointments.bytes(),
                                      fixtures::dbtBytes({}));
         },
         "ROOM"},
        {"a settings field of another type",
         [](const std::string& dir) {
             fixtures::DbfBuilder settings;
             settings.field("CUSTPATH", 'N', 10).field("WORKHOURS", 'C', 254);
             settings.record({"         1", "x"});
             servertest::replaceTable(dir, "company.dbf", settings.bytes());
         },
         "CUSTPATH"},
        {"a memo holding the memo end mark",
         [](const std::string& dir) {
             // A dBase IV memo is read by its length, so 0x1A can be inside it.
             fixtures::DbfBuilder notes;
             notes.version(0x8B).field("VDATE", 'D', 8).field("VNOTE", 'M', 10);
             std::vector<uint32_t> blocks;
             const std::string memo = fixtures::dBase4DbtBytes({"one\x1Atwo"}, 64, &blocks);
             notes.record({"20250102", fixtures::memoPointer(blocks[0])});
             servertest::replaceTable(dir, "zzzz_notes.dbf", notes.bytes(), memo);
         },
         "0x1A"},
    };
    return kCases;
}

TEST(PushRefusalTest, AFolderThatFailsHalfWayWritesNothing) {
    SKIP_WITHOUT_TEST_SERVER();
    for (const DamagedCase& c : damagedCases()) {
        SCOPED_TRACE(c.what);
        TestDatabase db;
        fixtures::TempDir root;
        const std::string folder = root.file("demo");
        servertest::initFolder(folder, 1500);
        c.spoil(folder);
        toolOutput({"server-init", db.conninfo()});
        tooltest::ProcessResult push = tooltest::runTool({"push", folder, db.conninfo()});
        EXPECT_EQ(push.exitCode, 1);
        EXPECT_NE(push.err.find(c.named), std::string::npos) << push.err;
        EXPECT_EQ(push.out, "");
        auto connection = db.connect();
        EXPECT_EQ(servertest::databaseContents(*connection), kEmpty);
    }
}

TEST(PushRefusalTest, ADatabaseThatHoldsRowsIsRefused) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    const std::string folder = root.file("demo");
    servertest::initFolder(folder, 50);
    toolOutput({"server-init", db.conninfo()});
    auto connection = db.connect();
    // Each kind of row makes the database one push does not go into.
    const char* const kRows[] = {
        "INSERT INTO orrindel.customers (name) VALUES ('Ace')",
        "INSERT INTO orrindel.appointments (aptdate) VALUES ('2025-01-02')",
        "INSERT INTO orrindel.notes_files (name) VALUES ('Ace_notes.dbf')",
    };
    for (const char* row : kRows) {
        SCOPED_TRACE(row);
        connection->exec(row);
        const std::string before = servertest::databaseContents(*connection);
        tooltest::ProcessResult push = tooltest::runTool({"push", folder, db.conninfo()});
        EXPECT_EQ(push.exitCode, 1);
        EXPECT_NE(push.err.find("empty database only"), std::string::npos) << push.err;
        EXPECT_EQ(servertest::databaseContents(*connection), before);
        connection->exec("DELETE FROM orrindel.customers");
        connection->exec("DELETE FROM orrindel.appointments");
        connection->exec("DELETE FROM orrindel.notes_files");
    }
    // And a second push of the same folder.
    toolOutput({"push", folder, db.conninfo()});
    const std::string once = servertest::databaseContents(*connection);
    EXPECT_EQ(tooltest::runTool({"push", folder, db.conninfo()}).exitCode, 1);
    EXPECT_EQ(servertest::databaseContents(*connection), once);
}

// Two desks pushing at once: the second starts while the first is inside
// its transaction; one copy goes in, the other is refused whole.
TEST(PushRefusalTest, TwoPushesAtOnceLeaveOneCopy) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    const std::string folder = root.file("demo");
    servertest::initFolder(folder, 20000);
    toolOutput({"server-init", db.conninfo()});
    auto watcher = db.connect();
    tooltest::ProcessResult results[2];
    std::thread first([&] { results[0] = tooltest::runTool({"push", folder, db.conninfo()}); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           watcher->exec("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE datname = $1"
                         " AND application_name = 'orrindel' AND xact_start IS NOT NULL"
                         " AND pid <> pg_catalog.pg_backend_pid()",
                         {db.name()})
                   .integer(0, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::thread second([&] { results[1] = tooltest::runTool({"push", folder, db.conninfo()}); });
    first.join();
    second.join();
    EXPECT_EQ(results[0].exitCode, 0) << results[0].err;
    EXPECT_EQ(results[1].exitCode, 1);
    EXPECT_NE(results[1].err.find("empty database only"), std::string::npos) << results[1].err;
    EXPECT_EQ(watcher->exec("SELECT count(*) FROM orrindel.customers").integer(0, 0), 20000);
}

TEST(PushRefusalTest, ADatabaseWithoutTheSchemaIsRefused) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    servertest::initFolder(root.file("demo"), 5);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"push", root.file("demo"), db.conninfo()},
          std::vector<std::string>{"pull", db.conninfo(), root.file("pulled")}}) {
        SCOPED_TRACE(command[0]);
        tooltest::ProcessResult result = tooltest::runTool(command);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("orrindel-db server-init"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(root.file("pulled")));
}

TEST(PushRefusalTest, RecordsMarkedDeletedAreLeftOutAndSaidSo) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    const std::string folder = root.file("marked");
    servertest::initFolder(folder);
    fixtures::DbfBuilder customers;
    customers.field("NAME", 'C', 60).field("PHONE1", 'C', 30);
    customers.record({"Kept One", "1"}).record({"Marked", "2"}, true).record({"Kept Two", "3"});
    servertest::replaceTable(folder, "customers.dbf", customers.bytes());
    toolOutput({"server-init", db.conninfo()});
    const std::string pushed = toolOutput({"push", folder, db.conninfo()});
    EXPECT_NE(pushed.find("pushed 2 customers"), std::string::npos) << pushed;
    EXPECT_NE(pushed.find("1 record marked deleted by another program left out"), std::string::npos)
        << pushed;
    auto connection = db.connect();
    server::Result names =
        connection->exec("SELECT name, phone1, street FROM orrindel.customers ORDER BY id");
    ASSERT_EQ(names.rows(), 2);
    EXPECT_EQ(names.text(0, 0), "Kept One");
    EXPECT_EQ(names.text(1, 0), "Kept Two");
    EXPECT_EQ(names.text(1, 1), "3");
    EXPECT_EQ(names.text(1, 2), "");  // a field the folder's table lacks
}

TEST(PushRefusalTest, AFolderTheProgramHoldsIsRefused) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    const std::string folder = root.file("demo");
    servertest::initFolder(folder, 20);
    toolOutput({"server-init", db.conninfo()});
    auto held = table::Dbf::open(folder + "/appt.dbf");
    tooltest::ProcessResult push = tooltest::runTool({"push", folder, db.conninfo()});
    EXPECT_EQ(push.exitCode, 1);
    EXPECT_NE(push.err.find("appt.dbf"), std::string::npos) << push.err;
    auto connection = db.connect();
    EXPECT_EQ(servertest::databaseContents(*connection), kEmpty);
}

TEST(PullRefusalTest, AFolderHoldingATableIsLeftAsItWas) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    servertest::initFolder(root.file("demo"), 30);
    toolOutput({"server-init", db.conninfo()});
    toolOutput({"push", root.file("demo"), db.conninfo()});
    auto connection = db.connect();
    const std::string notesFile(
        connection->exec("SELECT name FROM orrindel.notes_files ORDER BY name LIMIT 1").text(0, 0));
    for (const std::string& name : {std::string("CUSTOMERS.DBF"), std::string("customers.ntx"),
                                    std::string("Appt.dbf"), notesFile}) {
        SCOPED_TRACE(name);
        fixtures::TempDir target;
        fixtures::writeFile(target.file(name), "theirs");
        tooltest::ProcessResult pull =
            tooltest::runTool({"pull", db.conninfo(), target.path().string()});
        EXPECT_EQ(pull.exitCode, 1);
        EXPECT_NE(pull.err.find("is there already"), std::string::npos) << pull.err;
        EXPECT_EQ(
            servertest::tableNames(target.path().string()),
            name == "customers.ntx" ? std::vector<std::string>{} : std::vector<std::string>{name});
        EXPECT_EQ(std::distance(fs::directory_iterator(target.path()), fs::directory_iterator()),
                  1);
        EXPECT_EQ(fixtures::readFile(target.file(name)), "theirs");
    }
}

// Rows the server's checks would have refused, put there with the checks
// dropped: the pull writes no path out of its folder and cuts no text, and
// leaves nothing behind.
TEST(PullRefusalTest, RowsAFolderCannotHoldLeaveNothingBehind) {
    SKIP_WITHOUT_TEST_SERVER();
    const struct {
        const char* what;
        std::vector<const char*> statements;
        const char* named;
    } kCases[] = {
        {"a notes file named as a path",
         {"ALTER TABLE orrindel.notes_files DROP CONSTRAINT notes_files_plain_name",
          "INSERT INTO orrindel.notes_files (name) VALUES ('../escaped_notes.dbf')"},
         "no plain file name"},
        {"a name longer than its field",
         {"ALTER TABLE orrindel.customers DROP CONSTRAINT customers_name_width",
          "INSERT INTO orrindel.customers (name)"
          " VALUES ('Kept short'), (repeat('x', 61))"},
         "takes 61 bytes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TestDatabase db;
        auto connection = db.connect();
        server::init(*connection);
        for (const char* statement : c.statements) connection->exec(statement);
        fixtures::TempDir root;
        tooltest::ProcessResult pull =
            tooltest::runTool({"pull", db.conninfo(), root.file("pulled")});
        EXPECT_EQ(pull.exitCode, 1);
        EXPECT_NE(pull.err.find(c.named), std::string::npos) << pull.err;
        EXPECT_FALSE(fs::exists(root.file("pulled")));
        EXPECT_FALSE(fs::exists(root.file("escaped_notes.dbf")));
        EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 0);
    }
}

}  // namespace
