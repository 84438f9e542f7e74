#include "app/store.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "app/access.h"
#include "app/server_mode.h"
#include "gui/error_report.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "system/os_error.h"
#include "table/code_page.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/notes_file.h"
#include "table/table_error.h"
#include "table/text.h"
#include "table/work_area.h"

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
void tellWhatTheOpenFound(table::Area& wa) {
    const std::string name = fileNameOf(wa.path());
    // The count is asked for only when the header claims one: a server
    // counts its rows for it.
    const uint32_t claimed = wa.claimedRecordCount();
    const uint32_t found = claimed > 0 ? wa.LASTREC() : 0;
    if (claimed > found && shortTablesTold().insert(wa.path()).second) {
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

table::WorkArea& folderArea() {
    static table::WorkArea workArea;
    // Another program's deleted records are hidden, as that program meant.
    static const bool hiding = (workArea.hideDeleted(true), true);
    (void)hiding;
    return workArea;
}

namespace {

// The data source chosen in place of the data folder (a database server),
// and which of the two holds the work area now.
table::Area* g_source = nullptr;
table::Area* g_current = nullptr;

// A table named by a path (the service administrator's) is a file of that
// folder, whatever keeps the program's own tables: its work area takes the
// slot while it is open.
void selectAreaFor(const std::string& file) {
    if (g_source == nullptr) return;
    table::Area* wanted = sys::hasFolderPart(file) ? &folderArea() : g_source;
    if (g_current == wanted) return;
    if (g_current == &folderArea()) folderArea().DBCLOSEAREA();
    g_current = wanted;
}

int g_actionDepth = 0;
std::function<void()> g_afterActions;

}  // namespace

table::Area& area() { return g_current != nullptr ? *g_current : folderArea(); }

void useDataSource(table::Area* source) {
    folderArea().DBCLOSEAREA();
    g_source = source;
    g_current = source;
}

bool sharedSource() { return g_source != nullptr; }

bool userActionUnderWay() { return g_actionDepth > 0; }

void beforeUserWaits() {
    // The server's transaction ends whichever work area holds the slot.
    if (g_source != nullptr) g_source->beforeUserWaits();
    folderArea().beforeUserWaits();
}

void setAfterUserActions(std::function<void()> hook) { g_afterActions = std::move(hook); }

void useTable(const std::string& file) {
    selectAreaFor(file);
    table::Area& wa = area();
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

bool customerTableOpen() { return area().isOpenTable(table::kCustomerTable); }

const table::Dbf* customerTableInPlace() {
    // A database's customers are no file to read.
    if (sharedSource()) return nullptr;
    const table::WorkArea& wa = folderArea();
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
    table::Area& wa = area();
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

namespace {

// The name of `path` without folder and extension, for telling a keep
// table's files (.dbf, .dbt) from others.
std::string stemOf(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(0, name.find_last_of('.'));
}

}  // namespace

std::optional<table::Removal> removeKeepingMarked(uint32_t recno, const std::string& keepFile,
                                                  const table::NotesFileMatcher* notes) {
    table::Area& wa = area();
    // A server deletes the one row: nothing to wait for, nothing to count.
    if (sharedSource()) return wa.remove(recno, keepFile, notes, {});
    const std::string table = wa.path();
    const std::string name = table.substr(table.find_last_of('/') + 1);
    // The pack reads the whole table: long at a million records, and never
    // to be stopped half way, so the window offers no Cancel.
    gui::Progress progress("Removing the record from " + name + "...", wa.LASTREC(),
                           gui::Progress::Cancel::NotAllowed);
    uint64_t seen = 0;
    try {
        return wa.remove(recno, keepFile, notes, [&] { progress.step(++seen); });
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
    const table::Area& wa = area();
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
    const table::Area& wa = area();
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
        if (g_source != nullptr) g_source->DBCLOSEAREA();
        folderArea().DBCLOSEAREA();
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

// Where an action that lost the server left the work area, to be taken
// back by the next one once the server answers: a step from there goes on
// from the customer the card shows, not from wherever the break left it.
std::optional<Place> g_placeToTakeBack;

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

namespace {

// The user action on every area that may take part in it: the data
// folder's (whose undo puts files back), and a server's (a transaction).
class Actions {
public:
    Actions() {
        ++g_actionDepth;
        m_each.push_back(folderArea().beginUserAction());
        if (g_source != nullptr) m_each.push_back(g_source->beginUserAction());
    }
    ~Actions() {
        m_each.clear();
        if (--g_actionDepth == 0 && g_afterActions) g_afterActions();
    }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;

    void commit() {
        for (auto it = m_each.rbegin(); it != m_each.rend(); ++it) (*it)->commit();
    }
    std::vector<std::string> undo() {
        std::vector<std::string> notRestored;
        for (auto it = m_each.rbegin(); it != m_each.rend(); ++it) {
            for (std::string& name : (*it)->undo()) notRestored.push_back(std::move(name));
        }
        return notRestored;
    }
    bool passedNoReturn() const {
        for (const auto& action : m_each) {
            if (action->passedNoReturn()) return true;
        }
        return false;
    }

private:
    std::vector<std::unique_ptr<table::UserAction>> m_each;
};

}  // namespace

void runUserAction(const std::function<void()>& procedure) {
    Place place{area().path(), area().RECNO(), customerTableOpen() && area().indexActive()};
    Actions action;
    // Once the action has begun: a server forgets the break it met.
    if (g_placeToTakeBack) {
        place = *std::exchange(g_placeToTakeBack, std::nullopt);
        returnTo(place);
    }
    // What the action wrote is put back, and the work area returns to
    // where it stood.
    auto undo = [&] {
        std::vector<std::string> notRestored = action.undo();
        const bool back = returnTo(place);
        return std::make_pair(back, std::move(notRestored));
    };
    try {
        procedure();
        action.commit();
    } catch (const table::TableError& error) {
        const auto [back, notRestored] = undo();
        // Said here, where it is known what of the action stands; the
        // windows keep what they show, the typing included.
        if (serverWentAway(error)) {
                    if (!back) g_placeToTakeBack = place;
            gui::alert(serverAwayAlert(error, action.passedNoReturn()));
            return;
        }
        if (error.code() == table::ErrorCode::Conflict) {
            gui::alert(kChangedByAnotherDesk);
            return;
        }
        if (!back || !refusedWrite(error)) throw;
        const std::string readOnly = readOnlyRefusal(error);
        gui::alert(!readOnly.empty()
                       ? readOnly
                       : writeRefusedAlert(error, action.passedNoReturn(), notRestored));
    } catch (...) {
        undo();
        throw;
    }
}

}  // namespace app
