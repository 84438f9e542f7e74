// The Find window over 1,000 and 1,000,000 demo customers, as a user sees it:
// from the text typed (the box's text set and its search run, as a key
// runs it) until the list shows its first rows, and until the window says how
// many it found (the whole list in name order). Window layer offscreen.
//
// Run by hand: find_window_bench [--benchmark_filter=...]. The folders are
// made under the system temporary folder and removed at exit.

#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <string>

#include "bench/demo_folder.h"
#include "bench/program_session.h"
#include "gui/gui.h"

namespace {

// A surname typed without its accent (about one customer in 24), a phone
// number digits only (a few customers), and a miss (the whole table read).
const char* const kTexts[] = {"muller", "6135550199", "zzqx"};

QLineEdit* box() { return static_cast<QLineEdit*>(gui::controlWidget("findform", "findwhat")); }
int listed() {
    return static_cast<QTableView*>(gui::controlWidget("findform", "found"))->model()->rowCount();
}
bool complete() {
    const std::string said = gui::textValue("findform", "Label_2");
    return said.find("found.") != std::string::npos;
}

void open(const benchmark::State& state) {
    bench::startProgramIn(bench::demoFolder(static_cast<uint32_t>(state.range(0))).dir());
    gui::runProcedure("FINDCUSTOMER");
}

// `untilAll`: until the search is complete; otherwise until the first rows
// show, or the search is complete having found none.
void typed(benchmark::State& state, const char* text, bool untilAll) {
    open(state);
    std::size_t rows = 0;
    for (auto _ : state) {
        box()->setText(QString::fromUtf8(text));
        gui::runProcedure("FINDSEARCH");
        while (!(untilAll ? complete() : listed() > 0 || complete())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        rows = static_cast<std::size_t>(listed());
        state.PauseTiming();
        box()->clear();
        gui::runProcedure("FINDSEARCH");
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void registerAll() {
    for (const char* text : kTexts) {
        benchmark::RegisterBenchmark((std::string("FindWindow/FirstRows/") + text).c_str(),
                                     [=](benchmark::State& s) { typed(s, text, false); })
            ->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("FindWindow/AllFound/") + text).c_str(),
                                     [=](benchmark::State& s) { typed(s, text, true); })
            ->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    return bench::runProgramBenchmarks(argc, argv);
}
