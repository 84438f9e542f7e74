/*
 * Defines a window that holds a single picture and no control that raises an action.
 */
#include "forms/builders.h"
#include "forms/forms.h"

namespace forms {

gui::FormDef aboutForm() {
    gui::FormDef about = build::form("aboutketra", "", 202, 129, 749, 465);
    about.controls = {
        build::picture("Image_1", 20, 20, 690, 380, "aboutketra.jpg"),
    };
    return about;
}

}  // namespace forms
