/*
 * Creates windows from form definitions and lets the rest of the program read, set and drive them
 * by form and control name. defineForm() checks a definition, builds its FormWindow and files it
 * in the shared registry; activate() shows it. Later calls look the name up afresh, so a form must
 * be defined first and is unknown again once released. Calls that act on a form throw GuiError for
 * an unknown name, while the existence tests, grabForm() and the widget getters answer with false
 * or nullptr. Menu items and shortcuts carry a procedure's name and run it when triggered.
 */
#include "gui/forms.h"

#include <set>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QShortcut>

#include "gui/browse.h"
#include "gui/controls.h"
#include "gui/detail.h"
#include "gui/error_report.h"
#include "gui/form_window.h"
#include "gui/list.h"
#include "gui/names.h"
#include "gui/procedures.h"

namespace gui {
namespace {

// Being noreturn, it lets callers use the window pointer right after their null check.
[[noreturn]] void windowNotDefined(std::string_view form) {
    throw GuiError("Window: " + std::string(form) + " is not defined. Program terminated");
}

// SETPROPERTY() and the control form of DOMETHOD() also end here when the form itself is unknown;
// GETPROPERTY() tells the two cases apart.
[[noreturn]] void controlNotDefined(std::string_view form, std::string_view control) {
    throw GuiError("Control: " + std::string(control) + " Of " + std::string(form) +
                   " Not defined. Program Terminated");
}

// Raised when the Value holds an alternative the control cannot take, such as a QDate for a text
// box.
[[noreturn]] void wrongValueType(std::string_view form, std::string_view control) {
    throw GuiError("Control: " + std::string(control) + " Of " + std::string(form) +
                   " Value of the wrong type. Program Terminated");
}

}  // namespace

// All checks come before the window is built, so a refused definition leaves the registry as it
// was. The new window stays hidden until activate().
void defineForm(const FormDef& def) {
    Registry& r = registry();
    if (def.main && r.main != nullptr) throw GuiError("Main Window Already Defined. Program Terminated");
    if (findForm(def.name) != nullptr) {
        throw GuiError("Window: " + def.name + " already defined. Program Terminated");
    }
    // Names are compared by nameKey(), the key FormWindow files its controls under. Without this
    // check its map would keep the first of two equal names, and the second control would show but
    // could not be reached by name.
    std::set<std::string> names;
    for (const ControlDef& control : def.controls) {
        if (!names.insert(nameKey(control.name)).second) {
            throw GuiError("Control: " + control.name + " Of " + def.name +
                           " Already defined. Program Terminated");
        }
    }
    // FormWindow skips a label entry whose names it cannot find, so a misspelt one would go
    // unnoticed there. Here the labels, the control they name and the description, if given, must
    // each be a control of this form.
    for (const ControlLabel& label : def.labels) {
        std::vector<std::string> used = label.labels;
        used.push_back(label.control);
        if (!label.describedBy.empty()) used.push_back(label.describedBy);
        for (const std::string& name : used) {
            if (names.count(nameKey(name)) == 0) controlNotDefined(def.name, name);
        }
    }
    // The window has no Qt parent to delete it; releaseWindow(), the end of the program or
    // resetForTests() does that.
    auto* window = new FormWindow(def);
    r.forms[nameKey(def.name)] = window;
    if (def.main) r.main = window;
}

bool formExists(std::string_view form) { return findForm(form) != nullptr; }

bool controlExists(std::string_view form, std::string_view control) {
    const FormWindow* window = findForm(form);
    return window != nullptr && window->control(control) != nullptr;
}

// An unknown property, or the value of a button or picture, gives an empty Value (monostate) and
// no error. "enabled" comes back as the integer 1 or 0.
Value GETPROPERTY(std::string_view form, std::string_view control, std::string_view property) {
    const FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    const Control* c = window->control(control);
    if (c == nullptr) controlNotDefined(form, control);
    if (nameKey(property) == "enabled") return c->widget->isEnabled() ? 1 : 0;
    if (nameKey(property) != "value") return {};
    // The casts are unchecked: they rely on FormWindow::addControl() making exactly this widget
    // class for each kind, so the two must change together.
    switch (c->kind) {
        case ControlKind::TextBox: return static_cast<TextBox*>(c->widget)->value();
        case ControlKind::DatePicker: return static_cast<DatePicker*>(c->widget)->date();
        case ControlKind::RichEdit: return static_cast<RichEdit*>(c->widget)->value();
        case ControlKind::Browse: return static_cast<Browse*>(c->widget)->value();
        case ControlKind::List: return static_cast<List*>(c->widget)->value();
        case ControlKind::Label:
            return static_cast<QLabel*>(c->widget)->text().toStdString();
        default: return {};
    }
}

// A control whose value is not text gives "", the same as an empty box; unknown names still throw.
std::string textValue(std::string_view form, std::string_view control) {
    const Value value = GETPROPERTY(form, control, "value");
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string();
}

// A value that is not a date gives a null QDate. SETPROPERTY() passes over such a date, so handing
// it back changes no picker.
QDate dateValue(std::string_view form, std::string_view control) {
    const Value value = GETPROPERTY(form, control, "value");
    const auto* date = std::get_if<QDate>(&value);
    return date != nullptr ? *date : QDate();
}

// The control is looked up before the property, so an unknown control throws even where an unknown
// property would be ignored.
void SETPROPERTY(std::string_view form, std::string_view control, std::string_view property,
                 const Value& value) {
    const FormWindow* window = findForm(form);
    const Control* c = window == nullptr ? nullptr : window->control(control);
    if (c == nullptr) controlNotDefined(form, control);
    if (nameKey(property) == "enabled") {
        // A disabled control shows its value greyed, takes no input and no focus.
        const int* on = std::get_if<int>(&value);
        // An empty Value throws here too, although "value" accepts one.
        if (on == nullptr) wrongValueType(form, control);
        c->widget->setEnabled(*on != 0);
        return;
    }
    if (nameKey(property) != "value") return;
    switch (c->kind) {
        case ControlKind::TextBox:
        case ControlKind::RichEdit: {
            // Stays empty for a monostate, which therefore clears the box; the other kinds keep
            // what they show.
            std::string text;
            if (const auto* s = std::get_if<std::string>(&value)) {
                text = *s;
            } else if (!std::holds_alternative<std::monostate>(value)) {
                wrongValueType(form, control);
            }
            if (c->kind == ControlKind::TextBox) {
                static_cast<TextBox*>(c->widget)->setValue(text);
            } else {
                static_cast<RichEdit*>(c->widget)->setValue(text);
            }
            break;
        }
        case ControlKind::Browse:
            // A record number selects that record, paging to it.
            if (const int* recno = std::get_if<int>(&value)) {
                // Zero and negative numbers select nothing. The test also guards the cast, which
                // would turn -1 into 4294967295.
                if (*recno > 0) static_cast<Browse*>(c->widget)->showRecord(static_cast<uint32_t>(*recno));
            } else if (!std::holds_alternative<std::monostate>(value)) {
                wrongValueType(form, control);
            }
            break;
        case ControlKind::List:
            // A row number (from 1) selects that row; 0 selects none.
            if (const int* row = std::get_if<int>(&value)) {
                static_cast<List*>(c->widget)->setValue(*row);
            } else if (!std::holds_alternative<std::monostate>(value)) {
                wrongValueType(form, control);
            }
            break;
        case ControlKind::Label:
            // A label's value is its caption.
            if (const auto* s = std::get_if<std::string>(&value)) {
                static_cast<QLabel*>(c->widget)->setText(QString::fromStdString(*s));
            } else if (!std::holds_alternative<std::monostate>(value)) {
                wrongValueType(form, control);
            }
            break;
        case ControlKind::DatePicker:
            if (const auto* date = std::get_if<QDate>(&value)) {
                // An empty date leaves the date shown.
                if (date->isValid()) static_cast<DatePicker*>(c->widget)->setDate(*date);
            } else if (!std::holds_alternative<std::monostate>(value)) {
                wrongValueType(form, control);
            }
            break;
        // Buttons and pictures have no value to set, so the call does nothing, whatever type it
        // was given.
        default:
            break;
    }
}

// A form is activated once in its life: closing releases it, and it must be defined again before
// the next activation. The closing steps run when a secondary window is released, but not for the
// main window, whose release ends the program.
void activate(std::string_view form, std::function<void()> closingSteps) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    if (window->active) {
        throw GuiError("Window: " + std::string(form) + " already active. Program terminated");
    }
    window->active = true;
    // Stored before the window shows, so a close at any later moment finds them.
    window->closingSteps = std::move(closingSteps);
    window->show();
    // The offscreen platform of the tests has no stacking to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) window->raise();
    window->activateWindow();
    // Only browses are refreshed here; a list needs its own "refresh" through DOMETHOD().
    for (const Control& control : window->controls()) {
        if (control.kind == ControlKind::Browse) static_cast<Browse*>(control.widget)->refresh();
    }
    // Qt remembers a focus set while the window was hidden, so a "setfocus" made before activation
    // is kept. Otherwise the first control able to take the keyboard gets it: after a label and a
    // disabled text box, an enabled button would.
    QWidget* focus = window->focusWidget();
    if (focus == nullptr || focus == window) {
        for (const Control& control : window->controls()) {
            // A control with a focus proxy hands the keyboard to that inner widget, so the proxy's
            // policy is the one to test.
            QWidget* target = control.widget->focusProxy() ? control.widget->focusProxy()
                                                           : control.widget;
            if (target->focusPolicy() != Qt::NoFocus && target->isEnabled()) {
                target->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

// An unknown method does nothing, once the form is found.
void DOMETHOD(std::string_view form, std::string_view method) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    const std::string m = nameKey(method);
    if (m == "center") {
        window->centre();
    } else if (m == "activate") {
        activate(form, {});
    } else if (m == "release") {
        // The close question is not asked here: a caller acting for the user asks userMayClose()
        // first, as a closing button does. Afterwards the form's name is no longer defined.
        releaseWindow(window);
    }
}

// "refresh" on a kind other than browse or list, and an unknown method, do nothing.
void DOMETHOD(std::string_view form, std::string_view control, std::string_view method) {
    const FormWindow* window = findForm(form);
    const Control* c = window == nullptr ? nullptr : window->control(control);
    if (c == nullptr) controlNotDefined(form, control);
    const std::string m = nameKey(method);
    if (m == "refresh" && c->kind == ControlKind::Browse) {
        static_cast<Browse*>(c->widget)->refresh();
    } else if (m == "refresh" && c->kind == ControlKind::List) {
        static_cast<List*>(c->widget)->refresh();
    } else if (m == "setfocus") {
        // Qt passes the focus on to the widget's focus proxy by itself.
        c->widget->setFocus(Qt::ShortcutFocusReason);
    }
}

// Asked when the user closes the window by its frame, Escape or a closing button. An empty
// function removes the question, and closing is then allowed; a question that throws counts as a
// no.
void setCloseQuestion(std::string_view form, std::function<bool()> mayClose) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    window->mayClose = std::move(mayClose);
}

// For a form already activated, where activate() would throw. showNormal() comes first because
// raising alone does not restore a minimized window.
void bringToFront(std::string_view form) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    window->showNormal();
    window->raise();
    window->activateWindow();
}

// A menu not there yet is added, and the bar with it. Empty `keys` means no shortcut.
void addMenuItem(std::string_view form, std::string_view menu, std::string_view item,
                 std::string procedure, std::string_view keys) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    QAction* action = window->menu(menu)->addAction(
        QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
    if (!keys.empty()) {
        action->setShortcut(
            QKeySequence(QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size()))));
        // The keys work only while this window is the active one, so another window may use the
        // same ones.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    QObject::connect(action, &QAction::triggered, action,
                     [procedure = std::move(procedure)] { runProcedure(procedure); });
}

// The window is the shortcut's parent, so the shortcut goes when the window is deleted.
void addShortcut(std::string_view form, std::string_view keys, std::string procedure) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    auto* shortcut = new QShortcut(
        QKeySequence(QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size()))), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, shortcut,
                     [procedure = std::move(procedure)] { runProcedure(procedure); });
}

void setTitle(std::string_view form, const std::string& title) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    // As at the definition: X11 window managers replace an empty title by the program's name.
    window->setWindowTitle(title.empty() ? QStringLiteral(" ") : QString::fromStdString(title));
}

// Works on a window not shown yet: polishing and activating the layout settle style and sizes that
// showing would otherwise settle. False means an unknown form or a file that could not be written.
bool grabForm(std::string_view form, const std::string& pngFile) {
    FormWindow* window = findForm(form);
    if (window == nullptr) return false;
    window->ensurePolished();
    if (window->layout() != nullptr) window->layout()->activate();
    return window->grab().save(QString::fromStdString(pngFile), "PNG");
}

QWidget* formWidget(std::string_view form) { return findForm(form); }

// The form keeps ownership; the pointer is good only until the form's window is deleted.
QWidget* controlWidget(std::string_view form, std::string_view control) {
    const FormWindow* window = findForm(form);
    const Control* c = window == nullptr ? nullptr : window->control(control);
    return c == nullptr ? nullptr : c->widget;
}

void resetForTests() {
    Registry& r = registry();
    for (auto& [key, window] : r.forms) {
        // Marked closing, a window asks no question and records no activation while it goes.
        // Closing steps are not run.
        window->closing = true;
        delete window;
    }
    // The destructor takes a window out of the activation list but not out of this map, which is
    // why the loop can delete while iterating and the stale pointers are dropped here.
    r.forms.clear();
    r.main = nullptr;
    // Windows released earlier have left the registry and still wait for deleteLater(); this
    // deletes them now, before the state below is reset.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    detail::resetProcedures();
    detail::resetAlerts();
    detail::resetErrorReport();
    detail::resetBrowseSources();
    detail::resetListSources();
    detail::resetProgress();
}

}  // namespace gui
