#include "forms/builders.h"
#include "forms/forms.h"

namespace forms {

using gui::Align;
using namespace build;

gui::FormDef pathForm() {
    gui::FormDef path = form("pathentry", "Enter the Path of the software or app", 429, 74, 489, 439);
    // clang-format off
    path.controls = {
        label("Label_1",    20,  40, 380, 30, "Enter the Path for the software location", 16, Align::Left),
        textBox("custpath",100,  40, 370, 30, 15),
        button("Button_1", 340,  40, 270, 30, "Save path to current Software or app",      9, "PATHSEND"),
        label("Label_2",    70,  50, 290, 30, "Transfer Customer file to",                14, Align::Left),
        button("Button_2", 340, 330, 100, 28, "Close Window",                              9, "", "pathentry"),
    };
    // clang-format on
    // The heading just above the box says what the folder is for.
    path.labels = {{"custpath", {"Label_2"}, "Label_1"}};
    return path;
}

}  // namespace forms
