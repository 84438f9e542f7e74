/*
 * Gives each test a PostgreSQL database of its own: the constructor connects to the server named
 * in the environment, makes a uniquely named database through that admin connection and derives a
 * connection string for it, and the destructor drops the database again. Derived connection
 * strings come from withKeywords, which parses one string, overlays a few keywords and writes the
 * result out quoted. The admin connection stays open for the object's whole life, because the
 * database and its roles are dropped through it.
 */
#include "tests/server/test_database.h"

#include <atomic>
#include <cstdlib>
#include <libpq-fe.h>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace servertest {
namespace {

// Follows libpq's quoting rules, so that blanks and empty values survive: it's becomes 'it\'s'.
std::string quoteValue(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::string testServer() {
    const char* value = std::getenv(kServerVariable);
    return value != nullptr ? value : "";
}

std::string withKeywords(const std::string& conninfo,
                         const std::map<std::string, std::string>& keywords) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
        std::string why = error != nullptr ? error : "?";
        PQfreemem(error);
        throw std::runtime_error("the test server's connection string cannot be read: " + why);
    }
    std::map<std::string, std::string> values;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        // Keywords the string leaves out have a null value here and stay out of the result.
        if (option->val != nullptr) values[option->keyword] = option->val;
    }
    PQconninfoFree(options);
    for (const auto& [key, value] : keywords) values[key] = value;
    std::string out;
    for (const auto& [key, value] : values) {
        if (!out.empty()) out += ' ';
        out += key + "=" + quoteValue(value);
    }
    return out;
}

std::string uniqueName(const std::string& prefix) {
    static std::atomic<int> count{0};
    static const unsigned salt = std::random_device{}() % 100000;
    // The salt keeps names apart where two processes have the same pid, as in separate containers;
    // a first name may be orrindel_test_4242_731_1.
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(salt) + "_" +
           std::to_string(++count);
}

TestDatabase::TestDatabase()
    : m_admin(std::make_unique<server::Connection>(testServer())),
      m_name(uniqueName("orrindel_test")) {
    // A language's collation (as most servers have), so that nothing leans
    // on byte order without asking for it; a server built without ICU makes
    // the database in its own locale.
    const std::string create = "CREATE DATABASE " + m_admin->quoteIdentifier(m_name) +
                               " TEMPLATE template0 ENCODING 'UTF8'";
    // PostgreSQL takes an encoding or locale that differs from the template's only with template0.
    try {
        m_admin->exec(create + " LOCALE_PROVIDER icu ICU_LOCALE 'en-US' LOCALE 'C.UTF-8'");
    } catch (const server::SqlError&) {
        m_admin->exec(create);
    }
    m_conninfo = withKeywords(testServer(), {{"dbname", m_name}});
}

TestDatabase::~TestDatabase() {
    try {
        m_admin->exec("DROP DATABASE IF EXISTS " + m_admin->quoteIdentifier(m_name) +
                      " WITH (FORCE)");
        // Roles go after the database, since PostgreSQL refuses to drop a role that still owns
        // objects or holds rights there.
        for (const std::string& role : m_roles) {
            m_admin->exec("DROP ROLE IF EXISTS " + m_admin->quoteIdentifier(role));
        }
    } catch (const std::exception&) {
        // The server went away first; its folder goes with the test run.
    }
}

std::string TestDatabase::conninfoAs(const std::string& role) const {
    return withKeywords(m_conninfo, {{"user", role}});
}

std::unique_ptr<server::Connection> TestDatabase::connect() const {
    return std::make_unique<server::Connection>(m_conninfo);
}

std::string TestDatabase::makeRole(const std::string& prefix) {
    std::string role = uniqueName(prefix);
    m_admin->exec("CREATE ROLE " + m_admin->quoteIdentifier(role) + " LOGIN");
    m_roles.push_back(role);
    return role;
}

}  // namespace servertest
