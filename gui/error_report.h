#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gui {

// Window-layer errors (an unknown form or control, a name defined twice, a second activation).
class GuiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Log file written in the working directory.
inline constexpr const char* kErrorLogName = "ErrorLog.Htm";
inline constexpr const char* kStopBoxTitle = "Program Error";
// First line of the stop box for window-layer errors.
inline constexpr const char* kWindowLayerLine = "Orrindel window layer error";

void setCloseAllTables(std::function<void()> fn);  // also run when the main window closes
void setExitHandler(std::function<void(int)> fn);  // default: flush and end the process with `code`
void setStopBoxSink(std::function<void(const std::string& title, const std::string& text)> sink);

// The error report: appends an entry to ErrorLog.Htm, closes all tables, shows the stop box
// "Program Error" and ends the program with exit code 0 when it is dismissed.
void reportError(const std::exception& error);

// Runs `step` for an event Qt delivered (a click, a key, a window closing). No exception may go
// on into Qt's event loop: whatever `step` throws goes to reportError(), one of no standard type
// as "Error: unknown exception in " + `where`.
void runGuarded(std::string_view where, const std::function<void()>& step);
// Errors the application tells the user of itself: when `filter` returns
// true for an error runGuarded() caught, it said so, and the error goes to
// no report.
void setErrorFilter(std::function<bool(const std::exception&)> filter);

// Hooks as used by the rest of the layer.
void closeAllTables() noexcept;
void exitProgram(int code);

}  // namespace gui
