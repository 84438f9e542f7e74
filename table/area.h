#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "table/value.h"

namespace table {

class CodePage;
class NotesFileMatcher;

// One user action on a data source (Area::beginUserAction()): it either
// stands as a whole or is undone as a whole.
class UserAction {
public:
    virtual ~UserAction() = default;
    // The action ended well: everything it wrote stands. A failure to make it
    // stand (a server that refuses the commit) is a TableError, and nothing
    // of the action since its last point of no return stands.
    virtual void commit() = 0;
    // The action failed half way: what it wrote since its last point of no
    // return is put back, and the area lets its table go without writing
    // what it holds. Returns the names of what could not be put back: a
    // failure to put something back is said so, never thrown.
    virtual std::vector<std::string> undo() = 0;
    // Part of the action stands whatever follows (a table replaced by a
    // rename, a part committed before an alert).
    virtual bool passedNoReturn() const = 0;
};

// Where a table of the data source is kept, found before anything changes
// (Area::findTable()), to be erased once the change it belongs to is made.
struct TablePlace {
    std::string table;  // the table itself
    std::string memo;   // its memo file; "" when there is none to erase
};

// What Area::remove() found besides the removal.
struct Removal {
    // Records another program had marked deleted, moved to the keep table.
    uint32_t keptAside = 0;
    // A record left in the table leads to the notes file asked about.
    bool notesStillNamed = false;
};

// The single table slot the procedures work in, whatever holds the data:
// the folder of DBF tables (WorkArea) or a database server
// (server::ServerArea). Tables are named as in the folder ("customers.dbf",
// a notes file's name); the record pointer, the end position after the last
// record, the controlling name order and field access behave alike. Where a
// source differs, it says so below.
//
// Errors are TableError.
class Area {
public:
    virtual ~Area() = default;

    // ---- tables ----

    // Closes the open table (writing what is pending), then opens `file`.
    // Current = the first record stored (the end position when empty), no
    // index. A table another program holds: no throw, failedOpen() is true
    // and the area stays empty.
    virtual void DBUSEAREA(const std::string& file) = 0;
    virtual bool failedOpen() const = 0;
    // The open table may only be read (a folder on a read-only share):
    // every change is refused before anything changes. A server's rights
    // are the server's to check, statement by statement.
    virtual bool readOnly() const = 0;
    virtual void DBCLOSEAREA() = 0;
    // Lets the open table go without writing what is pending: it belongs to
    // writes a failed user action is about to undo. Never throws.
    virtual void abandon() noexcept = 0;
    virtual bool isOpen() const = 0;
    // The file's base name in upper case ("CUSTOMERS"); "" when none is open.
    virtual std::string alias() const = 0;
    // Names the open table for as long as it is this data source's: the
    // path DBUSEAREA() takes it back by; "" when none is open.
    virtual std::string path() const = 0;
    // What path() gives once `file` is open.
    virtual std::string pathOf(const std::string& file) const = 0;
    // Whether the open table is `file` of this data source (found without
    // regard to case), told without looking at anything but the open table,
    // since the customer list asks at every repaint.
    virtual bool isOpenTable(const std::string& file) const = 0;
    // The table at `path` stays taken for this program while other tables
    // use the slot (see WorkArea::keepOpen()); a source that takes no table
    // for itself keeps nothing.
    virtual void keepOpen(const std::string& path) = 0;

    // Whether `file` (a bare name) is a table of this data source.
    virtual bool tableExists(const std::string& file) const = 0;
    // Where `file` is kept. A name that cannot be told apart (several files
    // match it without regard to case) is TableError(Open) here, before
    // anything of the action changed.
    virtual TablePlace findTable(const std::string& file) const = 0;
    // Erases a table found so, with its memo file; one already gone is no error.
    virtual void eraseTable(const TablePlace& place) = 0;
    // Creates the empty table `newFile` with the open table's fields; the
    // open table stays open and current. One already there: TableError(Create).
    virtual void DBCOPYSTRUCT(const std::string& newFile) = 0;

    // ---- the name order ----

    virtual void DBSETINDEX(const std::string& ntxFile) = 0;
    virtual void DBCREATEINDEX(const std::string& ntxFile, const std::string& keyExpression) = 0;
    // Current = the first record in the controlling order.
    virtual void ORDLISTREBUILD() = 0;
    virtual bool indexActive() const = 0;

    // ---- the record pointer ----

    // A record number: 1..count in a folder, where a removal renumbers the
    // records after it; a row's id on a server, which never changes. Any
    // number that names no record: the end position.
    virtual void DBGOTO(int64_t recno) = 0;
    virtual void DBSKIP(int64_t n = 1) = 0;
    virtual void DBGOTOP() = 0;
    virtual void DBGOBOTTOM() = 0;
    // Prefix search on the controlling order: case-sensitive, blanks count,
    // the empty text matches every key. Not found: the end position.
    virtual bool DBSEEK(const std::string& text) = 0;
    virtual bool FOUND() const = 0;
    virtual bool eof() const = 0;
    virtual bool bof() const = 0;
    virtual uint32_t RECNO() const = 0;
    virtual uint32_t LASTREC() const = 0;
    // A folder table's header may count more records than it holds; 0 when
    // there is nothing to tell.
    virtual uint32_t claimedRecordCount() const = 0;
    // The current record is one another program marked deleted, which a
    // folder's walks pass over; a server keeps no such rows.
    virtual bool deleted() const = 0;

    // The first record stored: record 1 in a folder, the lowest id on a
    // server. None: the end position.
    virtual void goFirstStored() = 0;
    // The record stored before the current one: record number minus one in
    // a folder, the nearest lower id on a server; from the end position the
    // last one stored. Before the first: the last one when `wrap`, else the
    // end position.
    virtual void goPreviousStored(bool wrap) = 0;

    // ---- records ----

    virtual void DBAPPEND() = 0;
    // Removes record `recno` for good (a folder rewrites the table without
    // it and renumbers the rest; a server deletes the row), keeping records
    // another program marked deleted in `keepFile` beside it (a folder's).
    // With `notes`, Removal::notesStillNamed tells whether a record left
    // (NAME and PHONE1) leads to that notes file. `passed`, when given, runs
    // for each other record a folder's pass goes over (for a progress
    // window). Current = the first in the controlling order.
    virtual Removal remove(uint32_t recno, const std::string& keepFile,
                           const NotesFileMatcher* notes,
                           const std::function<void()>& passed = {}) = 0;

    // "NAME" or "ALIAS->NAME"; text in UTF-8, C fields blank-padded.
    virtual Value get(const std::string& field) const = 0;
    virtual std::string getText(const std::string& field) const = 0;
    virtual void put(const std::string& field, const Value& value) = 0;
    virtual std::string unfitCharacter(const std::string& field, const std::string& text) const = 0;
    virtual const CodePage* codePage() const = 0;
    virtual void writeTextAs1252() = 0;
    // The bytes `field` holds in record `recno`, as stored; the pointer stays.
    virtual std::string storedBytes(uint32_t recno, const std::string& field) const = 0;
    virtual std::string storedBytes(const std::string& field) const = 0;
    virtual bool hasField(const std::string& name) const = 0;
    virtual const std::vector<Field>& fields() const = 0;
    virtual FieldType fieldType(const std::string& field) const = 0;
    // The current record as stored, to tell whether it changed since it was
    // shown: a folder's record bytes; a server's row values with the row's
    // version, so that a change by another desk shows even when it wrote
    // back the same text.
    virtual std::string recordBytes() const = 0;
    virtual bool fits(const std::string& field, const Value& value) const = 0;
    virtual void blank(const std::string& field) = 0;

    // For a scroll bar: where the current record lies in [0, 1], and back.
    virtual double position() const = 0;
    virtual void goPosition(double fraction) = 0;

    // What was written reaches the store now. A record another desk changed
    // since it was read is not written: TableError(Conflict).
    virtual void flush() = 0;

    // ---- user actions ----

    // Begins one user action: everything it writes stands or is undone
    // together (a folder keeps what each write overwrites; a server runs
    // the action in one transaction).
    virtual std::unique_ptr<UserAction> beginUserAction() = 0;
    // The user is about to read a message in the middle of an action: what
    // the action did so far stands from here (a server commits, so no row
    // stays locked while the message waits). A folder needs nothing.
    virtual void beforeUserWaits() = 0;
};

}  // namespace table
