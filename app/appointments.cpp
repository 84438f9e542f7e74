#include "app/appointments.h"

#include <optional>
#include <string>

#include "app/store.h"
#include "forms/forms.h"
#include "gui/gui.h"

namespace app {

namespace {

const char* const kApptForm = "apptscr";

struct ApptWindow {
    std::string path;  // the appointment table the window was opened on
    // Whether the controls show the current appointment. At opening and after
    // "Add appt" they do not, and Update or Remove would act on an appointment
    // the user has not seen.
    bool shown = false;
};

std::optional<ApptWindow>& apptWindow() {
    static std::optional<ApptWindow> window;
    return window;
}

table::WorkArea& apptTable() {
    return windowTable(kApptForm, apptWindow() ? &apptWindow()->path : nullptr);
}

// The window's texts, checked against the appointment table's code page
// before anything is appended or written.
bool controlsFit() {
    return textsFit({{"APPT->APTTIME", gui::textValue(kApptForm, "appttime")},
                     {"APPT->APTNOTE", gui::textValue(kApptForm, "apptnote")}});
}

void writeControls(table::WorkArea& wa) {
    wa.put("APPT->APTDATE", fromQDate(gui::dateValue(kApptForm, "apptdate")));
    wa.put("APPT->APTTIME", gui::textValue(kApptForm, "appttime"));
    wa.put("APPT->APTNOTE", gui::textValue(kApptForm, "apptnote"));
    wa.flush();
}

}  // namespace

void APPT() {
    gui::ProcedureScope scope("APPT");
    if (gui::formExists(kApptForm)) {
        gui::bringToFront(kApptForm);
        return;
    }
    table::WorkArea& wa = area();
    try {
        useTable("appt.dbf");
    } catch (const table::TableError& error) {
        if (!heldByAnotherProgram(error)) throw;
        openCustomerTable();
        gui::alert("The appointment book appt.dbf is in use by another program.");
        return;
    }
    gui::defineForm(forms::apptForm());
    apptWindow() = ApptWindow{wa.path()};
    gui::DOMETHOD(kApptForm, "Center");
    gui::SETPROPERTY(kApptForm, "apptdate", "value", gui::dateValue("Main", "apptdate"));
    gui::activate(kApptForm, [] {
        apptWindow().reset();
        openCustomerTable();
    });
}

void DISPAPPT() {
    gui::ProcedureScope scope("DISPAPPT");
    table::WorkArea& wa = apptTable();
    gui::SETPROPERTY(kApptForm, "apptdate", "value", dateField("APPT->APTDATE"));
    gui::SETPROPERTY(kApptForm, "appttime", "value", wa.getText("APPT->APTTIME"));
    gui::SETPROPERTY(kApptForm, "apptnote", "value", wa.getText("APPT->APTNOTE"));
    apptWindow()->shown = true;
    if (wa.LASTREC() == 0) gui::alert("  No Appointment in database !!");
}

void NEWAPPT() {
    gui::ProcedureScope scope("NEWAPPT");
    table::WorkArea& wa = apptTable();
    if (!controlsFit()) return;
    wa.DBAPPEND();
    writeControls(wa);
    gui::alert("new appointment added!");
    wa.DBGOTO(1);
    DISPAPPT();
    gui::SETPROPERTY(kApptForm, "apptdate", "value", QDate::currentDate());
    gui::SETPROPERTY(kApptForm, "appttime", "value", std::string("enter time"));
    gui::SETPROPERTY(kApptForm, "apptnote", "value", std::string(" reason for call"));
    apptWindow()->shown = false;
}

void CHGAPPT() {
    gui::ProcedureScope scope("CHGAPPT");
    table::WorkArea& wa = apptTable();
    if (!apptWindow()->shown) {
        gui::alert(kChooseAppointmentFirst);
        return;
    }
    if (wa.eof()) {
        gui::alert(kNothingUpdated);
    } else {
        if (!controlsFit()) return;
        writeControls(wa);
        gui::alert("Appointment Updated!!");
    }
    DISPAPPT();
}

void DELAPPT() {
    gui::ProcedureScope scope("DELAPPT");
    table::WorkArea& wa = apptTable();
    if (!apptWindow()->shown) {
        gui::alert(kChooseAppointmentFirst);
        return;
    }
    wa.DBDELETE();
    wa.DBPACK();
    DISPAPPT();
}

void PREVAPPT() {
    gui::ProcedureScope scope("PREVAPPT");
    table::WorkArea& wa = apptTable();
    wa.DBGOTO(static_cast<int64_t>(wa.RECNO()) - 1);
    DISPAPPT();
}

void NEXTAPPT() {
    gui::ProcedureScope scope("NEXTAPPT");
    apptTable().DBSKIP(1);
    DISPAPPT();
}

}  // namespace app
