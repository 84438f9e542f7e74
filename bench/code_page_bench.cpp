// A customer table in code page 1252 against the same customers in UTF-8, a
// million of each: start-up (open and name index), reading customers through
// the name index (every card field, as the card shows them), Search, Next,
// and Update/Save info. The 1252 table converts every field it shows and every
// save; what matters is the ratio of each pair, which should stay within 1.5.
//
// Run by hand: code_page_bench [--benchmark_filter=...]. The argument is the
// table's code-page mark: 0 UTF-8, 3 code page 1252. The data folders are made
// under the system temporary folder and removed at exit.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <array>
#include <filesystem>
#include <random>
#include <string>

#include "app/customers.h"
#include "app/shell.h"
#include "app/store.h"
#include "bench/demo_folder.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/work_area.h"
#include "tools/demo_data.h"

namespace {

constexpr uint32_t kCustomers = 1'000'000;
constexpr std::array<const char*, 13> kCardFields = {
    "NAME",   "STREET", "CITY",   "PROVINCE", "POSTALCODE", "PHONE1",    "PHONE2",
    "EMAIL",  "M_NAME", "M_STREET", "M_CITY", "M_PROVINCE", "M_POSTAL"};

bench::DemoFolder& folderFor(const benchmark::State& state) {
    return bench::demoFolder(kCustomers, static_cast<uint8_t>(state.range(0)));
}

// Starts the program on the folder, as a user does.
void startOn(bench::DemoFolder& folder) {
    app::closeAllTables();
    gui::resetForTests();
    app::registerProcedures();
    gui::setAlertSink([](const std::string&) {});
    gui::setExitHandler([](int) {});
    std::filesystem::current_path(folder.dir());
    sys::setDefault(folder.dir());
    app::MAIN();
}

void setBox(const char* box, const std::string& text) {
    gui::SETPROPERTY("Main", box, "value", text);
}

// Start-up: open the table, build the name index, show the list.
void BM_Start(benchmark::State& state) {
    bench::DemoFolder& folder = folderFor(state);
    for (auto _ : state) startOn(folder);
}

// Every card field of one customer after another in name order, through the
// work area: the reading a walk through the list or the card does, with the
// conversion of each field in the 1252 table.
void BM_ReadInNameOrder(benchmark::State& state) {
    bench::DemoFolder& folder = folderFor(state);
    table::WorkArea area;
    area.DBUSEAREA(folder.customers());
    area.DBCREATEINDEX(folder.index(), "Name");
    std::size_t bytes = 0;
    for (auto _ : state) {
        area.DBSKIP(1);
        if (area.eof()) area.DBGOTOP();
        for (const char* field : kCardFields) bytes += area.getText(field).size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
}

// Next Customer: a step in name order and the card filled.
void BM_Next(benchmark::State& state) {
    startOn(folderFor(state));
    for (auto _ : state) gui::runProcedure("NEXTCUSTREC");
}

// Search Client with the start of a name, accented names among them.
void BM_Search(benchmark::State& state) {
    startOn(folderFor(state));
    std::mt19937 random(7);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = tools::demoCustomer(random() % kCustomers).name;
        setBox("findtext", name.substr(0, 6));
        state.ResumeTiming();
        gui::runProcedure("SEARCHITEM");
    }
}

// Update/Save info on a customer chosen at random, its name changed (same
// first four letters, so the same notes file): the changed fields are
// converted and checked, the index entry moves, the customer table is opened
// again and the list refreshed.
void BM_Save(benchmark::State& state) {
    startOn(folderFor(state));
    std::mt19937 random(11);
    bool longer = false;
    for (auto _ : state) {
        state.PauseTiming();
        app::area().DBGOTO(1 + random() % kCustomers);
        gui::runProcedure("GOTHERE");
        const std::string name = app::cardText("name");
        longer = !longer;
        setBox("name", longer ? name + " Père" : name.substr(0, 4) + "ssé");
        state.ResumeTiming();
        gui::runProcedure("EDITCLIENT");
    }
}

BENCHMARK(BM_Start)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadInNameOrder)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Next)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    app::closeAllTables();
    gui::resetForTests();
    return 0;
}
