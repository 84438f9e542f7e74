#include "gui/forms.h"

#include <map>
#include <set>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "gui/browse.h"
#include "gui/controls.h"
#include "gui/detail.h"
#include "gui/error_report.h"
#include "gui/names.h"
#include "gui/procedures.h"

namespace gui {
namespace {

struct Control {
    std::string name;
    ControlKind kind;
    QWidget* widget;
};

class FormWindow;

struct Registry {
    std::map<std::string, FormWindow*> forms;
    FormWindow* main = nullptr;
    // Open windows by when they last had the keyboard, the latest last.
    std::vector<FormWindow*> activation;
};

Registry& registry() {
    static Registry r;
    return r;
}

void releaseWindow(FormWindow* window);

// A window of the program: a menu bar (when it has entries) over one client widget that holds
// the controls at their client coordinates. Its outer size, frame and menu bar included, is
// the defined width and height.
class FormWindow : public QWidget {
public:
    explicit FormWindow(const FormDef& def) : m_name(def.name), m_main(def.main) {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        setWindowModality(Qt::NonModal);
        // X11 window managers replace an empty title by the program's name; a blank keeps it.
        setWindowTitle(def.title.empty() ? QStringLiteral(" ") : QString::fromStdString(def.title));
        // A window names its own icon or gets the standard one, never the main window's:
        // left without one, window managers and task bars lend it the program's icon.
        QIcon icon = standardWindowIcon();
        if (!def.icon.empty()) {
            const QString file = pictureFile(def.icon);
            QPixmap probe;
            if (QFile::exists(file) && probe.load(file)) icon = QIcon(file);
        }
        setWindowIcon(icon);
        QPalette face = palette();
        face.setColor(QPalette::Window, face.color(QPalette::Button));
        setPalette(face);
        setAutoFillBackground(true);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (!def.menus.empty()) {
            m_menuBar = new QMenuBar(this);
            for (const std::string& entry : def.menus) {
                m_menus[nameKey(entry)] = m_menuBar->addMenu(QString::fromStdString(entry));
            }
            layout->setMenuBar(m_menuBar);
        }
        m_client = new QWidget(this);
        layout->addWidget(m_client);

        m_outer = QSize(def.width, def.height);
        resize(m_outer);
        move(def.col, def.row);
        for (const ControlDef& control : def.controls) addControl(control);
        if (!m_main) {
            // Escape closes a secondary window, as its "Close Window" button does.
            auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
            escape->setContext(Qt::WindowShortcut);
            QObject::connect(escape, &QShortcut::activated, this, [this] {
                if (!closing) releaseWindow(this);
            });
        }
        QWidget* previous = nullptr;
        for (const Control& control : m_order) {
            QWidget* target = control.widget->focusProxy() ? control.widget->focusProxy()
                                                           : control.widget;
            if (target->focusPolicy() == Qt::NoFocus) continue;
            if (previous != nullptr) QWidget::setTabOrder(previous, target);
            previous = target;
        }
    }

    ~FormWindow() override {
        std::erase(registry().activation, this);
        // Controls go first, while the window they report to is still whole.
        delete m_client;
        m_client = nullptr;
    }

    const std::string& name() const { return m_name; }
    bool isMain() const { return m_main; }
    bool active = false;
    bool closing = false;
    std::function<void()> closingSteps;

    const Control* control(std::string_view name) const {
        auto it = m_controls.find(nameKey(name));
        return it == m_controls.end() ? nullptr : &it->second;
    }
    const std::vector<Control>& controls() const { return m_order; }
    QMenu* menu(std::string_view entry) {
        auto it = m_menus.find(nameKey(entry));
        if (it != m_menus.end()) return it->second;
        if (m_menuBar == nullptr) {
            m_menuBar = new QMenuBar(this);
            layout()->setMenuBar(m_menuBar);
        }
        QMenu* created = m_menuBar->addMenu(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
        m_menus[nameKey(entry)] = created;
        return created;
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (!closing) releaseWindow(this);
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && !closing) {
            std::vector<FormWindow*>& order = registry().activation;
            std::erase(order, this);
            order.push_back(this);
        }
    }

    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        fitIntoFrame();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        fitIntoFrame();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fitIntoFrame();
    }

public:
    // Centred on the screen by the outer size: left = (screen width - width) / 2, integer
    // division truncating toward zero, as C++ does; a window larger than the screen gets
    // negative coordinates and stays its size.
    void centre() {
        m_centred = true;
        const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
        const QRect area = shown ? shown->geometry() : QRect(0, 0, 0, 0);
        move(area.x() + (area.width() - m_outer.width()) / 2,
             area.y() + (area.height() - m_outer.height()) / 2);
    }

private:
    // The defined size is the outer one. A window manager adds its frame only after the
    // window is mapped, and tells of it by moving the client into the frame; the client
    // then shrinks by the frame once, so the frame fits the defined size, and a centred
    // window is centred again by that size. Later resizes are the user's own.
    void fitIntoFrame() {
        if (m_fitted || !isVisible()) return;
        const QSize frame = frameGeometry().size() - size();
        if (frame.width() <= 0 && frame.height() <= 0) return;
        m_fitted = true;
        resize(m_outer - frame);
        if (m_centred) centre();
    }

    // A caption wider than its label's box would be cut off (the table's boxes were
    // measured with another renderer's Arial). Labels take no input, so the box grows
    // away from the side its text is aligned to, and the text stays where it was meant.
    static QRect labelGeometry(const ControlDef& def, const QWidget* widget) {
        QRect box(def.col, def.row, def.width, def.height);
        if (def.kind != ControlKind::Label) return box;
        const int needed = widget->fontMetrics().horizontalAdvance(
                               QString::fromStdString(def.caption));
        const int extra = needed - def.width;
        if (extra <= 0) return box;
        switch (def.align) {
            case Align::Right: box.adjust(-extra, 0, 0, 0); break;
            case Align::Center: box.adjust(-extra / 2, 0, extra - extra / 2, 0); break;
            case Align::Left: box.adjust(0, 0, extra, 0); break;
        }
        return box;
    }

    void addControl(const ControlDef& def) {
        QWidget* widget = nullptr;
        const QFont font = controlFont(def.fontSize, def.bold);
        const std::string action = def.action;
        switch (def.kind) {
            case ControlKind::Label: {
                auto* label = new QLabel(QString::fromStdString(def.caption), m_client);
                Qt::Alignment align = Qt::AlignTop;
                align |= def.align == Align::Right    ? Qt::AlignRight
                         : def.align == Align::Center ? Qt::AlignHCenter
                                                      : Qt::AlignLeft;
                label->setAlignment(align);
                label->setTextFormat(Qt::PlainText);
                label->setFocusPolicy(Qt::NoFocus);
                widget = label;
                break;
            }
            case ControlKind::TextBox: {
                auto* box = new TextBox(m_client);
                box->setValue(def.caption);
                if (!action.empty()) box->onEnter = [action] { runProcedure(action); };
                widget = box;
                break;
            }
            case ControlKind::DatePicker: {
                auto* picker = new DatePicker(m_client);
                picker->onEnter = [action] {
                    if (!action.empty()) runProcedure(action);
                };
                widget = picker;
                break;
            }
            case ControlKind::RichEdit: {
                auto* edit = new RichEdit(m_client);
                edit->setValue(def.caption);
                widget = edit;
                break;
            }
            case ControlKind::Button: {
                auto* button = new PushButton(QString::fromStdString(def.caption), m_client);
                const std::string closeForm = def.closeForm;
                button->onClick = [action, closeForm] {
                    if (!action.empty()) runProcedure(action);
                    if (closeForm.empty() || detail::programEnded()) return;
                    try {
                        DOMETHOD(closeForm, "release");
                    } catch (const std::exception& error) {
                        reportError(error);
                    }
                };
                widget = button;
                break;
            }
            case ControlKind::Browse: {
                auto* browse = new Browse(def, m_client);
                browse->onChoose = [action] {
                    if (!action.empty()) runProcedure(action);
                };
                widget = browse;
                break;
            }
            case ControlKind::Picture:
                widget = new Picture(def.caption, m_client);
                break;
        }
        if (def.kind != ControlKind::Browse) widget->setFont(font);
        widget->setObjectName(QString::fromStdString(def.name));
        widget->setGeometry(labelGeometry(def, widget));
        const Control entry{def.name, def.kind, widget};
        m_controls.emplace(nameKey(def.name), entry);
        m_order.push_back(entry);
    }

    std::string m_name;
    bool m_main;
    QSize m_outer;
    bool m_centred = false;
    bool m_fitted = false;
    QWidget* m_client = nullptr;
    QMenuBar* m_menuBar = nullptr;
    std::map<std::string, QMenu*> m_menus;
    std::map<std::string, Control> m_controls;
    std::vector<Control> m_order;
};

FormWindow* findForm(std::string_view form) {
    auto it = registry().forms.find(nameKey(form));
    return it == registry().forms.end() ? nullptr : it->second;
}

[[noreturn]] void windowNotDefined(std::string_view form) {
    throw GuiError("Window: " + std::string(form) + " is not defined. Program terminated");
}

[[noreturn]] void controlNotDefined(std::string_view form, std::string_view control) {
    throw GuiError("Control: " + std::string(control) + " Of " + std::string(form) +
                   " Not defined. Program Terminated");
}

[[noreturn]] void wrongValueType(std::string_view form, std::string_view control) {
    throw GuiError("Control: " + std::string(control) + " Of " + std::string(form) +
                   " Value of the wrong type. Program Terminated");
}

void runSteps(const std::function<void()>& steps) {
    if (!steps) return;
    try {
        steps();
    } catch (const std::exception& error) {
        reportError(error);
    } catch (...) {
        reportError(std::runtime_error("Error: unknown exception in a closing step"));
    }
}

// The program ends: every window goes, no closing step runs.
void endProgram() {
    closeAllTables();
    exitProgram(0);
    // Only reached when a test replaced the exit: tear the windows down as the process would.
    Registry& r = registry();
    for (auto& [key, window] : r.forms) {
        window->closing = true;
        window->closingSteps = {};
        window->hide();
        window->deleteLater();
    }
    r.forms.clear();
    r.main = nullptr;
}

void releaseWindow(FormWindow* window) {
    if (window->closing) return;
    window->closing = true;
    if (window->isMain()) {
        endProgram();
        return;
    }
    registry().forms.erase(nameKey(window->name()));
    std::function<void()> steps = std::move(window->closingSteps);
    window->closingSteps = {};
    const bool hadKeyboard = QApplication::activeWindow() == window;
    std::erase(registry().activation, window);
    window->hide();
    // The keyboard goes back to the window that had it before, as a window manager would
    // hand it over; without one the X server leaves it on the root window, where Tab and
    // typing reach nothing.
    if (hadKeyboard && !registry().activation.empty()) {
        FormWindow* previous = registry().activation.back();
        if (previous->isVisible()) previous->activateWindow();
    }
    // Later: the release can come from a click inside this very window.
    window->deleteLater();
    runSteps(steps);
}

}  // namespace

void defineForm(const FormDef& def) {
    Registry& r = registry();
    if (def.main && r.main != nullptr) throw GuiError("Main Window Already Defined. Program Terminated");
    if (findForm(def.name) != nullptr) {
        throw GuiError("Window: " + def.name + " already defined. Program Terminated");
    }
    std::set<std::string> names;
    for (const ControlDef& control : def.controls) {
        if (!names.insert(nameKey(control.name)).second) {
            throw GuiError("Control: " + control.name + " Of " + def.name +
                           " Already defined. Program Terminated");
        }
    }
    auto* window = new FormWindow(def);
    r.forms[nameKey(def.name)] = window;
    if (def.main) r.main = window;
}

bool formExists(std::string_view form) { return findForm(form) != nullptr; }

bool controlExists(std::string_view form, std::string_view control) {
    const FormWindow* window = findForm(form);
    return window != nullptr && window->control(control) != nullptr;
}

Value GETPROPERTY(std::string_view form, std::string_view control, std::string_view property) {
    const FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    const Control* c = window->control(control);
    if (c == nullptr) controlNotDefined(form, control);
    if (nameKey(property) == "enabled") return c->widget->isEnabled() ? 1 : 0;
    if (nameKey(property) != "value") return {};
    switch (c->kind) {
        case ControlKind::TextBox: return static_cast<TextBox*>(c->widget)->value();
        case ControlKind::DatePicker: return static_cast<DatePicker*>(c->widget)->date();
        case ControlKind::RichEdit: return static_cast<RichEdit*>(c->widget)->value();
        case ControlKind::Browse: return static_cast<Browse*>(c->widget)->value();
        default: return {};
    }
}

std::string textValue(std::string_view form, std::string_view control) {
    const Value value = GETPROPERTY(form, control, "value");
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string();
}

QDate dateValue(std::string_view form, std::string_view control) {
    const Value value = GETPROPERTY(form, control, "value");
    const auto* date = std::get_if<QDate>(&value);
    return date != nullptr ? *date : QDate();
}

void SETPROPERTY(std::string_view form, std::string_view control, std::string_view property,
                 const Value& value) {
    const FormWindow* window = findForm(form);
    const Control* c = window == nullptr ? nullptr : window->control(control);
    if (c == nullptr) controlNotDefined(form, control);
    if (nameKey(property) == "enabled") {
        // A disabled control shows its value greyed, takes no input and no focus.
        const int* on = std::get_if<int>(&value);
        if (on == nullptr) wrongValueType(form, control);
        c->widget->setEnabled(*on != 0);
        return;
    }
    if (nameKey(property) != "value") return;
    switch (c->kind) {
        case ControlKind::TextBox:
        case ControlKind::RichEdit: {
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
                if (*recno > 0) static_cast<Browse*>(c->widget)->showRecord(static_cast<uint32_t>(*recno));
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
        default:
            break;
    }
}

void activate(std::string_view form, std::function<void()> closingSteps) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    if (window->active) {
        throw GuiError("Window: " + std::string(form) + " already active. Program terminated");
    }
    window->active = true;
    window->closingSteps = std::move(closingSteps);
    window->show();
    // The offscreen platform of the tests has no stacking to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) window->raise();
    window->activateWindow();
    for (const Control& control : window->controls()) {
        if (control.kind == ControlKind::Browse) static_cast<Browse*>(control.widget)->refresh();
    }
    QWidget* focus = window->focusWidget();
    if (focus == nullptr || focus == window) {
        for (const Control& control : window->controls()) {
            QWidget* target = control.widget->focusProxy() ? control.widget->focusProxy()
                                                           : control.widget;
            if (target->focusPolicy() != Qt::NoFocus && target->isEnabled()) {
                target->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

void DOMETHOD(std::string_view form, std::string_view method) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    const std::string m = nameKey(method);
    if (m == "center") {
        window->centre();
    } else if (m == "activate") {
        activate(form, {});
    } else if (m == "release") {
        releaseWindow(window);
    }
}

void DOMETHOD(std::string_view form, std::string_view control, std::string_view method) {
    const FormWindow* window = findForm(form);
    const Control* c = window == nullptr ? nullptr : window->control(control);
    if (c == nullptr) controlNotDefined(form, control);
    const std::string m = nameKey(method);
    if (m == "refresh" && c->kind == ControlKind::Browse) {
        static_cast<Browse*>(c->widget)->refresh();
    } else if (m == "setfocus") {
        c->widget->setFocus(Qt::ShortcutFocusReason);
    }
}

void bringToFront(std::string_view form) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void addMenuItem(std::string_view form, std::string_view menu, std::string_view item,
                 std::string procedure) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    QAction* action = window->menu(menu)->addAction(
        QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
    QObject::connect(action, &QAction::triggered, action,
                     [procedure = std::move(procedure)] { runProcedure(procedure); });
}

void addShortcut(std::string_view form, std::string_view keys, std::string procedure) {
    FormWindow* window = findForm(form);
    if (window == nullptr) windowNotDefined(form);
    auto* shortcut = new QShortcut(
        QKeySequence(QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size()))), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, shortcut,
                     [procedure = std::move(procedure)] { runProcedure(procedure); });
}

bool grabForm(std::string_view form, const std::string& pngFile) {
    FormWindow* window = findForm(form);
    if (window == nullptr) return false;
    window->ensurePolished();
    if (window->layout() != nullptr) window->layout()->activate();
    return window->grab().save(QString::fromStdString(pngFile), "PNG");
}

QWidget* formWidget(std::string_view form) { return findForm(form); }

QWidget* controlWidget(std::string_view form, std::string_view control) {
    const FormWindow* window = findForm(form);
    const Control* c = window == nullptr ? nullptr : window->control(control);
    return c == nullptr ? nullptr : c->widget;
}

void resetForTests() {
    Registry& r = registry();
    for (auto& [key, window] : r.forms) {
        window->closing = true;
        delete window;
    }
    r.forms.clear();
    r.main = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    detail::resetProcedures();
    detail::resetAlerts();
    detail::resetErrorReport();
    detail::resetBrowseSources();
}

}  // namespace gui
