#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"

// The program started afresh in a data folder, window layer offscreen, alerts
// and the exit recorded instead of shown: what the app benchmarks time buttons in.
namespace bench {

inline void startProgramIn(const std::string& dir) {
    app::closeAllTables();
    gui::resetForTests();
    app::registerProcedures();
    gui::setAlertSink([](const std::string&) {});
    // "Remove client" is timed as confirmed; typing is never left unsaved.
    gui::setConfirmSink([](const std::string&, const std::string&) { return true; });
    gui::setExitHandler([](int) {});
    std::filesystem::current_path(dir);
    sys::setDefault(dir);
    app::MAIN();
}

// The "min" statistic beside Google Benchmark's mean and median: on a shared
// machine the fastest repetition is the one least disturbed.
inline double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// main() of a benchmark program over the window layer.
inline int runProgramBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    app::closeAllTables();
    gui::resetForTests();
    return 0;
}

}  // namespace bench
