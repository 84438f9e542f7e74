/*
 * Keeps customers taken out of the customer table in a second table beside it, and their notes
 * files in a separate folder, so that a removal can be reversed. An entry is known by its record
 * number, which stays valid because entries are flagged deleted, not cut out. keep() writes an
 * entry and remembers it; then keepNotes() moves that entry's notes files, or forget() flags it.
 * list() reads the unflagged entries, and restore() checks first, then brings customer and notes
 * back and flags the entry last.
 */
#include "app/removal_archive.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <QDate>

#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/keep_table.h"
#include "table/removed_table.h"
#include "table/table_error.h"
#include "table/table_file.h"
#include "table/text.h"
#include "table/work_area.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Errors of the archive's own files that leave the customer where it is and
// are said in an alert: a layout it cannot hold, a file another program
// holds, a damaged one. A write the disk refuses goes on to runUserAction(),
// which puts every file back and says so.
bool saidInAnAlert(const table::TableError& error) {
    switch (error.code()) {
        case table::ErrorCode::BadArgument:
        case table::ErrorCode::Corrupt:
        case table::ErrorCode::Open:
        case table::ErrorCode::Lock:
        case table::ErrorCode::DataType:
        case table::ErrorCode::NoField:
            return true;
        default:
            return false;
    }
}

// Without a slash find_last_of() gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole; "a/b.dbf" gives "b.dbf".
std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string textOf(const table::Dbf& dbf, const std::string& record, const char* field) {
    const int index = dbf.fieldIndex(field);
    if (index < 0 ||
        dbf.fields()[static_cast<std::size_t>(index)].type != table::FieldType::Character) {
        return {};
    }
    return table::text::trim(dbf.fieldText(record, static_cast<std::size_t>(index)));
}

// Moves `from` to `to`, never over a file that is there. False with the
// reason in `why`.
bool moveFile(const std::string& from, const std::string& to, std::string& why) {
    // symlink_status() does not follow links, so even a link that points nowhere counts as a name
    // in use. The check is needed because rename() replaces an existing file on POSIX systems.
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error))) {
        why = fileNameOf(to) + " is there already";
        return false;
    }
    fs::rename(from, to, error);
    if (error) {
        why = error.message();
        return false;
    }
    return true;
}

// The data folder's archive: removed.dbf beside the tables, the notes files
// in the folder "removed" there.
class FolderArchive final : public RemovalArchive {
public:
    std::optional<uint32_t> keep(const std::string& notesFile) override;
    void forget(uint32_t id) override;
    bool keepNotes(uint32_t id, std::string& why) override;
    std::vector<RemovedCustomer> list() override;
    std::optional<std::string> restore(uint32_t id) override;

private:
    static std::string tablePath() { return table::resolveName(table::kRemovedTable); }
    static std::string folderPath() { return sys::dataPath(table::kRemovedFolder); }
    // A name in the folder "removed" for the notes file of archive entry
    // `id`, taken by no file there.
    static std::string keptName(uint32_t id, const std::string& notesFile);
    static void refuse(const std::string& what, const std::string& why);

    // The entry keep() wrote last, for keepNotes().
    struct Pending {
        uint32_t id = 0;
        std::string notesFile;
        std::string kept;
    };
    Pending m_pending;
};

void FolderArchive::refuse(const std::string& what, const std::string& why) {
    gui::alert(what + ";" + why);
}

// The entry number in front keeps equal notes names of different customers apart, and a counter is
// added only when that name is taken too: entry 7 with notes.dbf gives 7-notes.dbf, then
// 7~2-notes.dbf, then 7~3-notes.dbf.
std::string FolderArchive::keptName(uint32_t id, const std::string& notesFile) {
    const std::string base = std::to_string(id) + "-" + notesFile;
    std::string name = base;
    std::error_code error;
    for (int n = 2; fs::exists(fs::symlink_status(folderPath() + "/" + name, error)); ++n) {
        name = std::to_string(id) + "~" + std::to_string(n) + "-" + notesFile;
    }
    return name;
}

std::optional<uint32_t> FolderArchive::keep(const std::string& notesFile) {
    table::WorkArea& wa = folderArea();
    wa.flush();
    const table::Dbf& customers = *wa.openTable();
    try {
        const std::string path = tablePath();
        // The first removal creates the archive from the customer table's own structure plus extra
        // fields. An existing one is used as found, so its layout is checked next.
        if (!sys::isOrdinaryFile(path)) {
            customers.copyStructure(path, table::removedTableTail());
        }
        std::unique_ptr<table::Dbf> archive = table::Dbf::open(path);
        if (!table::isRemovalArchiveOf(*archive, customers)) {
            refuse("Nothing was removed: removed customers are kept in " +
                       std::string(table::kRemovedTable) + " until they are restored, and " +
                       table::kRemovedTable + " cannot take this one.",
                   "It holds other fields than " + openTableName() + " or another code page.");
            return std::nullopt;
        }
        // The entry is appended at the end, so its number is one past the count: with 12 records
        // it is 13. Flagged entries count too, so their numbers are not given out again.
        const uint32_t id = archive->recordCount() + 1;
        const std::string kept = keptName(id, notesFile);
        std::string tail = archive->blankRecord();
        archive->setFieldValue(tail,
                               static_cast<std::size_t>(archive->fieldIndex(table::kRemovedOn)),
                               fromQDate(QDate::currentDate()));
        archive->setFieldValue(
            tail, static_cast<std::size_t>(archive->fieldIndex(table::kRemovedNotes)), notesFile);
        archive->setFieldValue(
            tail, static_cast<std::size_t>(archive->fieldIndex(table::kRemovedNotesKept)), kept);
        // The blank record supplies only what lies behind the customer's fields: with a customer
        // record of 200 bytes, those 200 come from the work area and the rest from offset 200 of
        // tail. This needs an archive whose fields begin with the customer table's.
        archive->appendCopy(customers, wa.recordBytes() + tail.substr(customers.recordLength()));
        archive->sync();
        // Set only after the sync, so an entry that failed to be written never becomes the one
        // keepNotes() acts on.
        m_pending = {id, notesFile, kept};
        return id;
    } catch (const table::TableError& error) {
        if (!saidInAnAlert(error)) throw;
        refuse("Nothing was removed: removed customers are kept in " +
                   std::string(table::kRemovedTable) + " until they are restored, and " +
                   table::kRemovedTable + " cannot take this one.",
               error.message());
        return std::nullopt;
    }
}

// Flags the entry in place, which keeps the numbers of the other entries unchanged. A number
// outside the archive is ignored, and a table error goes on to the caller without an alert.
void FolderArchive::forget(uint32_t id) {
    std::unique_ptr<table::Dbf> archive = table::Dbf::open(tablePath());
    if (id < 1 || id > archive->recordCount()) return;
    std::string record;
    archive->readRecord(id, record);
    record[0] = table::format::kDeletedFlag;
    archive->writeRecord(id, record);
    archive->sync();
    m_pending = {};
}

// Works only for the entry the latest keep() wrote, because the file names come from m_pending and
// not from the archive. Having no notes file counts as success.
bool FolderArchive::keepNotes(uint32_t id, std::string& why) {
    if (m_pending.id != id) {
        why = "it was not kept with the customer";
        return false;
    }
    const std::string notesPath = table::resolveName(m_pending.notesFile);
    if (!sys::isOrdinaryFile(notesPath)) return true;  // none to keep
    const std::string memoPath = table::matchName(table::Dbf::memoPath(notesPath));
    std::error_code error;
    fs::create_directory(folderPath(), error);
    if (error) {
        why = "the folder " + std::string(table::kRemovedFolder) +
              " cannot be made: " + error.message();
        return false;
    }
    const std::string keptPath = folderPath() + "/" + m_pending.kept;
    // The table first: a memo file left behind is found again beside it when
    // the customer comes back, a table without its memo file would not open.
    if (!moveFile(notesPath, keptPath, why)) return false;
    // When the memo file cannot follow, the table is moved back to its old name so the pair stays
    // together. The second move gets its own string, so `why` keeps the first reason.
    if (sys::isOrdinaryFile(memoPath) && !moveFile(memoPath, table::Dbf::memoPath(keptPath), why)) {
        std::string back;
        moveFile(keptPath, notesPath, back);
        return false;
    }
    // A rename changes two folders, the one that gains the name and the one that loses it, so both
    // are synced.
    table::syncParentFolder(keptPath);
    table::syncParentFolder(notesPath);
    return true;
}

// A missing archive gives an empty list, not an error. Flagged entries are left out, so the ids
// can have gaps: with entry 2 of 3 restored, the list holds 1 and 3.
std::vector<RemovedCustomer> FolderArchive::list() {
    std::vector<RemovedCustomer> out;
    const std::string path = tablePath();
    if (!sys::isOrdinaryFile(path)) return out;
    std::unique_ptr<table::Dbf> archive = table::Dbf::open(path, table::Access::ReadOnly);
    const int removedOn = archive->fieldIndex(table::kRemovedOn);
    std::string record;
    for (uint32_t r = 1; r <= archive->recordCount(); ++r) {
        archive->readRecord(r, record);
        if (archive->isDeleted(record)) continue;
        RemovedCustomer customer{
            r, textOf(*archive, record, "NAME"), textOf(*archive, record, "PHONE1"), {}};
        if (removedOn >= 0) {
            const table::Value day =
                archive->fieldValue(record, static_cast<std::size_t>(removedOn));
            if (const auto* date = std::get_if<table::Date>(&day)) customer.removed = *date;
        }
        out.push_back(std::move(customer));
    }
    return out;
}

// The reasons to refuse are looked for in the first half, before the customer is appended or a
// file is moved. The entry is flagged last, so a failure in between leaves it in the archive's
// list.
std::optional<std::string> FolderArchive::restore(uint32_t id) {
    const std::string cannot = "The customer cannot be restored.";
    needCustomerTable();
    table::WorkArea& wa = folderArea();
    std::unique_ptr<table::Dbf> archive;
    std::unique_ptr<table::Dbf> notes, keptNotes;
    std::string record;
    try {
        archive = table::Dbf::open(tablePath());
        if (id >= 1 && id <= archive->recordCount()) archive->readRecord(id, record);
        if (record.empty() || archive->isDeleted(record)) {
            refuse(cannot, "It is no longer kept in " + std::string(table::kRemovedTable) +
                               ": it was restored already.");
            return std::nullopt;
        }
        wa.flush();
        if (!table::isRemovalArchiveOf(*archive, *wa.openTable())) {
            refuse(cannot, openTableName() +
                               " holds other fields now, or another code page, "
                               "than when the customer was removed.");
            return std::nullopt;
        }
        const std::string kept = textOf(*archive, record, table::kRemovedNotesKept);
        const std::string keptPath = folderPath() + "/" + kept;
        if (!kept.empty() && sys::isOrdinaryFile(keptPath)) {
            const std::string notesFile = textOf(*archive, record, table::kRemovedNotes);
            const std::string notesPath = table::resolveName(notesFile);
            keptNotes = table::Dbf::open(keptPath, table::Access::ReadOnly);
            if (sys::isOrdinaryFile(notesPath)) {
                // Set only when a notes file of that name exists now. Whether `notes` is set
                // decides later between appending to that file and moving the kept one back.
                notes = table::Dbf::open(notesPath);
                if (!table::sameLayout(*notes, *keptNotes)) {
                    refuse(cannot, notesFile +
                                       " was made again since, with other fields than "
                                       "the customer's notes kept in " +
                                       table::kRemovedFolder + "/" + kept + ".");
                    return std::nullopt;
                }
            }
        }
    } catch (const table::TableError& error) {
        if (!saidInAnAlert(error)) throw;
        refuse(cannot, error.message());
        return std::nullopt;
    }

    // From here on errors are no longer caught in this method: nullopt promises that nothing
    // changed, which would not be true any more.
    wa.appendCopy(*archive, record);
    wa.flush();
    std::string said = "Client Restored!";
    const std::string notesFile = textOf(*archive, record, table::kRemovedNotes);
    const std::string keptPath =
        folderPath() + "/" + textOf(*archive, record, table::kRemovedNotesKept);
    // Worked out before the branches below, because the move branch resets keptNotes, which tells
    // here whether there are kept notes.
    const std::string keptMemo = keptNotes ? table::matchName(table::Dbf::memoPath(keptPath)) : "";
    if (notes) {
        // The name was taken meanwhile: both files' notes are kept, the
        // customer's own after the ones written since.
        std::string note;
        for (uint32_t r = 1; r <= keptNotes->recordCount(); ++r) {
            keptNotes->readRecord(r, note);
            notes->appendCopy(*keptNotes, note);
        }
        // The merged notes have to be written out before the entry is flagged and the kept copy
        // deleted further down.
        notes->sync();
        notes.reset();
        said += ";" + notesFile + " had been made again since: the customer's " +
                std::to_string(keptNotes->recordCount()) +
                (keptNotes->recordCount() == 1 ? " note was" : " notes were") +
                " added at its end.";
    } else if (keptNotes) {
        // Closed before its file is renamed. This also leaves keptNotes null, so the deletion at
        // the end, meant for merged notes, is passed over.
        keptNotes.reset();
        const std::string notesPath = sys::dataPath(notesFile);
        std::string why;
        bool back = moveFile(keptPath, notesPath, why);
        if (back && sys::isOrdinaryFile(keptMemo)) {
            back = moveFile(keptMemo, table::Dbf::memoPath(notesPath), why);
        }
        table::syncParentFolder(notesPath);
        table::syncParentFolder(keptPath);
        if (!back) {
            said += ";Its notes stay in " + std::string(table::kRemovedFolder) + "/" +
                    fileNameOf(keptPath) + ": " + why + ".";
        }
    }
    // Out of the list only once customer and notes are back.
    record[0] = table::format::kDeletedFlag;
    archive->writeRecord(id, record);
    archive->sync();
    if (keptNotes) {
        // Merged: the copy in "removed" goes only now, when nothing can put
        // the customer's notes back in it.
        keptNotes.reset();
        std::error_code error;
        fs::remove(keptPath, error);
        if (!keptMemo.empty()) fs::remove(keptMemo, error);
        table::syncParentFolder(keptPath);
    }
    return said;
}

}  // namespace

RemovalArchive& removalArchive() {
    // One object serves the whole run, because m_pending has to last from keep() to the
    // keepNotes() or forget() that follows.
    static FolderArchive archive;
    return archive;
}

}  // namespace app
