#include "app/shell.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/access.h"
#include "app/appointments.h"
#include "app/card.h"
#include "app/companions.h"
#include "app/customers.h"
#include "app/find.h"
#include "app/notes.h"
#include "app/output.h"
#include "app/removed_customers.h"
#include "app/server_mode.h"
#include "app/shared.h"
#include "app/store.h"
#include "app/transfer.h"
#include "app/unsaved.h"
#include "forms/forms.h"
#include "gui/forms.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/default_tables.h"

namespace app {

namespace {

// Started from a shell in another folder than meant, a user learns that a new
// card file was made there (rather than the home one, --home).
void tellWhenNewCardFile(const std::vector<std::string>& created) {
    if (std::find(created.begin(), created.end(), table::kCustomerTable) == created.end()) return;
    std::fprintf(stderr, "Created a new card file in %s\n", sys::dataDirectory().c_str());
}

// The menu bar's items. A "&" marks the letter that chooses an item while its
// menu is open; the captions read as the layout writes them.
void addMenus() {
    gui::addMenuItem("Main", "Help", "&About Orrindel " ORRINDEL_VERSION, "ABOUTKETRA");
    gui::addMenuItem("Main", "Exit", "E&xit", "SOFTEXIT", "Ctrl+Q");
    addToolsMenu();
    // Where a text box has the keyboard, Ctrl+Z undoes its typing instead.
    gui::addMenuItem("Main", "Edit", "&Undo remove", "UNDOREMOVE", "Ctrl+Z");
    gui::addMenuItem("Main", "Edit", "&Removed customers...", "REMOVEDLIST");
}

}  // namespace

SharedVariables& shared() {
    static SharedVariables variables;
    return variables;
}

void registerProcedures() {
    static CustomerListSource customerList;
    gui::registerBrowseSource("CUSTOMERS", &customerList);
    gui::setCloseAllTables(&closeAllTables);
    gui::setBeforeUserWaits(&beforeUserWaits);
    // A server gone away is said in an alert, where no user action said it
    // already (the list paging, say): the program goes on.
    gui::setErrorFilter([](const std::exception& error) {
        if (!serverWentAway(error)) return false;
        gui::alert(serverAwayAlert(error, false));
        return true;
    });

    const std::pair<const char*, void (*)()> procedures[] = {
        {"GOTHERE", &GOTHERE},
        {"ADDCLIENT", &ADDCLIENT},
        {"EDITCLIENT", &EDITCLIENT},
        {"EDITCLIENT2", &EDITCLIENT2},
        {"REMOVECLIENT", &REMOVECLIENT},
        {"PREVCUSTREC", &PREVCUSTREC},
        {"NEXTCUSTREC", &NEXTCUSTREC},
        {"SEARCHITEM", &SEARCHITEM},
        {"CHOOSECUSTOMER", &CHOOSECUSTOMER},
        {"UNDOREMOVE", &UNDOREMOVE},
        {"REMOVEDLIST", &REMOVEDLIST},
        {"RESTORECLIENT", &RESTORECLIENT},
        {"ADDNOTEFILE", &ADDNOTEFILE},
        {"NOTEDEPT", &NOTEDEPT},
        {"STONOTE", &STONOTE},
        {"DISPREC", &DISPREC},
        {"NEWREC", &NEWREC},
        {"PREVREC", &PREVREC},
        {"NEXTREC", &NEXTREC},
        {"APPT", &APPT},
        {"NEWAPPT", &NEWAPPT},
        {"CHGAPPT", &CHGAPPT},
        {"DELAPPT", &DELAPPT},
        {"DISPAPPT", &DISPAPPT},
        {"PREVAPPT", &PREVAPPT},
        {"NEXTAPPT", &NEXTAPPT},
        {"NAMESORGANIZE", &NAMESORGANIZE},
        {"ABOUTKETRA", &ABOUTKETRA},
        {"SOFTEXIT", &SOFTEXIT},
        {"SENDKETRA2015", &SENDKETRA2015},
        {"CUSTOMERTRANSFER", &CUSTOMERTRANSFER},
        // No control or menu offers these two yet; they stay, run by name, for a menu to offer.
        {"IMPORTCLIENT", &IMPORTCLIENT},
        {"SOFT", &SOFT},
        {"APPPATHS", &APPPATHS},
        {"PATHSEND", &PATHSEND},
        {"WORKHOURS", &WORKHOURS},
        {"COINCOUNTER", &COINCOUNTER},
        {"CASHREGISTER", &CASHREGISTER},
    };
    // Each event's procedure is one user action: it completes, or a failure
    // half way leaves the files as they were (runUserAction).
    for (const auto& [name, fn] : procedures) {
        const bool writes = writesCardFile(name);
        gui::registerProcedure(name, [fn = fn, writes] {
            // A read-only card file: said once, before the command touches anything.
            if (writes && refusedAsReadOnly()) return;
            runUserAction(fn);
        });
    }
    // The File menu's commands, on every customer.
    const std::pair<const char*, void (*)()> output[] = {
        {"PRINTCARD", &printCard},
        {"PRINTDAY", &printDay},
        {"PRINTWEEK", &printWeek},
        {"PRINTLIST", [] { printCustomerList(); }},
        {"PRINTLABELS", [] { printAddressLabels(); }},
        {"EXPORTVCARD", [] { exportVcards(); }},
        {"EXPORTCSV", &exportCustomersCsv},
        {"EXPORTICAL", &exportAppointments},
        {"IMPORTCSV", &importCustomersCsv},
    };
    for (const auto& [name, fn] : output) {
        gui::registerProcedure(name, [fn = fn] { runUserAction(fn); });
    }
    registerFindProcedures();
    // Ctrl+F: the keyboard's way to the search box.
    gui::registerProcedure("FINDFOCUS", [] { gui::DOMETHOD("Main", "findtext", "SetFocus"); });
}

void MAIN() {
    gui::ProcedureScope scope("MAIN");
    SharedVariables& vars = shared();
    vars.PATHCASH.reset();
    vars.PATHCASH2.reset();
    vars.PATHWRKHR.reset();
    vars.FLNOTE.reset();
    forgetTableNotices();
    forgetRemovals();

    // A first start in an empty folder gets empty tables instead of an error;
    // a table that exists is never replaced, even when it cannot be read. A
    // server's tables are made by orrindel-db server-init.
    if (!sharedSource()) tellWhenNewCardFile(table::createDefaultTables());

    useCustomerTable();
    // Fields the card needs are checked once, here: a table without NAME
    // cannot serve, and the error report says so naming the table.
    checkCustomerTable();
    NAMESORGANIZE();
    area().goFirstStored();
    setCardCustomer(0);

    gui::defineForm(forms::mainForm());
    showCardFileAccess();
    showCardFields();
    rememberCardShown();
    addFileMenu();
    addFindMenu();
    addMenus();
    gui::addShortcut("Main", "Ctrl+F", "FINDFOCUS");
    gui::setCloseQuestion("Main", closeQuestion(&everyWindowMayClose));
    gui::DOMETHOD("Main", "Center");
    gui::DOMETHOD("Main", "Activate");
}

void ABOUTKETRA() {
    gui::ProcedureScope scope("ABOUTKETRA");
    // Asking for the about window while it is open brings it to the front
    // rather than defining a second window of the same name.
    if (gui::formExists("aboutketra")) {
        gui::bringToFront("aboutketra");
        return;
    }
    gui::defineForm(forms::aboutForm());
    gui::DOMETHOD("aboutketra", "Center");
    gui::DOMETHOD("aboutketra", "Activate");
}

bool everyWindowMayClose() {
    return cardMayBeReplaced() && noteMayBeReplaced() && appointmentMayBeReplaced();
}

void SOFTEXIT() {
    gui::ProcedureScope scope("SOFTEXIT");
    if (!everyWindowMayClose()) return;
    gui::DOMETHOD("Main", "release");
}

}  // namespace app
