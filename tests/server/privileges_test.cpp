// The least-privilege setup the README shows: an owner role makes the
// schema, a desk role may do its work on the rows and nothing more.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/schema.h"
#include "tests/server/sql_error_of.h"
#include "tests/server/test_database.h"
#include "tests/tools/run_process.h"

namespace {

using server::Connection;
using servertest::sqlErrorOf;
using servertest::TestDatabase;

constexpr const char* kInsufficientPrivilege = "42501";

// What a desk does in a day's work: every statement must pass.
const char* const kDeskWork[] = {
    "SELECT count(*) FROM orrindel.schema_version",
    "INSERT INTO orrindel.customers (name, phone1) VALUES ('Lakeside Bakery', '555 0100')",
    "UPDATE orrindel.customers SET email = 'x@example.org' WHERE name = 'Lakeside Bakery'",
    "SELECT id, version FROM orrindel.customers ORDER BY name_key, id",
    "INSERT INTO orrindel.notes_files (name) VALUES ('Lake555 0100_notes.dbf')",
    "INSERT INTO orrindel.notes (file, vdate, vnote)"
    " VALUES ('Lake555 0100_notes.dbf', '2025-02-03', 'Fixed the oven')",
    "UPDATE orrindel.notes SET vnote = 'Fixed the oven door'",
    "INSERT INTO orrindel.appointments (aptdate, apttime) VALUES ('2025-02-04', '9:30')",
    "DELETE FROM orrindel.appointments",
    "UPDATE orrindel.settings SET custpath = 'transfer'",
    "SELECT custpath FROM orrindel.settings",
    "DELETE FROM orrindel.notes_files",
    "DELETE FROM orrindel.customers",
    "LISTEN orrindel_customers",
};

// What a desk may never do.
const char* const kRefused[] = {
    "DROP TABLE orrindel.customers",
    "ALTER TABLE orrindel.customers ADD COLUMN fax text",
    "ALTER TABLE orrindel.customers DROP CONSTRAINT customers_name_width",
    "TRUNCATE orrindel.notes",
    "CREATE TABLE orrindel.extra (n integer)",
    "DROP SCHEMA orrindel CASCADE",
    "UPDATE orrindel.schema_version SET version = 0",
    "DELETE FROM orrindel.settings",
    "INSERT INTO orrindel.settings (id) VALUES (1)",
    "DROP TRIGGER customers_version ON orrindel.customers",
    "CREATE OR REPLACE FUNCTION orrindel.next_version() RETURNS trigger"
    " LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$",
};

TEST(PrivilegesTest, DeskRoleDoesItsWorkAndNothingMore) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    const std::string owner = db.makeRole("orrindel_owner");
    const std::string desk = db.makeRole("orrindel_desk");
    db.admin().exec("ALTER DATABASE " + db.admin().quoteIdentifier(db.name()) + " OWNER TO " +
                    db.admin().quoteIdentifier(owner));

    // server-init grants nothing unless asked.
    tooltest::ProcessResult made = tooltest::runTool({"server-init", db.conninfoAs(owner)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    {
        Connection connection(db.conninfoAs(desk));
        std::optional<server::SqlError> error =
            sqlErrorOf([&] { connection.exec("SELECT count(*) FROM orrindel.customers"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState(), kInsufficientPrivilege);
    }

    tooltest::ProcessResult granted =
        tooltest::runTool({"server-init", db.conninfoAs(owner), "--grant", desk});
    ASSERT_EQ(granted.exitCode, 0) << granted.err;
    EXPECT_NE(granted.out.find("granted the desk's rights to " + desk), std::string::npos);

    Connection connection(db.conninfoAs(desk));
    EXPECT_NO_THROW(server::requireSchema(connection));
    for (const char* statement : kDeskWork) {
        SCOPED_TRACE(statement);
        EXPECT_NO_THROW(connection.exec(statement));
    }
    for (const char* statement : kRefused) {
        SCOPED_TRACE(statement);
        std::optional<server::SqlError> error = sqlErrorOf([&] { connection.exec(statement); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState(), kInsufficientPrivilege) << error->message();
    }
    EXPECT_EQ(server::schemaVersion(connection), server::kSchemaVersion);
    // An up-to-date schema asks nothing of the one running server-init.
    tooltest::ProcessResult again = tooltest::runTool({"server-init", db.conninfoAs(desk)});
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

TEST(PrivilegesTest, GrantToARoleThatDoesNotExistIsRefused) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    const std::vector<std::string> roles = {"no_such_role", "public",
                                            "x\"; DROP SCHEMA orrindel CASCADE; --"};
    ASSERT_EQ(tooltest::runTool({"server-init", db.conninfo()}).exitCode, 0);
    for (const std::string& role : roles) {
        SCOPED_TRACE(role);
        tooltest::ProcessResult result =
            tooltest::runTool({"server-init", db.conninfo(), "--grant", role});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("no role named"), std::string::npos) << result.err;
    }
    auto connection = db.connect();
    EXPECT_NO_THROW(server::requireSchema(*connection));
}

// A role whose name needs quoting gets its rights and nothing happens beside.
TEST(PrivilegesTest, RoleNamesAreQuotedNotRun) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    const std::string desk = db.makeRole("Desk \"one\"; DROP SCHEMA orrindel CASCADE; --");
    auto connection = db.connect();
    server::init(*connection);
    server::grantDesk(*connection, desk);
    EXPECT_NO_THROW(server::requireSchema(*connection));
    Connection asDesk(db.conninfoAs(desk));
    EXPECT_NO_THROW(asDesk.exec("SELECT count(*) FROM orrindel.customers"));
}

}  // namespace
