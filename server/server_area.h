#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/result.h"
#include "table/area.h"

namespace server {

// The work area on a PostgreSQL database (the schema of schema.h), for
// several desks sharing one card file. The tables are named as in a data
// folder: "customers.dbf" opens the customers, "appt.dbf" the
// appointments, "company.dbf" the settings row, "note_struc.dbf" the notes
// template (fields VDATE D, VNOTE M, never a row), and a notes file's name
// the notes kept under that name. Fields and widths are those of the
// default structures; text is UTF-8.
//
// Record numbers are row ids: stable, never renumbered; the end position is
// number 0. remove() deletes one row. The name order is the padded name in
// byte order, then the id; DBSEEK is the folder's prefix search on it.
// Without it, and in every other table, records come in id order (the
// order they were added in).
//
// Every row read keeps its version, and every write and removal is made
// only while the row still has it: otherwise TableError(Conflict), nothing
// changed. Field writes wait in a buffer until the pointer moves, flush()
// or a close, then go as one statement.
//
// A user action (beginUserAction()) is one transaction, begun at its first
// write and committed when it ends or before a message waits for the user
// (beforeUserWaits()). A connection that breaks is a SqlError(Open) naming
// the server; within the action that met it every later statement fails the
// same way at once, and the next action connects again.
class ServerArea : public table::Area {
public:
    // Connects at once and checks the schema: SqlError(Open) naming the
    // server when it cannot be reached or holds no tables of this program's
    // schema version. The connection string is kept for connecting again,
    // and for nothing else.
    explicit ServerArea(std::string conninfo);
    ~ServerArea() override;
    ServerArea(const ServerArea&) = delete;
    ServerArea& operator=(const ServerArea&) = delete;

    // The server as messages name it (database, host, port; no password).
    const std::string& describe() const;
    // What tells this database from every other, for one copy per data
    // source: the cluster's system identifier and the database's oid where
    // the server tells them, else its host, port and name.
    std::string identity();

    // Live view. The connection listens for changes to the customers and the
    // appointments; `watch` learns the socket to wait on after each
    // connection made (-1 when it is lost).
    void setSocketWatcher(std::function<void(int socket)> watch);
    int socket() const;
    struct Changes {
        bool customers = false;
        bool appointments = false;
    };
    // Reads what arrived on the socket, without waiting: which tables other
    // desks (or this one) changed since the last call. A broken connection
    // is dropped quietly here; the next action says so.
    Changes takeChanges();
    // The rows read ahead are read again at the next step.
    void forgetReadAhead();
    // Raised whenever the customers may have changed: a change any desk
    // made (this one's too, as the server tells it back), and every
    // connection made anew, since what happened while none listened is
    // unknown. Reads what arrived on the socket, without waiting; the live
    // view still learns of it from takeChanges().
    uint64_t customerChanges();

    // Find. The customers after (key, id) in name order, at most `limit`,
    // whatever table the area has open: columns id, name_key, then the
    // kFindColumns in that order (text as kept, without padding).
    Result customersAfter(const std::string& key, int64_t id, int limit);
    static constexpr const char* kFindColumns[] = {
        "name",   "street",   "city",   "province",   "postalcode", "phone1",  "phone2",
        "email",  "m_name",   "m_street", "m_city",   "m_province", "m_postal"};
    // How many customers there are: counted when few, else the server's
    // estimate (-1 when it has none).
    int64_t customerEstimate();

    // Writes every customer, as one snapshot, into the new DBF table `path`
    // (the default structure, UTF-8, with its memo file), in id order.
    void writeCustomerTable(const std::string& path);

    // ---- table::Area ----
    void DBUSEAREA(const std::string& file) override;
    bool failedOpen() const override { return false; }
    bool readOnly() const override { return false; }
    bool deleted() const override { return false; }
    void DBCLOSEAREA() override;
    void abandon() noexcept override;
    bool isOpen() const override;
    std::string alias() const override;
    std::string path() const override;
    std::string pathOf(const std::string& file) const override;
    bool isOpenTable(const std::string& file) const override;
    void keepOpen(const std::string&) override {}

    bool tableExists(const std::string& file) const override;
    table::TablePlace findTable(const std::string& file) const override;
    void eraseTable(const table::TablePlace& place) override;
    void DBCOPYSTRUCT(const std::string& newFile) override;

    // The name order needs no file: the server's index serves it.
    void DBSETINDEX(const std::string& ntxFile) override;
    void DBCREATEINDEX(const std::string& ntxFile, const std::string& keyExpression) override;
    void ORDLISTREBUILD() override;
    bool indexActive() const override;

    void DBGOTO(int64_t recno) override;
    void DBSKIP(int64_t n = 1) override;
    void DBGOTOP() override;
    void DBGOBOTTOM() override;
    bool DBSEEK(const std::string& text) override;
    bool FOUND() const override;
    bool eof() const override;
    bool bof() const override;
    uint32_t RECNO() const override;
    uint32_t LASTREC() const override;
    uint32_t claimedRecordCount() const override { return 0; }
    void goFirstStored() override;
    void goPreviousStored(bool wrap) override;

    void DBAPPEND() override;
    table::Removal remove(uint32_t recno, const std::string& keepFile,
                          const table::NotesFileMatcher* notes,
                          const std::function<void()>& passed = {}) override;

    table::Value get(const std::string& field) const override;
    std::string getText(const std::string& field) const override;
    void put(const std::string& field, const table::Value& value) override;
    std::string unfitCharacter(const std::string& field, const std::string& text) const override;
    const table::CodePage* codePage() const override;
    void writeTextAs1252() override {}
    std::string storedBytes(uint32_t recno, const std::string& field) const override;
    std::string storedBytes(const std::string& field) const override;
    bool hasField(const std::string& name) const override;
    const std::vector<table::Field>& fields() const override;
    table::FieldType fieldType(const std::string& field) const override;
    std::string recordBytes() const override;
    bool fits(const std::string& field, const table::Value& value) const override;
    void blank(const std::string& field) override;

    // An estimate where the table is large (see server_area_walk.cpp).
    double position() const override;
    void goPosition(double fraction) override;
    void flush() override;

    std::unique_ptr<table::UserAction> beginUserAction() override;
    void beforeUserWaits() override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace server
