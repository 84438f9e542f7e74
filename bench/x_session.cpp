/*
 * Starts a private Xvfb display with an openbox window manager for a benchmark and sends it
 * pointer and key events through XTest. The constructor does the whole start: folder, cookie file,
 * server, its own connection, then window manager. A step that fails leaves a message that error()
 * returns, so callers check that it is empty before they send events. environment() gives the
 * variables that point another program at this display, and the destructor takes down whatever was
 * started.
 */
#include "bench/x_session.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace bench {

namespace {

constexpr const char* kCookieName = "MIT-MAGIC-COOKIE-1";
constexpr int kCookieBytes = 16;
// Room for the main window (1044 x 659) and the alerts around it.
constexpr const char* kScreen = "1600x1000x24";
constexpr auto kStartLimit = std::chrono::seconds(20);

// One entry of an X authority file: any host, display `number`, the cookie.
// Big-endian lengths before each part, as libXau reads them; a server reads
// every entry of its file whatever the display number.
void writeAuthority(const std::string& path, const std::string& number, const std::string& cookie) {
    // Truncating matters: the second call replaces the first entry instead of adding to it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto part = [&](const std::string& bytes) {
        // High byte first: the 18 characters of the cookie's name are preceded by bytes 0 and 18.
        out.put(static_cast<char>(bytes.size() >> 8));
        out.put(static_cast<char>(bytes.size() & 0xFF));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    constexpr uint16_t kFamilyWild = 0xFFFF;
    out.put(static_cast<char>(kFamilyWild >> 8));
    out.put(static_cast<char>(kFamilyWild & 0xFF));
    part("");
    part(number);
    part(kCookieName);
    part(cookie);
}

// Runs a program found on PATH with `extraEnv` added, its output dropped
// (the servers' notices are no part of the benchmark's report).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The additions go before the inherited variables because glibc's getenv takes the first
    // match, so a new DISPLAY wins over an inherited one.
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    // Pointers are taken only once the vector is full: growing it would move the strings and leave
    // earlier pointers dangling.
    for (std::string& assignment : env) envp.push_back(assignment.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argp[0], actions, nullptr, argp.data(), envp.data()) != 0) return -1;
    return pid;
}

void end(pid_t& pid) {
    // kill() with -1 or 0 would signal many processes, not one, so a child that never started is
    // skipped here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

// Each member keeps its initial value until its step succeeds, which lets the destructor clean up
// after a start that stopped halfway.
struct XSession::Impl {
    std::string error;
    std::string folder;
    std::string authority;
    std::string display;
    pid_t server = -1;
    pid_t windowManager = -1;
    Display* connection = nullptr;

    void start() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orrindel-bench-x-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            error = "no folder for the X session";
            return;
        }
        folder = pattern;
        authority = folder + "/Xauthority";
        std::string cookie(kCookieBytes, '\0');
        if (::getrandom(cookie.data(), cookie.size(), 0) != kCookieBytes) {
            error = "no random bytes for the X cookie";
            return;
        }
        // The server needs its cookie before it has chosen a display, so "0" stands in for the
        // number.
        writeAuthority(authority, "0", cookie);

        // Xvfb picks a free display and writes its number to the pipe once it
        // takes connections.
        int fds[2];
        if (::pipe(fds) != 0) {
            error = "no pipe for Xvfb";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child drops the read end but inherits the write end under the same descriptor
        // number, the one passed to -displayfd.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-auth", authority,
                        "-screen", "0", kScreen, "-nolisten", "tcp", "-noreset"},
                       {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // With this process's write end closed, an Xvfb that exits early gives end of file and
        // ends the loop at once. The wait of 20,000 ms applies to each byte; "99" and a newline
        // give display ":99".
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (server > 0 && ::poll(&ready, 1, static_cast<int>(kStartLimit / std::chrono::milliseconds(1))) > 0 &&
               ::read(fds[0], &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        ::close(fds[0]);
        if (number.empty()) {
            error = "Xvfb did not start (is it installed?)";
            return;
        }
        display = ":" + number;
        // The clients' copy names the display: libXau matches entries by it.
        writeAuthority(authority, number, cookie);
        // Hands Xlib the cookie directly, as this process's own environment doesn't name the
        // authority file. It must come before XOpenDisplay.
        XSetAuthorization(const_cast<char*>(kCookieName), static_cast<int>(std::string(kCookieName).size()),
                          cookie.data(), kCookieBytes);
        connection = XOpenDisplay(display.c_str());
        int event = 0, firstError = 0, major = 0, minor = 0;
        if (connection == nullptr ||
            !XTestQueryExtension(connection, &event, &firstError, &major, &minor)) {
            error = "no test extension on the X server " + display;
            return;
        }

        // openbox tells it manages the screen by running its startup command.
        const std::string up = folder + "/window-manager-up";
        posix_spawn_file_actions_init(&actions);
        windowManager = spawn({"openbox", "--sm-disable", "--startup", "touch " + up},
                              {"DISPLAY=" + display, "XAUTHORITY=" + authority}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (windowManager <= 0) return;  // none installed: windows without frames
        // Windows mapped before openbox manages the screen could be timed without frames, so wait
        // for the file, looking every 20 ms.
        const auto until = std::chrono::steady_clock::now() + kStartLimit;
        while (!std::filesystem::exists(up) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!std::filesystem::exists(up)) error = "openbox did not start";
    }
};

XSession::XSession() : m_impl(std::make_unique<Impl>()) { m_impl->start(); }

XSession::~XSession() {
    // The connection closes before the server ends, since Xlib by default exits the process when
    // it loses its server.
    if (m_impl->connection != nullptr) XCloseDisplay(m_impl->connection);
    end(m_impl->windowManager);
    end(m_impl->server);
    if (!m_impl->folder.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_impl->folder, ignored);
    }
}

const std::string& XSession::error() const { return m_impl->error; }

std::vector<std::string> XSession::environment() const {
    return {"DISPLAY=" + m_impl->display, "XAUTHORITY=" + m_impl->authority,
            "XDG_RUNTIME_DIR=" + m_impl->folder};
}

void XSession::moveTo(int x, int y) {
    // Screen -1 means the one the pointer is on. XSync returns only after the server has handled
    // the motion, whereas click() and pressKey() just send their events.
    XTestFakeMotionEvent(m_impl->connection, -1, x, y, CurrentTime);
    XSync(m_impl->connection, False);
}

void XSession::click() {
    XTestFakeButtonEvent(m_impl->connection, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_impl->connection, 1, False, CurrentTime);
    XFlush(m_impl->connection);
}

void XSession::pressReturn() { pressKey("Return"); }

void XSession::pressKey(const char* keysym) {
    // `keysym` is a name without the XK_ prefix. No modifier is pressed, so "A" gives the same key
    // as "a".
    const KeyCode code = XKeysymToKeycode(m_impl->connection, XStringToKeysym(keysym));
    XTestFakeKeyEvent(m_impl->connection, code, True, CurrentTime);
    XTestFakeKeyEvent(m_impl->connection, code, False, CurrentTime);
    XFlush(m_impl->connection);
}

}  // namespace bench
