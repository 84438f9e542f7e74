/*
 * Opens a PostgreSQL connection through libpq, runs statements on it and reports failures as
 * SqlError. The constructor connects, then sets the encoding, search path and date style for the
 * session before any caller's statement runs. exec() carries those settings as well as begin,
 * commit and rollback; what goes wrong in it passes through fail(), which frees the result and
 * throws. Transaction ties a transaction to a scope and rolls back at its end unless commit() was
 * called.
 */
#include "server/connection.h"

#include <libpq-fe.h>
#include <vector>

namespace server {
namespace {

// libpq's own test for a connection string rather than a database name.
bool isConnectionString(const std::string& conninfo) {
    return conninfo.find('=') != std::string::npos || conninfo.rfind("postgresql://", 0) == 0 ||
           conninfo.rfind("postgres://", 0) == 0;
}

// libpq's messages run over lines ("...failed: ...\n\tIs the server
// running ...?\n"); an error line holds them as one.
std::string oneLine(const char* message) {
    std::string line;
    // White space is only remembered here and written as one space before the next visible
    // character, so none is left at either end: "failed:\n\tIs it\n" becomes "failed: Is it".
    bool blank = false;
    for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = !line.empty();
            continue;
        }
        if (blank) line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

// No message of libpq or the server is known to quote a password, but one
// that did would reach a screen and a log: the password never leaves here.
std::string withoutPassword(std::string message, const std::string& password) {
    // An empty text is found at every position, so the loop below would insert stars without end.
    if (password.empty()) return message;
    // The search goes on behind the three stars just written; otherwise a password of "*" would be
    // found again in its own replacement.
    for (std::size_t at = message.find(password); at != std::string::npos;
         at = message.find(password, at + 3)) {
        message.replace(at, password.size(), "***");
    }
    return message;
}

std::string passwordOf(const std::string& conninfo) {
    if (!isConnectionString(conninfo)) return {};
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
    if (options == nullptr) return {};
    std::string password;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
            // Copied, because PQconninfoFree() releases the text that val points to.
            password = option->val;
        }
    }
    PQconninfoFree(options);
    return password;
}

std::string describeServer(const PGconn* conn) {
    const char* host = PQhost(conn);
    const char* port = PQport(conn);
    const char* db = PQdb(conn);
    std::string text = "database \"" + std::string(db != nullptr ? db : "") + "\" on ";
    text += host != nullptr && *host != '\0' ? host : "the default host";
    if (port != nullptr && *port != '\0') text += ", port " + std::string(port);
    return text;
}

// Takes the place of libpq's default processor, which prints notices to stderr.
void ignoreNotice(void*, const char*) {}

}  // namespace

// A constructor that throws gets no destructor call, so each failure after the connect has to call
// PQfinish() itself.
Connection::Connection(const std::string& conninfo) {
    if (isConnectionString(conninfo)) {
        // libpq's own message quotes the words it could not read, and those
        // may be a password: the fault is told without them.
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
        if (error != nullptr) PQfreemem(error);
        if (options == nullptr) {
            throw SqlError(table::ErrorCode::Open,
                           "Open error (the connection string cannot be read: write libpq "
                           "keywords such as \"host=... dbname=...\", or a postgresql:// URI)",
                           "the connection string", "08001");
        }
        PQconninfoFree(options);
    }
    // A connect_timeout in the string comes after ours and wins.
    const std::string timeout = std::to_string(kConnectTimeoutSeconds);
    // The two arrays run in parallel and end with a null. The last argument of the connect call,
    // 1, lets dbname hold a whole connection string, while a plain name stays a database name. The
    // fallback name counts only where no application_name is set.
    const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "orrindel", conninfo.c_str(), nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    // Null means libpq could not even allocate the connection; an ordinary failure gives an object
    // with a bad status, which still has to be finished.
    if (m_conn == nullptr) {
        throw SqlError(table::ErrorCode::Open, "Open error (out of memory)", "the server",
                       kConnectionFailure);
    }
    m_server = describeServer(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The password in use may come from a password file or the environment, so it is masked as
        // well as the one in the string. Both it and the message belong to the connection and must
        // be read before PQfinish().
        const char* used = PQpass(m_conn);
        std::string message = oneLine(PQerrorMessage(m_conn));
        message = withoutPassword(message, used != nullptr ? used : "");
        message = withoutPassword(message, passwordOf(conninfo));
        PQfinish(m_conn);
        m_conn = nullptr;
        throw SqlError(table::ErrorCode::Open, "Cannot connect to the server (" + message + ")",
                       m_server, kConnectionFailure);
    }
    PQsetNoticeProcessor(m_conn, ignoreNotice, nullptr);
    try {
        if (PQsetClientEncoding(m_conn, "UTF8") != 0) fail(nullptr);
        // Still under the user's search_path here, so pg_catalog is named.
        exec(
            "SELECT pg_catalog.set_config('search_path', '', false), "
            "pg_catalog.set_config('datestyle', 'ISO, YMD', false)");
    } catch (...) {
        PQfinish(m_conn);
        m_conn = nullptr;
        throw;
    }
}

Connection::~Connection() {
    if (m_conn != nullptr) PQfinish(m_conn);
}

// Does not return: both ways out throw. It takes over the result, so the texts are copied before
// PQclear() and the caller must not touch it again. A null result leaves only the connection's own
// message.
void Connection::fail(PGresult* result) {
    std::string message;
    std::string sqlState;
    if (result != nullptr) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        message = oneLine(primary != nullptr ? primary : PQresultErrorMessage(result));
        if (state != nullptr) sqlState = state;
        PQclear(result);
    }
    if (message.empty()) message = oneLine(PQerrorMessage(m_conn));
    // Asked before the server's error is used, so a statement that failed because the connection
    // broke is reported as a lost connection.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        throw SqlError(table::ErrorCode::Open, "Connection to the server lost (" + message + ")",
                       m_server, kConnectionFailure);
    }
    // An empty statement, for one, fails without any message from libpq.
    if (message.empty()) message = "the statement failed";
    throw SqlError::fromServer(message, sqlState, m_server);
}

Result Connection::exec(std::string_view sql, std::span<const Param> params) {
    if (m_conn == nullptr) {
        throw SqlError(table::ErrorCode::Open, "Connection to the server lost", m_server,
                       kConnectionFailure);
    }
    // The protocol counts parameters in 16 bits.
    if (params.size() > 65535) {
        throw SqlError(table::ErrorCode::BadArgument,
                       "Argument error (more than 65535 parameters in one statement)", m_server,
                       "54000");
    }
    // libpq needs a terminated string, which a string_view does not promise.
    const std::string text(sql);
    std::vector<const char*> values;
    values.reserve(params.size());
    // Only pointers are gathered: the parameters must stay alive until the call returns. A null
    // pointer goes out as SQL NULL.
    for (const Param& param : params) values.push_back(param.c_str());
    // With no types given the server infers them, and the final 0 asks for results as text. This
    // call accepts a single command, so statements joined by semicolons are refused.
    PGresult* result = PQexecParams(m_conn, text.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    if (result == nullptr) fail(nullptr);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result);
    return Result(result);
}

std::string Connection::quoteIdentifier(std::string_view name) const {
    // The quoted text comes with its double quotes, and a quote inside is doubled: a"b becomes
    // "a""b". libpq allocates it, hence the copy and PQfreemem() below.
    char* quoted =
        m_conn != nullptr ? PQescapeIdentifier(m_conn, name.data(), name.size()) : nullptr;
    if (quoted == nullptr) {
        throw SqlError(table::ErrorCode::BadArgument,
                       "Argument error (a name that is not UTF-8 text)", m_server, "22021");
    }
    std::string text(quoted);
    PQfreemem(quoted);
    return text;
}

void Connection::begin(TransactionMode mode) {
    // A snapshot transaction sees the data as of its first query throughout and cannot write; the
    // plain one takes the server's default isolation level.
    exec(mode == TransactionMode::Snapshot ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"
                                           : "BEGIN");
}

void Connection::commit() {
    // After an error the server answers COMMIT with a rollback and calls it
    // done: that must not pass for a commit.
    if (m_conn != nullptr && PQtransactionStatus(m_conn) == PQTRANS_INERROR) {
        // The rollback comes before the throw, so the connection can start a new transaction
        // afterwards.
        rollback();
        throw SqlError(table::ErrorCode::Write,
                       "Write error (an earlier error ended the transaction; nothing of it "
                       "was stored)",
                       m_server, "25P02");
    }
    Result result = exec("COMMIT");
    // The command tag tells what the server really did: a COMMIT it turned into a rollback comes
    // back as ROLLBACK, without an error.
    if (result.commandStatus() != "COMMIT") {
        throw SqlError(table::ErrorCode::Write,
                       "Write error (the server rolled the transaction back)", m_server, "40000");
    }
}

void Connection::rollback() { exec("ROLLBACK"); }

bool Connection::inTransaction() const {
    // A failed transaction counts until it is rolled back. A broken connection counts too, since
    // libpq then gives its state as unknown.
    return m_conn != nullptr && PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

bool Connection::isOpen() const { return m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK; }

int Connection::socket() const { return m_conn != nullptr ? PQsocket(m_conn) : -1; }

Transaction::Transaction(Connection& connection, TransactionMode mode) : m_connection(connection) {
    // If this throws, the destructor does not run, so no rollback is sent for a transaction that
    // never began.
    m_connection.begin(mode);
}

Transaction::~Transaction() {
    if (!m_open) return;
    try {
        if (m_connection.isOpen()) m_connection.rollback();
    } catch (...) {
        // A connection that broke has ended the transaction on the server.
    }
}

void Transaction::commit() {
    // Cleared before the call, so that a commit that throws is not followed by a rollback from the
    // destructor.
    m_open = false;
    m_connection.commit();
}

}  // namespace server
