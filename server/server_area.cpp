/*
 * Presents the server's tables as a work area with one table open at a time and a window of rows
 * holding the current one. Table statements go through Impl::run, which connects again when needed
 * and, inside an action, remembers a lost line. eraseTable() and DBCOPYSTRUCT() call writing()
 * before they change anything, so an action's transaction starts with its first write;
 * endTransaction() commits and counts it, and an outermost ServerAction that ends uncommitted
 * rolls back. Notifications arrive on the same connection and set the flags takeChanges() hands
 * out and the stamp customerChanges() returns.
 */
#include "server/server_area.h"

#include <libpq-fe.h>
#include <utility>

#include "server/schema.h"
#include "server/server_area_impl.h"
#include "table/code_page.h"
#include "table/default_tables.h"
#include "table/text.h"

namespace server {

namespace {

// These must match the names the schema's triggers hand to notify_change; a change on one side
// alone would silence the notifications.
constexpr const char* kCustomersChannel = "orrindel_customers";
constexpr const char* kAppointmentsChannel = "orrindel_appointments";

[[noreturn]] void failOpen(const std::string& file, const std::string& why) {
    throw table::TableError(kSqlSubsystem, table::ErrorCode::Open, "Open error (" + why + ")",
                            file);
}

// Lays the fields out as a DBF record does: offset 0 is the deletion mark, so widths 60, 60 and 40
// give offsets 1, 61 and 121. Dates take 8 bytes and memos 10, whatever width the spec carries.
std::vector<table::Field> fieldsOf(const ServerTable& rows) {
    std::vector<table::Field> fields;
    uint32_t offset = 1;
    for (const table::FieldSpec& spec : rows.folder->fields) {
        table::Field field;
        static_cast<table::FieldSpec&>(field) = spec;
        if (spec.type == table::FieldType::Date) field.width = 8;
        if (spec.type == table::FieldType::Memo) field.width = 10;
        field.offset = offset;
        offset += field.width;
        fields.push_back(field);
    }
    return fields;
}

// "jan_notes.dbf" gives "JAN_NOTES"; a name without a dot is taken whole, since substr accepts
// npos as the length.
std::string aliasOf(const std::string& name) {
    const std::string base = name.substr(0, name.find_last_of('.'));
    return table::text::upper(base);
}

// The action of one user event on the server: one transaction.
class ServerAction : public table::UserAction {
public:
    explicit ServerAction(ServerArea::Impl& area) : m_area(area), m_commitsBefore(area.commits) {
        ++m_area.actionDepth;
        // What the last action met is not this one's: it may connect again.
        m_area.lost.reset();
        // Another desk may have changed anything since the last action.
        m_area.keepOnlyCurrent();
    }
    ~ServerAction() override {
        --m_area.actionDepth;
        // An inner action leaves the transaction to the outer one. After a commit inTransaction is
        // false, so this does nothing.
        if (m_area.actionDepth == 0) m_area.rollBackQuietly();
    }
    ServerAction(const ServerAction&) = delete;
    ServerAction& operator=(const ServerAction&) = delete;

    void commit() override {
        // Pending changes go first, so that they fall inside the transaction committed next.
        m_area.writePending();
        m_area.endTransaction();
    }
    std::vector<std::string> undo() override {
        // Dropped before the rollback, so no unsent change can be written later. The table ends up
        // closed, and the caller has to open it again before reading.
        m_area.pending.clear();
        m_area.rollBackQuietly();
        // Rows read in the transaction may hold what it wrote.
        m_area.table.reset();
        m_area.toEnd();
        return {};
    }
    // True once a commit went through since this action began, also one made midway by
    // beforeUserWaits(); undo() cannot take that back.
    bool passedNoReturn() const override { return m_area.commits > m_commitsBefore; }

private:
    ServerArea::Impl& m_area;
    uint64_t m_commitsBefore;
};

}  // namespace

// Returns the placeholder of the parameter just added: "$1" for the first, "$2" for the second. It
// belongs in the SQL of this same query, as the numbers count its params.
std::string Query::add(Param param) {
    params.push_back(std::move(param));
    return "$" + std::to_string(params.size());
}

// The dot is sought after the last slash: "a.b/jan" becomes "a.b/jan.dbf", while "jan.txt" stays.
// Without a slash npos + 1 wraps to 0, so the whole text is the name.
std::string withDbf(const std::string& file) {
    const std::string name = file.substr(file.find_last_of('/') + 1);
    return name.find('.') == std::string::npos ? file + ".dbf" : file;
}

bool isNotesFileName(const std::string& file) {
    constexpr std::string_view kSuffix = "_notes.dbf";
    // The size test comes first because the subtraction would wrap for a shorter name. It also
    // refuses the bare suffix: something must stand before "_notes.dbf".
    return file.size() > kSuffix.size() && file.find('/') == std::string::npos &&
           table::text::equalsIgnoreCase(file.substr(file.size() - kSuffix.size()), kSuffix);
}

// ---- connection and statements ----

void ServerArea::Impl::connect() {
    // Kept in a local until the schema check and both LISTENs have succeeded, so a failure leaves
    // no half-prepared connection in conn. The server's name is stored before those checks, ready
    // for messages.
    auto made = std::make_unique<Connection>(conninfo);
    server = made->describe();
    requireSchema(*made);
    made->exec(std::string("LISTEN ") + kCustomersChannel);
    made->exec(std::string("LISTEN ") + kAppointmentsChannel);
    conn = std::move(made);
    // Whatever changed while no connection listened is read afresh.
    changes.customers = changes.appointments = true;
    ++customerStamp;
    shape.reset();
    if (watcher) watcher(conn->socket());
}

Connection& ServerArea::Impl::connection() {
    if (conn && conn->isOpen()) return *conn;
    // A line lost in this action stays lost until the next one begins. Connecting again here would
    // let later statements go on without the earlier writes of the broken transaction.
    if (lost) throw *lost;
    if (conn) {
        conn.reset();
        if (watcher) watcher(-1);
    }
    try {
        connect();
    } catch (const SqlError& error) {
        // With the error kept, the action's next statement fails at once instead of waiting for
        // the connect timeout again. Outside an action nothing is kept, and the next statement
        // tries afresh.
        if (actionDepth > 0 && error.connectionLost()) lost = error;
        throw;
    }
    return *conn;
}

Result ServerArea::Impl::run(const Query& query) {
    Connection& c = connection();
    try {
        return c.exec(query.sql, query.params);
    } catch (const SqlError& error) {
        // An error on a standing line, such as a failed CHECK, skips this block: connection and
        // inTransaction stay, and the action's end or undo() rolls back.
        if (!c.isOpen() || error.connectionLost()) {
            // The server ended whatever transaction this connection had.
            inTransaction = false;
            // This destroys the object c refers to, so c must not be used after it.
            conn.reset();
            if (watcher) watcher(-1);
            if (actionDepth > 0) lost = error;
        }
        throw;
    }
}

Result ServerArea::Impl::run(std::string_view sql, std::vector<Param> params) {
    return run(Query{std::string(sql), std::move(params)});
}

void ServerArea::Impl::writing() {
    // Outside an action no BEGIN is sent, and the server commits a statement by itself. Inside
    // one, later writes join the transaction already begun.
    if (actionDepth == 0 || inTransaction) return;
    run("BEGIN");
    inTransaction = true;
}

void ServerArea::Impl::endTransaction() {
    if (!inTransaction) return;
    Connection& c = connection();
    // Cleared before the attempt, so that after a commit that throws nobody tries to end the same
    // transaction a second time.
    inTransaction = false;
    try {
        c.commit();
    } catch (const SqlError& error) {
        if (!c.isOpen() || error.connectionLost()) {
            conn.reset();
            if (watcher) watcher(-1);
            if (actionDepth > 0) lost = error;
        }
        throw;
    }
    // Reached only when the commit succeeded, as passedNoReturn() relies on this count.
    ++commits;
}

// Called from destructors, so nothing may escape. The flag goes down first, which makes a second
// call harmless.
void ServerArea::Impl::rollBackQuietly() noexcept {
    if (!inTransaction) return;
    inTransaction = false;
    try {
        if (conn && conn->isOpen()) conn->rollback();
    } catch (...) {
        // A connection that broke has ended the transaction on the server.
    }
}

void ServerArea::Impl::conflict(const std::string& what) const {
    throw SqlError(table::ErrorCode::Conflict,
                   "Conflict (" + what + " was changed or removed by another desk)", server,
                   "40001");
}

// ---- the open table ----

const OpenTable& ServerArea::Impl::open(const char* operation) const {
    // The reference returned stays valid until the table is closed or another is opened.
    if (!table) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::NotInUse, "Work area not in use",
                                operation);
    }
    return *table;
}

void ServerArea::Impl::toEnd() {
    window.clear();
    at = -1;
}

void ServerArea::Impl::keepOnlyCurrent() {
    if (atEnd()) {
        toEnd();
        return;
    }
    // The row is moved out first because show() clears the window that holds it. It is kept as it
    // was read, not fetched again.
    Row row = std::move(current());
    show(std::move(row));
}

void ServerArea::Impl::show(Row row) {
    window.clear();
    window.push_back(std::move(row));
    at = 0;
}

// Builds the clause with its leading blank, ready to append. With a notes file open, "id = $1"
// becomes " WHERE id = $1 AND file = $2"; with no condition at all the result is empty and the
// statement covers the whole table.
std::string ServerArea::Impl::where(Query& query, std::string condition) const {
    // A notes file's rows are those of its file only.
    if (table && table->kind == TableKind::Notes) {
        condition += (condition.empty() ? "" : " AND ") + ("file = " + query.add(table->name));
    }
    return condition.empty() ? std::string() : " WHERE " + condition;
}

// rowOf() reads by position, so the order here is fixed: id at 0, version at 1, the table's
// columns from 2, and for customers name_key after the last of them. Change both together.
std::string ServerArea::Impl::selectList() const {
    std::string list = "id, version, " + table->rows->columnList();
    if (table->kind == TableKind::Customers) list += ", name_key";
    return list;
}

Row ServerArea::Impl::rowOf(const Result& result, int r) const {
    Row row;
    row.id = result.integer(r, 0);
    row.version = result.integer(r, 1);
    const std::vector<Column>& columns = table->rows->columns;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const int column = 2 + static_cast<int>(c);
        if (columns[c].kind == ColumnKind::Date) {
            row.values.emplace_back(result.date(r, column));
        } else {
            // Copied, because text() only views memory that goes with the Result.
            row.values.emplace_back(std::string(result.text(r, column)));
        }
    }
    if (table->kind == TableKind::Customers) {
        row.key = std::string(result.text(r, 2 + static_cast<int>(columns.size())));
    }
    return row;
}

std::vector<Row> ServerArea::Impl::rowsOf(const Result& result) const {
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(result.rows()));
    for (int r = 0; r < result.rows(); ++r) rows.push_back(rowOf(result, r));
    return rows;
}

// Needs an open table. Empty when the row is gone or, with a notes file open, when the id belongs
// to another file.
std::optional<Row> ServerArea::Impl::fetchById(int64_t id) {
    Query query;
    query.sql = "SELECT " + selectList() + " FROM " + table->rows->name +
                where(query, "id = " + query.add(id));
    Result result = run(query);
    if (result.rows() == 0) return std::nullopt;
    return rowOf(result, 0);
}

// ---- notes files ----

std::optional<std::string> ServerArea::Impl::keptNotesName(const std::string& file) {
    // The exact spelling wins, even if other names differ from it only in case. Failing that, a
    // single match without regard to case gives the server's spelling, and several are refused
    // instead of picking one.
    Result exact = run("SELECT name FROM orrindel.notes_files WHERE name = $1", {file});
    if (exact.rows() > 0) return file;
    Result similar =
        run("SELECT name FROM orrindel.notes_files WHERE lower(name) = lower($1) ORDER BY name",
            {file});
    if (similar.rows() == 0) return std::nullopt;
    if (similar.rows() > 1) {
        std::string names;
        for (int r = 0; r < similar.rows(); ++r) {
            names += (r == 0 ? "" : ", ") + std::string(similar.text(r, 0));
        }
        failOpen(file, "several notes files match it without regard to case: " + names);
    }
    return std::string(similar.text(0, 0));
}

// ---- ServerArea ----

ServerArea::ServerArea(std::string conninfo) : m_impl(std::make_unique<Impl>()) {
    m_impl->conninfo = std::move(conninfo);
    m_impl->connect();
}

ServerArea::~ServerArea() {
    try {
        DBCLOSEAREA();
    } catch (...) {
        // Ending; what cannot be written now was never reported as stored.
    }
    // Closing the table does not commit an open transaction; what is left of one ends here.
    m_impl->rollBackQuietly();
}

const std::string& ServerArea::describe() const { return m_impl->server; }

// Built from what the server says of itself, so different connection strings leading to the same
// database can be recognised as one.
std::string ServerArea::identity() {
    Impl& d = *m_impl;
    Result database = d.run(
        "SELECT oid FROM pg_catalog.pg_database WHERE datname = pg_catalog.current_database()");
    std::string id = "database " + std::string(database.text(0, 0));
    try {
        Result cluster = d.run("SELECT system_identifier FROM pg_catalog.pg_control_system()");
        return "cluster " + std::string(cluster.text(0, 0)) + " " + id;
    } catch (const SqlError& error) {
        // A refused query leads to the fallback below, but a lost line is passed on, as no later
        // query could answer either.
        if (error.connectionLost()) throw;
    }
    // Not every role may read the cluster's identifier: the server's own
    // address stands in for it.
    Connection& c = d.connection();
    const char* host = PQhost(c.handle());
    const char* port = PQport(c.handle());
    return "host " + std::string(host != nullptr ? host : "") + " port " +
           std::string(port != nullptr ? port : "") + " " + id;
}

void ServerArea::setSocketWatcher(std::function<void(int)> watch) {
    m_impl->watcher = std::move(watch);
    // The constructor connected before any watcher could be set, so the present socket is reported
    // here. Later connect() reports a new one, and a dropped connection gives -1.
    if (m_impl->watcher) m_impl->watcher(socket());
}

int ServerArea::socket() const {
    return m_impl->conn && m_impl->conn->isOpen() ? m_impl->conn->socket() : -1;
}

void ServerArea::Impl::readNotifications() {
    if (!conn) return;
    PGconn* handle = conn->handle();
    // Takes in what has arrived without waiting for more. A broken line is not thrown from here:
    // the connection is dropped, and the next one made marks both tables as changed, which covers
    // notifications missed in between.
    if (PQconsumeInput(handle) == 0 || PQstatus(handle) != CONNECTION_OK) {
        conn.reset();
        inTransaction = false;
        if (watcher) watcher(-1);
        return;
    }
    while (PGnotify* note = PQnotifies(handle)) {
        const std::string_view channel = note->relname;
        if (channel == kCustomersChannel) {
            changes.customers = true;
            ++customerStamp;
        }
        if (channel == kAppointmentsChannel) changes.appointments = true;
        // PQnotifies hands over ownership of the note. Its payload, which names the row, is not
        // read: a change counts for the whole table.
        PQfreemem(note);
    }
}

ServerArea::Changes ServerArea::takeChanges() {
    Impl& d = *m_impl;
    d.readNotifications();
    const Changes taken = d.changes;
    // Cleared once copied, so a change is reported a single time. Rows read ahead may be older
    // than it and are dropped, while the current row stays.
    d.changes = {};
    if (taken.customers || taken.appointments) forgetReadAhead();
    return taken;
}

// Rises with customer notifications and with each new connection. A caller compares it with the
// value it kept; asking clears nothing, so takeChanges() still reports the change.
uint64_t ServerArea::customerChanges() {
    m_impl->readNotifications();
    return m_impl->customerStamp;
}

void ServerArea::forgetReadAhead() {
    m_impl->keepOnlyCurrent();
    m_impl->shape.reset();
}

void ServerArea::DBUSEAREA(const std::string& file) {
    Impl& d = *m_impl;
    // Closing comes first and writes what is pending, so a name refused below leaves no table
    // open.
    DBCLOSEAREA();
    const std::string name = withDbf(file);
    OpenTable open;
    if (table::text::equalsIgnoreCase(name, table::kCustomerTable)) {
        open = {TableKind::Customers, table::kCustomerTable, "", &customerRows(), {}};
    } else if (table::text::equalsIgnoreCase(name, table::kAppointmentTable)) {
        open = {TableKind::Appointments, table::kAppointmentTable, "", &appointmentRows(), {}};
    } else if (table::text::equalsIgnoreCase(name, table::kSettingsTable)) {
        open = {TableKind::Settings, table::kSettingsTable, "", &settingsRow(), {}};
    } else if (table::text::equalsIgnoreCase(name, table::kNotesTemplate)) {
        open = {TableKind::Template, table::kNotesTemplate, "", &noteRows(), {}};
    } else if (isNotesFileName(name)) {
        // The table is opened under the server's spelling, since where() compares the file column
        // exactly.
        const std::optional<std::string> kept = d.keptNotesName(name);
        if (!kept) failOpen(name, "no such notes file on the server");
        open = {TableKind::Notes, *kept, "", &noteRows(), {}};
    } else {
        failOpen(name, "the server keeps no table of that name");
    }
    open.alias = aliasOf(open.name);
    open.fields = fieldsOf(*open.rows);
    d.table = std::move(open);
    d.ordered = false;
    d.shape.reset();
    d.goTop();
}

void ServerArea::DBCLOSEAREA() {
    Impl& d = *m_impl;
    if (!d.table) return;
    // If this throws, the table stays open; abandon() can still close it without writing.
    d.writePending();
    d.table.reset();
    d.toEnd();
}

void ServerArea::abandon() noexcept {
    Impl& d = *m_impl;
    // Drops the pending changes unsent. A transaction already begun is left for the action to end.
    d.pending.clear();
    d.table.reset();
    d.toEnd();
}

bool ServerArea::isOpen() const { return m_impl->table.has_value(); }
std::string ServerArea::alias() const { return m_impl->table ? m_impl->table->alias : ""; }
std::string ServerArea::path() const { return m_impl->table ? m_impl->table->name : ""; }

// Gives the name as the server spells it, or the asked name with its extension when nothing
// matches. For a notes file this runs a query, so it can throw.
std::string ServerArea::pathOf(const std::string& file) const {
    const std::string name = withDbf(file);
    for (const char* fixed : {table::kCustomerTable, table::kAppointmentTable,
                              table::kSettingsTable, table::kNotesTemplate}) {
        if (table::text::equalsIgnoreCase(name, fixed)) return fixed;
    }
    if (!isNotesFileName(name)) return name;
    return m_impl->keptNotesName(name).value_or(name);
}

bool ServerArea::isOpenTable(const std::string& file) const {
    return m_impl->table && table::text::equalsIgnoreCase(m_impl->table->name, withDbf(file));
}

bool ServerArea::tableExists(const std::string& file) const {
    const std::string name = withDbf(file);
    if (isNotesFileName(name)) return m_impl->keptNotesName(name).has_value();
    // No query is needed for these names: connect() accepted the connection only after
    // requireSchema() passed.
    for (const char* fixed : {table::kCustomerTable, table::kAppointmentTable,
                              table::kSettingsTable, table::kNotesTemplate}) {
        if (table::text::equalsIgnoreCase(name, fixed)) return true;
    }
    return false;
}

table::TablePlace ServerArea::findTable(const std::string& file) const {
    const std::string name = withDbf(file);
    table::TablePlace place;
    // A notes file that is not found still yields a place, under the name asked for; the result
    // does not prove that it exists.
    place.table = isNotesFileName(name) ? m_impl->keptNotesName(name).value_or(name) : name;
    return place;
}

void ServerArea::eraseTable(const table::TablePlace& place) {
    Impl& d = *m_impl;
    if (!isNotesFileName(place.table)) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::BadArgument,
                                "Argument error (only a notes file can be erased)", place.table);
    }
    d.writing();
    // Its notes go with it (the schema cascades).
    d.run("DELETE FROM orrindel.notes_files WHERE name = $1", {place.table});
}

void ServerArea::DBCOPYSTRUCT(const std::string& newFile) {
    Impl& d = *m_impl;
    const OpenTable& open = d.open("DBCOPYSTRUCT");
    const std::string name = withDbf(newFile);
    if (open.kind != TableKind::Template && open.kind != TableKind::Notes) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::BadArgument,
                                "Argument error (the server makes only notes files, from the "
                                "notes template)",
                                name);
    }
    if (!isNotesFileName(name)) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::Create,
                                "Create error (a notes file's name ends in _notes.dbf)", name);
    }
    // Catches names that differ only in case, which the primary key would let in beside each
    // other; ON CONFLICT below covers just the exact name.
    if (d.keptNotesName(name)) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::Create,
                                "Create error (file exists)", name);
    }
    // Called after the checks, so a refused name begins no transaction. Making a notes file is one
    // INSERT, and the open table stays open.
    d.writing();
    Result made =
        d.run("INSERT INTO orrindel.notes_files (name) VALUES ($1) ON CONFLICT DO NOTHING", {name});
    // Another desk made it a moment ago: it is there, as this one wanted.
    (void)made;
}

std::unique_ptr<table::UserAction> ServerArea::beginUserAction() {
    return std::make_unique<ServerAction>(*m_impl);
}

void ServerArea::beforeUserWaits() {
    Impl& d = *m_impl;
    // With nothing written there is nothing to commit. Otherwise the work so far is committed, so
    // no transaction holds its locks while the user thinks, and undo() can no longer reach it.
    if (d.pending.empty() && !d.inTransaction) return;
    d.writePending();
    d.endTransaction();
}

const table::CodePage* ServerArea::codePage() const {
    return m_impl->table ? &table::CodePage::forMark(0) : nullptr;
}

}  // namespace server
