#include "app/shell.h"

#include "app/appointments.h"
#include "app/card.h"
#include "app/companions.h"
#include "app/customers.h"
#include "app/notes.h"
#include "app/removed_customers.h"
#include "app/shared.h"
#include "app/store.h"
#include "app/transfer.h"
#include "app/unsaved.h"
#include "forms/forms.h"
#include "gui/forms.h"
#include "gui/gui.h"
#include "table/default_tables.h"

namespace app {

SharedVariables& shared() {
    static SharedVariables variables;
    return variables;
}

void registerProcedures() {
    static CustomerListSource customerList;
    gui::registerBrowseSource("CUSTOMERS", &customerList);
    gui::setCloseAllTables(&closeAllTables);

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
        gui::registerProcedure(name, [fn = fn] { runUserAction(fn); });
    }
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
    // a table that exists is never replaced, even when it cannot be read.
    table::createDefaultTables();

    useCustomerTable();
    // Fields the card needs are checked once, here: a table without NAME
    // cannot serve, and the error report says so naming the table.
    checkCustomerTable();
    NAMESORGANIZE();
    goShown(1, 1, false);
    setCardCustomer(0);

    gui::defineForm(forms::mainForm());
    showCardFields();
    rememberCardShown();
    gui::addMenuItem("Main", "Help", "About", "ABOUTKETRA");
    gui::addMenuItem("Main", "Exit", "Exit", "SOFTEXIT");
    addToolsMenu();
    gui::addShortcut("Main", "Ctrl+F", "FINDFOCUS");
    gui::addMenuItem("Main", "Edit", "Undo remove", "UNDOREMOVE");
    gui::addMenuItem("Main", "Edit", "Removed customers...", "REMOVEDLIST");
    // Where a text box has the keyboard, Ctrl+Z undoes its typing instead.
    gui::addShortcut("Main", "Ctrl+Z", "UNDOREMOVE");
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
