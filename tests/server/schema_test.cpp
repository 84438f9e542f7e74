// The schema: made once and then left alone, upgraded from every earlier
// state, refused where it cannot work; the server's checks keep every value
// within what a DBF field holds; the name order is the NTX order; every
// change raises the row's version and is announced.

#include "server/schema.h"

#include <chrono>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "server/server_tables.h"
#include "table/ntx.h"
#include "table/text.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/server/sql_error_of.h"
#include "tests/server/test_database.h"
#include "tests/tools/run_process.h"

namespace {

using server::Connection;
using server::Param;
using servertest::sqlErrorOf;
using servertest::TestDatabase;

int64_t count(Connection& connection, const std::string& sql,
              std::initializer_list<Param> params = {}) {
    return connection.exec(sql, params).integer(0, 0);
}

// What the schema holds, to tell whether a run changed anything: its
// relations, triggers and functions, and the version row's own version.
std::string schemaState(Connection& connection) {
    server::Result state = connection.exec(
        "SELECT (SELECT string_agg(relname || ':' || relkind::text, ',' ORDER BY relname)"
        "          FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
        "            ON n.oid = c.relnamespace WHERE n.nspname = 'orrindel'),"
        "       (SELECT count(*) FROM pg_catalog.pg_trigger t JOIN pg_catalog.pg_class c"
        "            ON c.oid = t.tgrelid JOIN pg_catalog.pg_namespace n"
        "            ON n.oid = c.relnamespace WHERE n.nspname = 'orrindel'),"
        "       (SELECT count(*) FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n"
        "            ON n.oid = p.pronamespace WHERE n.nspname = 'orrindel'),"
        "       (SELECT xmin::text || '/' || version FROM orrindel.schema_version)");
    std::string text;
    for (int c = 0; c < state.columns(); ++c) text += std::string(state.text(0, c)) + "|";
    return text;
}

void expectFullSchema(Connection& connection) {
    EXPECT_EQ(server::schemaVersion(connection), server::kSchemaVersion);
    EXPECT_NO_THROW(server::requireSchema(connection));
    for (const char* table : {"orrindel.customers", "orrindel.settings", "orrindel.appointments",
                              "orrindel.notes_files", "orrindel.notes"}) {
        SCOPED_TRACE(table);
        EXPECT_TRUE(connection.exec("SELECT pg_catalog.to_regclass($1) IS NOT NULL", {table})
                        .boolean(0, 0));
    }
    EXPECT_EQ(count(connection, "SELECT count(*) FROM orrindel.settings WHERE id = 1"), 1);
}

TEST(SchemaTest, InitMakesTheSchemaOnceThenChangesNothing) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    const server::SchemaChange first = server::init(*connection);
    EXPECT_EQ(first.from, 0);
    EXPECT_EQ(first.to, server::kSchemaVersion);
    expectFullSchema(*connection);
    const std::string made = schemaState(*connection);

    const server::SchemaChange second = server::init(*connection);
    EXPECT_EQ(second.from, server::kSchemaVersion);
    EXPECT_EQ(second.to, server::kSchemaVersion);
    EXPECT_EQ(schemaState(*connection), made);

    tooltest::ProcessResult tool = tooltest::runTool({"server-init", db.conninfo()});
    EXPECT_EQ(tool.exitCode, 0) << tool.err;
    EXPECT_NE(tool.out.find("nothing to do"), std::string::npos) << tool.out;
    EXPECT_EQ(schemaState(*connection), made);
}

// A schema at version 0: none at all, one made by hand, or a first run cut
// short after its first transaction.
TEST(SchemaTest, UpgradesFromEveryVersionZeroState) {
    SKIP_WITHOUT_TEST_SERVER();
    const struct {
        const char* what;
        std::vector<const char*> statements;
    } kStates[] = {
        {"an empty database", {}},
        {"the schema made by hand", {"CREATE SCHEMA orrindel"}},
        {"a version table without its row",
         {"CREATE SCHEMA orrindel",
          "CREATE TABLE orrindel.schema_version ("
          " one boolean PRIMARY KEY DEFAULT true CHECK (one), version integer NOT NULL)"}},
        {"version 0 stored",
         {"CREATE SCHEMA orrindel",
          "CREATE TABLE orrindel.schema_version ("
          " one boolean PRIMARY KEY DEFAULT true CHECK (one), version integer NOT NULL)",
          "INSERT INTO orrindel.schema_version (version) VALUES (0)"}},
    };
    for (const auto& state : kStates) {
        SCOPED_TRACE(state.what);
        TestDatabase db;
        auto connection = db.connect();
        for (const char* statement : state.statements) connection->exec(statement);
        EXPECT_EQ(server::schemaVersion(*connection), 0);
        const server::SchemaChange change = server::init(*connection);
        EXPECT_EQ(change.from, 0);
        EXPECT_EQ(change.to, server::kSchemaVersion);
        expectFullSchema(*connection);
    }
}

TEST(SchemaTest, RefusesASchemaNewerThanItKnows) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    server::init(*connection);
    connection->exec("UPDATE orrindel.schema_version SET version = 99");
    const std::string before = schemaState(*connection);
    for (auto run : {+[](Connection& c) { server::init(c); },
                     +[](Connection& c) { server::requireSchema(c); }}) {
        std::optional<server::SqlError> error = sqlErrorOf([&] { run(*connection); });
        ASSERT_TRUE(error);
        EXPECT_NE(error->message().find("newer Orrindel"), std::string::npos) << error->message();
    }
    EXPECT_EQ(schemaState(*connection), before);
}

TEST(SchemaTest, RequireSchemaSaysWhatToRun) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    std::optional<server::SqlError> error = sqlErrorOf([&] { server::requireSchema(*connection); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), table::ErrorCode::Open);
    EXPECT_NE(error->message().find("orrindel-db server-init"), std::string::npos);
}

TEST(SchemaTest, RefusesADatabaseThatDoesNotStoreUtf8) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    const std::string latin1 = servertest::uniqueName("orrindel_latin1");
    db.admin().exec("CREATE DATABASE " + db.admin().quoteIdentifier(latin1) +
                    " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'");
    {
        Connection connection(servertest::withKeywords(db.conninfo(), {{"dbname", latin1}}));
        std::optional<server::SqlError> error = sqlErrorOf([&] { server::init(connection); });
        ASSERT_TRUE(error);
        EXPECT_NE(error->message().find("LATIN1"), std::string::npos) << error->message();
        EXPECT_EQ(server::schemaVersion(connection), 0);
    }
    db.admin().exec("DROP DATABASE " + db.admin().quoteIdentifier(latin1) + " WITH (FORCE)");
}

TEST(SchemaTest, InitsRunningAtOnceTakeTurns) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    constexpr int kDesks = 4;
    std::vector<std::thread> desks;
    std::vector<std::string> failures(kDesks);
    for (int i = 0; i < kDesks; ++i) {
        desks.emplace_back([&, i] {
            try {
                Connection connection(db.conninfo());
                server::init(connection);
            } catch (const std::exception& error) {
                failures[static_cast<std::size_t>(i)] = error.what();
            }
        });
    }
    for (std::thread& desk : desks) desk.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    auto connection = db.connect();
    expectFullSchema(*connection);
}

// One value written into one column of a row table: `value` as text, cast by
// the server to the column's type.
void writeValue(Connection& connection, const server::ServerTable& rows,
                const server::Column& column, const std::string& value) {
    if (&rows == &server::settingsRow()) {
        connection.exec("UPDATE " + rows.name + " SET " + column.name + " = $1 WHERE id = 1",
                        {value});
    } else if (&rows == &server::noteRows()) {
        connection.exec("INSERT INTO " + rows.name + " (file, " + column.name +
                            ") VALUES ('width_notes.dbf', $1)",
                        {value});
    } else {
        connection.exec("INSERT INTO " + rows.name + " (" + column.name + ") VALUES ($1)", {value});
    }
}

struct ValueCase {
    const server::ServerTable* rows;
    std::string column;
    std::string value;
    bool accepted;
};

std::vector<ValueCase> valueCases() {
    std::vector<ValueCase> cases;
    // Every text column of every table at its field's width, and one byte past it.
    for (const server::ServerTable* rows : {&server::customerRows(), &server::settingsRow(),
                                            &server::appointmentRows(), &server::noteRows()}) {
        for (const server::Column& column : rows->columns) {
            if (column.kind != server::ColumnKind::Text) continue;
            cases.push_back({rows, column.name, std::string(column.maxBytes, 'x'), true});
            cases.push_back({rows, column.name, std::string(column.maxBytes + 1, 'x'), false});
        }
    }
    const server::ServerTable* customers = &server::customerRows();
    const server::ServerTable* appointments = &server::appointmentRows();
    std::string eAcute;
    for (int i = 0; i < 30; ++i) eAcute += "é";
    std::string euro;
    for (int i = 0; i < 20; ++i) euro += "€";
    cases.push_back({customers, "name", eAcute, true});         // 30 characters, 60 bytes
    cases.push_back({customers, "name", euro, true});           // 20 characters, 60 bytes
    cases.push_back({customers, "name", eAcute + "x", false});  // 31 characters, 61 bytes
    cases.push_back({customers, "memo", "line\r\nline", true});
    cases.push_back({customers, "memo",
                     "before\x1A"
                     "after",
                     false});
    cases.push_back({appointments, "aptdate", "9999-12-31", true});
    cases.push_back({appointments, "aptdate", "0001-01-01", true});
    cases.push_back({appointments, "aptdate", "10000-01-01", false});
    cases.push_back({appointments, "aptdate", "0044-03-15 BC", false});
    cases.push_back({&server::noteRows(), "vdate", "19990-01-01", false});
    return cases;
}

TEST(SchemaTest, ServerRefusesWhatADbfFieldCouldNotHold) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    server::init(*connection);
    connection->exec("INSERT INTO orrindel.notes_files (name) VALUES ('width_notes.dbf')");
    for (const ValueCase& c : valueCases()) {
        SCOPED_TRACE(c.rows->name + "." + c.column + " with " + std::to_string(c.value.size()) +
                     " bytes: " + c.value.substr(0, 20));
        const server::Column* column = nullptr;
        for (const server::Column& each : c.rows->columns) {
            if (each.name == c.column) column = &each;
        }
        ASSERT_NE(column, nullptr);
        const std::string countRows = "SELECT count(*) FROM " + c.rows->name;
        const int64_t before = count(*connection, countRows);
        const int64_t settingsVersion = count(*connection, "SELECT version FROM orrindel.settings");
        if (c.accepted) {
            EXPECT_NO_THROW(writeValue(*connection, *c.rows, *column, c.value));
            continue;
        }
        std::optional<server::SqlError> error =
            sqlErrorOf([&] { writeValue(*connection, *c.rows, *column, c.value); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState(), "23514") << error->message();
        EXPECT_EQ(error->code(), table::ErrorCode::BadArgument);
        EXPECT_EQ(count(*connection, countRows), before);
        EXPECT_EQ(count(*connection, "SELECT version FROM orrindel.settings"), settingsVersion);
    }
}

TEST(SchemaTest, NotesFileNamesAreFileNamesOfTheRule) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    server::init(*connection);
    const struct {
        const char* name;
        bool accepted;
    } kNames[] = {
        {"Lake555 0100_notes.dbf", true},
        {"ACE_NOTES.DBF", true},
        {"_notes.dbf", true},
        {"Zoë(613) 555-0199_notes.dbf", true},
        {"../evil_notes.dbf", false},
        {"/etc/x_notes.dbf", false},
        {"customers.dbf", false},
        {"", false},
    };
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.name);
        auto insert = [&] {
            connection->exec("INSERT INTO orrindel.notes_files (name) VALUES ($1)", {c.name});
        };
        if (c.accepted) {
            EXPECT_NO_THROW(insert());
        } else {
            EXPECT_EQ(sqlErrorOf(insert)->sqlState(), "23514");
        }
    }
}

TEST(SchemaTest, SettingsHoldOneRow) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    server::init(*connection);
    EXPECT_EQ(sqlErrorOf([&] {
                  connection->exec("INSERT INTO orrindel.settings (id) VALUES (2)");
              })->sqlState(),
              "23514");
    EXPECT_EQ(sqlErrorOf([&] {
                  connection->exec("INSERT INTO orrindel.settings (id) VALUES (1)");
              })->sqlState(),
              "23505");
    EXPECT_EQ(count(*connection, "SELECT count(*) FROM orrindel.settings"), 1);
}

TEST(SchemaTest, HostileTextRoundTripsAsText) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    server::init(*connection);
    const std::vector<std::string> names = {
        "'); DROP TABLE orrindel.customers; --",
        "x' OR '1'='1",
        "$1; SELECT 1 $$",
        "Robert\\'); --",
    };
    for (const std::string& name : names) {
        connection->exec("INSERT INTO orrindel.customers (name, memo) VALUES ($1, $2)",
                         {name, "memo of " + name});
    }
    server::Result rows = connection->exec("SELECT name, memo FROM orrindel.customers ORDER BY id");
    ASSERT_EQ(rows.rows(), static_cast<int>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(rows.text(static_cast<int>(i), 0), names[i]);
        EXPECT_EQ(rows.text(static_cast<int>(i), 1), "memo of " + names[i]);
    }
    EXPECT_NO_THROW(server::requireSchema(*connection));
}

// The server's name order, walked by (name_key, id), is the order of the
// customers.ntx the program builds from the same names in id order.
TEST(SchemaTest, NameOrderIsTheNameIndexOrder) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    server::init(*connection);
    const std::vector<std::string> names = {
        "Smith",
        "Smithers",
        "smith",
        "Al\t",
        "Al",
        "Al  x",
        "  lead",
        "Zoë",
        "Zoe",
        "Zz",
        "",
        "Smith",
        "Émile",
        "Émile Zola",
        "\x7F",
        "Al~",
        std::string(60, 'z'),
        "Smith",
        "日本",
        "Zoë Lane",
    };
    std::vector<char> keys;
    std::vector<int64_t> ids;
    for (const std::string& name : names) {
        const std::string key = table::text::fitToWidth(name, 60);
        keys.insert(keys.end(), key.begin(), key.end());
        ids.push_back(
            connection
                ->exec("INSERT INTO orrindel.customers (name) VALUES ($1) RETURNING id", {name})
                .integer(0, 0));
    }
    fixtures::TempDir dir;
    table::Ntx::build(dir.file("customers.ntx"), "Name", 60, keys);
    auto ntx = table::Ntx::open(dir.file("customers.ntx"), table::Access::ReadOnly);
    std::vector<int64_t> ntxOrder;
    for (bool more = ntx->first(); more; more = ntx->next())
        ntxOrder.push_back(ids[ntx->recno() - 1]);

    server::Result rows =
        connection->exec("SELECT id FROM orrindel.customers ORDER BY name_key, id");
    std::vector<int64_t> serverOrder;
    for (int row = 0; row < rows.rows(); ++row) serverOrder.push_back(rows.integer(row, 0));
    EXPECT_EQ(serverOrder, ntxOrder);

    // And the index serves that order as it is, with no sort on top.
    connection->exec("SET enable_seqscan = off");
    connection->exec("SET enable_sort = off");
    server::Result plan = connection->exec(
        "EXPLAIN SELECT id FROM orrindel.customers WHERE (name_key, id) > ($1, 0)"
        " ORDER BY name_key, id LIMIT 20",
        {"Smith"});
    std::string text;
    for (int row = 0; row < plan.rows(); ++row) text += std::string(plan.text(row, 0)) + "\n";
    EXPECT_NE(text.find("customers_name_order"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sort"), std::string::npos) << text;
}

// The notifications a connection has received within `seconds`, until it
// holds `wanted` of them.
std::vector<std::string> notifications(Connection& listener, std::size_t wanted, int seconds) {
    std::vector<std::string> received;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (received.size() < wanted && std::chrono::steady_clock::now() < until) {
        pollfd fd{listener.socket(), POLLIN, 0};
        poll(&fd, 1, 100);
        PQconsumeInput(listener.handle());
        while (PGnotify* notify = PQnotifies(listener.handle())) {
            received.push_back(std::string(notify->relname) + " " + notify->extra);
            PQfreemem(notify);
        }
    }
    return received;
}

TEST(SchemaTest, EveryChangeRaisesTheVersionAndIsAnnounced) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto writer = db.connect();
    server::init(*writer);
    auto listener = db.connect();
    listener->exec("LISTEN orrindel_customers");
    listener->exec("LISTEN orrindel_appointments");

    const int64_t id = writer
                           ->exec(
                               "INSERT INTO orrindel.customers (name) VALUES ('Ace')"
                               " RETURNING id, version")
                           .integer(0, 0);
    auto version = [&](const char* table, int64_t row) {
        return writer->exec(std::string("SELECT version FROM ") + table + " WHERE id = $1", {row})
            .integer(0, 0);
    };
    EXPECT_EQ(version("orrindel.customers", id), 1);
    writer->exec("UPDATE orrindel.customers SET name = 'Acme' WHERE id = $1", {id});
    EXPECT_EQ(version("orrindel.customers", id), 2);
    // A write that sets the version itself still raises it.
    writer->exec("UPDATE orrindel.customers SET version = 1 WHERE id = $1", {id});
    EXPECT_EQ(version("orrindel.customers", id), 3);
    writer->exec("UPDATE orrindel.settings SET custpath = 'x'");
    EXPECT_EQ(version("orrindel.settings", 1), 2);
    const int64_t appointment =
        writer
            ->exec(
                "INSERT INTO orrindel.appointments (aptdate) VALUES ('2025-01-02')"
                " RETURNING id")
            .integer(0, 0);
    writer->exec("UPDATE orrindel.appointments SET apttime = '9:00' WHERE id = $1", {appointment});
    EXPECT_EQ(version("orrindel.appointments", appointment), 2);
    writer->exec("INSERT INTO orrindel.notes_files (name) VALUES ('Ace_notes.dbf')");
    const int64_t note = writer
                             ->exec(
                                 "INSERT INTO orrindel.notes (file, vnote)"
                                 " VALUES ('Ace_notes.dbf', 'n') RETURNING id")
                             .integer(0, 0);
    writer->exec("UPDATE orrindel.notes SET vnote = 'm' WHERE id = $1", {note});
    EXPECT_EQ(version("orrindel.notes", note), 2);
    writer->exec("DELETE FROM orrindel.customers WHERE id = $1", {id});

    const std::string c = std::to_string(id), a = std::to_string(appointment);
    const std::vector<std::string> expected = {
        "orrindel_customers insert " + c,    "orrindel_customers update " + c,
        "orrindel_customers update " + c,    "orrindel_appointments insert " + a,
        "orrindel_appointments update " + a, "orrindel_customers delete " + c,
    };
    EXPECT_EQ(notifications(*listener, expected.size(), 10), expected);
}

}  // namespace
