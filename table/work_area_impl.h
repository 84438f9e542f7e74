#pragma once

// Internal to the work area's sources: the state behind table::WorkArea,
// shared by work_area.cpp (fields, moves and walks), work_area_open.cpp
// (tables and indexes opened, parked and closed) and work_area_pack.cpp
// (packs and removals).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/ntx.h"
#include "table/scratch_index.h"
#include "table/table_error.h"
#include "table/work_area.h"

namespace table {

[[noreturn]] inline void failArea(ErrorCode code, const std::string& description,
                                  const std::string& operand) {
    throw TableError(format::kSubsystem, code, description, operand);
}

// `name` resolved like every table access (a bare name matched without
// regard to case), with `extension` added first when the file name has none.
std::string resolveWithExtension(const std::string& name, const char* extension,
                                 const char* operation);

struct WorkArea::Impl {
    std::unique_ptr<Dbf> dbf;
    std::unique_ptr<Ntx> ntx;
    int keyField = -1;
    std::string alias;
    bool failedOpen = false;
    // Why the table was opened to be read (EROFS, EACCES, EPERM); 0 when it
    // was opened for changes.
    int readOnlyError = 0;
    uint32_t recno = 0;  // 1..count, count + 1 = the end position
    bool bof = false;
    bool found = false;
    std::string record;  // the current record's bytes (when not at the end)
    bool dirty = false;
    std::string indexedKey;  // the current record's key as the index holds it
    // A change of table and index failed half way: the index keeps its
    // "changing" mark (it may disagree with the table) until it is replaced.
    bool indexSuspect = false;
    // The index a parked table had, until DBSETINDEX takes it back.
    std::unique_ptr<Ntx> spare;
    bool hideDeleted = false;

    using Visit = std::function<void(std::string_view record)>;

    uint32_t count() const { return dbf ? dbf->recordCount() : 0; }
    bool atEnd() const { return recno > count(); }

    void requireOpen(const char* operation) const {
        if (!dbf) failArea(ErrorCode::NotInUse, "Work area not in use", operation);
    }

    // Every change of a table opened to be read stops here, before anything
    // changes, with the reason the OS gave for it.
    void requireWritable() const {
        if (readOnlyError != 0) {
            throw TableError(format::kSubsystem, ErrorCode::Write, "Write error", dbf->path(),
                             readOnlyError);
        }
    }

    bool hidden() const {
        return hideDeleted && !atEnd() && !record.empty() && record[0] == format::kDeletedFlag;
    }

    std::string keyOf(const std::string& bytes) const {
        const Field& field = dbf->fields()[static_cast<std::size_t>(keyField)];
        return bytes.substr(field.offset, field.width);
    }

    // A change that makes table and index disagree until both are written:
    // the index is marked as changing before the table is touched, and the
    // mark is cleared by commit() once both are on the disk. A kill or a
    // failure in between leaves the mark, so the index is never trusted.
    template <typename F>
    void changeIndexed(F&& change) {
        try {
            ntx->markChanging();
            change();
        } catch (...) {
            indexSuspect = true;
            throw;
        }
    }

    // ---- records and walks (work_area.cpp) ----

    // The field a reference ("NAME" or "ALIAS->NAME") names in the open table.
    std::size_t fieldOf(const std::string& reference, const char* operation) const;
    // Writes the record buffer, then replaces its index entry when the key changed.
    void writeBuffer();
    // Everything written so far reaches the disk: the record buffer, the table
    // and memo files, then the index, whose mark is cleared last.
    void commit();
    // Makes `r` current (the end position when outside 1..count).
    void load(uint64_t r);
    // The record the index cursor is on, checked against the table.
    void loadFromIndex();
    // Puts the index cursor on the current record's entry.
    void seekCurrentInIndex();
    void goTop();
    // From the current record to the next one not hidden in the controlling
    // order; none: the end position and false.
    bool forwardShown();
    // From the current position (a record or the end) to the previous record
    // not hidden; none: back where it started, and false.
    bool backwardShown();
    // With the index cursor on an entry that starts with `prefix`: the first
    // such entry from there whose record is not hidden becomes current.
    bool shownMatch(std::string_view prefix);

    // ---- indexes (work_area_open.cpp) ----

    // The table is about to change while its index lies unattached: the index
    // is marked, so whoever opens it next builds it anew instead of trusting it.
    void indexLeftBehind();
    // The field an index's key expression names; it must be a C field whose
    // width is the key size, else TableError(Corrupt).
    int keyFieldOf(const Ntx& index) const;
    void attachIndex(std::unique_ptr<Ntx> index);
    // Callers commit() first where the index is to be left sound.
    void closeIndex();
    // Lets the table go with nothing written; callers commit() first where
    // its changes are to stay.
    void release() noexcept;
    void buildIndex(const std::string& path, const std::string& expression, int field);
    // The index at `path` when it holds exactly what a build from the table
    // writes, in the same order; otherwise it is built anew.
    std::unique_ptr<Ntx> keepOrBuildIndex(const std::string& path, const std::string& expression,
                                          int field);
    // For a table opened to be read: the index at `path`, or the one built
    // in `scratch` for it before, when it holds exactly what a build writes;
    // otherwise one built anew in `scratch`. Nothing is written at `path`.
    std::unique_ptr<Ntx> indexToRead(const std::string& path, const std::string& expression,
                                     int field, ScratchIndexes& scratch);

    // ---- packs (work_area_pack.cpp) ----

    // Packs the table: drops the records marked deleted and `alsoRemove`
    // (0: none), which is never marked. With a `keepPath`, the marked ones
    // are appended there first. The index follows; a failure before the
    // packed table takes the name puts everything back.
    uint32_t pack(uint32_t alsoRemove, const std::string& keepPath, const Visit& eachOther);
};

}  // namespace table
