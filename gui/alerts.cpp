#include "gui/alerts.h"

#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include "gui/controls.h"
#include "gui/detail.h"

namespace gui {
namespace {

std::function<void(const std::string&)>& alertSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

std::function<bool(const std::string&)>& askSink() {
    static std::function<bool(const std::string&)> sink;
    return sink;
}

std::function<void()>& waitHook() {
    static std::function<void()> hook;
    return hook;
}

std::function<SaveAnswer(const std::string&)>& saveSink() {
    static std::function<SaveAnswer(const std::string&)> sink;
    return sink;
}

std::function<bool(const std::string&, const std::string&)>& confirmSink() {
    static std::function<bool(const std::string&, const std::string&)> sink;
    return sink;
}

// A caption of the box's own, so that no platform theme renames the button ("Close
// without Saving") and its letter answers the box from the keyboard.
struct Caption {
    QMessageBox::StandardButton button;
    QString text;
};

// Shows `text` (";" already turned into line breaks) in a box with `buttons` and waits in
// its own loop; returns the button clicked (the escape button for the close box).
QMessageBox::StandardButton runBox(const std::string& shown,
                                   QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton,
                                   QMessageBox::StandardButton escapeButton,
                                   const std::vector<Caption>& captions = {}) {
    // Where the keyboard was: it goes back there when the box closes. A window manager does
    // that by itself; without one the X server hands the focus to the root window, and Tab
    // and typing would reach no window at all.
    const QPointer<QWidget> window = QApplication::activeWindow();
    const QPointer<QWidget> control = window ? window->focusWidget() : nullptr;
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(shown));
    // X11 window managers replace an empty title by the program's name; a blank keeps it empty.
    box.setWindowTitle(QStringLiteral(" "));
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowIcon(standardWindowIcon());
    box.setStandardButtons(buttons);
    for (const Caption& caption : captions) box.button(caption.button)->setText(caption.text);
    box.setEscapeButton(escapeButton);
    // No owner and no modality: the box waits in its own loop while every window stays usable.
    box.setWindowModality(Qt::NonModal);
    box.setDefaultButton(defaultButton);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    // The box takes the keyboard at once, also where no window manager hands it over:
    // Enter then closes it instead of clicking, a second time, the button that raised it.
    box.raise();
    box.activateWindow();
    box.button(defaultButton)->setFocus(Qt::ActiveWindowFocusReason);
    loop.exec();
    QAbstractButton* clicked = box.clickedButton();
    const QMessageBox::StandardButton answer =
        clicked != nullptr ? box.standardButton(clicked) : escapeButton;
    // The box is hidden by now, and the keyboard is nowhere or still on it; where it is
    // on another window, the user went on there meanwhile and keeps it. The window may
    // also have closed while the box waited; then nothing asks for the keyboard.
    box.hide();
    const QWidget* active = QApplication::activeWindow();
    const bool keyboardLeftWithTheBox = active == nullptr || active == &box;
    if (keyboardLeftWithTheBox && window && window->isVisible() &&
        !QApplication::activeModalWidget()) {
        window->activateWindow();
        if (control && control->window() == window && control->isVisible()) {
            control->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
    return answer;
}

std::string withLineBreaks(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        if (c == ';') c = '\n';
    }
    return shown;
}

}  // namespace

void setBeforeUserWaits(std::function<void()> hook) { waitHook() = std::move(hook); }

void beforeUserWaits() {
    if (waitHook()) waitHook()();
}

void setAskSink(std::function<bool(const std::string&)> sink) { askSink() = std::move(sink); }

bool ask(const std::string& text) {
    beforeUserWaits();
    const std::string shown = withLineBreaks(text);
    if (askSink()) return askSink()(shown);
    return runBox(shown, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                  QMessageBox::No) == QMessageBox::Yes;
}

void setSaveSink(std::function<SaveAnswer(const std::string&)> sink) {
    saveSink() = std::move(sink);
}

SaveAnswer askSave(const std::string& text) {
    const std::string shown = withLineBreaks(text);
    if (saveSink()) return saveSink()(shown);
    const QMessageBox::StandardButton answer =
        runBox(shown, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
               QMessageBox::Save, QMessageBox::Cancel,
               {{QMessageBox::Save, QStringLiteral("&Save")},
                {QMessageBox::Discard, QStringLiteral("&Discard")},
                {QMessageBox::Cancel, QStringLiteral("&Cancel")}});
    if (answer == QMessageBox::Save) return SaveAnswer::Save;
    return answer == QMessageBox::Discard ? SaveAnswer::Discard : SaveAnswer::Cancel;
}

void setConfirmSink(std::function<bool(const std::string&, const std::string&)> sink) {
    confirmSink() = std::move(sink);
}

bool confirm(const std::string& text, const std::string& action) {
    const std::string shown = withLineBreaks(text);
    if (confirmSink()) return confirmSink()(shown, action);
    return runBox(shown, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel,
                  QMessageBox::Cancel,
                  {{QMessageBox::Ok, QStringLiteral("&") + QString::fromStdString(action)},
                   {QMessageBox::Cancel, QStringLiteral("&Cancel")}}) == QMessageBox::Ok;
}

void setAlertSink(std::function<void(const std::string&)> sink) { alertSink() = std::move(sink); }

void alert(const std::string& text) {
    beforeUserWaits();
    const std::string shown = withLineBreaks(text);
    if (alertSink()) {
        alertSink()(shown);
        return;
    }
    runBox(shown, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok);
}

namespace detail {
void resetAlerts() {
    alertSink() = {};
    askSink() = {};
    waitHook() = {};
    saveSink() = {};
    confirmSink() = {};
}
}  // namespace detail

}  // namespace gui
