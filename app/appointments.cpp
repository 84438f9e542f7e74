#include "app/appointments.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/server_mode.h"
#include "app/store.h"
#include "app/table_window.h"
#include "app/unsaved.h"
#include "forms/forms.h"
#include "gui/gui.h"
#include "table/default_tables.h"
#include "table/text.h"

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
    // On a server: the row as shown, version included, so that Update and
    // Remove act only on the appointment as the user saw it.
    std::string record = {};
    uint32_t recno = 0;
    // What the controls showed when they were last filled or saved, as they
    // give it back: typing that differs from it is asked about before
    // anything replaces it.
    struct Controls {
        QDate date;
        std::string time;
        std::string note;
        bool operator==(const Controls&) const = default;
    };
    Controls controls = {};
};

std::optional<ApptState>& apptState() {
    static std::optional<ApptState> state;
    return state;
}

table::Area& apptTable() { return apptWindow().table(); }

// Below, beside the window's other steps.
void showCurrent();
void changedByAnotherDesk(const std::string& nothing);
bool stillAsShown(const std::string& nothing);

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

ApptState::Controls controlsNow() {
    return {gui::dateValue(kApptForm, "apptdate"), gui::textValue(kApptForm, "appttime"),
            gui::textValue(kApptForm, "apptnote")};
}

void rememberApptShown() { apptState()->controls = controlsNow(); }

bool appointmentChanged() {
    return apptState() && gui::formExists(kApptForm) && controlsNow() != apptState()->controls;
}

// "Add appt": true when the controls were stored as a new appointment.
bool addAppointment() {
    gui::ProcedureScope scope("NEWAPPT");
    table::Area& wa = apptTable();
    if (!controlsFit()) return false;
    wa.DBAPPEND();
    writeControls(wa);
    gui::alert("new appointment added!");
    wa.goFirstStored();
    DISPAPPT();
    gui::SETPROPERTY(kApptForm, "apptdate", "value", QDate::currentDate());
    gui::SETPROPERTY(kApptForm, "appttime", "value", std::string("enter time"));
    gui::SETPROPERTY(kApptForm, "apptnote", "value", std::string(" reason for call"));
    apptState()->shown = false;
    rememberApptShown();
    return true;
}

// "Update Appointment": true when the shown appointment was written.
bool updateAppointment() {
    gui::ProcedureScope scope("CHGAPPT");
    table::Area& wa = apptTable();
    if (!appointmentShown()) return false;
    if (!stillAsShown("Nothing was updated.")) return false;
    bool written = false;
    if (wa.eof()) {
        gui::alert(kNothingUpdated);
    } else {
        try {
            if (!writeChangedControls(wa)) return false;
        } catch (const table::TableError& error) {
            if (error.code() != table::ErrorCode::Conflict) throw;
            changedByAnotherDesk("Nothing was updated.");
            return false;
        }
        gui::alert("Appointment Updated!!");
        written = true;
    }
    DISPAPPT();
    return written;
}

// What the window's question saves: the appointment shown, or, when the
// controls show none stored (at opening, after "Add appt", past the last
// one), a new one, as "Add appt" stores it.
bool saveAppointment() {
    const bool stored = apptState()->shown && !apptTable().eof();
    return stored ? updateAppointment() : addAppointment();
}

}  // namespace

bool appointmentMayBeReplaced() {
    if (!appointmentChanged()) return true;
    const ApptState& state = *apptState();
    std::string name = "the new appointment";
    if (state.shown && !apptTable().eof()) {
        name = "the appointment of " + (state.date.isValid()
                                            ? state.date.toString(Qt::ISODate).toStdString()
                                            : std::string("no date"));
        const std::string time = table::text::trim(state.time);
        if (!time.empty()) name += " " + time;
    }
    const uint32_t at = apptTable().RECNO();
    const bool goOn = mayReplace(true, name, &saveAppointment);
    // A new appointment ends on the first one: the action goes on from where
    // the pointer stood. The window may have closed while the question waited.
    if (gui::formExists(kApptForm) && apptWindow().path()) apptTable().DBGOTO(at);
    return goOn;
}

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
            rememberApptShown();
        },
        [] { apptState().reset(); });
    gui::setCloseQuestion(kApptForm, closeQuestion(&appointmentMayBeReplaced));
}

namespace {

// The controls loaded from the current appointment, as DISPAPPT loads them.
void showCurrent() {
    table::Area& wa = apptTable();
    gui::SETPROPERTY(kApptForm, "apptdate", "value", dateField("APPT->APTDATE"));
    gui::SETPROPERTY(kApptForm, "appttime", "value", wa.getText("APPT->APTTIME"));
    gui::SETPROPERTY(kApptForm, "apptnote", "value", wa.getText("APPT->APTNOTE"));
    ApptState& state = *apptState();
    state.shown = true;
    state.date = dateField("APPT->APTDATE");
    state.time = gui::textValue(kApptForm, "appttime");
    state.note = gui::textValue(kApptForm, "apptnote");
    if (sharedSource()) {
        state.record = wa.recordBytes();
        state.recno = wa.eof() ? 0 : wa.RECNO();
    }
    rememberApptShown();
}

// The controls still show what was loaded: nothing typed is lost by
// loading them again.
bool controlsUntouched() {
    const ApptState& state = *apptState();
    return gui::dateValue(kApptForm, "apptdate") == state.date &&
           gui::textValue(kApptForm, "appttime") == state.time &&
           gui::textValue(kApptForm, "apptnote") == state.note;
}

// Another desk changed or removed the appointment shown: it is shown as
// stored now (the first one when it is gone), and what was typed is named.
void changedByAnotherDesk(const std::string& nothing) {
    table::Area& wa = apptTable();
    TypedTexts typed;
    const ApptState state = *apptState();
    wa.DBGOTO(state.recno);
    const bool removed = wa.eof();
    const QDate date = gui::dateValue(kApptForm, "apptdate");
    const std::string time = gui::textValue(kApptForm, "appttime");
    const std::string note = gui::textValue(kApptForm, "apptnote");
    // What the user typed since it was shown, where it is not what is
    // stored now: that would be lost.
    const bool kept = !removed;
    if (date != state.date && !(kept && date == dateField("APPT->APTDATE"))) {
        typed.emplace_back("Date", date.toString("yyyy-MM-dd").toStdString());
    }
    if (time != state.time && !(kept && time == table::text::rtrim(wa.getText("APPT->APTTIME")))) {
        typed.emplace_back("Time", time);
    }
    if (note != state.note && !(kept && note == wa.getText("APPT->APTNOTE"))) {
        typed.emplace_back("Description", note);
    }
    if (removed) wa.goFirstStored();
    showCurrent();
    sayChangedByAnotherDesk("the appointment shown", removed, nothing,
                            removed ? "The window now shows the first appointment."
                                    : "The window now shows it as stored.",
                            typed);
}

// On a server, Update and Remove act on the appointment only as it was
// shown; otherwise they say so.
bool stillAsShown(const std::string& nothing) {
    if (!sharedSource()) return true;
    table::Area& wa = apptTable();
    wa.DBGOTO(apptState()->recno);
    if (wa.recordBytes() == apptState()->record) return true;
    changedByAnotherDesk(nothing);
    return false;
}

}  // namespace

void DISPAPPT() {
    gui::ProcedureScope scope("DISPAPPT");
    showCurrent();
    if (apptTable().LASTREC() == 0) gui::alert("  No Appointment in database !!");
}

void refreshShownAppointment() {
    if (!gui::formExists(kApptForm) || !apptState() || !apptState()->shown) return;
    if (!controlsUntouched()) return;
    table::Area& wa = apptTable();
    wa.DBGOTO(apptState()->recno);
    if (wa.recordBytes() == apptState()->record) return;
    if (wa.eof()) wa.goFirstStored();
    showCurrent();
}

void NEWAPPT() { addAppointment(); }

void CHGAPPT() { updateAppointment(); }

void DELAPPT() {
    gui::ProcedureScope scope("DELAPPT");
    table::Area& wa = apptTable();
    if (!appointmentShown() || !stillAsShown("Nothing was removed.")) return;
    std::optional<table::Removal> removal;
    try {
        removal = removeKeepingMarked(wa.RECNO(), kKeepTable);
    } catch (const table::TableError& error) {
        if (error.code() != table::ErrorCode::Conflict) throw;
        changedByAnotherDesk("Nothing was removed.");
        return;
    }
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
    if (!appointmentMayBeReplaced()) return;
    table::Area& wa = apptTable();
    wa.goPreviousStored(false);
    DISPAPPT();
}

void NEXTAPPT() {
    gui::ProcedureScope scope("NEXTAPPT");
    if (!appointmentMayBeReplaced()) return;
    apptTable().DBSKIP(1);
    DISPAPPT();
}

}  // namespace app
