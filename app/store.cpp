#include "app/store.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "app/access.h"
#include "gui/error_report.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "system/os_error.h"
#include "table/code_page.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/journal.h"
#include "table/table_error.h"
#include "table/text.h"

namespace app {

namespace {

// Where each table stood when another table took the work area, by full path.
std::map<std::string, uint32_t>& lastRecords() {
    static std::map<std::string, uint32_t> records;
    return records;
}

const table::CodePage* g_customerCodePage = nullptr;

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string hexMark(uint8_t mark) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", mark);
    return text;
}

// Tables found cut short, by path: each is told of once a run.
std::set<std::string>& shortTablesTold() {
    static std::set<std::string> told;
    return told;
}

// For each code-page mark this program does not know, whether the user
// agreed to have text stored as 1252: asked once a run, at the first table
// of that mark, and kept for the run.
std::map<uint8_t, bool>& unknownMarkAnswers() {
    static std::map<uint8_t, bool> answers;
    return answers;
}

// What the open of the table now in the work area found that its user must
// hear of before working on it.
void tellWhatTheOpenFound(table::WorkArea& wa) {
    const std::string name = fileNameOf(wa.path());
    const uint32_t found = wa.LASTREC();
    if (wa.claimedRecordCount() > found && shortTablesTold().insert(wa.path()).second) {
        const std::string shown = found == 0   ? "No record is there to show"
                                  : found == 1 ? "The one record there is shown"
                                               : "The " + std::to_string(found) +
                                                     " records there are shown";
        gui::alert(name + " ends early: its header counts " +
                   std::to_string(wa.claimedRecordCount()) + " records, but the file holds " +
                   std::to_string(found) + ".;" + shown +
                   ", and the next change stores that count.");
    }
    const table::CodePage* page = wa.codePage();
    if (page->isKnown()) return;
    const auto [answer, first] = unknownMarkAnswers().try_emplace(page->mark(), false);
    if (first) {
        answer->second = gui::ask(
            name + " is marked as written in code page " + hexMark(page->mark()) +
            ", which this program does not know, so its text is shown as Windows 1252.;Store "
            "text in tables of that mark as Windows 1252 too, for as long as the program "
            "runs? Until you choose Yes, only plain ASCII text is saved in them.");
    }
    if (answer->second) wa.writeTextAs1252();
}

}  // namespace

table::WorkArea& area() {
    static table::WorkArea workArea;
    // Another program's deleted records are hidden, as that program meant.
    static const bool hiding = (workArea.hideDeleted(true), true);
    (void)hiding;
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
    tellWhatTheOpenFound(wa);
}

void keepCustomerTable() {
    // Held for the whole run: another copy of the program, or another
    // program, must not remove, append or rewrite customers while a
    // secondary window has the work area; the card and the index rely on it.
    area().keepOpen(area().path());
    g_customerCodePage = area().codePage();
    // Read-only or not, as it was opened: in another folder after a companion launcher.
    noteCardFileAccess(area().path(), area().readOnly());
}

void useCustomerTable() {
    useTable(table::kCustomerTable);
    keepCustomerTable();
}

void openCustomerTable() {
    useCustomerTable();
    area().DBSETINDEX(table::kCustomerIndex);
}

void forgetTableNotices() {
    shortTablesTold().clear();
    unknownMarkAnswers().clear();
}

std::string customerTableFault() {
    const table::Field* name = fieldOf("NAME");
    if (name == nullptr) {
        return "Variable does not exist (NAME: the customer table needs it for its name index)";
    }
    if (name->type != table::FieldType::Character) {
        return std::string("Data type error (NAME is of type ") +
               static_cast<char>(name->type) +
               ", but the customer table needs a character field for its name index)";
    }
    return {};
}

void checkCustomerTable() {
    const std::string fault = customerTableFault();
    if (fault.empty()) return;
    const bool missing = fieldOf("NAME") == nullptr;
    throw table::TableError("DBF", missing ? table::ErrorCode::NoField : table::ErrorCode::DataType,
                            fault, area().path());
}

const table::CodePage& customerCodePage() {
    return g_customerCodePage != nullptr ? *g_customerCodePage : table::CodePage::forMark(0);
}

void NAMESORGANIZE() {
    area().DBCREATEINDEX(table::kCustomerIndex, "Name");
    openCustomerTable();
}

std::string openTableName() {
    const std::string path = area().path();
    return path.substr(path.find_last_of('/') + 1);
}

const table::Field* fieldOf(const char* name) {
    for (const table::Field& field : area().fields()) {
        if (table::text::equalsIgnoreCase(field.name, name)) return &field;
    }
    return nullptr;
}

bool customerTableOpen() {
    // Compared by name, not resolved again: finding CUSTOMERS.DBF means
    // reading the folder, and the list asks this at every repaint.
    const table::WorkArea& wa = area();
    if (!wa.isOpen()) return false;
    const std::string path = wa.path();
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return sys::sameNameIgnoringCase(name, table::kCustomerTable) && path == sys::dataPath(name);
}

const table::Dbf* customerTableInPlace() {
    const table::WorkArea& wa = area();
    if (customerTableOpen()) return wa.openTable();
    const table::Dbf* kept = wa.keptTable();
    if (kept == nullptr) return nullptr;
    const std::string& path = kept->path();
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const bool customers =
        sys::sameNameIgnoringCase(name, table::kCustomerTable) && path == sys::dataPath(name);
    return customers ? kept : nullptr;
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

void needCustomerTable() {
    if (customerTableOpen() && area().indexActive()) return;
    openCustomerTable();
    returnToLastRecord(area().path());
}

bool useTableOrSay(const std::string& file, const std::string& what) {
    try {
        useTable(file);
    } catch (const table::TableError& error) {
        if (!heldByAnotherProgram(error)) throw;
        openCustomerTable();
        gui::alert(what + " is in use by another program.");
        return false;
    }
    return true;
}

bool useSettingsTable() {
    return useTableOrSay(table::kSettingsTable,
                         std::string("The settings table ") + table::kSettingsTable);
}

void goShown(int64_t recno, int step, bool wrap) {
    table::WorkArea& wa = area();
    const int64_t count = wa.LASTREC();
    wa.DBGOTO(recno);
    if (wa.eof() || !wa.deleted()) return;
    for (int64_t i = 1; i < count; ++i) {
        int64_t r = recno + step * i;
        if (r < 1 || r > count) {
            if (!wrap) break;
            r = ((r - 1) % count + count) % count + 1;
        }
        wa.DBGOTO(r);
        if (!wa.deleted()) return;
    }
    wa.DBGOTO(0);
}

namespace {

// The name of `path` without folder and extension, for telling a keep
// table's files (.dbf, .dbt) from others.
std::string stemOf(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(0, name.find_last_of('.'));
}

}  // namespace

std::optional<uint32_t> removeKeepingMarked(
    uint32_t recno, const std::string& keepFile,
    const std::function<void(std::string_view record)>& eachOther) {
    table::WorkArea& wa = area();
    const std::string table = wa.path();
    const std::string name = table.substr(table.find_last_of('/') + 1);
    // The pack reads the whole table: long at a million records, and never
    // to be stopped half way, so the window offers no Cancel.
    gui::Progress progress("Removing the record from " + name + "...", wa.LASTREC(),
                           gui::Progress::Cancel::NotAllowed);
    uint64_t seen = 0;
    try {
        return wa.removeRecord(recno, keepFile, [&](std::string_view record) {
            progress.step(++seen);
            if (eachOther) eachOther(record);
        });
    } catch (const table::TableError& error) {
        progress.finish();
        const std::string operand = error.operand();
        const bool keepTable = operand.substr(0, operand.find_last_of('/')) ==
                                   table.substr(0, table.find_last_of('/')) &&
                               sys::sameNameIgnoringCase(stemOf(operand), stemOf(keepFile));
        if (!keepTable) throw;
        gui::alert("Nothing was removed: records another program marked deleted in " + name +
                   " are kept in " + keepFile + " before they leave it, and " + keepFile +
                   " cannot take them.;" + error.message());
        return std::nullopt;
    }
}

std::string shownText(const std::string& field) {
    const table::WorkArea& wa = area();
    const table::FieldType type = wa.fieldType(field);
    if (type == table::FieldType::Character || type == table::FieldType::Memo) {
        return table::text::rtrim(wa.getText(field));
    }
    return table::text::trim(wa.storedBytes(field));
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
        const table::CodePage& page = *wa.codePage();
        gui::alert("\"" + unfit + "\" cannot be stored in " +
                   (arrow == std::string::npos ? field : field.substr(arrow + 2)) + ": " +
                   fileNameOf(path) + " uses " + page.description() +
                   (page.writesOnlyAscii()
                        ? std::string(", so only plain ASCII text is saved in it.")
                        : std::string(", which has no such character.")) +
                   ";Nothing was saved.");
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
        const std::string readOnly = readOnlyRefusal(error);
        gui::alert(!readOnly.empty()
                       ? readOnly
                       : writeRefusedAlert(error, journal.passedNoReturn(), notRestored));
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
    // As the card shows it, so the two agree.
    return shownText(field);
}

double CustomerListSource::position() { return area().position(); }
void CustomerListSource::goPosition(double fraction) { area().goPosition(fraction); }

}  // namespace app
