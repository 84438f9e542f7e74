// The customer buttons at 1,000 and 1,000,000 customers: Search, Next,
// Previous, Add client and Update/Save info, each run as the button runs it
// (procedure, alerts recorded instead of shown, list refresh included), with
// the window layer offscreen. What matters is the ratio between the two
// sizes: none of these may rebuild the index or read every record.
//
// Run by hand: app_bench [--benchmark_filter=...]. The data folders are made
// by the same code as "orrindel-db init --demo N" under the system temporary
// folder and removed at exit.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/customers.h"
#include "app/shell.h"
#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "bench/demo_folder.h"
#include "bench/program_session.h"
#include "tools/demo_data.h"

namespace {

// Starts the program on a folder of `count` customers (made once per run).
uint32_t startOn(uint32_t count) {
    bench::DemoFolder& folder = bench::demoFolder(count);
    bench::startProgramIn(folder.dir());
    return folder.count();
}

void setBox(const char* box, const std::string& text) {
    gui::SETPROPERTY("Main", box, "value", text);
}

void BM_Search(benchmark::State& state) {
    const uint32_t count = startOn(static_cast<uint32_t>(state.range(0)));
    std::mt19937 random(7);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = tools::demoCustomer(random() % count).name;
        setBox("findtext", name.substr(0, 5));
        state.ResumeTiming();
        gui::runProcedure("SEARCHITEM");
    }
}

void BM_Next(benchmark::State& state) {
    startOn(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) gui::runProcedure("NEXTCUSTREC");
}

void BM_Previous(benchmark::State& state) {
    startOn(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) gui::runProcedure("PREVCUSTREC");
}

void BM_AddClient(benchmark::State& state) {
    startOn(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) gui::runProcedure("ADDCLIENT");
}

// A customer chosen at random gets a changed name (same first four bytes, so
// the same notes file) and is saved: the index entry moves, the notes file is
// found, the customer table is opened again and the list refreshed.
void BM_UpdateSave(benchmark::State& state) {
    const uint32_t count = startOn(static_cast<uint32_t>(state.range(0)));
    std::mt19937 random(11);
    bool longer = false;
    for (auto _ : state) {
        state.PauseTiming();
        app::area().DBGOTO(1 + random() % count);
        gui::runProcedure("GOTHERE");
        const std::string name = app::cardText("name");
        longer = !longer;
        setBox("name", longer ? name + " Jr" : name.substr(0, 4) + "son");
        state.ResumeTiming();
        gui::runProcedure("EDITCLIENT");
    }
}

constexpr int64_t kSmall = 1'000;
constexpr int64_t kLarge = 1'000'000;

BENCHMARK(BM_Search)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Next)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Previous)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddClient)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateSave)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::runProgramBenchmarks(argc, argv); }
