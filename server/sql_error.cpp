/*
 * Turns a server error's SQLSTATE into the tables' own error code and builds from it an exception
 * that callers can catch as a TableError.
 */
#include "server/sql_error.h"

namespace server {
namespace {

table::ErrorCode codeOf(const std::string& sqlState) {
    using table::ErrorCode;
    // The first two characters of a SQLSTATE are its class, so rfind at 0 matches connection
    // failures of whatever kind.
    if (sqlState.rfind("08", 0) == 0) return ErrorCode::Open;
    // Serialization failure, deadlock and lock not available, in that order.
    if (sqlState == "40001" || sqlState == "40P01" || sqlState == "55P03") return ErrorCode::Lock;
    if (sqlState.rfind("22", 0) == 0 || sqlState.rfind("23", 0) == 0) {
        return ErrorCode::BadArgument;
    }
    return ErrorCode::Write;
}

}  // namespace

SqlError::SqlError(table::ErrorCode code, const std::string& description, std::string server,
                   std::string sqlState)
    : table::TableError(kSqlSubsystem, code, description, std::move(server)),
      m_sqlState(std::move(sqlState)) {}

SqlError SqlError::fromServer(const std::string& message, const std::string& sqlState,
                              std::string server) {
    std::string description = message;
    if (!sqlState.empty()) description += " (SQLSTATE " + sqlState + ")";
    return SqlError(codeOf(sqlState), description, std::move(server), sqlState);
}

}  // namespace server
