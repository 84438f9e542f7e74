#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/dbt.h"
#include "table/value.h"

namespace table {

class CodePage;
class PackedTable;

// A dBase III table opened for exclusive use. Records are handled as raw
// bytes (recordLength() bytes, deletion flag first); fieldValue() and
// setFieldValue() convert one field of such a buffer. Every call that touches
// the file writes through at once; buffering belongs to the work area.
// Layout, checks and writer duties: FORMATS.md.
class Dbf {
public:
    // Writes a new empty table at `path` (and an empty memo file beside it,
    // same name with ".dbt", when a field is M). Refuses an existing table
    // file: TableError(Create); an orphaned ".dbt" with no table is replaced.
    // Bad field list (no fields, more than 128, bad or repeated name, bad width,
    // record longer than 4000 bytes): TableError(BadArgument).
    // The table appears under its name in one step (link of a finished file),
    // so no half-written table is ever seen there. `codePageMark` goes to
    // header byte 29 (0: UTF-8). With a dBase IV `memoFormat` a table with M
    // fields is a dBase IV table (0x8B) with a memo file of that block size.
    static void create(const std::string& path, const std::vector<FieldSpec>& fields,
                       uint8_t codePageMark = 0, const MemoFormat& memoFormat = {});

    // Opens an existing table (and its memo file when it has M fields), reading
    // only the header and field descriptors: dBase III tables (0x03, 0x83) and
    // dBase IV tables (0x8B, whose memo file holds dBase IV memos). The memo
    // file is the one memoPath() names, or the one file beside the table
    // matching it without regard to case; two such files: TableError(Open)
    // naming them. A file shorter than its record count says holds the whole
    // records there (claimedRecordCount() keeps what the header said).
    //   missing / no access            -> TableError(Open)
    //   a table of another dialect
    //   (FoxPro, dBase 7, dBase IV SQL) -> TableError(Open) saying which
    //   held by another open           -> TableError(Lock)
    //   header or descriptors damaged  -> TableError(Corrupt)
    // What a run cut short left beside the table (leftoverNames()) is
    // removed once the table is locked: no pack, create or import of it can
    // be running then. Access::ReadOnly opens the table and its memo file
    // for reading only, with a shared lock (other readers may hold it too;
    // the program holding it is TableError(Lock)), so read-only files and
    // folders can be read; it removes nothing, and every write through it
    // is refused with TableError(BadArgument).
    static std::unique_ptr<Dbf> open(const std::string& path, Access access = Access::ReadWrite);

    // The names a pack, a create or an import of the table at `path` work
    // under until they rename their file into place: "<path>.pack",
    // "<path>.new", the memo file's ".new", "<path>~import.dbf" and its memo.
    static std::vector<std::string> leftoverNames(const std::string& path);

    // The memo file beside a table: same name with ".dbt" (".DBT" beside an
    // upper-case extension).
    static std::string memoPath(const std::string& tablePath);

    ~Dbf();
    Dbf(const Dbf&) = delete;
    Dbf& operator=(const Dbf&) = delete;

    const std::string& path() const;
    uint8_t version() const;
    Date lastUpdate() const;
    // The whole records the file holds.
    uint32_t recordCount() const;
    // The record count the header holds: above recordCount() when the file
    // was cut short, until the first change writes the true count (a pack
    // its new one).
    uint32_t claimedRecordCount() const;
    uint16_t headerLength() const;
    uint16_t recordLength() const;
    const std::vector<Field>& fields() const;
    // Index of the field of that name (case-insensitive), or -1.
    int fieldIndex(std::string_view name) const;
    bool hasMemo() const;
    // How the table's text is stored (header byte 29).
    const CodePage& codePage() const;
    // For a table whose code-page mark this program does not know: text is
    // written as code page 1252 from now on, as the user agreed (reading
    // stays as it was). Any other table: nothing changes.
    void writeTextAs1252();
    // The memo file, or nullptr when the table has no M field.
    const Dbt* memoFile() const;
    // What the open found odd but harmless (padded records, bytes after the
    // last record, no descriptor end mark, a table cut short, ...), one
    // sentence each.
    const std::vector<std::string>& tolerated() const;

    // A record of all blanks (active, every field empty).
    std::string blankRecord() const;

    // Record `recno` (1..recordCount()) into `out`; outside: TableError(BadArgument).
    void readRecord(uint32_t recno, std::string& out) const;
    // Records `first` .. `first + count - 1` back to back into `out`, with
    // one read; a run outside 1..recordCount(): TableError(BadArgument).
    void readRecords(uint32_t first, uint32_t count, std::string& out) const;
    // Changes with every change made through this object (a record written
    // or appended, a pack committed), and differs between any two objects of
    // a process: one stamp seen twice means the same table, unchanged, since
    // no other program can write a table opened for exclusive use.
    uint64_t changeStamp() const;
    // Overwrites record `recno` in place with recordLength() bytes.
    void writeRecord(uint32_t recno, std::string_view bytes);
    // Appends a record: the record and a new 0x1A first, then the header's count
    // and date, so a reader never sees a half-written record. Returns its number.
    uint32_t append(std::string_view bytes);
    // Appends a copy of `record`, a record of `from` whose first fields are
    // this table's (same names, types and widths, in order): its bytes as they
    // are, each memo copied into this table's memo file (a memo pointer `from`
    // cannot follow is copied as it stands). Bytes past this table's record
    // length (fields only `from` has) are left off.
    uint32_t appendCopy(const Dbf& from, std::string_view record);

    // True when `record` carries the deletion mark.
    bool isDeleted(std::string_view record) const;

    // The value of field `index` in the record buffer `record`. Memo text is
    // read from the memo file; a memo pointer of blanks or a number <= 0 is no
    // memo. A date that is no real date, a number that is not one, or a memo
    // pointer that is not a number: TableError(Corrupt). Text comes as UTF-8
    // whatever the table's code page.
    Value fieldValue(std::string_view record, std::size_t index) const;
    // Text of a C field (trailing blanks kept, trailing NULs read as blanks) or
    // of an M field, in UTF-8; other types: TableError(DataType).
    std::string fieldText(std::string_view record, std::size_t index) const;
    // The first character of `text` that field `index` of `record` cannot
    // store because the table's code page lacks it; empty when all fit (and
    // for fields that hold no text).
    std::string unfitCharacter(std::string_view record, std::size_t index,
                               std::string_view text) const;
    // Stores `value` into field `index` of `record`. Wrong type: TableError(DataType);
    // a number that does not fit, an impossible date, or text the code page
    // cannot hold (unfitCharacter()): TableError(BadArgument). Text is
    // converted to the table's code page, cut at a character boundary and
    // blank-padded. A non-empty memo is appended to the memo file at once and
    // the record gets its block number.
    void setFieldValue(std::string& record, std::size_t index, const Value& value);

    // The bytes of field `index` of every record, back to back in record order
    // (count * width bytes), read with large sequential reads.
    std::vector<char> readColumn(std::size_t index) const;

    // Writes the packed table beside this one (FORMATS.md 1.5, "Pack"): every
    // record but those marked deleted and `alsoRemove` (when not 0; it need
    // not be marked, so a removal never leaves a mark in the table when the
    // pack is cut short), with the header's new count, and starts its sync
    // on a thread of its own. The memo file is kept as it is (blocks of
    // dropped records become dead space) and synced first. `eachKept`, when
    // given, sees every kept record's bytes in order: a check over the whole
    // table rides on the pack's own pass. The table itself is untouched
    // until the result is committed, so work that must follow the pack (a
    // keep table, an index renumbered) is written beside that sync.
    PackedTable preparePack(const std::function<void(std::string_view record)>& eachKept = {},
                            uint32_t alsoRemove = 0);
    // preparePack(), committed at once. Returns the numbers the removed
    // records had, ascending.
    std::vector<uint32_t> pack(const std::function<void(std::string_view record)>& eachKept = {},
                               uint32_t alsoRemove = 0);

    // Writes a new empty table with the same fields, code-page mark and memo
    // layout (see create()), and `moreFields` after its own.
    void copyStructure(const std::string& newPath,
                       const std::vector<FieldSpec>& moreFields = {}) const;

    // Forces what was written to the table and its memo file to the disk
    // (fdatasync of each file written since the last sync).
    void sync();

private:
    friend class PackedTable;
    Dbf();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A pack of a table written beside it and being synced (Dbf::preparePack()),
// not yet in the table's place. Let go uncommitted, its file is removed and
// the table stays as it was.
class PackedTable {
public:
    PackedTable();
    // The file a commit replaced is closed here, on a thread of its own: the
    // close of a file that lost its name frees its pages, a fifth of a second
    // at half a gigabyte, and nothing needs to wait for that.
    ~PackedTable();
    PackedTable(PackedTable&& other) noexcept;
    PackedTable& operator=(PackedTable&& other) noexcept;

    // The numbers the dropped records have in the table, ascending.
    const std::vector<uint32_t>& removed() const;
    // Waits for the packed file's sync and renames it over the table, the
    // point of no return (a failed sync or rename: TableError(Write), and
    // the table as it was); the Dbf reads the packed table from then on.
    // Then the folder is synced (a failure is raised, the pack done).
    void commit();
    // True once the packed table has the table's name.
    bool committed() const;

private:
    friend class Dbf;
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace table
