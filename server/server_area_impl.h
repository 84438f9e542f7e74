#pragma once

// Internal to the server work area's sources: its state, shared by
// server_area.cpp (the connection, actions, tables and notes files),
// server_area_rows.cpp (fields, writes, appends and removals) and
// server_area_walk.cpp (the record pointer, the name order, the scroll
// bar's estimate).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/connection.h"
#include "server/server_area.h"
#include "server/server_tables.h"
#include "server/sql_error.h"
#include "table/value.h"

namespace server {

enum class TableKind { Customers, Settings, Appointments, Notes, Template };

// The table open in the area.
struct OpenTable {
    TableKind kind = TableKind::Customers;
    std::string name;   // what path() gives: "customers.dbf", a notes file's name as kept
    std::string alias;  // "CUSTOMERS", "ADAM222_NOTES"
    const ServerTable* rows = nullptr;
    std::vector<table::Field> fields;
};

// One row as read: its id and version, one value per field (text as the
// server keeps it, without the blanks a C field pads it with; dates), and
// for the customers the key of the name order.
struct Row {
    int64_t id = 0;
    int64_t version = 0;
    std::vector<table::Value> values;
    std::string key;
};

// A statement and its parameters, built from this program's own text only.
struct Query {
    std::string sql;
    std::vector<Param> params;
    // "$n" for a parameter added now.
    std::string add(Param param);
};

struct ServerArea::Impl {
    std::string conninfo;
    std::unique_ptr<Connection> conn;
    std::string server;
    std::function<void(int)> watcher;

    // ---- the user action (server_area.cpp) ----
    int actionDepth = 0;
    bool inTransaction = false;
    uint64_t commits = 0;
    // The connection broke during the action under way: the rest of it
    // fails at once instead of connecting again.
    std::optional<SqlError> lost;
    Changes changes;
    uint64_t customerStamp = 0;  // customerChanges()

    // ---- the open table ----
    std::optional<OpenTable> table;
    bool ordered = false;  // the name order controls (customers only)
    // The current row and those read ahead of it, in the controlling order;
    // at < 0: the end position.
    std::vector<Row> window;
    std::ptrdiff_t at = -1;
    bool bof = false;
    bool found = false;
    // Field writes not yet sent, by field.
    std::map<std::size_t, table::Value> pending;

    // What the scroll bar's estimate is made from, read now and then.
    struct Shape {
        std::chrono::steady_clock::time_point read;
        int64_t rows = 0;                 // the server's estimate; -1 unknown
        int64_t exactRows = -1;           // counted, when the table is small
        std::vector<std::string> bounds;  // the name key's histogram
        int64_t lowestId = 0, highestId = 0;
        std::string table;  // the open table it was read of, and in which order
        bool ordered = false;
    };
    std::optional<Shape> shape;
    // The last shape of a table too large to count: an action's changes
    // cannot make it small, so it serves out its life across actions
    // rather than being counted again at each one.
    std::optional<Shape> largeShape;

    // ---- connection and statements (server_area.cpp) ----
    Connection& connection();
    void connect();
    // Runs a statement; a broken connection is dropped (and remembered for
    // the action under way) before its error goes on.
    Result run(const Query& query);
    Result run(std::string_view sql, std::vector<Param> params = {});
    // Before a write: the action's transaction, begun at its first write.
    void writing();
    void endTransaction();
    void rollBackQuietly() noexcept;
    // What arrived on the socket into `changes`; a broken connection is
    // dropped quietly.
    void readNotifications();
    [[noreturn]] void conflict(const std::string& what) const;

    // ---- the open table ----
    const OpenTable& open(const char* operation) const;
    std::size_t fieldOf(const std::string& reference, const char* operation) const;
    bool atEnd() const { return at < 0 || at >= static_cast<std::ptrdiff_t>(window.size()); }
    Row& current() { return window[static_cast<std::size_t>(at)]; }
    const Row& current() const { return window[static_cast<std::size_t>(at)]; }
    void toEnd();
    void show(Row row);
    // The rows read ahead go; the current row stays.
    void keepOnlyCurrent();
    // The notes file's own rows only: "file = $n" for the notes, "" else.
    // " WHERE " and `condition`, with the open notes file's rows only when
    // a notes file is open; "" when there is neither.
    std::string where(Query& query, std::string condition) const;
    std::string selectList() const;
    std::string orderBy(bool descending) const;
    std::vector<Row> rowsOf(const Result& result) const;
    Row rowOf(const Result& result, int row) const;
    std::optional<Row> fetchById(int64_t id);

    // ---- writes (server_area_rows.cpp) ----
    // Sends the buffered field writes of the current row.
    void writePending();

    // ---- walks (server_area_walk.cpp) ----
    // Rows after (forward) or before the current one in the controlling
    // order, nearest first; at most `limit`.
    std::vector<Row> neighbours(bool forward, int limit);
    void goTop();
    const Shape& readShape();

    // ---- notes files (server_area.cpp) ----
    // The name a notes file is kept under: as written, else the one name
    // that equals it without regard to case; nullopt when none. Several:
    // TableError(Open) naming them.
    std::optional<std::string> keptNotesName(const std::string& file);
};

// "customers.dbf" from "customers", "CUSTOMERS.DBF" as it is.
std::string withDbf(const std::string& file);
bool isNotesFileName(const std::string& file);

}  // namespace server
