/*
 * Describes the window for a customer's service notes: a date and a note text, with buttons to
 * save, start a new note and step between records. Button_1 has no action and just closes the
 * window by the form's name.
 */
#include "forms/builders.h"
#include "forms/forms.h"

namespace forms {

using gui::Align;
using namespace build;

gui::FormDef noteForm() {
    // This name is repeated as Button_1's close target, so both strings have to change together or
    // the button would name another form.
    gui::FormDef note = form("noteform", "Job Note of this customer", 381, 167, 714, 347);
    // "Close Window" comes first in tab order, so the focus starts on it.
    // clang-format off
    note.controls = {
        label("Label_1",       30,  40, 180,  30, "Date of Service:", 16, Align::Right),
        button("Button_1",    230, 420, 200,  28, "Close Window",     16, "", "noteform"),
        button("Button_2",    230, 260, 150,  28, "Save Info",        15, "STONOTE"),
        label("Label_2",       80,  20, 200,  20, "Service Note:",    16, Align::Right),
        datePicker("visitdate",30, 240, 120,  24),
        richEdit("custnote",   90, 250, 350, 110),
        button("Button_3",     30, 400, 100,  28, "Previous",          9, "PREVREC"),
        button("Button_4",     30, 530, 100,  28, "Next",              9, "NEXTREC"),
        button("Button_5",    230, 100, 150,  28, "New Note",         15, "NEWREC"),
    };
    // clang-format on
    note.labels = {{"visitdate", {"Label_1"}}, {"custnote", {"Label_2"}}};
    return note;
}

}  // namespace forms
