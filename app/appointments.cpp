#include "app/appointments.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/store.h"
#include "app/table_window.h"
#include "forms/forms.h"
#include "gui/gui.h"
#include "table/default_tables.h"

namespace app {

namespace {

const char* const kApptForm = "apptscr";
// Where Remove Appt keeps the appointments another program marked deleted.
const char* const kKeepTable = "appt_packed.dbf";

TableWindow& apptWindow() {
    static TableWindow window(kApptForm);
    return window;
}

// What the open appointment window shows.
struct ApptState {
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

std::optional<ApptState>& apptState() {
    static std::optional<ApptState> state;
    return state;
}

table::Area& apptTable() { return apptWindow().table(); }

// Update and Remove act only on an appointment the controls show; otherwise
// they say so.
bool appointmentShown() {
    if (apptState()->shown) return true;
    gui::alert(kChooseAppointmentFirst);
    return false;
}

// The window's texts, checked against the appointment table's code page
// before anything is appended or written.
bool controlsFit() {
    return textsFit({{"APPT->APTTIME", gui::textValue(kApptForm, "appttime")},
                     {"APPT->APTNOTE", gui::textValue(kApptForm, "apptnote")}});
}

void writeControls(table::Area& wa) {
    wa.put("APPT->APTDATE", fromQDate(gui::dateValue(kApptForm, "apptdate")));
    wa.put("APPT->APTTIME", gui::textValue(kApptForm, "appttime"));
    wa.put("APPT->APTNOTE", gui::textValue(kApptForm, "apptnote"));
    wa.flush();
}

// Update: the controls that differ from the appointment as shown.
bool writeChangedControls(table::Area& wa) {
    const ApptState& shown = *apptState();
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
    if (!useTableOrSay(table::kAppointmentTable,
                       std::string("The appointment book ") + table::kAppointmentTable)) {
        return;
    }
    apptState() = ApptState{};
    apptWindow().show(
        forms::apptForm(),
        [] {
            gui::SETPROPERTY(kApptForm, "apptdate", "value", gui::dateValue("Main", "apptdate"));
        },
        [] { apptState().reset(); });
}

void DISPAPPT() {
    gui::ProcedureScope scope("DISPAPPT");
    table::Area& wa = apptTable();
    gui::SETPROPERTY(kApptForm, "apptdate", "value", dateField("APPT->APTDATE"));
    gui::SETPROPERTY(kApptForm, "appttime", "value", wa.getText("APPT->APTTIME"));
    gui::SETPROPERTY(kApptForm, "apptnote", "value", wa.getText("APPT->APTNOTE"));
    ApptState& state = *apptState();
    state.shown = true;
    state.date = dateField("APPT->APTDATE");
    state.time = gui::textValue(kApptForm, "appttime");
    state.note = gui::textValue(kApptForm, "apptnote");
    if (wa.LASTREC() == 0) gui::alert("  No Appointment in database !!");
}

void NEWAPPT() {
    gui::ProcedureScope scope("NEWAPPT");
    table::Area& wa = apptTable();
    if (!controlsFit()) return;
    wa.DBAPPEND();
    writeControls(wa);
    gui::alert("new appointment added!");
    wa.goFirstStored();
    DISPAPPT();
    gui::SETPROPERTY(kApptForm, "apptdate", "value", QDate::currentDate());
    gui::SETPROPERTY(kApptForm, "appttime", "value", std::string("enter time"));
    gui::SETPROPERTY(kApptForm, "apptnote", "value", std::string(" reason for call"));
    apptState()->shown = false;
}

void CHGAPPT() {
    gui::ProcedureScope scope("CHGAPPT");
    table::Area& wa = apptTable();
    if (!appointmentShown()) return;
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
    table::Area& wa = apptTable();
    if (!appointmentShown()) return;
    const std::optional<table::Removal> removal = removeKeepingMarked(wa.RECNO(), kKeepTable);
    if (!removal) return;
    if (const uint32_t moved = removal->keptAside; moved > 0) {
        gui::alert(std::to_string(moved) +
                   (moved == 1 ? " appointment another program had marked deleted was"
                                : " appointments another program had marked deleted were") +
                   " moved from " + openTableName() + " to " + kKeepTable + ".");
    }
    DISPAPPT();
}

void PREVAPPT() {
    gui::ProcedureScope scope("PREVAPPT");
    table::Area& wa = apptTable();
    wa.goPreviousStored(false);
    DISPAPPT();
}

void NEXTAPPT() {
    gui::ProcedureScope scope("NEXTAPPT");
    apptTable().DBSKIP(1);
    DISPAPPT();
}

}  // namespace app
