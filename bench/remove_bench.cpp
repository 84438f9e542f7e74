// "Remove client" at 1,000 and 1,000,000 customers, run as the button runs
// it (window layer offscreen, alerts recorded instead of shown, list refresh
// included), beside the floor it is measured against: copying the customer
// table with cp and syncing the copy. A removal packs the table (every record
// read and written again, then synced) and writes the index anew, so it can
// never cost less than one synced copy of the table; it should cost no more
// than two.
//
// Every timed step starts after a sync, so no earlier writeback is timed.
// Each removal takes a customer chosen at random; the tables shrink by a few
// customers over a run, which changes nothing measurable.
//
// The same removal from the click to the alert on the screen, with the
// program driven through an X server, is remove_click_bench.cpp.
//
// Run by hand, side by side with the start (start_bench.cpp; all are built
// into program_bench), three interleaved repetitions:
//   program_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// and compare the medians (and minimums) of each size's pair.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/customers.h"
#include "app/store.h"
#include "bench/copy_floor.h"
#include "bench/demo_folder.h"
#include "bench/program_session.h"
#include "gui/gui.h"

namespace {

bench::DemoFolder& folderOf(const benchmark::State& state) {
    return bench::demoFolder(static_cast<uint32_t>(state.range(0)));
}

void BM_RemoveClient(benchmark::State& state) {
    bench::startProgramIn(folderOf(state).dir());
    std::mt19937 random(13);
    for (auto _ : state) {
        state.PauseTiming();
        table::Area& area = app::area();
        area.DBGOTO(1 + random() % area.LASTREC());
        gui::runProcedure("GOTHERE");
        ::sync();
        state.ResumeTiming();
        // Called directly rather than through the button, so that an error
        // stops the run instead of being timed as a quick alert.
        app::REMOVECLIENT();
    }
}

void BM_CopyAndSync(benchmark::State& state) {
    const bench::DemoFolder& folder = folderOf(state);
    for (auto _ : state) {
        const double seconds =
            bench::secondsToCopyAndSync(folder.customers(), folder.dir() + "/copy-of-customers.dbf");
        if (seconds < 0) {
            state.SkipWithError("cp or sync failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

constexpr int64_t kSmall = 1'000;
constexpr int64_t kLarge = 1'000'000;

// Fixed iteration counts: each removal shrinks the table, and a run should
// remove the same customers whatever the machine's speed.
BENCHMARK(BM_RemoveClient)->Arg(kSmall)->Iterations(20)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::minimum);
BENCHMARK(BM_CopyAndSync)->Arg(kSmall)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::minimum);
BENCHMARK(BM_RemoveClient)->Arg(kLarge)->Iterations(3)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::minimum);
BENCHMARK(BM_CopyAndSync)->Arg(kLarge)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::minimum);

}  // namespace

int main(int argc, char** argv) { return bench::runProgramBenchmarks(argc, argv); }
