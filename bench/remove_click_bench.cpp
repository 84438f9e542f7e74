// "Remove client" as its user sees it: the time from the answer to its
// question ("Remove", by Space) to the "Client Removed!" alert painted on the
// screen, at 1,000 and 1,000,000 customers, beside cp + sync of the same
// table, both in each iteration, and the ratio of the two. The in-process
// benchmark beside it (remove_bench.cpp) calls the procedure; this one leaves
// out nothing a user waits for: the key's way through the X server, the
// question box closing, the user action around the procedure, the alert's
// making, mapping and painting.
//
// The real program runs under an X server of the benchmark's own (Xvfb, with
// openbox when it is installed; x_session.h) and is driven as a user drives
// it, through the server: each iteration clicks "Next Customer" to put a
// customer on the card, then "Remove client", answers its question with Tab
// and Space, and presses Return on the alert. ORRINDEL_REPORT_ALERTS=1 makes
// the program print where its window lies and each alert once it is painted
// (app/main.cpp); the buttons are found where the main window's layout
// places them.
//
// Every timed step starts after a sync, so no earlier writeback is timed; the
// copy comes before the removal in one iteration and after it in the next, so
// that neither always finds the memory the other just let go. The data
// folders are made by the same code as "orrindel-db init --demo N" under the
// system temporary folder and removed at exit.
//
// Run by hand (built into program_bench):
//   program_bench --benchmark_filter=Click --benchmark_repetitions=3
// and read the medians and minimums of the time, of cp_sync and of ratio.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/copy_floor.h"
#include "bench/demo_folder.h"
#include "bench/program_process.h"
#include "bench/program_session.h"
#include "bench/x_session.h"
#include "forms/forms.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int64_t kSmall = 1'000;
constexpr int64_t kLarge = 1'000'000;
// Long enough for a start that checks the index of a million customers, on a
// loaded machine; the waits for an alert and an exit are the same, plenty.
constexpr milliseconds kStartLimit{120'000};
constexpr milliseconds kAlertLimit{60'000};
constexpr milliseconds kExitLimit{20'000};
// What the program is given to take a click that is not timed (a customer
// put on the card, an alert closed and the list refreshed after it).
constexpr milliseconds kSettle{400};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bench::XSession& xSession() {
    static bench::XSession session;
    return session;
}

// Folders of their own: the in-process removals of this run hold theirs open.
bench::DemoFolder& folder(int64_t count) {
    static std::map<int64_t, std::unique_ptr<bench::DemoFolder>> folders;
    auto& slot = folders[count];
    if (!slot) slot = std::make_unique<bench::DemoFolder>(static_cast<uint32_t>(count));
    return *slot;
}

// Where on the screen the main window shows the button that runs `procedure`:
// the middle of its place in the layout.
struct Point {
    int x = 0, y = 0;
};
std::optional<Point> buttonOf(const std::string& procedure, Point origin, bool closes = false) {
    for (const gui::ControlDef& control : forms::mainForm().controls) {
        if (control.kind != gui::ControlKind::Button) continue;
        if (closes ? control.closeForm == "Main" : control.action == procedure) {
            return Point{origin.x + control.col + control.width / 2,
                         origin.y + control.row + control.height / 2};
        }
    }
    return std::nullopt;
}

double copyAndSync(const bench::DemoFolder& data) {
    return bench::secondsToCopyAndSync(data.customers(), data.dir() + "/copy-of-customers.dbf");
}

void BM_RemoveClientClickToAlert(benchmark::State& state) {
    bench::XSession& x = xSession();
    if (!x.error().empty()) {
        state.SkipWithError(x.error().c_str());
        return;
    }
    const bench::DemoFolder& data = folder(state.range(0));
    std::vector<std::string> env = x.environment();
    env.push_back("ORRINDEL_REPORT_ALERTS=1");
    env.push_back("QT_QPA_PLATFORM=xcb");

    bench::ProgramProcess program({ORRINDEL_PROGRAM}, data.dir(), env);
    const auto ready = program.waitForLine("ready ", kStartLimit);
    Point origin;
    if (ready) std::istringstream(ready->text.substr(6)) >> origin.x >> origin.y;
    const auto next = buttonOf("NEXTCUSTREC", origin);
    const auto remove = buttonOf("REMOVECLIENT", origin);
    const auto close = buttonOf("", origin, true);
    if (!ready || !next || !remove || !close) {
        state.SkipWithError("the program did not show its customer list");
        return;
    }

    double copies = 0, ratios = 0;
    int64_t done = 0;
    for (auto _ : state) {
        x.moveTo(next->x, next->y);
        x.click();
        std::this_thread::sleep_for(kSettle);
        const bool copyFirst = done % 2 == 0;
        const double copyBefore = copyFirst ? copyAndSync(data) : 0;

        x.moveTo(remove->x, remove->y);
        x.click();
        // The removal asks first. Its "Remove" is answered with Space once Tab
        // has moved the keyboard there from Cancel, the default: its letter R
        // would answer too, but Qt shows that answer as a press of the button
        // for 100 ms before it takes it, which a user waits for but the
        // removal does not cost.
        const auto question = program.waitForLine("alert ", kAlertLimit);
        if (!question || question->text.rfind("alert Remove ", 0) != 0) {
            state.SkipWithError("no \"Remove ...?\" question came after the click");
            break;
        }
        x.pressKey("Tab");
        std::this_thread::sleep_for(kSettle);
        ::sync();
        const Clock::time_point clicked = Clock::now();
        x.pressKey("space");
        const auto alert = program.waitForLine("alert ", kAlertLimit);
        if (!alert || alert->text != "alert Client Removed!") {
            state.SkipWithError(alert ? ("the removal said \"" + alert->text + "\"").c_str()
                                      : "no alert came after the click on Remove client");
            break;
        }
        const double removal = seconds(alert->at - clicked);
        x.pressReturn();
        std::this_thread::sleep_for(kSettle);

        const double copy = copyFirst ? copyBefore : copyAndSync(data);
        if (copy < 0) {
            state.SkipWithError("cp or sync failed");
            break;
        }
        state.SetIterationTime(removal);
        copies += copy;
        ratios += removal / copy;
        ++done;
    }
    if (done > 0) {
        state.counters["cp_sync_ms"] = copies / static_cast<double>(done) * 1000;
        state.counters["ratio"] = ratios / static_cast<double>(done);
    }
    x.moveTo(close->x, close->y);
    x.click();
    if (!program.finish(kExitLimit)) state.SkipWithError("the program did not end when closed");
}

// Fixed iteration counts: each removal shrinks the table, and a run should
// remove as many customers whatever the machine's speed.
BENCHMARK(BM_RemoveClientClickToAlert)->Arg(kSmall)->Iterations(6)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", bench::minimum);
BENCHMARK(BM_RemoveClientClickToAlert)->Arg(kLarge)->Iterations(4)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", bench::minimum);

}  // namespace
