// The connection: what a failed one tells (never a password), parameters
// that stay data, transactions that never pass a failure for a commit, the
// session this program relies on whatever the user set, and the getters.

#include "server/connection.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/fixtures/temp_dir.h"
#include "tests/server/sql_error_of.h"
#include "tests/server/test_database.h"
#include "tests/tools/run_process.h"

namespace {

using server::Connection;
using server::Param;
using servertest::sqlErrorOf;
using servertest::TestDatabase;

// Connections that fail, each with the password "secret" in its string; what
// the error (and the tool's output) says must name the server and never it.
struct FailingCase {
    const char* what;
    std::string conninfo;
    const char* named;  // what the operand names
};

// The missing folder stands in for a host, which libpq takes as a Unix socket directory, so these
// cases fail without any server. The first two strings parse and fail on connecting, so the
// operand can name the database, shop. The other three fail in parsing, before a database name is
// known, and the operand falls back to a fixed phrase.
std::vector<FailingCase> failingCases(const std::string& missingFolder) {
    return {
        {"no server on the socket", "host=" + missingFolder + " dbname=shop password=secret",
         "shop"},
        {"a URI with the password in it", "postgresql://desk:secret@/shop?host=" + missingFolder,
         "shop"},
        {"a string libpq cannot read", "host=" + missingFolder + " password=secret nonsense",
         "the connection string"},
        {"an unclosed quote", "dbname=shop password='secret", "the connection string"},
        // libpq's own message quotes this password back.
        {"a URI with a broken escape in the password", "postgresql://desk:secret%zz@/shop",
         "the connection string"},
    };
}

TEST(ConnectionTest, FailedConnectionNamesTheServerNeverThePassword) {
    fixtures::TempDir dir;
    const std::string missing = dir.file("no-server");
    for (const FailingCase& c : failingCases(missing)) {
        SCOPED_TRACE(c.what);
        std::optional<server::SqlError> error =
            sqlErrorOf([&] { Connection connection(c.conninfo); });
        // Asserted rather than expected, because the lines below dereference the optional.
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->connectionLost());
        EXPECT_EQ(error->code(), table::ErrorCode::Open);
        EXPECT_EQ(error->subsystem(), "SQL");
        EXPECT_NE(error->operand().find(c.named), std::string::npos) << error->message();
        EXPECT_EQ(error->message().find("secret"), std::string::npos) << error->message();

        // The same through every command of the tool that connects.
        const std::vector<std::vector<std::string>> commands = {
            {"server-init", c.conninfo},
            {"server-init", c.conninfo, "--grant", "desk"},
            {"push", dir.path().string(), c.conninfo},
            {"pull", c.conninfo, dir.file("pulled")},
        };
        // Both output streams are searched, since a password on stdout would leak as surely as one
        // in the error text. The exit code and SQL/1001 show that the command failed on the
        // connection and not on something earlier.
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0]);
            tooltest::ProcessResult result = tooltest::runTool(command);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out.find("secret"), std::string::npos) << result.out;
            EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("Error SQL/1001"), std::string::npos) << result.err;
        }
        // A pull that cannot connect must fail before it creates its target folder.
        EXPECT_FALSE(std::filesystem::exists(dir.file("pulled")));
    }
}

// Here the refusal comes from the server itself, so the message must carry the server's words,
// which name the user. The test relies on the server having no role called nobody_here.
TEST(ConnectionTest, LoginRefusedByAReachableServerKeepsThePasswordOut) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    const std::string conninfo =
        servertest::withKeywords(db.conninfo(), {{"user", "nobody_here"}, {"password", "secret"}});
    std::optional<server::SqlError> error = sqlErrorOf([&] { Connection connection(conninfo); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->connectionLost());
    EXPECT_NE(error->message().find("nobody_here"), std::string::npos) << error->message();
    EXPECT_NE(error->operand().find(db.name()), std::string::npos);
    EXPECT_EQ(error->message().find("secret"), std::string::npos) << error->message();
}

TEST(ConnectionTest, ParametersStayData) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    // Texts that would end a quoted literal, look like placeholders or depend on escaping, then
    // multi-byte UTF-8, an empty string and one far longer than a short buffer.
    const std::vector<std::string> texts = {
        "'); DROP TABLE pg_class; --",
        "$1 $2 $$ quoted $$",
        "back\\slash 'quote' \"double\"",
        "Zoë Côté 東京 \U0001F600",
        "",
        std::string(70000, 'x'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        // The second column tells an empty string from NULL: "" must come back as a value that is
        // not NULL.
        server::Result result = connection->exec("SELECT $1::text, $1 IS NULL", {Param(text)});
        EXPECT_EQ(result.text(0, 0), text);
        EXPECT_FALSE(result.boolean(0, 1));
    }
    // Only nullopt becomes NULL, the counterpart of the empty string above.
    server::Result null = connection->exec("SELECT $1::text IS NULL", {Param(std::nullopt)});
    EXPECT_TRUE(null.boolean(0, 0));
}

TEST(ConnectionTest, TextWithANulByteIsRefusedNotCut) {
    // The length is given because a plain C string would stop at the NUL: 6 + 1 + 5 = 12 bytes.
    const std::string text("before\0after", 12);
    // Param refuses the text when it is built, so no connection is needed and the test runs
    // without a server. libpq reads text parameters up to a NUL, so the value would otherwise
    // arrive as "before".
    std::optional<server::SqlError> error = sqlErrorOf([&] { Param param(text); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), table::ErrorCode::BadArgument);
}

TEST(ConnectionTest, ACommitAfterAFailedStatementIsAnErrorAndKeepsNothing) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    connection->exec("CREATE TABLE public.t (n integer PRIMARY KEY)");
    connection->begin();
    connection->exec("INSERT INTO public.t VALUES (1)");
    // The second insert of 1 breaks the primary key (23505), which leaves the whole transaction
    // aborted on the server.
    std::optional<server::SqlError> duplicate =
        sqlErrorOf([&] { connection->exec("INSERT INTO public.t VALUES (1)"); });
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->sqlState(), "23505");
    EXPECT_EQ(duplicate->code(), table::ErrorCode::BadArgument);
    EXPECT_NE(duplicate->operand().find(db.name()), std::string::npos);
    // PostgreSQL answers COMMIT in an aborted transaction with a rollback and no error, so
    // commit() has to notice this itself and throw.
    std::optional<server::SqlError> commit = sqlErrorOf([&] { connection->commit(); });
    ASSERT_TRUE(commit);
    // The failed commit still ends the transaction, so the count below runs outside it. The table
    // survives because it was created before begin(), while the first insert is gone too.
    EXPECT_FALSE(connection->inTransaction());
    EXPECT_EQ(connection->exec("SELECT count(*) FROM public.t").integer(0, 0), 0);
}

TEST(ConnectionTest, ATransactionLeftWithoutCommitIsRolledBack) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    connection->exec("CREATE TABLE public.t (n integer)");
    try {
        // The exception leaves this scope before any commit(), so the rollback must come from the
        // destructor during unwinding.
        server::Transaction transaction(*connection);
        connection->exec("INSERT INTO public.t VALUES (1)");
        throw std::runtime_error("the action fails half way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(connection->inTransaction());
    {
        // A second transaction on the same connection shows that the rollback left it usable.
        // Finding just the row 2 proves both halves: the 1 was dropped and the 2 was kept.
        server::Transaction transaction(*connection);
        connection->exec("INSERT INTO public.t VALUES (2)");
        transaction.commit();
    }
    server::Result rows = connection->exec("SELECT n FROM public.t");
    ASSERT_EQ(rows.rows(), 1);
    EXPECT_EQ(rows.integer(0, 0), 2);
}

// Whatever the user's settings for the session, statements find only what
// they name and dates read the same.
TEST(ConnectionTest, SessionIsTheSameWhateverTheUserSet) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    // Each is sent as a startup option, so it is in force before the connection applies its own
    // settings.
    const std::vector<std::string> options = {
        "-c search_path=public,pg_catalog",
        "-c datestyle=SQL,DMY",
        "-c datestyle=German -c client_encoding=LATIN1",
    };
    // One database serves all the rounds, so the table made in the first is still there in the
    // next, hence IF NOT EXISTS below.
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        Connection connection(servertest::withKeywords(db.conninfo(), {{"options", option}}));
        server::Result session = connection.exec(
            "SELECT pg_catalog.current_setting('search_path'),"
            " pg_catalog.current_setting('client_encoding'),"
            " DATE '2024-03-05', DATE '0005-01-02', NULL::date, $1::text",
            {Param("Zoë")});
        EXPECT_EQ(session.text(0, 0), "");
        EXPECT_EQ(session.text(0, 1), "UTF8");
        // Under the user's SQL,DMY this date would arrive as 05/03/2024 and under German as
        // 05.03.2024. Reading it as 5 March needs the session's own date style.
        EXPECT_EQ(session.date(0, 2), (table::Date{2024, 3, 5}));
        // Year 5 checks that leading zeros in the year are read as a number and not given a
        // century.
        EXPECT_EQ(session.date(0, 3), (table::Date{5, 1, 2}));
        EXPECT_TRUE(session.date(0, 4).isEmpty());
        EXPECT_EQ(session.text(0, 5), "Zoë");
        // A table the statement does not name with its schema is not found.
        connection.exec("CREATE TABLE IF NOT EXISTS public.customers (n integer)");
        // The first option put public on the search path, yet the bare name must still fail, with
        // 42P01 for an undefined table.
        std::optional<server::SqlError> unnamed =
            sqlErrorOf([&] { connection.exec("SELECT * FROM customers"); });
        ASSERT_TRUE(unnamed);
        EXPECT_EQ(unnamed->sqlState(), "42P01");
    }
}

TEST(ConnectionTest, GettersRefuseWhatTheyCannotRead) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    // One row with a value for each refusal, plus the largest bigint, which must be accepted.
    server::Result row = connection->exec(
        "SELECT 'abc'::text, NULL::bigint, 9223372036854775807::bigint, DATE '10000-01-01'");
    EXPECT_EQ(sqlErrorOf([&] { row.integer(0, 0); })->code(), table::ErrorCode::Corrupt);
    // NULL is refused rather than read as 0, which a caller could not tell from a real zero.
    EXPECT_EQ(sqlErrorOf([&] { row.integer(0, 1); })->code(), table::ErrorCode::Corrupt);
    EXPECT_EQ(row.integer(0, 2), INT64_MAX);
    // The year has five digits, one more than the four of a YYYYMMDD date.
    EXPECT_EQ(sqlErrorOf([&] { row.date(0, 3); })->code(), table::ErrorCode::Corrupt);
    // The result has one row, so row 1 is past the end. That is the caller's mistake and gives
    // BadArgument, where unreadable data gives Corrupt.
    EXPECT_EQ(sqlErrorOf([&] { row.text(1, 0); })->code(), table::ErrorCode::BadArgument);
}

TEST(ConnectionTest, AConnectionTheServerEndsSaysSoAndIsLost) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    auto connection = db.connect();
    // The process serving this connection, so that the admin connection can end exactly that one.
    const int64_t pid = connection->exec("SELECT pg_catalog.pg_backend_pid()").integer(0, 0);
    // The 10000 is a timeout in milliseconds: the call waits for the process to be gone, so the
    // next statement cannot slip in before it ends.
    db.admin().exec("SELECT pg_catalog.pg_terminate_backend($1::integer, 10000)", {pid});
    std::optional<server::SqlError> error = sqlErrorOf([&] { connection->exec("SELECT 1"); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->connectionLost());
    EXPECT_EQ(error->code(), table::ErrorCode::Open);
    EXPECT_FALSE(connection->isOpen());
    // A further statement on the closed connection reports the same loss again, so callers can
    // test connectionLost() at any later point.
    EXPECT_TRUE(sqlErrorOf([&] { connection->exec("SELECT 1"); })->connectionLost());
}

}  // namespace
