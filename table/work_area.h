#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/area.h"
#include "table/value.h"

namespace table {

class CodePage;
class Dbf;
class Ntx;
class ScratchIndexes;

// The single table slot: one open table, its current record, an optional
// controlling NTX index, and the end position after the last record
// (record number = count + 1, fields read blank, writes ignored).
//
// Field writes go to a one-record buffer that reaches the file when the record
// pointer moves, on flush() and on close; an index entry whose key bytes
// changed is replaced at the same moment. Appends reach the file at once.
// flush(), close, pack and the index operations also force everything written
// to the disk (table, memo file, index), so a change reported to the user
// after one of them survives a power cut. The index is marked as changing
// from the first change that makes it disagree with the table until then
// (see Ntx): a process killed in between leaves an index that is known to be
// stale, which DBSETINDEX rebuilds and no walk answers from.
//
// Errors are TableError: NotInUse with no table open, NoField, NoAlias,
// DataType, NoIndex, and Open/Create/Corrupt/Read/Write naming the file.
class WorkArea : public Area {
public:
    WorkArea();
    ~WorkArea() override;  // closes the table (writing pending changes); never throws
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    // Closes the open table first (writing pending changes), then opens `file`
    // for exclusive use: bare name in the data directory, ".dbf" added when
    // there is no extension; a bare name missing as written is found without
    // regard to case (two files matching that way: TableError(Open) naming
    // both; so for every file name below). Current = record 1 (end position
    // when empty), no index. Held by another open: no throw, the area stays
    // empty and failedOpen() is true. Any other failure: TableError.
    //
    // A table that may not be written, or whose folder may not be (a CD, a
    // share mounted read-only, no write permission), is opened to be read
    // (Access::ReadOnly, a shared lock): readOnly() is true, and every change
    // (put, blank, DBAPPEND, DBDELETE, DBPACK, removeRecord) is refused with
    // TableError(Write) and the OS's reason before anything changes; field
    // writes at the end position are ignored as ever. Its index is never
    // written either: see DBCREATEINDEX.
    void DBUSEAREA(const std::string& file) override;
    bool failedOpen() const override;
    bool readOnly() const override;
    // Closes the open table and a parked one (keepOpen), and forgets the path kept.
    void DBCLOSEAREA() override;
    // Closes the table, and a parked one, without writing what is pending
    // (the record buffer, an index change): what the area holds in memory
    // belongs to writes a failed user action is about to undo
    // (ActionJournal). Never throws.
    void abandon() noexcept override;
    bool isOpen() const override;
    std::string alias() const override;  // file base name, upper case; "" when empty
    std::string path() const override;   // "" when empty

    // The table at `path` (a full path, as path() gives it; "" for none) is
    // kept open while other tables use the slot. Opening another table parks
    // it instead of closing it: its pending changes are written and synced
    // as at a close, but its files, their locks and its open index stay, so
    // no other program can take the table meanwhile. DBUSEAREA of the same
    // path takes it back as a fresh open leaves a table (record 1, no index),
    // and a DBSETINDEX of the index it had takes that index back as it was,
    // with nothing read again. A table parked under another path is closed.
    void keepOpen(const std::string& path) override;
    // The parked table, to read it in place; nullptr when none is parked.
    const Dbf* keptTable() const;
    // The open table, to read it in place; nullptr when none is open. What
    // the record buffer holds and flush() has not written yet is not there.
    const Dbf* openTable() const;

    // Records marked deleted (another program's marks) are left out of every
    // walk: DBGOTOP, DBGOBOTTOM, DBSKIP, DBSEEK and goPosition pass over them
    // as if they were not there. DBGOTO still goes to any record. Off until set.
    void hideDeleted(bool hide);
    // True when the current record is marked deleted (never at the end position).
    bool deleted() const override;

    // Opens an index (".ntx" added when there is no extension) and makes it the
    // controlling order; current = first in index order. The key expression
    // must name a C field of this table (an "alias->" prefix is ignored) whose
    // width is the key size, else TableError(Corrupt). An index left stale by
    // a change cut short is rebuilt from the table first.
    void DBSETINDEX(const std::string& ntxFile) override;
    // Makes the index file from every record, key = the named C field
    // (case-insensitive; the expression text is recorded as given; at most
    // 254 bytes wide, else TableError(BadArgument) naming field and table).
    // An existing file that already holds exactly those entries in that
    // order (same expression text and key size, a sound tree, one entry per
    // record with its key) is kept untouched; any other is replaced. The
    // index then becomes the controlling order (the one open before is
    // closed) and current = first in index order. For a table opened to be
    // read, a sound file is read in place and any other is left as it is:
    // the index is built in a scratch folder of this work area's own under
    // the system's temporary folder (ScratchIndexes), which DBSETINDEX of the
    // same file uses from then on, and which goes when the work area closes
    // (DBCLOSEAREA) or is destroyed. So is an index that DBSETINDEX finds
    // stale for such a table.
    void DBCREATEINDEX(const std::string& ntxFile, const std::string& keyExpression) override;
    // The open index is kept true at every change, so nothing is rebuilt; the
    // current record becomes the first in the controlling order (record 1, or
    // the end position, without an index).
    void ORDLISTREBUILD() override;
    bool indexActive() const override;

    void DBGOTO(int64_t recno) override;  // 1..count: that record; otherwise the end position
    // Steps n records in the controlling order (record order without index).
    // Forward past the last or from the end position: end position. Backward
    // before the first: stays on the first with bof() true. Backward from the
    // end position: the last record.
    void DBSKIP(int64_t n = 1) override;
    void DBGOTOP() override;
    void DBGOBOTTOM() override;
    // Prefix search on the controlling index: the text, in the table's code
    // page and cut to the key size, is compared with the first bytes of each
    // key, case-sensitively, blanks included; empty text matches every key.
    // Found: that record (lowest record number among equal keys), FOUND()
    // true. Not found: end position.
    // Without an index: TableError(NoIndex).
    bool DBSEEK(const std::string& text) override;
    bool FOUND() const override;
    bool eof() const override;
    bool bof() const override;
    uint32_t RECNO() const override;    // count + 1 at the end position; 0 when no table
    uint32_t LASTREC() const override;  // record count; 0 when no table
    // The count the table's header holds: above LASTREC() for a table cut
    // short (its records present are the table) until the first change
    // stores their count. 0 when no table.
    uint32_t claimedRecordCount() const override;

    void DBAPPEND() override;  // blank record at the end, becomes current
    // Appends a copy of `record`, a record of `from` whose first fields are
    // this table's (Dbf::appendCopy: its bytes as they are, memos copied, the
    // fields only `from` has left off); it becomes current, and the index
    // takes its key as at DBAPPEND.
    void appendCopy(const Dbf& from, std::string_view record);
    void DBDELETE();           // marks current deleted; nothing at the end position
    // Removes deleted records (new file + rename); the open index follows
    // (its entries renumbered in order; built anew from the table when it was
    // not sound); current = first in the controlling order. `eachKept`, when
    // given, sees the bytes of every record kept, in order, on the pack's own
    // pass over the table.
    void DBPACK(const std::function<void(std::string_view record)>& eachKept = {});
    // Removes record `recno` for good without ever marking it: the packed
    // table is written without it and renamed over the table, so a process
    // killed at any moment leaves the record either as it was or gone, never
    // a mark that a later pack would act on. Records found marked deleted go
    // with the same pack, but their bytes are first appended (memos copied)
    // to the table `keepFile` beside this one, made with this table's fields
    // and code-page mark when missing, and synced: nothing a pack drops
    // unasked is lost. A keep file of other fields or code page:
    // TableError(BadArgument) naming it. Whatever fails before the packed
    // table takes the name leaves table, index and work area as they were.
    // `recno` outside 1..count removes only the marked records. `eachOther`
    // sees the bytes of every record but `recno`: those kept, on the pack's
    // own pass, then those moved to the keep file. The index follows as in
    // DBPACK; current = first in the controlling order. Returns how many
    // records went to the keep file.
    uint32_t removeRecord(uint32_t recno, const std::string& keepFile,
                          const std::function<void(std::string_view record)>& eachOther = {});
    // Creates a new empty table with the open table's fields and code-page mark
    // (bare name in the data directory, ".dbf" added when there is no
    // extension); the open table stays open and current. An existing table
    // there, in any case: TableError(Create).
    void DBCOPYSTRUCT(const std::string& newFile) override;

    // "NAME" or "ALIAS->NAME". Text in UTF-8 whatever the table's code page:
    // C fields with their padding as blanks (trailing NULs too), memo fields
    // their text. At the end position every field reads empty.
    Value get(const std::string& field) const override;
    std::string getText(const std::string& field) const override;  // C or M only
    // Wrong type: TableError(DataType); text the table's code page cannot
    // hold: TableError(BadArgument), nothing changed. Ignored at the end position.
    void put(const std::string& field, const Value& value) override;
    // The first character of `text` that `field` of the current record cannot
    // store (its table's code page lacks it), in UTF-8; empty when every
    // character fits. Check before put() to refuse a save with a message.
    std::string unfitCharacter(const std::string& field, const std::string& text) const override;
    // How the open table stores text; nullptr when no table is open.
    const CodePage* codePage() const override;
    // The open table's code-page mark is one this program does not know, and
    // the user agreed to have text stored in it as code page 1252
    // (Dbf::writeTextAs1252()); until the table is closed.
    void writeTextAs1252() override;
    // The bytes `field` holds in record `recno` as the table stores them
    // (its code page, its padding), the current record's pending change
    // included; the record pointer stays. Empty outside 1..count.
    std::string storedBytes(uint32_t recno, const std::string& field) const override;
    bool hasField(const std::string& name) const override;
    const std::vector<Field>& fields() const override;
    FieldType fieldType(const std::string& field) const override;

    // The current record as stored, deletion flag first (a blank record at
    // the end position); "" with no table open.
    std::string recordBytes() const override;
    // The stored bytes of one field of the current record.
    std::string storedBytes(const std::string& field) const override;
    // Whether put() would take `value` for `field` (its type, a number the
    // width holds, a real date, text the code page holds); changes nothing.
    bool fits(const std::string& field, const Value& value) const override;
    // Empties a field of the current record: all blanks, which readers take
    // for no value (no number, an unset logical, the empty date, no memo).
    // Ignored at the end position.
    void blank(const std::string& field) override;

    // Approximate place of the current record in [0, 1] and the inverse, for a
    // scroll bar: index order with an index, record order otherwise. O(log n).
    double position() const override;
    void goPosition(double fraction) override;

    // Writes the pending record buffer (and its index change) now, and forces
    // the table, its memo file and the index to the disk.
    void flush() override;

    // ---- the data folder's side of Area ----

    // sys::resolve(file): where the file of that name is, or would be made.
    std::string pathOf(const std::string& file) const override;
    // The open table's name equals `file` without regard to case, in the
    // data directory, compared as written (a repaint must not read the folder).
    bool isOpenTable(const std::string& file) const override;
    // FILE: an ordinary file of that name in the data directory.
    bool tableExists(const std::string& file) const override;
    // The table's file and its memo file (".dbt"), each found in any case.
    TablePlace findTable(const std::string& file) const override;
    // FERASE of both, and the folder synced when either was there.
    void eraseTable(const TablePlace& place) override;
    // Records marked deleted are passed over while hideDeleted() is on, by
    // record number in the direction of the step (round past the ends when
    // wrapping, else only up to them).
    void goFirstStored() override;
    void goPreviousStored(bool wrap) override;
    // removeRecord(), with the notes file's names read from NAME and PHONE1
    // of every other record on the pack's own pass.
    Removal remove(uint32_t recno, const std::string& keepFile, const NotesFileMatcher* notes,
                   const std::function<void()>& passed = {}) override;
    // An ActionJournal for the action; its undo abandons the open table first.
    std::unique_ptr<UserAction> beginUserAction() override;
    void beforeUserWaits() override {}

private:
    struct Impl;
    // Goes to `recno`, or when that one is hidden, on in steps of `step` to
    // the nearest one shown; none: the end position.
    void goShown(int64_t recno, int step, bool wrap);
    // The open table goes to m_parked instead of closing when it is the one kept.
    void closeOrPark();
    void closeOpen();

    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<Impl> m_parked;
    std::string m_keepPath;
    // Indexes built for tables opened to be read; made at the first need.
    std::unique_ptr<ScratchIndexes> m_scratch;
    ScratchIndexes& scratch();
};

}  // namespace table
