// The customer buttons at 1,000 and 1,000,000 customers: Search, Next,
// Previous, Add client and Update/Save info, each run as the button runs it
// (procedure, alerts recorded instead of shown, list refresh included), with
// the window layer offscreen. What matters is the ratio between the two
// sizes: none of these may rebuild the index or read every record.
//
// BM_CodePage*: start, reading in name order, Next, Search and Update/Save
// info on a million customers in code page 1252 against the same customers in
// UTF-8 (--benchmark_filter=CodePage).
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
#include "table/text.h"
#include "bench/demo_folder.h"
#include "bench/program_session.h"
#include "demo/demo_data.h"

namespace {

void setBox(const char* box, const std::string& text) {
    gui::SETPROPERTY("Main", box, "value", text);
}

void searchLoop(benchmark::State& state, bench::DemoFolder& folder) {
    bench::startProgramIn(folder.dir());
    std::mt19937 random(7);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = demo::demoCustomer(random() % folder.count()).name;
        // Five bytes, a character that would be cut left out: what a user types.
        setBox("findtext", name.substr(0, table::text::cutLength(name, 5)));
        state.ResumeTiming();
        gui::runProcedure("SEARCHITEM");
    }
}

void nextLoop(benchmark::State& state, bench::DemoFolder& folder) {
    bench::startProgramIn(folder.dir());
    for (auto _ : state) gui::runProcedure("NEXTCUSTREC");
}

// A customer chosen at random gets a changed name (same first four bytes, so
// the same notes file) and is saved: the index entry moves, the notes file is
// found, the customer table is opened again and the list refreshed. The name
// grows by `longer` and is cut back with `shorter` in turn.
void saveLoop(benchmark::State& state, bench::DemoFolder& folder, const std::string& longer,
              const std::string& shorter) {
    bench::startProgramIn(folder.dir());
    std::mt19937 random(11);
    bool grow = false;
    for (auto _ : state) {
        state.PauseTiming();
        app::area().DBGOTO(1 + random() % folder.count());
        gui::runProcedure("GOTHERE");
        const std::string name = app::cardText("name");
        grow = !grow;
        setBox("name", grow ? name + longer : name.substr(0, 4) + shorter);
        state.ResumeTiming();
        gui::runProcedure("EDITCLIENT");
    }
}

bench::DemoFolder& folderOf(const benchmark::State& state) {
    return bench::demoFolder(static_cast<uint32_t>(state.range(0)));
}

void BM_Search(benchmark::State& state) { searchLoop(state, folderOf(state)); }
void BM_Next(benchmark::State& state) { nextLoop(state, folderOf(state)); }

void BM_Previous(benchmark::State& state) {
    bench::startProgramIn(folderOf(state).dir());
    for (auto _ : state) gui::runProcedure("PREVCUSTREC");
}

void BM_AddClient(benchmark::State& state) {
    bench::startProgramIn(folderOf(state).dir());
    for (auto _ : state) gui::runProcedure("ADDCLIENT");
}

void BM_UpdateSave(benchmark::State& state) { saveLoop(state, folderOf(state), " Jr", "son"); }

// --- A million customers in code page 1252 against the same in UTF-8 ----------
// The argument is the customer table's code-page mark: 0 UTF-8, 3 code page
// 1252. The 1252 table converts every field it shows and every field a save
// writes; each pair's ratio should stay within 1.5.

constexpr uint32_t kCodePageCustomers = 1'000'000;

bench::DemoFolder& codePageFolder(const benchmark::State& state) {
    return bench::demoFolder(kCodePageCustomers, static_cast<uint8_t>(state.range(0)));
}

// Start-up: open the table, build the name index, show the list.
void BM_CodePageStart(benchmark::State& state) {
    bench::DemoFolder& folder = codePageFolder(state);
    for (auto _ : state) bench::startProgramIn(folder.dir());
}

// Every card field of one customer after another in name order, as a walk
// through the list or the card reads them.
void BM_CodePageReadInNameOrder(benchmark::State& state) {
    bench::startProgramIn(codePageFolder(state).dir());
    table::Area& area = app::area();
    static constexpr const char* kCardFields[] = {
        "NAME",   "STREET", "CITY",     "PROVINCE", "POSTALCODE", "PHONE1",    "PHONE2",
        "EMAIL",  "M_NAME", "M_STREET", "M_CITY",   "M_PROVINCE", "M_POSTAL"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        area.DBSKIP(1);
        if (area.eof()) area.DBGOTOP();
        for (const char* field : kCardFields) bytes += area.getText(field).size();
    }
    benchmark::DoNotOptimize(bytes);
}

void BM_CodePageSearch(benchmark::State& state) { searchLoop(state, codePageFolder(state)); }
void BM_CodePageNext(benchmark::State& state) { nextLoop(state, codePageFolder(state)); }
void BM_CodePageSave(benchmark::State& state) {
    saveLoop(state, codePageFolder(state), " Père", "ssé");
}

constexpr int64_t kSmall = 1'000;
constexpr int64_t kLarge = 1'000'000;

BENCHMARK(BM_Search)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Next)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Previous)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddClient)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateSave)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_CodePageStart)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CodePageReadInNameOrder)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodePageNext)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodePageSearch)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodePageSave)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::runProgramBenchmarks(argc, argv); }
