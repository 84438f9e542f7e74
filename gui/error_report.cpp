#include "gui/error_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    bool starting = false;
};

ReportState& state() {
    static ReportState s;
    return s;
}

std::string escapeHtml(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The log in the program's own state folder, for a working directory that may
// not be written; the folder is made (for this user only) when missing.
// -1 when that cannot be done either.
int openStateLog(std::string& path) {
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        folder = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.local/state";
    } else {
        return -1;
    }
    folder += "/orrindel";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return -1;
    path = folder + "/" + kErrorLogName;
    return ::open(path.c_str(), kLogFlags, 0600);
}

// Appends one entry; a log that cannot be written must not stop the rest of
// the report. The log is written only when it is a regular file of its own:
// never through a link planted under its name (O_NOFOLLOW), and never into a
// FIFO or a device, where the write would hold the report until something
// reads it (O_NONBLOCK opens, fstat tells). A working directory that may not
// be written (a CD, a share mounted read-only) gets nothing: the entry goes to
// the state folder, and standard error says where.
void appendLog(const std::string& message, const std::vector<std::string>& calling) {
    int fd = ::open(kErrorLogName, kLogFlags, 0644);
    if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        std::string path;
        fd = openStateLog(path);
        if (fd >= 0) std::fprintf(stderr, "orrindel: the error is logged in %s\n", path.c_str());
    }
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    std::string entry;
    if (info.st_size == 0) {
        entry += "<html>\n<head><meta charset=\"utf-8\"><title>Orrindel Error Log</title></head>\n"
                 "<body>\n<h1>Orrindel Error Log</h1>\n";
    }
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    entry += "<p>Date: " + stamp + "<br>\n";
    entry += escapeHtml(message) + "<br>\n";
    for (const std::string& line : calling) entry += escapeHtml(line) + "<br>\n";
    entry += "</p>\n<hr>\n";
    writeAll(fd, entry);
    ::close(fd);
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
void setStarting(bool starting) { state().starting = starting; }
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
    exitProgram(state().starting ? kStartFailedStatus : 0);
}

namespace {

std::function<bool(const std::exception&)>& errorFilter() {
    static std::function<bool(const std::exception&)> filter;
    return filter;
}

}  // namespace

void setErrorFilter(std::function<bool(const std::exception&)> filter) {
    errorFilter() = std::move(filter);
}

void runGuarded(std::string_view where, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        if (errorFilter() && errorFilter()(error)) return;
        reportError(error);
    } catch (...) {
        reportError(std::runtime_error("Error: unknown exception in " + std::string(where)));
    }
}

namespace detail {
void resetErrorReport() {
    state() = ReportState{};
    errorFilter() = {};
}
bool programEnded() { return state().ended; }
}  // namespace detail

}  // namespace gui
