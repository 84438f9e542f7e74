#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "server/param.h"
#include "server/result.h"
#include "server/sql_error.h"

struct pg_conn;

namespace server {

// How a transaction reads: as every write needs it, or one snapshot of the
// whole database that changes nothing (a copy taken while desks work).
enum class TransactionMode { ReadWrite, Snapshot };

// One connection to the server, closed when the object goes.
//
// Opened from a libpq connection string: "host=/run/postgresql dbname=shop",
// "postgresql://desk@server/shop", a bare database name, or "" for libpq's
// defaults (PGHOST, PGDATABASE, ...). Passwords come from libpq's own places
// (the string, PGPASSWORD, ~/.pgpass, a service file); this class never
// prints, logs or keeps the string. A connection string that names no
// connect_timeout waits at most kConnectTimeoutSeconds for the server.
//
// The session speaks UTF-8, reads dates as ISO and has an empty search_path:
// every statement names its tables with their schema, so nothing a user put
// in front of them on the server can stand in for them.
//
// Every fault is a SqlError (a TableError of subsystem "SQL") naming the
// server as describe() gives it.
class Connection {
public:
    static constexpr int kConnectTimeoutSeconds = 10;

    // Connection string not understood, server not reachable, login refused:
    // SqlError(Open).
    explicit Connection(const std::string& conninfo);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The server for messages: database, host (a socket folder for a unix
    // socket) and port, as libpq resolved them. Never the password.
    const std::string& describe() const { return m_server; }

    // Runs one statement with its parameters sent apart from it (parameters
    // $1, $2, ... in `sql`). The statement text must come from this
    // program's code, never from a user or a file. Errors: SqlError.
    Result exec(std::string_view sql, std::span<const Param> params);
    Result exec(std::string_view sql, std::initializer_list<Param> params = {}) {
        return exec(sql, std::span<const Param>(params.begin(), params.size()));
    }

    // An identifier (a role name) quoted for SQL text, for the few
    // statements that cannot take a parameter where a name goes (GRANT).
    std::string quoteIdentifier(std::string_view name) const;

    void begin(TransactionMode mode = TransactionMode::ReadWrite);
    // A transaction that an error ended on the server is not committed:
    // SqlError, and the transaction is rolled back.
    void commit();
    void rollback();
    bool inTransaction() const;

    // Whether the connection still stands, as far as libpq knows (it learns
    // of a broken line at the next statement).
    bool isOpen() const;
    // For waiting on the server's notifications (LISTEN): the connection's
    // socket, and libpq's own handle.
    int socket() const;
    pg_conn* handle() const { return m_conn; }

private:
    [[noreturn]] void fail(pg_result* result);

    pg_conn* m_conn = nullptr;
    std::string m_server;
};

// A transaction for one block: begun at construction, rolled back when the
// block is left without commit() (an exception, an early return).
class Transaction {
public:
    explicit Transaction(Connection& connection, TransactionMode mode = TransactionMode::ReadWrite);
    ~Transaction();  // never throws
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& m_connection;
    bool m_open = true;
};

}  // namespace server
