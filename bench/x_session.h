#pragma once

#include <memory>
#include <string>
#include <vector>

// An X server of the benchmark's own, for running the program as a user
// does: Xvfb on a display number it picks itself, reachable only with a
// cookie made for this run (as xvfb-run does), openbox managing its windows
// when it is installed (as on a desktop), and clicks and keys given through
// the server's test extension (XTest), which reach the program as a user's
// do. Xlib stays inside x_session.cpp: its macros (None, Status, Bool)
// would meet other headers here.
namespace bench {

class XSession {
public:
    // Starts the server and the window manager; error() says what failed.
    XSession();
    // Ends both, and removes the cookie.
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Empty when the session is up.
    const std::string& error() const;
    // DISPLAY and XAUTHORITY for a program that is to show its windows here,
    // and XDG_RUNTIME_DIR, a private folder of the session.
    std::vector<std::string> environment() const;
    // Moves the pointer to (x, y) of the screen; the server has moved it
    // when this returns.
    void moveTo(int x, int y);
    // Clicks the left button where the pointer is: press and release, sent
    // to the server before this returns.
    void click();
    // Presses and releases the Return key.
    void pressReturn();
    // Presses and releases the key of an X keysym name ("r", "Escape").
    void pressKey(const char* keysym);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace bench
