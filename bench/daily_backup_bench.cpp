// The daily backup as the program runs it, at 1,000,000 customers, window
// layer offscreen: "Update/Save info" pressed every 50 ms while the backup
// runs on its thread, against the same presses with no backup. Counters:
// each save's median and longest time (the procedure with its alert and list
// refresh, what the user waits for), and the event loop's longest stall (how
// late a 10 ms timer fired at worst: a window that stays usable keeps it
// small). With range(1) == 1 the backup runs; the run without it lasts as
// long as the one with it took last, or 8 s when it ran first.
//
// Run by hand: daily_backup_bench (it writes a backup into the demo folder's
// "backups", removed with the folder at exit).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/backup.h"
#include "app/store.h"
#include "bench/demo_folder.h"
#include "bench/program_session.h"
#include "gui/gui.h"

namespace {

constexpr uint32_t kCustomers = 1'000'000;

double g_lastBackupSeconds = 8;

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_SaveInTheWindow(benchmark::State& state) {
    bench::DemoFolder& folder = bench::demoFolder(kCustomers);
    const bool backingUp = state.range(0) != 0;
    std::vector<double> saves;
    double stall = 0;
    double seconds = 0;
    for (auto _ : state) {
        bench::startProgramIn(folder.dir());
        std::filesystem::remove_all(std::filesystem::path(folder.dir()) / "backups");
        std::mt19937 random(11);
        const auto save = [&] {
            app::area().DBGOTO(1 + random() % kCustomers);
            gui::runProcedure("GOTHERE");
            gui::SETPROPERTY("Main", "phone2", "value",
                             std::string("555-") + std::to_string(random() % 10000));
            const auto before = std::chrono::steady_clock::now();
            gui::runProcedure("EDITCLIENT");
            return milliseconds(std::chrono::steady_clock::now() - before);
        };
        // The first save after the start reads what it needs from the disk: not timed.
        save();
        // A 10 ms timer: how late it fires is how long the window did not answer.
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stall = std::max(stall, static_cast<double>(sinceTick.restart()) - 10.0);
        });
        tick.start();

        const auto start = std::chrono::steady_clock::now();
        const auto until =
            start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(g_lastBackupSeconds));
        if (backingUp) app::startDailyBackup();
        auto nextSave = start;
        while (backingUp ? app::dailyBackupRunning() : std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (std::chrono::steady_clock::now() < nextSave) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            saves.push_back(save());
            nextSave = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tick.stop();
        if (backingUp) {
            g_lastBackupSeconds = seconds;
            if (!std::filesystem::exists(std::filesystem::path(folder.dir()) / "backups" /
                                         app::todaysBackupName())) {
                state.SkipWithError("the backup was not written");
            }
        }
    }
    std::sort(saves.begin(), saves.end());
    state.counters["saves"] = static_cast<double>(saves.size());
    state.counters["save_median_ms"] = saves.empty() ? 0 : saves[saves.size() / 2];
    state.counters["save_max_ms"] = saves.empty() ? 0 : saves.back();
    state.counters["loop_stall_max_ms"] = stall;
    state.counters["seconds"] = seconds;
}

}  // namespace

BENCHMARK(BM_SaveInTheWindow)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::runProgramBenchmarks(argc, argv); }
