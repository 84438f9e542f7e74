#pragma once

#include "gui/form_def.h"

// The windows as data, each built from its layout table: window, then controls in tab
// order. Events are wired by procedure name; app/ registers the procedures.
namespace forms {

// The main window's title: the layout gives it none, and the program's name is what a user
// looks for in the title bar and the task bar.
inline constexpr const char* kMainTitle = "Orrindel";

gui::FormDef mainForm();   // "Main": the customer card, the customer list, the date picker
gui::FormDef aboutForm();  // "aboutketra": one picture
gui::FormDef noteForm();   // "noteform": a customer's service notes
gui::FormDef apptForm();   // "apptscr": the appointment book
gui::FormDef pathForm();   // "pathentry": the transfer folder setting
gui::FormDef findForm();   // "findform": customers found by any part of their card
gui::FormDef removedForm();  // "removedlist": the removed customers, to restore

}  // namespace forms
