// The work area as the data folder's side of table::Area: the files beside
// the open table, the steps by record number, and the user action's undo.
#include <utility>

#include "system/data_dir.h"
#include "table/dbf.h"
#include "table/journal.h"
#include "table/notes_file.h"
#include "table/table_file.h"
#include "table/text.h"
#include "table/work_area.h"
#include "table/work_area_impl.h"

namespace table {

namespace {

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Where a field lies in the records' bytes; a field the table lacks is
// empty (offset 0, width 0).
std::pair<std::size_t, std::size_t> storedRange(const std::vector<Field>& fields,
                                                const char* name) {
    for (const Field& field : fields) {
        if (text::equalsIgnoreCase(field.name, name)) return {field.offset, field.width};
    }
    return {0, 0};
}

class FolderAction : public UserAction {
public:
    explicit FolderAction(WorkArea& area) : m_area(area) {}

    // Every write went to the files as it was made.
    void commit() override {}
    std::vector<std::string> undo() override {
        // The work area lets its files go unwritten (what it holds belongs
        // to the writes being undone); the journal puts them back under
        // their own locks.
        m_area.abandon();
        return m_journal.rollBack();
    }
    bool passedNoReturn() const override { return m_journal.passedNoReturn(); }

private:
    WorkArea& m_area;
    ActionJournal m_journal;
};

}  // namespace

std::string WorkArea::pathOf(const std::string& file) const { return sys::resolve(file); }

bool WorkArea::isOpenTable(const std::string& file) const {
    if (!isOpen()) return false;
    const std::string open = path();
    const std::string name = fileNameOf(open);
    return sys::sameNameIgnoringCase(name, file) && open == sys::dataPath(name);
}

bool WorkArea::tableExists(const std::string& file) const { return sys::fileExists(file); }

TablePlace WorkArea::findTable(const std::string& file) const {
    TablePlace place;
    place.table = resolveName(file);
    place.memo = matchName(Dbf::memoPath(place.table));
    return place;
}

void WorkArea::eraseTable(const TablePlace& place) {
    const bool erased = sys::eraseFile(place.table);
    const bool memoErased = !place.memo.empty() && sys::eraseFile(place.memo);
    if (memoErased || erased) syncParentFolder(place.table);
}

void WorkArea::goShown(int64_t recno, int step, bool wrap) {
    const int64_t count = LASTREC();
    DBGOTO(recno);
    if (eof() || !m_impl->hideDeleted || !deleted()) return;
    for (int64_t i = 1; i < count; ++i) {
        int64_t r = recno + step * i;
        if (r < 1 || r > count) {
            if (!wrap) break;
            r = ((r - 1) % count + count) % count + 1;
        }
        DBGOTO(r);
        if (!deleted()) return;
    }
    DBGOTO(0);
}

void WorkArea::goFirstStored() { goShown(1, 1, false); }

void WorkArea::goPreviousStored(bool wrap) {
    int64_t target = static_cast<int64_t>(RECNO()) - 1;
    if (target < 1) target = wrap ? LASTREC() : 0;
    goShown(target, -1, wrap);
}

Removal WorkArea::remove(uint32_t recno, const std::string& keepFile,
                         const NotesFileMatcher* notes, const std::function<void()>& passed) {
    Removal removal;
    if (notes == nullptr) {
        removal.keptAside = removeRecord(recno, keepFile, [&](std::string_view) {
            if (passed) passed();
        });
        return removal;
    }
    const auto [nameAt, nameWidth] = storedRange(fields(), "NAME");
    const auto [phoneAt, phoneWidth] = storedRange(fields(), "PHONE1");
    removal.keptAside = removeRecord(recno, keepFile, [&](std::string_view record) {
        if (passed) passed();
        removal.notesStillNamed =
            removal.notesStillNamed ||
            notes->matches(record.substr(nameAt, nameWidth), record.substr(phoneAt, phoneWidth));
    });
    return removal;
}

std::unique_ptr<UserAction> WorkArea::beginUserAction() {
    return std::make_unique<FolderAction>(*this);
}

}  // namespace table
