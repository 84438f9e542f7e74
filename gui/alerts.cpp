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

std::function<bool(const std::string&)>& askSink() {
    static std::function<bool(const std::string&)> sink;
    return sink;
}

}  // namespace

void setAskSink(std::function<bool(const std::string&)> sink) { askSink() = std::move(sink); }

bool ask(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        if (c == ';') c = '\n';
    }
    if (askSink()) return askSink()(shown);
    // Shown as alert() shows its box, with Yes and No for OK.
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(shown));
    box.setWindowTitle(QStringLiteral(" "));
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::NonModal);
    box.setDefaultButton(QMessageBox::No);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    box.raise();
    box.activateWindow();
    box.button(QMessageBox::No)->setFocus(Qt::ActiveWindowFocusReason);
    loop.exec();
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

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
}

namespace detail {
void resetAlerts() {
    alertSink() = {};
    askSink() = {};
}
}  // namespace detail

}  // namespace gui
