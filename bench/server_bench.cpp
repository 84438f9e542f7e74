// The desk on a database server beside the desk on a data folder, at 1,000
// and 1,000,000 customers: the whole start (process start to the painted
// list), Search, Next, Page Down in the list, Add client, Update/Save info
// and Remove client, each as the button or key runs it (procedure, alerts
// recorded instead of shown, list refresh included; window layer offscreen),
// and Find at 10^4, 10^5 and 10^6.
// Arguments: source (0 the folder, 1 the server), then customers.
//
// What matters: each action's ratio between the two sizes on the server
// (goal: within 1.5), Remove far below the folder's (which rewrites the
// table), and the server's start no slower than the folder's with its index
// kept.
//
// Run by hand, on a server where the benchmark may make databases (the
// private test server: scripts/pg-test-server.sh start DIR prints one):
//   ORRINDEL_BENCH_DATABASE=CONNINFO server_bench --benchmark_repetitions=3
// Each size gets a database of its own, orrindel_bench_N, made afresh with
// "orrindel-db server-init" and "push" from a demo folder made as
// "orrindel-db init --demo N" makes it; the databases are dropped at exit.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

#include "app/card.h"
#include "app/customers.h"
#include "app/server_mode.h"
#include "app/shell.h"
#include "app/store.h"
#include "bench/demo_folder.h"
#include "bench/program_process.h"
#include "bench/program_session.h"
#include "demo/demo_data.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "server/connection.h"
#include "table/text.h"

namespace {

constexpr std::chrono::milliseconds kReportLimit{120'000};

std::string adminConninfo() {
    for (const char* name : {"ORRINDEL_BENCH_DATABASE", "ORRINDEL_TEST_DATABASE"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
    }
    return {};
}

// `conninfo` with its database set to `name`, keywords only.
std::string onDatabase(const std::string& conninfo, const std::string& name) {
    return conninfo + " dbname=" + name;
}

int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<uint32_t, std::string>& madeDatabases() {
    static std::map<uint32_t, std::string> made;
    return made;
}

// The database of `count` demo customers, pushed from a demo folder of its own.
const std::string& database(uint32_t count) {
    auto& slot = madeDatabases()[count];
    if (!slot.empty()) return slot;
    const std::string admin = adminConninfo();
    server::Connection connection(admin);
    const std::string name = "orrindel_bench_" + std::to_string(count);
    connection.exec("DROP DATABASE IF EXISTS " + connection.quoteIdentifier(name) +
                    " WITH (FORCE)");
    connection.exec("CREATE DATABASE " + connection.quoteIdentifier(name) +
                    " TEMPLATE template0 ENCODING 'UTF8'");
    slot = onDatabase(admin, name);
    bench::DemoFolder folder(count);
    if (run({ORRINDEL_DB_PROGRAM, "server-init", slot}) != 0 ||
        run({ORRINDEL_DB_PROGRAM, "push", folder.dir(), slot}) != 0) {
        std::fprintf(stderr, "server_bench: could not make %s\n", name.c_str());
        std::exit(1);
    }
    return slot;
}

void dropDatabases() {
    const std::string admin = adminConninfo();
    if (admin.empty()) return;
    server::Connection connection(admin);
    for (const auto& [count, conninfo] : madeDatabases()) {
        const std::string name = "orrindel_bench_" + std::to_string(count);
        connection.exec("DROP DATABASE IF EXISTS " + connection.quoteIdentifier(name) +
                        " WITH (FORCE)");
    }
}

const std::string& scratchFolder() {
    static const std::string dir = [] {
        std::string path =
            (std::filesystem::temp_directory_path() / "orrindel-bench-desk").string();
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }();
    return dir;
}

bool onServer(const benchmark::State& state) { return state.range(0) == 1; }
uint32_t customers(const benchmark::State& state) { return static_cast<uint32_t>(state.range(1)); }

// The program started afresh in-process on the case's source.
void startDesk(const benchmark::State& state) {
    app::closeAllTables();
    app::stopServer();
    if (!onServer(state)) {
        bench::startProgramIn(bench::demoFolder(customers(state)).dir());
        return;
    }
    app::startOnServer(database(customers(state)));
    bench::startProgramIn(scratchFolder());
}

void setBox(const char* box, const std::string& text) {
    gui::SETPROPERTY("Main", box, "value", text);
}

// A customer at random onto the card.
void chooseAtRandom(std::mt19937& random, uint32_t count) {
    for (;;) {
        app::needCustomerTable();
        app::area().DBGOTO(1 + random() % (count + count / 10 + 1));
        if (!app::area().eof()) break;
    }
    gui::runProcedure("GOTHERE");
}

void BM_Start(benchmark::State& state) {
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                          "ORRINDEL_REPORT_FIRST_PAINT=1",
                                          "XDG_RUNTIME_DIR=" + scratchFolder()};
    std::vector<std::string> argv = {ORRINDEL_PROGRAM};
    std::string dir = scratchFolder();
    if (onServer(state)) {
        argv.push_back("--database");
        argv.push_back(database(customers(state)));
    } else {
        dir = bench::demoFolder(customers(state)).dir();
    }
    // The first start of a folder writes the index that later starts keep.
    bench::ProgramProcess(argv, dir, env).waitForLine("painted", kReportLimit);
    for (auto _ : state) {
        bench::ProgramProcess program(argv, dir, env);
        const auto painted = program.waitForLine("painted", kReportLimit);
        if (!painted) {
            state.SkipWithError("no first paint");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(painted->at - program.startedAt()).count());
        state.PauseTiming();
        program.finish(kReportLimit);
        state.ResumeTiming();
    }
}

void BM_Search(benchmark::State& state) {
    startDesk(state);
    std::mt19937 random(7);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = demo::demoCustomer(random() % customers(state)).name;
        setBox("findtext", name.substr(0, table::text::cutLength(name, 5)));
        state.ResumeTiming();
        gui::runProcedure("SEARCHITEM");
    }
}

void BM_Next(benchmark::State& state) {
    startDesk(state);
    for (auto _ : state) gui::runProcedure("NEXTCUSTREC");
}

void BM_PageDown(benchmark::State& state) {
    startDesk(state);
    auto* list = qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
    list->pageDown();  // the last row selected: from here each press pages
    for (auto _ : state) {
        const uint32_t last = list->rowCount() > 0 ? list->recnoAt(list->rowCount() - 1) : 0;
        list->guarded([list] { list->pageDown(); });
        state.PauseTiming();
        // At the end of the list, back to the top for the next pages.
        if (list->rowCount() > 0 && list->recnoAt(list->rowCount() - 1) == last) {
            list->home();
            list->pageDown();
        }
        state.ResumeTiming();
    }
}

void BM_Add(benchmark::State& state) {
    startDesk(state);
    for (auto _ : state) gui::runProcedure("ADDCLIENT");
}

// A customer at random gets a changed name (the same first four bytes, so
// the same notes file) and is saved.
void BM_Save(benchmark::State& state) {
    startDesk(state);
    std::mt19937 random(11);
    bool grow = false;
    for (auto _ : state) {
        state.PauseTiming();
        chooseAtRandom(random, customers(state));
        const std::string name = app::cardText("name");
        grow = !grow;
        setBox("name", grow ? name + " Jr" : name.substr(0, 4) + "son");
        state.ResumeTiming();
        gui::runProcedure("EDITCLIENT");
    }
}

void BM_Remove(benchmark::State& state) {
    startDesk(state);
    std::mt19937 random(13);
    for (auto _ : state) {
        state.PauseTiming();
        chooseAtRandom(random, customers(state));
        if (!onServer(state)) ::sync();
        state.ResumeTiming();
        // Called directly, so that an error stops the run instead of being
        // timed as a quick alert.
        app::REMOVECLIENT();
    }
}

// Find, as the window runs it: from the text typed until the list shows its
// first rows (`untilAll` false) or the window says how many it found.
// "muller": about one customer in 24; "zzqx": a miss, every customer read.
void find(benchmark::State& state, const char* text, bool untilAll) {
    startDesk(state);
    gui::runProcedure("FINDCUSTOMER");
    auto* box = static_cast<QLineEdit*>(gui::controlWidget("findform", "findwhat"));
    const auto listed = [] {
        return static_cast<QTableView*>(gui::controlWidget("findform", "found"))
            ->model()
            ->rowCount();
    };
    const auto complete = [] {
        return gui::textValue("findform", "Label_2").find("found.") != std::string::npos;
    };
    int rows = 0;
    for (auto _ : state) {
        box->setText(QString::fromUtf8(text));
        gui::runProcedure("FINDSEARCH");
        while (!(untilAll ? complete() : listed() > 0 || complete())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        rows = listed();
        state.PauseTiming();
        box->clear();
        gui::runProcedure("FINDSEARCH");
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}

void BM_FindFirstRows(benchmark::State& state) { find(state, "muller", false); }
void BM_FindAll(benchmark::State& state) { find(state, "muller", true); }
void BM_FindMiss(benchmark::State& state) { find(state, "zzqx", true); }

void findSizes(benchmark::internal::Benchmark* b) {
    for (int64_t source : {0, 1}) {
        for (int64_t count : {10'000, 100'000, 1'000'000}) b->Args({source, count});
    }
    b->ArgNames({"server", "customers"});
    b->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("min", bench::minimum);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t source : {0, 1}) {
        for (int64_t count : {1'000, 1'000'000}) b->Args({source, count});
    }
    b->ArgNames({"server", "customers"});
    b->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("min", bench::minimum);
}

BENCHMARK(BM_Start)->Apply(sizes)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Search)->Apply(sizes);
BENCHMARK(BM_Next)->Apply(sizes);
BENCHMARK(BM_PageDown)->Apply(sizes);
BENCHMARK(BM_Add)->Apply(sizes);
BENCHMARK(BM_Save)->Apply(sizes);
BENCHMARK(BM_Remove)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_FindFirstRows)->Apply(findSizes);
BENCHMARK(BM_FindAll)->Apply(findSizes);
BENCHMARK(BM_FindMiss)->Apply(findSizes);

}  // namespace

int main(int argc, char** argv) {
    if (adminConninfo().empty()) {
        std::fputs(
            "server_bench: set ORRINDEL_BENCH_DATABASE to a server where it may make "
            "databases (scripts/pg-test-server.sh start DIR prints one)\n",
            stderr);
        return 1;
    }
    const int status = bench::runProgramBenchmarks(argc, argv);
    app::stopServer();
    dropDatabases();
    return status;
}
