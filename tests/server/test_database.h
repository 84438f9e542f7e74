#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/connection.h"

// Databases of their own on the test server, so tests run side by side.
namespace servertest {

// The environment variable that names the test server (a libpq connection
// string to a database the tests may make databases and roles from).
inline constexpr const char* kServerVariable = "ORRINDEL_TEST_DATABASE";

// The test server's connection string; "" when the variable is not set.
std::string testServer();

// Skips the test, saying why, when no test server is set.
#define SKIP_WITHOUT_TEST_SERVER()                                                    \
    do {                                                                              \
        if (::servertest::testServer().empty()) {                                     \
            GTEST_SKIP() << ::servertest::kServerVariable                             \
                         << " is not set: the server tests need a PostgreSQL server " \
                            "(scripts/test.sh starts one)";                           \
        }                                                                             \
    } while (false)

// `conninfo` with some keywords set anew (dbname, user, ...); works on
// keyword strings and URIs alike, and quotes what it writes.
std::string withKeywords(const std::string& conninfo,
                         const std::map<std::string, std::string>& keywords);

// A database of its own, made on the test server under a unique name (UTF-8,
// sorting text as English does) and dropped with the object, as are the
// roles made through it.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return m_name; }
    // Reaches this database as the test server's user.
    const std::string& conninfo() const { return m_conninfo; }
    // Reaches this database as `role`.
    std::string conninfoAs(const std::string& role) const;
    // A new connection to this database, as the test server's user.
    std::unique_ptr<server::Connection> connect() const;
    // The test server's own database, for what is done from outside one.
    server::Connection& admin() { return *m_admin; }

    // A login role of a unique name beginning with `prefix`, dropped at the end.
    std::string makeRole(const std::string& prefix);

private:
    std::unique_ptr<server::Connection> m_admin;
    std::string m_name;
    std::string m_conninfo;
    std::vector<std::string> m_roles;
};

// A name nobody else uses on the test server: `prefix`, the process and a count.
std::string uniqueName(const std::string& prefix);

}  // namespace servertest
