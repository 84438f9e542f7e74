#include "gui/error_report.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <QDateTime>
#include <QEventLoop>
#include <QMessageBox>
#include <QString>

#include "gui/detail.h"
#include "gui/procedures.h"

namespace gui {
namespace {

struct ReportState {
    std::function<void()> closeTables;
    std::function<void(int)> exitHandler;
    std::function<void(const std::string&, const std::string&)> stopBoxSink;
    bool reporting = false;
    bool ended = false;
};

ReportState& state() {
    static ReportState s;
    return s;
}

std::string escapeHtml(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

// Appends one entry; a log that cannot be written must not stop the rest of the report.
void appendLog(const std::string& message, const std::vector<std::string>& calling) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(kErrorLogName, ec);
    std::ofstream log(kErrorLogName, std::ios::app | std::ios::binary);
    if (!log) return;
    if (!exists) {
        log << "<html>\n<head><meta charset=\"utf-8\"><title>Orrindel Error Log</title></head>\n"
               "<body>\n<h1>Orrindel Error Log</h1>\n";
    }
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    log << "<p>Date: " << stamp << "<br>\n";
    log << escapeHtml(message) << "<br>\n";
    for (const std::string& line : calling) log << escapeHtml(line) << "<br>\n";
    log << "</p>\n<hr>\n";
}

void showStopBox(const std::string& text) {
    if (state().stopBoxSink) {
        state().stopBoxSink(kStopBoxTitle, text);
        return;
    }
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QString::fromLatin1(kStopBoxTitle));
    box.setText(QString::fromStdString(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

}  // namespace

void setCloseAllTables(std::function<void()> fn) { state().closeTables = std::move(fn); }
void setExitHandler(std::function<void(int)> fn) { state().exitHandler = std::move(fn); }
void setStopBoxSink(std::function<void(const std::string&, const std::string&)> sink) {
    state().stopBoxSink = std::move(sink);
}

void closeAllTables() noexcept {
    if (!state().closeTables) return;
    try {
        state().closeTables();
    } catch (const std::exception& error) {
        // Nothing can be reported any more: the program is ending.
        std::cerr << "Closing the tables failed: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "Closing the tables failed\n";
    }
}

void exitProgram(int code) {
    state().ended = true;
    if (state().exitHandler) {
        state().exitHandler(code);
        return;
    }
    // The tables are closed by now. Ending without running static destructors keeps
    // an exit from inside an event handler from tearing Qt down under its own feet.
    std::fflush(nullptr);
    std::_Exit(code);
}

void reportError(const std::exception& error) {
    // An error raised while the report is on screen (a repaint, a hook) ends in the same exit.
    if (state().reporting || state().ended) return;
    state().reporting = true;
    const std::string message = error.what();
    const std::vector<std::string> calling = callingLines();
    appendLog(message, calling);
    closeAllTables();
    std::string text;
    if (dynamic_cast<const GuiError*>(&error) != nullptr) text += std::string(kWindowLayerLine) + "\n";
    text += message;
    if (!calling.empty()) {
        text += "\n";
        for (const std::string& line : calling) text += "\n" + line;
    }
    showStopBox(text);
    state().reporting = false;
    exitProgram(0);
}

namespace detail {
void resetErrorReport() { state() = ReportState{}; }
bool programEnded() { return state().ended; }
}  // namespace detail

}  // namespace gui
