#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace gui {

// What a long operation shows while it runs on the GUI thread: a small window
// saying what is being done, a bar, and a Cancel button where stopping half
// way loses nothing. The window appears only once the operation has run for
// half a second, so a short run shows nothing at all. While it is up every
// window keeps painting, but only the progress window takes input: the
// others drop clicks, keys and their close box, as waitWithoutInput() does.
//
// The operation calls step() as it goes; that is where the window is
// painted and its Cancel heard. A loop stops when step() says so:
//
//     gui::Progress progress("Writing customers.vcf", count, gui::Progress::Cancel::Allowed);
//     for (uint32_t i = 0; i < count; ++i) {
//         if (!progress.step(i)) return removePartialFile();
//         ...
//     }
//
// Deep inside a callback (a pack's pass over a table), check() throws
// Cancelled instead, so the work unwinds as from any failure and is put back
// as it was. Without a cancel the window has no Cancel button, and Escape
// and its close box do nothing: for work that cannot stop half way.
class Progress {
public:
    enum class Cancel { NotAllowed, Allowed };

    // `what`: the line the window shows ("Removing the customer from customers.dbf").
    // `total`: the steps of the whole run; 0 when not known (a busy bar).
    Progress(std::string what, uint64_t total, Cancel cancel);
    // The window goes, the other windows take input again.
    ~Progress();
    // As the destructor, for a caller that says how the work ended while the
    // object still lives: an alert shown with the window up would take no
    // input. Later steps show nothing.
    void finish();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The operation has done `done` of its steps. Cheap enough to call for
    // every record: the window is updated a few dozen times a second at
    // most. False once the user asked to stop (Cancel, Escape, the close
    // box); it stays false.
    bool step(uint64_t done);
    // step(), throwing Cancelled once the user asked to stop.
    void check(uint64_t done);
    bool cancelled() const;

    // The line shown and the steps of the whole run can change on the way
    // (a second phase of the same work).
    void setWhat(std::string what);
    void setTotal(uint64_t total);

    // Whether the window is up now (for tests and screenshots).
    bool shown() const;

private:
    struct Window;
    void show();
    void report(uint64_t done);

    std::string m_what;
    uint64_t m_total;
    bool m_cancellable;
    bool m_cancelled = false;
    bool m_finished = false;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastPaint;
    std::unique_ptr<Window> m_window;
};

// Whether a long operation is under way: work driven by a timer (a search
// between keys) waits, since the operation holds the tables meanwhile.
bool progressRunning();

// Thrown by Progress::check() when the user stopped the work.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Cancelled by the user") {}
};

// Tests: every step() is reported here instead of any window being shown,
// whatever the time run. The sink returns true to stop the work as Cancel
// would (ignored without a cancel). An empty function restores the window.
struct ProgressReport {
    std::string what;
    uint64_t done = 0;
    uint64_t total = 0;
    bool cancellable = false;
};
void setProgressSink(std::function<bool(const ProgressReport&)> sink);

// How long an operation runs before its window appears: half a second,
// unless a test asks for another time.
void setProgressDelay(std::chrono::milliseconds delay);

}  // namespace gui
