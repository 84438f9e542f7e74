#include "app/access.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "forms/forms.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "system/os_error.h"

namespace app {

namespace {

// By name, as the window layer runs them. Those that only write somewhere
// else (the service administrator's table, the transfer folder) or only
// write when a file is missing (ADDNOTEFILE, NOTEDEPT: readOnlyRefusal()
// speaks for them) are not here.
constexpr std::array<std::string_view, 12> kWriting = {
    "ADDCLIENT", "EDITCLIENT", "EDITCLIENT2", "REMOVECLIENT", "STONOTE",    "NEWREC",
    "NEWAPPT",   "CHGAPPT",    "DELAPPT",     "PATHSEND",     "UNDOREMOVE", "RESTORECLIENT",
};

std::string readOnlyAlert(const std::string& what) {
    return "This card file is read-only: " + what + " cannot be written.;Nothing was changed.";
}

// The customer table last opened, and what kept it read-only ("" for nothing).
struct NotedAccess {
    std::string table;
    std::string what;
};

NotedAccess& noted() {
    static NotedAccess access;
    return access;
}

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

void noteCardFileAccess(const std::string& tablePath, bool readOnly) {
    std::string what;
    if (readOnly) {
        const std::string folder = tablePath.substr(0, tablePath.find_last_of('/'));
        what = sys::writeRefusal(folder) != 0 ? folder : tablePath;
    }
    noted() = NotedAccess{tablePath, what};
    showCardFileAccess();
}

std::string cardFileReadOnly() {
    const NotedAccess& access = noted();
    // Said of the card file of the data folder it was found in, and of no other.
    if (access.what.empty() || sys::dataPath(fileNameOf(access.table)) != access.table) return {};
    return access.what;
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
