// Work-area speed over the default customer table, made by the same code as
// "orrindel-db init --demo N": index build against the floor of reading every
// name and sorting in memory; seek, skip and go-top with the index; append
// with its index update and the return to the first customer in name order;
// a saved card with and without waiting for the disk; and the peak memory of
// opening and indexing a million customers.
//
// What matters is the ratio between 1,000 and 1,000,000 customers: every
// operation but the build should cost O(log n) or less.
//
// Run by hand: work_area_bench [--benchmark_filter=...]. The tables go to a
// folder under the system temporary folder, removed at exit. The peak-memory
// case runs this program again in a fresh process (so nothing measured here
// inflates it) and reports its ru_maxrss against the keys' size + 64 MiB.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "table/dbf.h"
#include "table/work_area.h"
#include "bench/demo_folder.h"
#include "demo/demo_data.h"

namespace {

constexpr uint32_t kSmall = 1'000;
constexpr uint32_t kLarge = 1'000'000;
constexpr const char* kMeasureFlag = "--measure-index-memory";

using Dataset = bench::DemoFolder;

Dataset& dataset(uint32_t count) { return bench::demoFolder(count); }

// Opens the customer table with a fresh name index, as the program's start does.
std::unique_ptr<table::WorkArea> openCustomers(const Dataset& data) {
    auto area = std::make_unique<table::WorkArea>();
    area->DBUSEAREA(data.customers());
    area->DBCREATEINDEX(data.index(), "Name");
    return area;
}

// Search texts: prefixes of names that exist (a name may be blank).
std::vector<std::string> searchTexts(uint32_t count) {
    std::mt19937 rng(99);
    std::vector<std::string> texts;
    for (int i = 0; i < 1024; ++i) {
        std::string name = demo::demoCustomer(static_cast<uint32_t>(rng() % count)).name;
        texts.push_back(name.substr(0, 1 + rng() % std::max<std::size_t>(name.size(), 1)));
    }
    return texts;
}

// --- (1) index build against its floor --------------------------------------

void BM_CreateIndex(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    table::WorkArea area;
    area.DBUSEAREA(data.customers());
    for (auto _ : state) {
        // A sound index is kept rather than built: take it away first.
        state.PauseTiming();
        area.DBCLOSEAREA();
        std::filesystem::remove(data.index());
        area.DBUSEAREA(data.customers());
        state.ResumeTiming();
        area.DBCREATEINDEX(data.index(), "Name");
    }
    state.counters["records"] = data.count();
}
BENCHMARK(BM_CreateIndex)->Arg(kLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

// The least any build can do: read every NAME from the file, sort in memory
// by (key bytes, record number).
void BM_SortFloor(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto dbf = table::Dbf::open(data.customers());
        int field = dbf->fieldIndex("NAME");
        const std::size_t width = dbf->fields()[static_cast<std::size_t>(field)].width;
        std::vector<char> keys = dbf->readColumn(static_cast<std::size_t>(field));
        std::vector<uint32_t> order(dbf->recordCount());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            int c = std::memcmp(&keys[a * width], &keys[b * width], width);
            return c != 0 ? c < 0 : a < b;
        });
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_SortFloor)->Arg(kLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- (2) moving with the index ----------------------------------------------

void BM_Seek(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    auto area = openCustomers(data);
    std::vector<std::string> texts = searchTexts(data.count());
    std::size_t i = 0;
    benchmark::IterationCount found = 0;
    for (auto _ : state) {
        found += area->DBSEEK(texts[i++ & 1023]);
    }
    if (found != state.iterations()) state.SkipWithError("a name that exists was not found");
}
BENCHMARK(BM_Seek)->Arg(kSmall)->Arg(kLarge);

// Steps in laps of 1,000 from the first name: the same number of records and
// index pages at both sizes, so what differs is the depth of the tree.
void BM_Skip(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    auto area = openCustomers(data);
    int lap = 0;
    for (auto _ : state) {
        if (++lap == 1000) {
            lap = 0;
            area->DBGOTOP();
        } else {
            area->DBSKIP(1);
        }
    }
}
BENCHMARK(BM_Skip)->Arg(kSmall)->Arg(kLarge);

// Steps on through the whole name order. At a million customers most steps
// meet index pages and records for the first time in the run (the records of
// consecutive names lie all over the table file), so this shows the cost of a
// step the user makes after a search, memory misses included.
void BM_SkipColdWalk(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    auto area = openCustomers(data);
    for (auto _ : state) {
        area->DBSKIP(1);
        if (area->eof()) area->DBGOTOP();
    }
}
BENCHMARK(BM_SkipColdWalk)->Arg(kSmall)->Arg(kLarge);

void BM_GoTop(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    auto area = openCustomers(data);
    for (auto _ : state) {
        area->DBGOTOP();
        benchmark::DoNotOptimize(area->RECNO());
    }
}
BENCHMARK(BM_GoTop)->Arg(kSmall)->Arg(kLarge);

// --- (3) adding a customer ----------------------------------------------------

// DBAPPEND, a name written, and ORDLISTREBUILD: the new key reaches the index
// and the pointer returns to the first customer in name order. A fixed number
// of iterations, so the small table stays small.
void BM_AppendAndIndex(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    auto area = openCustomers(data);
    std::mt19937 rng(7);
    for (auto _ : state) {
        area->DBAPPEND();
        area->put("NAME", demo::demoCustomer(rng() % kLarge).name);
        area->ORDLISTREBUILD();
        benchmark::DoNotOptimize(area->RECNO());
    }
}
BENCHMARK(BM_AppendAndIndex)->Arg(kSmall)->Arg(kLarge)->Iterations(500);

// "Update/Save info": the thirteen card fields written into one customer, a
// new name among them, then flush(), which puts table, memo file and index on
// the disk before the program says "Client Added!" (the index marked as
// changing first, cleared last). Against the same writes left to the page
// cache (the buffer written by a move, never flushed): the difference is what
// durability costs a save. The folder is under the system temporary folder;
// on a tmpfs nothing waits for a disk.
void BM_SaveCard(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    const bool durable = state.range(1) != 0;
    auto area = openCustomers(data);
    std::mt19937 rng(11);
    for (auto _ : state) {
        const uint32_t recno = 1 + rng() % data.count();
        const demo::DemoCustomer c = demo::demoCustomer(rng() % kLarge);
        area->DBGOTO(recno);
        const std::pair<const char*, const std::string*> card[] = {
            {"NAME", &c.name},           {"STREET", &c.street},
            {"CITY", &c.city},           {"PROVINCE", &c.province},
            {"POSTALCODE", &c.postalCode}, {"PHONE1", &c.phone1},
            {"PHONE2", &c.phone2},       {"EMAIL", &c.email},
            {"M_NAME", &c.mailName},     {"M_STREET", &c.mailStreet},
            {"M_CITY", &c.mailCity},     {"M_PROVINCE", &c.mailProvince},
            {"M_POSTAL", &c.mailPostal},
        };
        for (const auto& [field, text] : card) area->put(field, *text);
        if (durable) {
            area->flush();
        } else {
            area->DBGOTO(recno == 1 ? 2 : 1);
        }
    }
    state.SetLabel(durable ? "flush: table, memo and index on the disk" : "page cache only");
}
BENCHMARK(BM_SaveCard)
    ->Args({kSmall, 1})
    ->Args({kSmall, 0})
    ->Args({kLarge, 1})
    ->Args({kLarge, 0})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// --- (4) peak memory ------------------------------------------------------------

long maxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// In the fresh process: open the table and make its index (built, or kept
// when sound), print ru_maxrss.
int measureIndexMemory(const std::string& customers, const std::string& ntx) {
    long before = maxRssKiB();
    {
        table::WorkArea area;
        area.DBUSEAREA(customers);
        area.DBCREATEINDEX(ntx, "Name");
    }
    std::printf("%ld %ld\n", before, maxRssKiB());
    return 0;
}

// Runs the measuring process; false when it failed.
bool measureInChild(const Dataset& data, long& before, long& peak) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl("/proc/self/exe", "work_area_bench", kMeasureFlag, data.customers().c_str(),
              data.index().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char text[128] = {};
    ssize_t got = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got > 0 && std::sscanf(text, "%ld %ld", &before, &peak) == 2;
}

// peak_MiB: the index built (none on the disk); kept_peak_MiB: the sound
// index the build left, checked and kept (its file's pages, mapped for the
// check, count into the resident size though they are the page cache's).
void BM_IndexPeakMemory(benchmark::State& state) {
    Dataset& data = dataset(static_cast<uint32_t>(state.range(0)));
    long before = 0, peak = 0, keptBefore = 0, keptPeak = 0;
    for (auto _ : state) {
        std::filesystem::remove(data.index());
        if (!measureInChild(data, before, peak) || !measureInChild(data, keptBefore, keptPeak)) {
            state.SkipWithError("the measuring process failed");
            return;
        }
    }
    const double mib = 1024.0;
    double keysMiB = data.count() * 60.0 / (1024.0 * 1024.0);
    state.counters["start_MiB"] = before / mib;
    state.counters["peak_MiB"] = peak / mib;
    state.counters["kept_peak_MiB"] = keptPeak / mib;
    state.counters["keys_MiB"] = keysMiB;
    state.counters["budget_MiB"] = keysMiB + 64.0;
    state.counters["peak/budget"] = (peak / mib) / (keysMiB + 64.0);
}
BENCHMARK(BM_IndexPeakMemory)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kMeasureFlag) == 0) {
        return measureIndexMemory(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
