/*
 * Ties a window to the table open when it is shown, keeping that table's path and returning to it
 * before each use.
 */
#include "app/table_window.h"

#include <utility>

#include "app/store.h"
#include "gui/gui.h"

namespace app {

void TableWindow::show(const gui::FormDef& def, const std::function<void()>& fill,
                       std::function<void()> closing) {
    m_path = area().path();
    gui::defineForm(def);
    gui::DOMETHOD(m_form, "Center");
    if (fill) fill();
    gui::activate(m_form, [this, closing = std::move(closing)] {
        // Cleared first, so a table() call from `closing` throws instead of bringing this table
        // back.
        m_path.reset();
        if (closing) closing();
        openCustomerTable();
    });
}

table::Area& TableWindow::table() {
    if (!m_path) {
        throw gui::GuiError(std::string("Window: ") + m_form + " is not defined. Program terminated");
    }
    needTable(*m_path);
    return area();
}

}  // namespace app
