#include "app/appointments.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/store.h"
#include "forms/forms.h"
#include "gui/gui.h"

namespace app {

namespace {

const char* const kApptForm = "apptscr";
// Where Remove Appt keeps the appointments another program marked deleted.
const char* const kKeepTable = "appt_packed.dbf";

struct ApptWindow {
    std::string path;  // the appointment table the window was opened on
    // Whether the controls show the current appointment. At opening and after
    // "Add appt" they do not, and Update or Remove would act on an appointment
    // the user has not seen.
    bool shown = false;
    // The appointment as shown: its stored date and its texts as the
    // controls give them back. Update writes only what differs, so an
    // unchanged description is not stored again (with its CR LF turned into
    // CR and a second copy of the memo).
    QDate date = {};
    std::string time = {};
    std::string note = {};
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

// Update: the controls that differ from the appointment as shown.
bool writeChangedControls(table::WorkArea& wa) {
    const ApptWindow& shown = *apptWindow();
    const QDate date = gui::dateValue(kApptForm, "apptdate");
    const std::string time = gui::textValue(kApptForm, "appttime");
    const std::string note = gui::textValue(kApptForm, "apptnote");
    std::vector<std::pair<std::string, std::string>> texts;
    if (time != shown.time) texts.emplace_back("APPT->APTTIME", time);
    if (note != shown.note) texts.emplace_back("APPT->APTNOTE", note);
    if (!textsFit(texts)) return false;
    if (date != shown.date) wa.put("APPT->APTDATE", fromQDate(date));
    for (const auto& [field, text] : texts) wa.put(field, text);
    wa.flush();
    return true;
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
    ApptWindow& window = *apptWindow();
    window.shown = true;
    window.date = dateField("APPT->APTDATE");
    window.time = gui::textValue(kApptForm, "appttime");
    window.note = gui::textValue(kApptForm, "apptnote");
    if (wa.LASTREC() == 0) gui::alert("  No Appointment in database !!");
}

void NEWAPPT() {
    gui::ProcedureScope scope("NEWAPPT");
    table::WorkArea& wa = apptTable();
    if (!controlsFit()) return;
    wa.DBAPPEND();
    writeControls(wa);
    gui::alert("new appointment added!");
    goShown(1, 1, false);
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
        if (!writeChangedControls(wa)) return;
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
    const std::optional<uint32_t> moved = removeKeepingMarked(wa.RECNO(), kKeepTable);
    if (!moved) return;
    if (*moved > 0) {
        gui::alert(std::to_string(*moved) +
                   (*moved == 1 ? " appointment another program had marked deleted was"
                                : " appointments another program had marked deleted were") +
                   " moved from " + openTableName() + " to " + kKeepTable + ".");
    }
    DISPAPPT();
}

void PREVAPPT() {
    gui::ProcedureScope scope("PREVAPPT");
    table::WorkArea& wa = apptTable();
    goShown(static_cast<int64_t>(wa.RECNO()) - 1, -1, false);
    DISPAPPT();
}

void NEXTAPPT() {
    gui::ProcedureScope scope("NEXTAPPT");
    apptTable().DBSKIP(1);
    DISPAPPT();
}

}  // namespace app
