#pragma once

#include <functional>
#include <optional>
#include <string>

#include "gui/form_def.h"
#include "table/area.h"

namespace app {

// A secondary window with a table of its own (the notes, the appointment and
// the path windows). It opens on its table; each of its operations finds that
// table again at the record it last stood on, whatever another window did to
// the work area meanwhile; and its closing returns the work area to the
// customer table.
class TableWindow {
public:
    explicit TableWindow(const char* form) : m_form(form) {}

    // Shows the window on the table open now (opened by useTableOrSay()),
    // which becomes its own: defines it from `def`, centres it, lets `fill`
    // set its controls from the table, and activates it. When it closes,
    // `closing` runs, then the customer table is opened again.
    void show(const gui::FormDef& def, const std::function<void()>& fill = {},
              std::function<void()> closing = {});

    // The window's table in the work area, at the record it last stood on.
    // With the window closed: the window layer's error for a window not
    // defined.
    table::Area& table();

    // The full path of the window's table, as Area::path() gives it;
    // nullopt while the window is closed.
    const std::optional<std::string>& path() const { return m_path; }

private:
    const char* m_form;
    std::optional<std::string> m_path;
};

}  // namespace app
