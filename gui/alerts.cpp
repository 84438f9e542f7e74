#include "gui/alerts.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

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
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(shown));
    // X11 window managers replace an empty title by the program's name; a blank keeps it empty.
    box.setWindowTitle(QStringLiteral(" "));
    box.setIcon(QMessageBox::NoIcon);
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
}

namespace detail {
void resetAlerts() {
    alertSink() = {};
    askSink() = {};
}
}  // namespace detail

}  // namespace gui
