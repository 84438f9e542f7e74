// The exports at 1,000 and 1,000,000 customers (tables made as "orrindel-db
// init --demo N" makes them): dump --csv as the tool prints it, beside the
// export of the same CSV and of vCards to a file (written beside it, synced,
// renamed), and the program's CSV and vCard exports read through its work
// area. Medians of three runs each.
//
// Run by hand: export_bench [--benchmark_filter=...].

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "app/output_records.h"
#include "app/store.h"
#include "bench/demo_folder.h"
#include "system/data_dir.h"
#include "tools/exchange/out_file.h"
#include "tools/exchange/records.h"
#include "tools/exchange/writers.h"

namespace {

using Order = exchange::DbfRecords::Order;

enum class Format { Csv, Vcard };

// Bytes counted and dropped: the formatting alone, as dump --csv to a pipe.
struct Counted {
    std::size_t bytes = 0;
    exchange::Sink sink() {
        return [this](std::string_view s) { bytes += s.size(); };
    }
};

bool write(Format format, exchange::RecordSource& records, const exchange::Sink& sink) {
    return format == Format::Csv ? exchange::writeCsv(records, sink)
                                 : exchange::writeVcards(records, sink);
}

void dumpCsv(benchmark::State& state) {
    const auto& data = bench::demoFolder(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        exchange::DbfRecords records(data.customers(), Order::Stored);
        Counted counted;
        exchange::writeCsv(records, counted.sink());
        state.counters["MB"] = static_cast<double>(counted.bytes) / 1e6;
    }
}

void exportToFile(benchmark::State& state, Format format) {
    const auto& data = bench::demoFolder(static_cast<uint32_t>(state.range(0)));
    const std::string target = data.dir() + (format == Format::Csv ? "/out.csv" : "/out.vcf");
    for (auto _ : state) {
        exchange::DbfRecords records(data.customers(),
                                     format == Format::Csv ? Order::Stored : Order::Name);
        exchange::OutFile file(target);
        write(format, records, [&file](std::string_view s) { file.write(s); });
        file.commit();
    }
}

void programExport(benchmark::State& state, Format format) {
    const auto& data = bench::demoFolder(static_cast<uint32_t>(state.range(0)));
    sys::setDefault(data.dir());
    app::useCustomerTable();
    app::NAMESORGANIZE();  // as the program's start builds the name index
    for (auto _ : state) {
        app::AreaPlace place;
        app::AreaRecords records(format == Format::Csv
                                     ? std::nullopt
                                     : std::optional(app::customerOrder(nullptr)));
        Counted counted;
        write(format, records, counted.sink());
        state.counters["MB"] = static_cast<double>(counted.bytes) / 1e6;
    }
    app::closeAllTables();
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(dumpCsv)->Apply(sizes);
BENCHMARK_CAPTURE(exportToFile, csv, Format::Csv)->Apply(sizes);
BENCHMARK_CAPTURE(exportToFile, vcard, Format::Vcard)->Apply(sizes);
BENCHMARK_CAPTURE(programExport, csv, Format::Csv)->Apply(sizes);
BENCHMARK_CAPTURE(programExport, vcard, Format::Vcard)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
