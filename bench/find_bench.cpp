// Find over the demo customer table at 1,000 and 1,000,000 customers, as the
// Find window runs it: a scan in runs of records, each run matched and what
// was found so far put in name order.
//
//   first result: from the start until the first run that found a customer
//                 has its results in name order, what the window shows first;
//   full list:    the whole pass and every result in name order.
//
// Texts: a common surname typed without its accent ("muller", about one
// customer in 24), a phone number typed digits only that one customer in
// about ten thousand has ("6135550199"), an e-mail fragment, and a miss
// (the worst case: the pass reads everything and finds nothing). And the
// miss over a million customers in code page 1252 and in 850.
//
// Run by hand: find_bench [--benchmark_filter=...]. The tables go to a folder
// under the system temporary folder, removed at exit.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/demo_folder.h"
#include "table/dbf.h"
#include "table/find.h"

namespace {

constexpr uint32_t kSmall = 1'000;
constexpr uint32_t kLarge = 1'000'000;
constexpr uint32_t kRun = table::FindScan::kRunBetweenInputs;

const char* const kTexts[] = {"muller", "6135550199", "smith12@example", "zzqx", "a"};

const table::Dbf& customers(uint32_t count, std::optional<uint8_t> mark = std::nullopt) {
    static std::map<std::pair<uint32_t, int>, std::unique_ptr<table::Dbf>> open;
    auto& slot = open[{count, mark ? *mark : -1}];
    if (!slot) {
        slot = table::Dbf::open(bench::demoFolder(count, mark).customers(),
                                table::Access::ReadOnly);
    }
    return *slot;
}

void firstResult(benchmark::State& state, uint32_t count, const char* typed) {
    const table::Dbf& dbf = customers(count);
    std::size_t found = 0;
    for (auto _ : state) {
        table::FindScan scan(dbf, typed);
        while (scan.scan(dbf, kRun) && scan.foundCount() == 0) {
        }
        found = scan.inNameOrder().size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found_then"] = static_cast<double>(found);
}

void fullList(benchmark::State& state, uint32_t count, const char* typed,
              std::optional<uint8_t> mark = std::nullopt) {
    const table::Dbf& dbf = customers(count, mark);
    std::size_t found = 0;
    for (auto _ : state) {
        found = table::findAll(dbf, typed).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["ns_per_customer"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
}

void registerAll() {
    for (uint32_t count : {kSmall, kLarge}) {
        const std::string size = count == kSmall ? "1k" : "1M";
        for (const char* typed : kTexts) {
            benchmark::RegisterBenchmark(("FirstResult/" + size + "/" + typed).c_str(),
                                         [=](benchmark::State& s) { firstResult(s, count, typed); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("FullList/" + size + "/" + typed).c_str(),
                                         [=](benchmark::State& s) { fullList(s, count, typed); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (uint8_t mark : {uint8_t{0x03}, uint8_t{0x02}}) {
        const std::string page = mark == 0x03 ? "cp1252" : "cp850";
        benchmark::RegisterBenchmark(("FullList/1M/" + page + "/zzqx").c_str(),
                                     [=](benchmark::State& s) { fullList(s, kLarge, "zzqx", mark); })
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
