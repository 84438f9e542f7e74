#include "app/store.h"

#include <cstring>
#include <map>

#include "gui/error_report.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "system/os_error.h"
#include "table/code_page.h"
#include "table/journal.h"
#include "table/table_error.h"
#include "table/text.h"

namespace app {

namespace {

const char* const kCustomerTable = "customers.dbf";
const char* const kCustomerIndex = "customers.ntx";

// Where each table stood when another table took the work area, by full path.
std::map<std::string, uint32_t>& lastRecords() {
    static std::map<std::string, uint32_t> records;
    return records;
}

const table::CodePage* g_customerCodePage = nullptr;

}  // namespace

table::WorkArea& area() {
    static table::WorkArea workArea;
    return workArea;
}

void useTable(const std::string& file) {
    table::WorkArea& wa = area();
    if (wa.isOpen()) lastRecords()[wa.path()] = wa.RECNO();
    wa.DBUSEAREA(file);
    // Said plainly and at once, rather than as "Work area not in use" at the next step.
    if (wa.failedOpen()) {
        throw table::TableError("DBF", table::ErrorCode::Lock, "File in use by another program",
                                sys::resolve(file));
    }
}

void openCustomerTable() {
    useTable(kCustomerTable);
    g_customerCodePage = area().codePage();
    area().DBSETINDEX(kCustomerIndex);
}

const table::CodePage& customerCodePage() {
    return g_customerCodePage != nullptr ? *g_customerCodePage : table::CodePage::forMark(0);
}

void NAMESORGANIZE() {
    area().DBCREATEINDEX(kCustomerIndex, "Name");
    openCustomerTable();
}

bool customerTableOpen() {
    // Compared by name, not resolved again: finding CUSTOMERS.DBF means
    // reading the folder, and the list asks this at every repaint.
    const table::WorkArea& wa = area();
    if (!wa.isOpen()) return false;
    const std::string path = wa.path();
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return sys::sameNameIgnoringCase(name, kCustomerTable) && path == sys::dataPath(name);
}

namespace {

void returnToLastRecord(const std::string& path) {
    auto it = lastRecords().find(path);
    if (it != lastRecords().end()) area().DBGOTO(it->second);
}

}  // namespace

void needTable(const std::string& path) {
    table::WorkArea& wa = area();
    if (wa.isOpen() && wa.path() == path) return;
    useTable(path);
    returnToLastRecord(path);
}

table::WorkArea& windowTable(const char* form, const std::string* path) {
    if (path == nullptr) {
        throw gui::GuiError(std::string("Window: ") + form + " is not defined. Program terminated");
    }
    needTable(*path);
    return area();
}

void needCustomerTable() {
    if (customerTableOpen() && area().indexActive()) return;
    openCustomerTable();
    returnToLastRecord(area().path());
}

QDate toQDate(const table::Date& date) {
    if (date.isEmpty()) return {};
    return QDate(date.year, date.month, date.day);
}

table::Date fromQDate(const QDate& date) {
    if (!date.isValid()) return {};
    return table::Date{date.year(), date.month(), date.day()};
}

QDate dateField(const std::string& field) {
    const table::Value value = area().get(field);
    const auto* date = std::get_if<table::Date>(&value);
    return date != nullptr ? toQDate(*date) : QDate();
}

bool textsFit(const std::vector<std::pair<std::string, std::string>>& fieldTexts) {
    const table::WorkArea& wa = area();
    for (const auto& [field, text] : fieldTexts) {
        const std::string unfit = wa.unfitCharacter(field, text);
        if (unfit.empty()) continue;
        const std::string path = wa.path();
        const std::size_t arrow = field.find("->");
        gui::alert("\"" + unfit + "\" cannot be stored in " +
                   (arrow == std::string::npos ? field : field.substr(arrow + 2)) + ": " +
                   path.substr(path.find_last_of('/') + 1) + " uses " +
                   wa.codePage()->description() +
                   ", which has no such character.;Nothing was saved.");
        return false;
    }
    return true;
}

void closeAllTables() noexcept {
    try {
        area().DBCLOSEAREA();
    } catch (...) {
        // The program is ending; a table that cannot be written now is reported
        // by nothing, but must not stop the exit.
    }
}

namespace {

// A write the disk or the file system refused, as opposed to a damaged file
// or a fault of the program.
bool refusedWrite(const table::TableError& error) {
    if (error.code() == table::ErrorCode::Write) return true;
    return error.code() == table::ErrorCode::Create && sys::isWriteRefusal(error.osError());
}

// A file of the data folder by its bare name, as the other alerts name
// tables; any other by its path.
std::string shownName(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return !name.empty() && sys::dataPath(name) == path ? name : path;
}

// Where the work area stood when an action began.
struct Place {
    std::string path;
    uint32_t record = 0;
    bool customers = false;
};

// The work area back at `place` after the files were put back. False when
// that table cannot be opened again.
bool returnTo(const Place& place) {
    try {
        if (place.customers) {
            openCustomerTable();
        } else if (!place.path.empty()) {
            useTable(place.path);
        }
        if (!place.path.empty()) area().DBGOTO(place.record);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string writeRefusedAlert(const table::TableError& error, bool partlyStored,
                              const std::vector<std::string>& notRestored) {
    std::string cause = sys::osErrorWords(error.osError());
    if (cause.empty()) {
        cause = error.osError() != 0 ? std::string(std::strerror(error.osError()))
                                     : error.description();
    }
    std::string text = std::string(error.code() == table::ErrorCode::Create ? "Could not create "
                                                                            : "Could not write ") +
                       shownName(error.operand()) + ": " + cause + ".";
    if (!notRestored.empty()) {
        std::string names;
        for (const std::string& path : notRestored) {
            names += (names.empty() ? "" : ", ") + shownName(path);
        }
        return text + ";Not put back as it was: " + names + ".";
    }
    return text + (partlyStored ? ";Part of the change was stored." : ";Nothing was changed.");
}

void runUserAction(const std::function<void()>& procedure) {
    const Place place{area().path(), area().RECNO(), customerTableOpen() && area().indexActive()};
    table::ActionJournal journal;
    // The work area lets its files go unwritten (what it holds belongs to
    // the writes being undone), the journal puts them back under their own
    // locks, and the work area returns to where it stood.
    auto undo = [&] {
        area().abandon();
        std::vector<std::string> notRestored = journal.rollBack();
        const bool back = returnTo(place);
        return std::make_pair(back, std::move(notRestored));
    };
    try {
        procedure();
    } catch (const table::TableError& error) {
        const auto [back, notRestored] = undo();
        if (!back || !refusedWrite(error)) throw;
        gui::alert(writeRefusedAlert(error, journal.passedNoReturn(), notRestored));
    } catch (...) {
        undo();
        throw;
    }
}

// The list pages through customers while a secondary window keeps its own
// table: that window's next operation reopens its table in turn.
bool CustomerListSource::isOpen() {
    needCustomerTable();
    return customerTableOpen();
}
bool CustomerListSource::indexControlling() { return area().indexActive(); }
uint32_t CustomerListSource::recno() { return area().RECNO(); }
bool CustomerListSource::eof() { return area().eof(); }
void CustomerListSource::go(uint32_t recno) { area().DBGOTO(recno); }
void CustomerListSource::goTop() { area().DBGOTOP(); }
void CustomerListSource::goBottom() { area().DBGOBOTTOM(); }

int CustomerListSource::skip(int n) {
    table::WorkArea& wa = area();
    int moved = 0;
    if (n > 0) {
        while (moved < n && !wa.eof()) {
            wa.DBSKIP(1);
            if (!wa.eof()) ++moved;
        }
        return moved;
    }
    while (moved > n) {
        const uint32_t before = wa.RECNO();
        wa.DBSKIP(-1);
        if (wa.bof() || wa.RECNO() == before) break;
        --moved;
    }
    return moved;
}

std::string CustomerListSource::cell(const std::string& field) {
    if (field.empty()) return {};
    table::WorkArea& wa = area();
    if (!wa.hasField(field)) return {};
    if (wa.fieldType(field) == table::FieldType::Memo) return "<Memo>";
    if (wa.fieldType(field) != table::FieldType::Character) {
        const table::Value value = wa.get(field);
        if (const auto* d = std::get_if<table::Date>(&value)) {
            return d->isEmpty() ? std::string() : d->toDbf();
        }
        if (const auto* b = std::get_if<bool>(&value)) return *b ? "T" : "F";
        if (const auto* n = std::get_if<double>(&value)) return std::to_string(*n);
        return {};
    }
    return table::text::rtrim(wa.getText(field));
}

double CustomerListSource::position() { return area().position(); }
void CustomerListSource::goPosition(double fraction) { area().goPosition(fraction); }

}  // namespace app
