/*
 * Turns the user's answer about unsaved text into whether the caller goes on, and wraps such a
 * question as one user action.
 */
#include "app/unsaved.h"

#include "app/store.h"
#include "gui/gui.h"

namespace app {

bool mayReplace(bool changed, const std::string& name, const std::function<bool()>& save) {
    if (!changed) return true;
    switch (gui::askSave("Save changes to " + name + "?")) {
        case gui::SaveAnswer::Save:
            return save();
        case gui::SaveAnswer::Discard:
            return true;
        case gui::SaveAnswer::Cancel:
            break;
    }
    return false;
}

std::function<bool()> closeQuestion(bool (*question)()) {
    return [question] {
        gui::ProcedureScope scope("RELEASE");
        // Stays false when runUserAction() ends a failed save in an alert and returns normally.
        bool goOn = false;
        runUserAction([&] { goOn = question(); });
        return goOn;
    };
}

}  // namespace app
