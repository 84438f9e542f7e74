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

// The exit status of a program whose start an error stopped: the stop box was shown, and a
// desktop, a script or a service manager that started it must not take the start for a success.
inline constexpr int kStartFailedStatus = 1;

// While the program starts (from before its tables are opened until the main window is up),
// the error report ends it with kStartFailedStatus; afterwards with 0, as for every error of
// a run. Off until set.
void setStarting(bool starting);

// The error report: appends an entry to ErrorLog.Htm, closes all tables, shows the stop box
// "Program Error" and ends the program when it is dismissed: with kStartFailedStatus while it
// starts, with exit code 0 afterwards. ErrorLog.Htm is written in the working directory; where
// that folder may not be written (a read-only card file), in the program's own state folder
// instead ($XDG_STATE_HOME/orrindel, by default ~/.local/state/orrindel), which standard error
// names.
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
