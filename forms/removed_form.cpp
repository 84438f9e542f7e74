/*
 * Describes a window with a paged list of removed customers, a button that restores and one that
 * closes. The list is given no action, so restoring goes through Button_1.
 */
#include "forms/builders.h"
#include "forms/forms.h"

namespace forms {

using gui::Align;
using namespace build;

gui::FormDef removedForm() {
    gui::FormDef removed = form("removedlist", "Removed customers", 400, 160, 520, 310);
    gui::ControlDef list = control("removed", gui::ControlKind::Browse, 40, 20, 470, 180);
    list.browseSource = "REMOVED";
    // The columns take 220 + 130 + 100 = 450 of the list's 470 pixels, leaving 20 for the frame
    // and scroll bar.
    list.columns = {{"Name", 220, "NAME"}, {"Phone", 130, "PHONE1"}, {"Removed", 100, "REMOVED"}};
    // clang-format off
    removed.controls = {
        label("Label_1",    10,  20, 470,  24, "Customers removed, the latest last:", 12, Align::Left),
        list,
        button("Button_1", 234,  20, 100,  28, "Restore",                               9, "RESTORECLIENT"),
        button("Button_2", 234, 390, 100,  28, "Close",                                 9, "", "removedlist"),
    };
    // clang-format on
    return removed;
}

}  // namespace forms
