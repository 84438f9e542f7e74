#include "app/access.h"

#include <algorithm>
#include <array>
#include <exception>

#include "forms/forms.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "system/os_error.h"
#include "table/default_tables.h"

namespace app {

namespace {

// By name, as the window layer runs them. Those that only write somewhere
// else (the service administrator's table, the transfer folder) or only
// write when a file is missing (ADDNOTEFILE, NOTEDEPT: readOnlyRefusal()
// speaks for them) are not here.
constexpr std::array<std::string_view, 10> kWriting = {
    "ADDCLIENT", "EDITCLIENT", "EDITCLIENT2", "REMOVECLIENT", "STONOTE",
    "NEWREC",    "NEWAPPT",    "CHGAPPT",     "DELAPPT",      "PATHSEND",
};

std::string readOnlyAlert(const std::string& what) {
    return "This card file is read-only: " + what + " cannot be written.;Nothing was changed.";
}

}  // namespace

std::string cardFileReadOnly() {
    const std::string folder = sys::dataDirectory();
    if (sys::writeRefusal(folder) != 0) return folder;
    std::string table;
    try {
        table = sys::resolve(table::kCustomerTable);
    } catch (const std::exception&) {
        // Two tables of that name in different case: the open says so.
        return {};
    }
    return sys::writeRefusal(table) != 0 ? table : std::string();
}

bool writesCardFile(std::string_view procedure) {
    return std::find(kWriting.begin(), kWriting.end(), procedure) != kWriting.end();
}

bool refusedAsReadOnly() {
    const std::string what = cardFileReadOnly();
    if (what.empty()) return false;
    gui::alert(readOnlyAlert(what));
    return true;
}

std::string readOnlyRefusal(const table::TableError& error) {
    const bool refused =
        error.code() == table::ErrorCode::Write ||
        (error.code() == table::ErrorCode::Create && sys::isWriteRefusal(error.osError()));
    if (!refused) return {};
    const std::string& path = error.operand();
    if (sys::dataPath(path.substr(path.find_last_of('/') + 1)) != path) return {};
    const std::string what = cardFileReadOnly();
    return what.empty() ? std::string() : readOnlyAlert(what);
}

void showCardFileAccess() {
    if (!gui::formExists("Main")) return;
    const bool readOnly = !cardFileReadOnly().empty();
    gui::setTitle("Main", std::string(forms::kMainTitle) + (readOnly ? " (read-only)" : ""));
}

}  // namespace app
