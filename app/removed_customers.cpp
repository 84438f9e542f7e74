/*
 * Lets the user bring removed customers back, either the latest removal of this run or one chosen
 * in a window. Both ways end in restore(), which has the archive do the work and then updates the
 * undo list, the card, the customer list and the window. The undo list lives in memory only, while
 * the window shows a snapshot of the archive, read again after each restore. With a shared data
 * source, undo and window are refused with an alert.
 */
#include "app/removed_customers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/card.h"
#include "app/customers.h"
#include "app/removal_archive.h"
#include "app/store.h"
#include "forms/forms.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/table_error.h"

namespace app {

namespace {

const char* const kRemovedForm = "removedlist";

// This run's removals, the latest last, with the data folder each was made in.
std::vector<std::pair<std::string, uint32_t>>& undoable() {
    static std::vector<std::pair<std::string, uint32_t>> removals;
    return removals;
}

// The window's list: the archive's entries as read when it opened or last
// restored one; a row's number is its place in that list.
class RemovedListSource final : public gui::BrowseSource {
public:
    std::vector<RemovedCustomer> rows;

    bool isOpen() override { return true; }
    bool indexControlling() override { return false; }
    uint32_t recno() override { return m_at; }
    bool eof() override { return m_at > rows.size(); }
    // Rows count from 1 and end() is one past the last, so a number outside the list lands on end
    // of file: with 5 rows, go(0) and go(9) both give 6.
    void go(uint32_t recno) override { m_at = recno >= 1 && recno <= rows.size() ? recno : end(); }
    void goTop() override { m_at = rows.empty() ? end() : 1; }
    void goBottom() override { m_at = rows.empty() ? end() : static_cast<uint32_t>(rows.size()); }
    // Returns the rows really moved, not counting the step onto end of file: with 5 rows, skip(10)
    // from row 3 goes to 6 and returns 2, and skip(1) from row 5 goes to 6 and returns 0.
    // Backwards it stops at row 1.
    int skip(int n) override {
        if (rows.empty() || (n > 0 && eof())) return 0;
        const int64_t from = m_at;
        int64_t to = from + n;
        if (n > 0 && to > static_cast<int64_t>(rows.size())) to = end();
        if (n < 0 && to < 1) to = 1;
        m_at = static_cast<uint32_t>(to);
        return static_cast<int>(
            n > 0 ? std::min<int64_t>(to, static_cast<int64_t>(rows.size())) - from : to - from);
    }
    std::string cell(const std::string& field) override {
        if (eof()) return {};
        const RemovedCustomer& row = rows[m_at - 1];
        if (field == "NAME") return row.name;
        if (field == "PHONE1") return row.phone;
        if (field == "REMOVED" && !row.removed.isEmpty()) {
            return toQDate(row.removed).toString(Qt::ISODate).toStdString();
        }
        return {};
    }
    double position() override {
        return rows.size() <= 1
                   ? 0.0
                   : static_cast<double>(std::min<std::size_t>(m_at, rows.size()) - 1) /
                         static_cast<double>(rows.size() - 1);
    }
    // The inverse of position(), rounded to the nearest row: with 5 rows, 0.5 gives 1 + int(2.5) =
    // 3, and position() of row 3 is 2 / 4 = 0.5.
    void goPosition(double fraction) override {
        if (rows.empty()) return;
        m_at = 1 + static_cast<uint32_t>(fraction * static_cast<double>(rows.size() - 1) + 0.5);
    }

private:
    uint32_t end() const { return static_cast<uint32_t>(rows.size()) + 1; }
    uint32_t m_at = 1;
};

RemovedListSource& listSource() {
    static RemovedListSource source;
    return source;
}

namespace {

// The removal archive is a file of the data folder; a database keeps none.
constexpr const char* kArchiveNeedsFolder =
    "Removed customers are kept in a data folder's archive; on a database server a removal "
    "cannot be undone.";

}  // namespace

void refreshRemovedList() {
    listSource().rows = removalArchive().list();
    if (gui::formExists(kRemovedForm)) gui::DOMETHOD(kRemovedForm, "removed", "refresh");
}

// Brings entry `id` back; the card shows the customer again unless it holds
// typing of its own.
bool restore(uint32_t id) {
    const std::optional<std::string> said = removalArchive().restore(id);
    if (!said) return false;
    // Read while the work area still stands on the restored customer; the steps below use the
    // number to go back to it and select its row.
    const uint32_t restored = area().RECNO();
    // A customer restored from the window must leave the undo list too, or the next undo would try
    // an entry already restored. The folder is compared as well, since entry numbers repeat
    // between data folders.
    std::erase_if(undoable(), [id](const auto& removal) {
        return removal.second == id && removal.first == sys::dataDirectory();
    });
    if (!cardChanged()) GOTHERE();
    area().DBGOTO(restored);
    gui::DOMETHOD("Main", "clients", "refresh");
    gui::SETPROPERTY("Main", "clients", "value", static_cast<int>(restored));
    gui::alert(*said);
    refreshRemovedList();
    return true;
}

}  // namespace

void removalDone(uint32_t id) {
    undoable().emplace_back(sys::dataDirectory(), id);
    if (gui::formExists(kRemovedForm)) refreshRemovedList();
}

void forgetRemovals() { undoable().clear(); }

void UNDOREMOVE() {
    gui::ProcedureScope scope("UNDOREMOVE");
    if (sharedSource()) {
        gui::alert(kArchiveNeedsFolder);
        return;
    }
    // Removals made in another data folder are dropped from the end for good, not skipped: with
    // A/3 then B/7 while folder A is in use, B/7 goes and A/3 is undone.
    auto& removals = undoable();
    while (!removals.empty() && removals.back().first != sys::dataDirectory()) removals.pop_back();
    if (removals.empty()) {
        gui::alert(
            "No removal to undo: no customer was removed since the program started.;"
            "Customers removed before are listed in Edit, Removed customers...");
        return;
    }
    restore(removals.back().second);
}

void REMOVEDLIST() {
    gui::ProcedureScope scope("REMOVEDLIST");
    if (sharedSource()) {
        gui::alert(kArchiveNeedsFolder);
        return;
    }
    if (gui::formExists(kRemovedForm)) {
        gui::bringToFront(kRemovedForm);
        return;
    }
    try {
        listSource().rows = removalArchive().list();
    } catch (const table::TableError& error) {
        // A damaged or foreign archive is said, not the end of the program:
        // it holds no customer the tables need.
        if (error.code() == table::ErrorCode::Write) throw;
        gui::alert("The removed customers cannot be listed.;" + error.message());
        return;
    }
    gui::registerBrowseSource("REMOVED", &listSource());
    gui::defineForm(forms::removedForm());
    gui::DOMETHOD(kRemovedForm, "Center");
    gui::activate(kRemovedForm);
}

void RESTORECLIENT() {
    gui::ProcedureScope scope("RESTORECLIENT");
    const gui::Value value = gui::GETPROPERTY(kRemovedForm, "removed", "value");
    const int* row = std::get_if<int>(&value);
    const auto& rows = listSource().rows;
    // The value is a row number from 1, not an entry number: row 2 may be entry 5 once earlier
    // ones are restored.
    if (row == nullptr || *row < 1 || static_cast<std::size_t>(*row) > rows.size()) {
        gui::alert("Choose a customer in the list first.");
        return;
    }
    restore(rows[static_cast<std::size_t>(*row) - 1].id);
}

}  // namespace app
