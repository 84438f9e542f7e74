#include "gui/form_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "gui/browse.h"
#include "gui/controls.h"
#include "gui/detail.h"
#include "gui/error_report.h"
#include "gui/forms.h"
#include "gui/list.h"
#include "gui/names.h"
#include "gui/procedures.h"

namespace gui {
namespace {

// A menu entry is found by its name as written, without the "&" of its mnemonic.
std::string menuKey(std::string_view entry) {
    std::string key = nameKey(entry);
    std::erase(key, '&');
    return key;
}

// A label's caption as a control's name is spoken: "Name:" names the box "Name".
QString spokenCaption(const QLabel* label) {
    QString caption = label->text().trimmed();
    if (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
    return caption.trimmed();
}

}  // namespace

FormWindow::FormWindow(const FormDef& def) : m_name(def.name), m_main(def.main) {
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
        makeMenuBar();
        for (const std::string& entry : def.menus) {
            m_menus[menuKey(entry)] = m_menuBar->addMenu(QString::fromStdString(entry));
        }
    }
    m_client = new QWidget(this);
    layout->addWidget(m_client);

    m_outer = QSize(def.width, def.height);
    resize(m_outer);
    move(def.col, def.row);
    for (const ControlDef& control : def.controls) addControl(control);
    for (const ControlLabel& label : def.labels) nameForAssistiveTechnology(label);
    if (!m_main) {
        // Escape closes a secondary window, as its "Close Window" button does.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WindowShortcut);
        QObject::connect(escape, &QShortcut::activated, this, [this] {
            if (!closing && userMayClose()) releaseWindow(this);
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

FormWindow::~FormWindow() {
    std::erase(registry().activation, this);
    // Controls go first, while the window they report to is still whole.
    delete m_client;
    m_client = nullptr;
}

const Control* FormWindow::control(std::string_view name) const {
    auto it = m_controls.find(nameKey(name));
    return it == m_controls.end() ? nullptr : &it->second;
}

QMenu* FormWindow::menu(std::string_view entry) {
    auto it = m_menus.find(menuKey(entry));
    if (it != m_menus.end()) return it->second;
    if (m_menuBar == nullptr) makeMenuBar();
    QMenu* created = m_menuBar->addMenu(
        QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
    m_menus[menuKey(entry)] = created;
    return created;
}

bool FormWindow::userMayClose() {
    if (closing || !mayClose) return !m_asking;
    if (m_asking) return false;
    m_asking = true;
    bool answer = false;
    // The window may be gone when the question returns: the program ended meanwhile.
    const QPointer<FormWindow> self(this);
    const std::function<bool()> question = mayClose;
    runGuarded("the closing of " + m_name, [&] { answer = question(); });
    if (!self) return false;
    m_asking = false;
    return answer && !detail::programEnded();
}

void FormWindow::makeMenuBar() {
    m_menuBar = new QMenuBar(this);
    layout()->setMenuBar(m_menuBar);
    // F10 opens the first menu, as on the desktops users come from; Qt's menu bar
    // leaves that key to the platform, and X11 has none to give.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setContext(Qt::WindowShortcut);
    QObject::connect(f10, &QShortcut::activated, this, [this] {
        const QList<QAction*> entries = m_menuBar->actions();
        if (!entries.isEmpty()) m_menuBar->setActiveAction(entries.first());
    });
}

void FormWindow::nameForAssistiveTechnology(const ControlLabel& label) {
    const Control* named = control(label.control);
    if (named == nullptr) return;
    QWidget* target = named->widget->focusProxy() ? named->widget->focusProxy() : named->widget;
    QStringList captions;
    for (const std::string& labelName : label.labels) {
        const Control* caption = control(labelName);
        auto* widget = caption != nullptr ? qobject_cast<QLabel*>(caption->widget) : nullptr;
        if (widget == nullptr) continue;
        captions << spokenCaption(widget);
        // The label tells what it labels (the relation screen readers follow).
        if (widget->buddy() == nullptr) widget->setBuddy(target);
    }
    const QString name = captions.isEmpty() ? QString::fromStdString(label.name)
                                            : captions.join(QStringLiteral(", "));
    target->setAccessibleName(name);
    if (target != named->widget) named->widget->setAccessibleName(name);
    if (const Control* description = control(label.describedBy)) {
        if (auto* widget = qobject_cast<QLabel*>(description->widget)) {
            target->setAccessibleDescription(widget->text());
        }
    }
}

void FormWindow::closeEvent(QCloseEvent* event) {
    if (!closing && !userMayClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (!closing) releaseWindow(this);
}

void FormWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !closing) {
        std::vector<FormWindow*>& order = registry().activation;
        std::erase(order, this);
        order.push_back(this);
    }
}

void FormWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitIntoFrame();
}

void FormWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitIntoFrame();
}

void FormWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitIntoFrame();
}

void FormWindow::centre() {
    m_centred = true;
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect area = shown ? shown->geometry() : QRect(0, 0, 0, 0);
    move(area.x() + (area.width() - m_outer.width()) / 2,
         area.y() + (area.height() - m_outer.height()) / 2);
}

// The defined size is the outer one. A window manager adds its frame only after the
// window is mapped, and tells of it by moving the client into the frame; the client
// then shrinks by the frame once, so the frame fits the defined size, and a centred
// window is centred again by that size. Later resizes are the user's own.
void FormWindow::fitIntoFrame() {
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
QRect FormWindow::labelGeometry(const ControlDef& def, const QWidget* widget) {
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

void FormWindow::addControl(const ControlDef& def) {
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
            if (!def.changeAction.empty()) {
                QObject::connect(box, &QLineEdit::textEdited, box,
                                 [change = def.changeAction] { runProcedure(change); });
            }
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
                FormWindow* closed = findForm(closeForm);
                if (closed != nullptr && !closed->userMayClose()) return;
                runGuarded("the release of " + closeForm,
                           [&closeForm] { DOMETHOD(closeForm, "release"); });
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
        case ControlKind::List: {
            auto* list = new List(def, m_client);
            list->onChoose = [action] {
                if (!action.empty()) runProcedure(action);
            };
            widget = list;
            break;
        }
    }
    if (def.kind != ControlKind::Browse && def.kind != ControlKind::List) widget->setFont(font);
    widget->setObjectName(QString::fromStdString(def.name));
    widget->setGeometry(labelGeometry(def, widget));
    const Control entry{def.name, def.kind, widget};
    m_controls.emplace(nameKey(def.name), entry);
    m_order.push_back(entry);
}

Registry& registry() {
    static Registry r;
    return r;
}

FormWindow* findForm(std::string_view form) {
    auto it = registry().forms.find(nameKey(form));
    return it == registry().forms.end() ? nullptr : it->second;
}

namespace {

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

}  // namespace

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
    if (steps) runGuarded("a closing step", steps);
}

}  // namespace gui
