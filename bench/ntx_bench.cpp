// NTX index speed: build against the floor of sorting the keys in memory,
// and seek / next / prev / first / insert / open-then-seek at a small and a
// large index. What matters is the ratio between the two sizes: every
// operation but build should cost O(log n).
//
// Run by hand: ntx_bench [--benchmark_filter=...]. Files go to the system
// temporary folder.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "table/ntx.h"

namespace {

constexpr uint16_t kKeySize = 60;

// Names of customers: a few common surnames (many equal keys) and random ones.
std::vector<char> makeKeys(size_t count, uint32_t seed) {
    static const char* const common[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson"};
    std::mt19937 rng(seed);
    std::vector<char> keys(count * kKeySize, ' ');
    for (size_t i = 0; i < count; ++i) {
        char* k = keys.data() + i * kKeySize;
        if (rng() % 10 == 0) {
            const char* name = common[rng() % 5];
            std::memcpy(k, name, std::strlen(name));
        } else {
            size_t length = 6 + rng() % 20;
            for (size_t j = 0; j < length; ++j) {
                k[j] = static_cast<char>(j == 0 ? 'A' + rng() % 26 : 'a' + rng() % 26);
            }
        }
    }
    return keys;
}

std::string tempFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("orrindel-bench-" + name)).string();
}

const std::vector<char>& millionKeys() {
    static const std::vector<char> keys = makeKeys(1000000, 42);
    return keys;
}

// The floor: take the keys and sort their record numbers in memory, the
// least any build must do.
void BM_SortKeysFloor(benchmark::State& state) {
    const std::vector<char>& source = millionKeys();
    const size_t count = source.size() / kKeySize;
    for (auto _ : state) {
        std::vector<char> keys = source;
        std::vector<uint32_t> order(count);
        std::iota(order.begin(), order.end(), 1u);
        const char* base = keys.data();
        std::sort(order.begin(), order.end(), [base](uint32_t a, uint32_t b) {
            int c = std::memcmp(base + (a - 1) * size_t{kKeySize},
                                base + (b - 1) * size_t{kKeySize}, kKeySize);
            return c < 0 || (c == 0 && a < b);
        });
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_SortKeysFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Build(benchmark::State& state) {
    const std::vector<char>& source = millionKeys();
    const std::string path = tempFile("build.ntx");
    for (auto _ : state) {
        table::Ntx::build(path, "Name", kKeySize, source);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(3);

// One open index per size, shared by the lookup benchmarks.
table::Ntx& indexOf(size_t count) {
    static std::map<size_t, std::unique_ptr<table::Ntx>> open;
    auto& slot = open[count];
    if (!slot) {
        const std::string path = tempFile("lookup-" + std::to_string(count) + ".ntx");
        table::Ntx::build(path, "Name", kKeySize, makeKeys(count, 7));
        slot = table::Ntx::open(path);
        // The open index keeps its pages; the name goes now so no run leaves files behind.
        std::filesystem::remove(path);
    }
    return *slot;
}

void BM_Seek(benchmark::State& state) {
    table::Ntx& ntx = indexOf(static_cast<size_t>(state.range(0)));
    std::mt19937 rng(1);
    std::vector<std::string> probes;
    for (int i = 0; i < 1024; ++i) {
        std::string p(1, static_cast<char>('A' + rng() % 26));
        p += static_cast<char>('a' + rng() % 26);
        p += static_cast<char>('a' + rng() % 26);
        probes.push_back(p);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ntx.seek(probes[i++ & 1023]));
    }
}
BENCHMARK(BM_Seek)->Arg(1000)->Arg(1000000);

void BM_Next(benchmark::State& state) {
    table::Ntx& ntx = indexOf(static_cast<size_t>(state.range(0)));
    ntx.first();
    for (auto _ : state) {
        if (!ntx.next()) ntx.first();
    }
}
BENCHMARK(BM_Next)->Arg(1000)->Arg(1000000);

void BM_Prev(benchmark::State& state) {
    table::Ntx& ntx = indexOf(static_cast<size_t>(state.range(0)));
    ntx.last();
    for (auto _ : state) {
        if (!ntx.prev()) ntx.last();
    }
}
BENCHMARK(BM_Prev)->Arg(1000)->Arg(1000000);

void BM_First(benchmark::State& state) {
    table::Ntx& ntx = indexOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ntx.first());
    }
}
BENCHMARK(BM_First)->Arg(1000)->Arg(1000000);

// Each insert writes its pages through to the file; the index grows by the
// number of iterations, which is small against 1,000,000.
void BM_Insert(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const std::string path = tempFile("insert-" + std::to_string(count) + ".ntx");
    table::Ntx::build(path, "Name", kKeySize, makeKeys(count, 9));
    auto ntx = table::Ntx::open(path);
    const std::vector<char> extra = makeKeys(1 << 16, 11);
    uint32_t recno = static_cast<uint32_t>(count);
    size_t i = 0;
    for (auto _ : state) {
        ntx->insert(std::string_view(extra.data() + (i++ & 0xFFFF) * kKeySize, kKeySize), ++recno);
    }
    ntx.reset();
    std::filesystem::remove(path);
}
BENCHMARK(BM_Insert)->Arg(1000)->Arg(1000000)->Iterations(20000);

// The path an appended record takes: an all-blank key, which sorts first,
// with a record number above every other.
void BM_InsertAppend(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const std::string path = tempFile("append-" + std::to_string(count) + ".ntx");
    table::Ntx::build(path, "Name", kKeySize, makeKeys(count, 13));
    auto ntx = table::Ntx::open(path);
    const std::string blank(kKeySize, ' ');
    uint32_t recno = static_cast<uint32_t>(count);
    for (auto _ : state) {
        ntx->insert(blank, ++recno);
    }
    ntx.reset();
    std::filesystem::remove(path);
}
BENCHMARK(BM_InsertAppend)->Arg(1000)->Arg(1000000)->Iterations(20000);

// The work area opens the index anew on every return to its table, and the
// first thing it does is a seek: both must stay cheap on a large file.
void BM_OpenSeek(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const std::string path = tempFile("open-" + std::to_string(count) + ".ntx");
    table::Ntx::build(path, "Name", kKeySize, makeKeys(count, 17));
    std::mt19937 rng(3);
    for (auto _ : state) {
        auto ntx = table::Ntx::open(path);
        std::string probe(1, static_cast<char>('A' + rng() % 26));
        probe += static_cast<char>('a' + rng() % 26);
        benchmark::DoNotOptimize(ntx->seek(probe));
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenSeek)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
