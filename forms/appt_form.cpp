/*
 * Describes the appointment window as data: three captioned inputs and the buttons that act on
 * them. Most buttons carry a procedure name, while Button_4 has an empty action and closes the
 * window by the form's name. The inputs are tied to their captions by control name.
 */
#include "forms/builders.h"
#include "forms/forms.h"

namespace forms {

using gui::Align;
using namespace build;

gui::FormDef apptForm() {
    // form() takes the column before the row, so this is column 433, row 155, while the table
    // below gives the row first: Label_1 is at row 40, column 30.
    gui::FormDef appt = form("apptscr", "Appointment Department", 433, 155, 550, 350);
    // There is no Label_3.
    // clang-format off
    appt.controls = {
        label("Label_1",      40,  30, 120,  24, "Date:",              14, Align::Right),
        label("Label_2",      80,  30, 120,  24, "Time:",              14, Align::Right),
        label("Label_4",     120,  30, 120,  24, "Description:",       14, Align::Right),
        datePicker("apptdate",40, 170, 120,  24),
        textBox("appttime",   80, 170, 120,  24),
        richEdit("apptnote", 130, 170, 250, 100),
        button("Button_1",   260,  20, 100,  28, "Add appt",            9, "NEWAPPT"),
        button("Button_2",   260, 130, 150,  28, "Update Appointment",  9, "CHGAPPT"),
        button("Button_3",   260, 290, 100,  28, "Remove Appt",         9, "DELAPPT"),
        button("Button_4",   260, 410, 100,  28, "Close Window",        9, "", "apptscr"),
        button("Button_5",    30, 370, 100,  28, "Previous",            9, "PREVAPPT"),
        button("Button_6",    70, 370, 100,  28, "Next",                9, "NEXTAPPT"),
    };
    // clang-format on
    appt.labels = {{"apptdate", {"Label_1"}}, {"appttime", {"Label_2"}}, {"apptnote", {"Label_4"}}};
    return appt;
}

}  // namespace forms
