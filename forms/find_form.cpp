#include "forms/builders.h"
#include "forms/forms.h"

namespace forms {

using gui::Align;
using namespace build;

gui::FormDef findForm() {
    gui::FormDef find = form("findform", "Find a customer", 200, 120, 640, 510);

    // Every change of the text searches again; Enter shows the selected customer.
    gui::ControlDef what = textBox("findwhat", 14, 85, 530, 24);
    what.action = "FINDCHOOSE";
    what.changeAction = "FINDSEARCH";

    gui::ControlDef found = control("found", gui::ControlKind::List, 70, 15, 600, 300);
    found.fontSize = 9;
    found.action = "FINDCHOOSE";
    found.browseSource = "FOUND";
    found.columns = {{"Name", 250, "NAME"}, {"City", 150, "CITY"}, {"Phones", 180, "PHONES"}};

    // clang-format off
    find.controls = {
        label("Label_1",     14,  15,  60,  24, "Find:",           12, Align::Right),
        what,
        label("Label_2",     46,  15, 600,  20, "",                 9, Align::Left),
        found,
        button("Button_1",  385,  15, 150,  28, "Show on Card",     9, "FINDCHOOSE"),
        button("Button_2",  385, 465, 150,  28, "Close Window",     9, "", "findform"),
        // What was found, as the File menu prints and exports every customer.
        button("Button_3",  425,  15, 140,  28, "Print list...",    9, "FINDPRINTLIST"),
        button("Button_4",  425, 165, 140,  28, "Print labels...",  9, "FINDPRINTLABELS"),
        button("Button_5",  425, 315, 150,  28, "Export as vCard...", 9, "FINDEXPORTVCARD"),
    };
    // clang-format on
    return find;
}

}  // namespace forms
