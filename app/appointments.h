#pragma once

namespace app {

// The appointment window (Enter in the main window's date picker) and its buttons.
void APPT();
void NEWAPPT();
void CHGAPPT();
void DELAPPT();
void DISPAPPT();
void PREVAPPT();
void NEXTAPPT();

// Another desk changed the appointments: an open window whose controls
// still show the appointment as loaded shows it as stored now (the first
// one when it is gone). Typing is never overwritten.
void refreshShownAppointment();

// Before an action replaces what the appointment window shows, or closes it:
// the window's question when its controls were changed since they were last
// filled or saved (gui::askSave(); Save runs "Update Appointment" for an
// appointment shown, "Add appt" for one not yet stored). True: go on.
bool appointmentMayBeReplaced();

// What Update and Remove say when the window shows no appointment to act on.
inline constexpr const char* kChooseAppointmentFirst =
    "No appointment is shown yet: choose one with Previous or Next first.";
inline constexpr const char* kNothingUpdated = "Nothing was updated: no appointment is shown.";

}  // namespace app
