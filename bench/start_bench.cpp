// The whole start of the program, from the process start to the customer
// list painted with rows, at 1,000 and 1,000,000 customers, beside
//   - the floor: a process that reads every NAME and sorts them in memory
//     (start_floor), which is what a start that builds its index must at
//     least do;
//   - the start with the name index deleted first, so that it is built anew.
// The plain start finds the index the last start left, sound, and keeps it.
//
// Each case runs the real program (window layer offscreen) in a fresh
// process with ORRINDEL_REPORT_FIRST_PAINT=1, which makes it print
// "painted" after the first paint of the filled list and end; the time is
// taken from just before the fork to that line. Every run reads the table
// from the page cache (the first, untimed start of each folder loads it).
//
// Built into program_bench with the removals (remove_bench.cpp), so that both
// and their floors are measured side by side in one run, interleaved so that
// a noisy neighbour hits every case alike:
//   program_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// The data folders are made by the same code as "orrindel-db init --demo N"
// under the system temporary folder and removed at exit.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/demo_folder.h"
#include "bench/program_process.h"
#include "bench/program_session.h"

namespace {

constexpr int64_t kSmall = 1'000;
constexpr int64_t kLarge = 1'000'000;
// Far more than a start of a million customers takes on a loaded machine;
// a start that never reports fails instead of hanging the run.
constexpr std::chrono::milliseconds kReportLimit{120'000};

// Runs `argv` in `dir` with the extra environment `env`; returns the seconds
// from the fork to the first line of its output that starts with `line`, or
// a negative number when none came. The process is waited for afterwards,
// untimed.
double secondsToLine(const std::vector<std::string>& argv, const std::string& dir,
                     const std::vector<std::string>& env, const std::string& line) {
    bench::ProgramProcess program(argv, dir, env);
    if (!program.started()) return -1;
    const auto reported = program.waitForLine(line, kReportLimit);
    program.finish(kReportLimit);
    if (!reported) return -1;
    return std::chrono::duration<double>(reported->at - program.startedAt()).count();
}

// Folders of their own: the removals measured in the same run hold theirs
// open in this process, and shrink them.
bench::DemoFolder& folder(int64_t count) {
    static std::map<int64_t, std::unique_ptr<bench::DemoFolder>> folders;
    auto& slot = folders[count];
    if (!slot) slot = std::make_unique<bench::DemoFolder>(static_cast<uint32_t>(count));
    return *slot;
}

double startProgram(const bench::DemoFolder& data) {
    static const std::string runtime = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "orrindel-bench-runtime").string();
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        return dir;
    }();
    return secondsToLine({ORRINDEL_PROGRAM}, data.dir(),
                         {"QT_QPA_PLATFORM=offscreen", "ORRINDEL_REPORT_FIRST_PAINT=1",
                          "XDG_RUNTIME_DIR=" + runtime},
                         "painted");
}

// The folder's first start (untimed) writes the index that later starts
// find, and brings the table into the page cache.
bench::DemoFolder& startedFolder(int64_t count) {
    bench::DemoFolder& data = folder(count);
    static std::vector<int64_t> started;
    if (std::find(started.begin(), started.end(), count) == started.end()) {
        startProgram(data);
        started.push_back(count);
    }
    return data;
}

void record(benchmark::State& state, double seconds, const char* what) {
    if (seconds < 0) {
        state.SkipWithError(what);
        return;
    }
    state.SetIterationTime(seconds);
}

void BM_Start(benchmark::State& state) {
    bench::DemoFolder& data = startedFolder(state.range(0));
    for (auto _ : state) record(state, startProgram(data), "the program did not report its list");
}

void BM_StartRebuildingIndex(benchmark::State& state) {
    bench::DemoFolder& data = startedFolder(state.range(0));
    for (auto _ : state) {
        std::filesystem::remove(data.index());
        record(state, startProgram(data), "the program did not report its list");
    }
}

void BM_Floor(benchmark::State& state) {
    bench::DemoFolder& data = startedFolder(state.range(0));
    for (auto _ : state) {
        record(state, secondsToLine({START_FLOOR_PROGRAM, data.dir()}, data.dir(), {}, "sorted"),
               "the floor program failed");
    }
}

}  // namespace

BENCHMARK(BM_Floor)
    ->Arg(kSmall)->Arg(kLarge)->Iterations(1)->UseManualTime()
    ->ComputeStatistics("min", bench::minimum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start)
    ->Arg(kSmall)->Arg(kLarge)->Iterations(1)->UseManualTime()
    ->ComputeStatistics("min", bench::minimum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartRebuildingIndex)
    ->Arg(kSmall)->Arg(kLarge)->Iterations(1)->UseManualTime()
    ->ComputeStatistics("min", bench::minimum)->Unit(benchmark::kMillisecond);
