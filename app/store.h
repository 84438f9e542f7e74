#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDate>

#include "gui/browse_source.h"
#include "table/area.h"
#include "table/code_page.h"
#include "table/table_error.h"

// The program's one work area and the shared operations on it.
namespace table {
class Dbf;
class WorkArea;
}

namespace app {

// The single table slot every procedure works in: the data folder's work
// area, whose walks leave out records another program marked deleted
// (WorkArea::hideDeleted), unless a data source was chosen in its place.
table::Area& area();
// The data folder's work area itself, for what only a folder has (the
// removal archive's copies of whole records); area() is it in folder mode.
table::WorkArea& folderArea();
// From now on `source` is the work area (nullptr: the data folder's again).
// It stays owned by the caller. A table named by a path (the service
// administrator's) is still opened in the data folder's work area, which
// takes the slot until another table is opened.
void useDataSource(table::Area* source);
// True while a data source other than the data folder is in use: a
// database server, shared with other desks.
bool sharedSource();

// True while a user action runs (runUserAction()), also while it waits for
// the user in a message; `hook` runs whenever the last one ends.
bool userActionUnderWay();
void setAfterUserActions(std::function<void()> hook);
// A message is about to wait for the user: what the action under way did so
// far stands (Area::beforeUserWaits() of every data source in use).
void beforeUserWaits();

// Opens `file` in the work area. The table it closes remembers the record it
// stood on, so an operation that needs that table later can return to it.
// A table another program holds: TableError(Lock) naming the file, the work
// area left empty. The first open of a table in a run tells the user when it
// ends before its header's record count; the first table of a code-page mark
// this program does not know asks whether its text may be stored as 1252
// (the answer holds for every table of that mark until the program ends).
void useTable(const std::string& file);

// Opens "customers.dbf" of the data directory, no index, current = record 1.
// It stays open and locked for the rest of the run, whatever other table
// takes the work area, until the data directory changes (WorkArea::keepOpen).
void useCustomerTable();
// The open table becomes the customer table kept so; the one kept before
// (another data folder's) is closed.
void keepCustomerTable();

// Opens "customers.dbf" with the name index as controlling order; the current
// record becomes the first customer in name order.
void openCustomerTable();

// Why the open table cannot serve as the customer table (it has no NAME, or
// NAME is no character field, so no name index can be built), or "" when it
// can. checkCustomerTable() raises it as a TableError naming the table.
std::string customerTableFault();
void checkCustomerTable();

// Forgets which tables the user was told of and what was answered for
// unknown code-page marks (useTable() asks once a run): for a new start.
void forgetTableNotices();

// How the customer table last opened stores its text (UTF-8 before any open).
const table::CodePage& customerCodePage();

// Writes customers.ntx anew from every customer (key "Name"), then opens the
// customer table.
void NAMESORGANIZE();

// Every operation stays on its own table: when another table holds the work
// area, the table at `path` (a full path, as Area::path() gives it) is
// reopened and the record it last stood on becomes current again.
void needTable(const std::string& path);

// The open table's file name, without its folder ("" with none open).
std::string openTableName();

// The open table's field of that name, matched without regard to case;
// nullptr when it has none.
const table::Field* fieldOf(const char* name);

// True when the customer table of the data directory is the open table.
bool customerTableOpen();

// The data folder's customer table as it stands, open in the work area or
// kept there while another table has it, to read in place without moving
// the work area (Find); nullptr when neither holds it. Everything a user
// action wrote is in it once the action is over.
const table::Dbf* customerTableInPlace();

// Every customer operation stays on the customer table: when another window's
// table holds the work area, the customer table is reopened with its index and
// the record it last stood on becomes current again.
void needCustomerTable();

// Dates between a date field and a date picker; the empty date is an invalid
// QDate, which a date picker ignores.
QDate toQDate(const table::Date& date);
table::Date fromQDate(const QDate& date);
// A date field of the current record for a date picker (invalid when empty).
QDate dateField(const std::string& field);

// True for the error useTable() raises for a table another program holds.
inline bool heldByAnotherProgram(const table::TableError& error) {
    return error.code() == table::ErrorCode::Lock;
}

// useTable(), but a table another program holds is said in an alert naming
// it as `what` ("The settings table company.dbf"), after the customer table
// is opened again; false then.
bool useTableOrSay(const std::string& file, const std::string& what);
// useTableOrSay() for the settings table "company.dbf".
bool useSettingsTable();

// Removes record `recno` of the open table for good (Area::remove()),
// records another program marked deleted moved to `keepFile` beside it;
// with `notes`, also whether a record left still leads to that notes file.
// When the keep table cannot take them (another layout, held by another
// program, damaged) an alert says so and nothing is removed: nullopt.
std::optional<table::Removal> removeKeepingMarked(uint32_t recno, const std::string& keepFile,
                                                  const table::NotesFileMatcher* notes = nullptr);

// A field of the current record as the card and the customer list show it:
// text without trailing blanks; a number, date or logical as its stored
// characters without blanks ("12.50", "20240315", "T").
std::string shownText(const std::string& field);

// Whether the open table's code page holds every character of each text
// (field reference, text). When one does not, an alert's first line names the
// character and the field, the second says nothing was saved, and the caller
// writes nothing.
bool textsFit(const std::vector<std::pair<std::string, std::string>>& fieldTexts);

// Closes whatever table is open; used when the program ends. Never throws.
void closeAllTables() noexcept;

// Runs `procedure` as one user action, which either completes or leaves the
// table files as they were (table::ActionJournal). When it fails half way
// its writes are undone and the work area returns to the table and record it
// stood on. A write the disk refused (full, over quota, read-only, no
// permission, an I/O error) then ends in one alert naming the file and the
// cause, and the program goes on with the windows as they are, the user's
// typing in them; every other error goes on to the error report, as at start
// and for a damaged file.
//
// On a server the action is one transaction. A server that cannot be
// reached, or whose connection breaks, ends the action in one alert naming
// the server; a record another desk changed or removed first ends it in
// the alert kChangedByAnotherDesk (where the procedure has not said more
// itself). Neither goes to the error report.
void runUserAction(const std::function<void()>& procedure);

inline constexpr const char* kChangedByAnotherDesk =
    "Another desk changed or removed this record since it was shown here.;Nothing was changed. "
    "Show it again to see it as it is stored now.";

// The alert for a write the disk refused (see runUserAction()): the file,
// the cause, and what became of the change.
std::string writeRefusedAlert(const table::TableError& error, bool partlyStored,
                              const std::vector<std::string>& notRestored);

// The customer list's view of the customer table.
class CustomerListSource : public gui::BrowseSource {
public:
    bool isOpen() override;
    bool indexControlling() override;
    uint32_t recno() override;
    bool eof() override;
    void go(uint32_t recno) override;
    void goTop() override;
    void goBottom() override;
    int skip(int n) override;
    std::string cell(const std::string& field) override;
    double position() override;
    void goPosition(double fraction) override;
};

}  // namespace app
