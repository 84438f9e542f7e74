#include "app/companions.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/card.h"
#include "app/shared.h"
#include "app/store.h"
#include "app/table_window.h"
#include "forms/forms.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "system/process.h"
#include "table/default_tables.h"
#include "table/text.h"

namespace app {

namespace {

// Where the companion programs keep the customer table they share with us.
const char* const kCompanionDataFolder = sys::kAppFolder;

struct Companion {
    const char* field;  // its folder in the settings record
    std::optional<std::string> SharedVariables::*variable;
    const char* executable;
};

constexpr Companion kWorkHours{"WORKHOURS", &SharedVariables::PATHWRKHR, "horalog.exe"};
constexpr Companion kCoinCounter{"COINCOUNT", &SharedVariables::PATHCASH, "nummulo.exe"};
constexpr Companion kCashRegister{"CASHREGIST", &SharedVariables::PATHCASH2, "arcamat.exe"};

// The program file in the stored folder; with no folder stored, in the data
// folder.
std::string programPath(const std::string& folder, const char* executable) {
    if (folder.empty()) return sys::resolve(executable);
    return sys::hostPath(sys::joinFolder(folder, executable));
}

// Starts the program itself, in its own folder, and waits until it ends;
// says why when it cannot be started.
void runCompanion(const std::string& file) {
    const std::filesystem::path program = std::filesystem::absolute(file).lexically_normal();
    std::vector<std::string> argv{program.string()};
    std::string starter;
    if (sys::isWindowsProgram(program.string())) {
        const std::optional<std::string> wine = sys::findOnPath("wine");
        if (!wine) {
            gui::alert("Could not start " + program.string() +
                       ": it is a Windows program, and starting it needs wine, which is not "
                       "installed.");
            return;
        }
        starter = *wine;
        argv.insert(argv.begin(), starter);
    }
    sys::ChildProcess child = sys::ChildProcess::start(argv, program.parent_path().string());
    if (!child.started()) {
        gui::alert("Could not start " + program.string() +
                   (starter.empty() ? std::string() : " with " + starter) + ": " +
                   std::strerror(child.startError()) + ".");
        return;
    }
    gui::waitWithoutInput([&child] { return child.finished(); });
}

// From a launcher on, the customer table is the one the companions use. A
// folder without it would leave the program without a customer table, so the
// data folder stays where it is then.
void moveToCompanionData() {
    // The desks' data stays on the server: the companions' folder does not
    // hold it.
    if (sharedSource()) {
        openCustomerTable();
        return;
    }
    const std::string target = sys::mapDrive(kCompanionDataFolder);
    const std::string current = sys::dataDirectory();
    const std::string targetTable = sys::joinFolder(target, table::kCustomerTable);
    if (!sys::fileExists(targetTable)) {
        openCustomerTable();
        gui::alert(std::string("There is no ") + table::kCustomerTable + " in " + target +
                   ".;The data folder stays " + current + ".");
        return;
    }
    std::error_code error;
    if (std::filesystem::equivalent(target, current, error)) {
        openCustomerTable();
        return;
    }
    sys::setDefault(kCompanionDataFolder);
    // The folder left behind stays locked until this one's table is found fit.
    useTable(table::kCustomerTable);
    const std::string fault = customerTableFault();
    if (!fault.empty()) {
        sys::setDefault(current);
        openCustomerTable();
        gui::alert("The customer table " + targetTable + " cannot be used (" + fault +
                   ").;The data folder stays " + current + ".");
        return;
    }
    // A folder this run has not worked in: its name index is written anew, as
    // at start-up. The card's customer is a record of the other folder's
    // table: saving or removing it here says so (the card knows its folder).
    keepCustomerTable();
    NAMESORGANIZE();
    showCardFields();
    // The list's rows were records of the other table: it starts over.
    if (auto* list = qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"))) {
        list->home();
    }
}

void launch(const Companion& companion) {
    // Without the settings nothing is started and the data folder stays.
    if (!useSettingsTable()) return;
    const std::string folder = table::text::trim(area().getText(companion.field));
    shared().*companion.variable = folder;
    const std::string program = programPath(folder, companion.executable);
    if (sys::isOrdinaryFile(program)) {
        runCompanion(program);
    } else {
        gui::alert("No File Found!!");
    }
    moveToCompanionData();
}

const char* const kPathForm = "pathentry";

// Asked for while it is open, the path window comes to the front as it is.
bool pathWindowRaised() {
    if (!gui::formExists(kPathForm)) return false;
    gui::bringToFront(kPathForm);
    return true;
}

}  // namespace

void SOFT() {
    gui::ProcedureScope scope("SOFT");
    if (pathWindowRaised()) return;
    // Opened on no table, it leaves the work area as it is when it closes.
    gui::defineForm(forms::pathForm());
    gui::DOMETHOD(kPathForm, "Center");
    gui::activate(kPathForm);
}

void APPPATHS() {
    gui::ProcedureScope scope("APPPATHS");
    if (pathWindowRaised()) return;
    if (!useSettingsTable()) return;
    static TableWindow window(kPathForm);
    window.show(forms::pathForm(), [] {
        gui::SETPROPERTY(kPathForm, "custpath", "value", area().getText("CUSTPATH"));
    });
}

void PATHSEND() {
    gui::ProcedureScope scope("PATHSEND");
    const gui::Value value = gui::GETPROPERTY(kPathForm, "custpath", "value");
    const auto* text = std::get_if<std::string>(&value);
    const std::string folder = text != nullptr ? *text : std::string();
    // The folder typed stays in the window to be saved again.
    if (!useSettingsTable()) return;
    if (textsFit({{"CUSTPATH", folder}})) area().put("CUSTPATH", folder);
    openCustomerTable();
}

void WORKHOURS() {
    gui::ProcedureScope scope("WORKHOURS");
    launch(kWorkHours);
}

void COINCOUNTER() {
    gui::ProcedureScope scope("COINCOUNTER");
    launch(kCoinCounter);
}

void CASHREGISTER() {
    gui::ProcedureScope scope("CASHREGISTER");
    launch(kCashRegister);
}

void addToolsMenu() {
    // Alt+T opens the menu; the underlined letter chooses an item in it.
    const std::pair<const char*, const char*> items[] = {
        {"Transfer &folder...", "APPPATHS"}, {"&Transfer customers", "CUSTOMERTRANSFER"},
        {"&Work hours", "WORKHOURS"},        {"&Coin counter", "COINCOUNTER"},
        {"Cash &register", "CASHREGISTER"},
    };
    for (const auto& [item, procedure] : items) gui::addMenuItem("Main", "&Tools", item, procedure);
}

}  // namespace app
