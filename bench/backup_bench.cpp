// The daily backup at 1,000 and 1,000,000 customers, beside zip of the same
// files (Info-ZIP's zip, deflate at its default level, as a user would make a
// copy by hand), with and without unzip -t after it, since the backup reads
// its zip back too. And the backup while the program saves on another
// thread: the saves' own time, which is what the user waits for meanwhile.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/copy_floor.h"
#include "bench/demo_folder.h"
#include "system/data_dir.h"
#include "system/file_snapshot.h"
#include "table/backup.h"
#include "table/work_area.h"

namespace {

constexpr uint32_t kSmall = 1000;
constexpr uint32_t kLarge = 1000000;

std::string zipPath(const bench::DemoFolder& folder) {
    return (std::filesystem::path(folder.dir()).parent_path() /
            ("orrindel-bench-" + std::to_string(folder.count()) + ".zip"))
        .string();
}

std::vector<table::BackupEntry> backUp(const bench::DemoFolder& folder) {
    auto view = sys::FolderSnapshot::begin(table::backupFolders(folder.dir()));
    if (!view) std::abort();
    return table::writeBackup(folder.dir(), zipPath(folder), *view);
}

void BM_Backup(benchmark::State& state) {
    const bench::DemoFolder& folder = bench::demoFolder(static_cast<uint32_t>(state.range(0)));
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const table::BackupEntry& entry : backUp(folder)) bytes += entry.size;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["zip_MB"] =
        static_cast<double>(std::filesystem::file_size(zipPath(folder))) / 1e6;
    std::filesystem::remove(zipPath(folder));
}

// zip -q -j OUT FILES: the same files, deflated, without the read back;
// with `test`, unzip -tq after it, which inflates and checks each CRC.
void zipSameFiles(benchmark::State& state, bool test) {
    const bench::DemoFolder& folder = bench::demoFolder(static_cast<uint32_t>(state.range(0)));
    const std::string out = zipPath(folder) + ".zip-tool.zip";
    std::vector<std::string> args = {"zip", "-q", "-j", out};
    for (const std::string& name : table::backupSetOf(folder.dir())) {
        args.push_back(folder.dir() + "/" + name);
    }
    for (auto _ : state) {
        std::filesystem::remove(out);
        const auto start = std::chrono::steady_clock::now();
        bool ok = bench::runToEnd(args);
        if (test) ok = ok && bench::runToEnd({"unzip", "-tqq", out});
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("zip or unzip failed (apt-get install zip unzip)");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    std::filesystem::remove(out);
}
void BM_Zip(benchmark::State& state) { zipSameFiles(state, false); }
void BM_ZipAndTest(benchmark::State& state) { zipSameFiles(state, true); }

// Saves of one customer each, as "Update/Save info" makes them (a field
// written, the record, memo file and index synced), on this thread while the
// backup runs on another, one every 20 ms: their median and longest time.
// With range(1) == 0 there is no backup, and saves are timed for as long as
// the backup took in the run before (6 s when none ran).
double g_backupSeconds = 6;

void BM_SaveWhileBackingUp(benchmark::State& state) {
    const bench::DemoFolder& folder = bench::demoFolder(static_cast<uint32_t>(state.range(0)));
    const bool backingUp = state.range(1) != 0;
    sys::setDefault(folder.dir());
    std::vector<double> saves;
    double backupSeconds = 0;
    for (auto _ : state) {
        table::WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "Name");
        // The first save reads the pages it needs from the disk: not timed.
        area.DBGOTO(1);
        area.put("PHONE2", std::string("555-0000"));
        area.flush();
        auto view = sys::FolderSnapshot::begin(table::backupFolders(folder.dir()));
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread backup([&] {
            if (backingUp) {
                table::writeBackup(folder.dir(), zipPath(folder), *view);
            } else {
                std::this_thread::sleep_for(std::chrono::duration<double>(g_backupSeconds));
            }
            done = true;
        });
        for (uint32_t i = 0; !done; ++i) {
            const auto before = std::chrono::steady_clock::now();
            area.DBGOTO(1 + (i * 7919u) % area.LASTREC());
            area.put("PHONE2", std::string("555-") + std::to_string(i % 10000));
            area.flush();
            saves.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        backup.join();
        backupSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (backingUp) g_backupSeconds = backupSeconds;
        view.reset();
        std::filesystem::remove(zipPath(folder));
    }
    std::sort(saves.begin(), saves.end());
    state.counters["saves"] = static_cast<double>(saves.size());
    state.counters["save_median_ms"] = saves.empty() ? 0 : 1e3 * saves[saves.size() / 2];
    state.counters["save_max_ms"] = saves.empty() ? 0 : 1e3 * saves.back();
    state.counters["backup_s"] = backupSeconds;
}

}  // namespace

BENCHMARK(BM_Backup)->Arg(kSmall)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zip)->Arg(kSmall)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipAndTest)
    ->Arg(kSmall)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Backup)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zip)->Arg(kLarge)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipAndTest)
    ->Arg(kLarge)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWhileBackingUp)
    ->Args({kLarge, 1})
    ->Args({kLarge, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
