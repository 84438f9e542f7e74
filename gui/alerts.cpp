#include "gui/alerts.h"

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

}  // namespace

void setAlertSink(std::function<void(const std::string&)> sink) { alertSink() = std::move(sink); }

void alert(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        if (c == ';') c = '\n';
    }
    if (alertSink()) {
        alertSink()(shown);
        return;
    }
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
    box.setStandardButtons(QMessageBox::Ok);
    // No owner and no modality: the box waits in its own loop while every window stays usable.
    box.setWindowModality(Qt::NonModal);
    box.setDefaultButton(QMessageBox::Ok);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    // The box takes the keyboard at once, also where no window manager hands it over:
    // Enter then closes it instead of clicking, a second time, the button that raised it.
    box.raise();
    box.activateWindow();
    box.button(QMessageBox::Ok)->setFocus(Qt::ActiveWindowFocusReason);
    loop.exec();
    // Only a box that held the keyboard hands it back: a user who went on in another
    // window meanwhile keeps it there. The window may also have closed while the box
    // waited; then nothing asks for the keyboard.
    const bool hadKeyboard = QApplication::activeWindow() == &box;
    box.hide();
    if (hadKeyboard && window && window->isVisible() && !QApplication::activeModalWidget()) {
        window->activateWindow();
        if (control && control->window() == window && control->isVisible()) {
            control->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
}

namespace detail {
void resetAlerts() { alertSink() = {}; }
}  // namespace detail

}  // namespace gui
