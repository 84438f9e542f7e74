#pragma once

#include <string>

#include "table/table_error.h"

namespace server {

// The subsystem the error report names for every fault of the server source.
inline constexpr const char* kSqlSubsystem = "SQL";

// A fault of the server source: a TableError of subsystem "SQL" (so the one
// place that catches TableError catches it too) that also keeps the
// five-character SQLSTATE, so a caller can tell a lost connection or a lock
// from a refused value without reading the words. The operand names the
// server by database, host and port (Connection::describe()), never by the
// connection string, which may hold a password.
//
// Codes, by SQLSTATE class:
//   08 (and a connection that failed or broke) -> ErrorCode::Open
//   40001, 40P01, 55P03 (serialisation, deadlock, lock not available)
//                                              -> ErrorCode::Lock
//   22, 23 (a value refused, a constraint)     -> ErrorCode::BadArgument
//   anything else                              -> ErrorCode::Write
class SqlError : public table::TableError {
public:
    SqlError(table::ErrorCode code, const std::string& description, std::string server,
             std::string sqlState);
    // An error the server reported, coded by its SQLSTATE as above; the
    // description is the server's primary message and the SQLSTATE.
    static SqlError fromServer(const std::string& message, const std::string& sqlState,
                               std::string server);

    const std::string& sqlState() const { return m_sqlState; }
    // The server could not be reached, or the connection broke: the next
    // action has to connect again.
    bool connectionLost() const { return m_sqlState.rfind("08", 0) == 0; }

private:
    std::string m_sqlState;
};

// SQLSTATE this program gives a connection that could not be made or broke
// when libpq reports none (connection_failure).
inline constexpr const char* kConnectionFailure = "08006";

}  // namespace server
