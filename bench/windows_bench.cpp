// The notes window over a notes file of 10 and 10,000 notes, and the
// appointment window over a book of 100 and 100,000 appointments: opening,
// Next, Previous, New Note / Add appt and Save Info / Update Appointment, each
// run as its button runs it (window layer offscreen, alerts recorded instead of
// shown). None of these may read the whole table, so the large size must cost
// about what the small one does. Remove Appt packs the table, so it is linear;
// it is measured at the large size only.
//
// Run by hand: windows_bench [--benchmark_filter=...]. The folders are made
// under the system temporary folder and removed at exit.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/shell.h"
#include "app/store.h"
#include "bench/demo_folder.h"
#include "bench/program_session.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/notes_file.h"
#include "table/work_area.h"

namespace {

constexpr const char* kCustomer = "Lakeside Bakery";
constexpr const char* kPhone = "555 0100";

// A folder of ten customers whose first customer has `notes` notes, with a
// book of `appointments` appointments.
class WindowsFolder {
public:
    WindowsFolder(uint32_t notes, uint32_t appointments) : m_folder(10) {
        sys::setDefault(m_folder.dir());
        table::WorkArea wa;
        wa.DBUSEAREA(table::kCustomerTable);
        wa.DBGOTO(1);
        wa.put("NAME", std::string(kCustomer));
        wa.put("PHONE1", std::string(kPhone));
        wa.DBUSEAREA(table::kNotesTemplate);
        const std::string notesFile = table::notesFileName(kCustomer, kPhone);
        std::filesystem::remove(m_folder.dir() + "/" + notesFile);
        std::filesystem::remove(table::Dbf::memoPath(m_folder.dir() + "/" + notesFile));
        wa.DBCOPYSTRUCT(notesFile);
        wa.DBUSEAREA(notesFile);
        for (uint32_t i = 0; i < notes; ++i) {
            wa.DBAPPEND();
            wa.put("VDATE", table::Date{2020 + static_cast<int>(i % 7), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28)});
            wa.put("VNOTE", "Service visit " + std::to_string(i) + ": checked the furnace\rand the filters.");
        }
        wa.DBUSEAREA(table::kAppointmentTable);
        while (wa.LASTREC() > 0) {
            wa.DBGOTO(1);
            wa.DBDELETE();
            wa.DBPACK();
        }
        for (uint32_t i = 0; i < appointments; ++i) {
            wa.DBAPPEND();
            wa.put("APTDATE", table::Date{2027, 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28)});
            wa.put("APTTIME", std::to_string(8 + i % 10) + ":00");
            wa.put("APTNOTE", "Call back about appointment " + std::to_string(i));
        }
        wa.DBCLOSEAREA();
    }
    const std::string& dir() const { return m_folder.dir(); }

private:
    bench::DemoFolder m_folder;
};

WindowsFolder& folderFor(uint32_t notes, uint32_t appointments) {
    static std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<WindowsFolder>> folders;
    auto& slot = folders[{notes, appointments}];
    if (!slot) slot = std::make_unique<WindowsFolder>(notes, appointments);
    return *slot;
}

void press(const char* form, const char* button) {
    qobject_cast<QPushButton*>(gui::controlWidget(form, button))->click();
}

// Starts the program with the first customer on the card.
void start(uint32_t notes, uint32_t appointments) {
    bench::startProgramIn(folderFor(notes, appointments).dir());
    app::area().DBGOTO(1);
    gui::runProcedure("GOTHERE");
}

void openNotes() { press("Main", "Button_5"); }
void openBook() { gui::runProcedure("APPT"); }

uint32_t notesOf(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

void BM_NotesOpen(benchmark::State& state) {
    start(notesOf(state), 100);
    for (auto _ : state) {
        openNotes();
        state.PauseTiming();
        press("noteform", "Button_1");
        state.ResumeTiming();
    }
}

void BM_NotesNext(benchmark::State& state) {
    start(notesOf(state), 100);
    openNotes();
    for (auto _ : state) press("noteform", "Button_4");
}

void BM_NotesPrevious(benchmark::State& state) {
    start(notesOf(state), 100);
    openNotes();
    for (auto _ : state) press("noteform", "Button_3");
}

void BM_NotesNewNote(benchmark::State& state) {
    start(notesOf(state), 100);
    openNotes();
    for (auto _ : state) press("noteform", "Button_5");
}

void BM_NotesSaveInfo(benchmark::State& state) {
    start(notesOf(state), 100);
    openNotes();
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        press("noteform", "Button_4");
        gui::SETPROPERTY("noteform", "custnote", "value", "Revised note " + std::to_string(++i));
        state.ResumeTiming();
        press("noteform", "Button_2");
    }
}

uint32_t apptsOf(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

void BM_ApptOpen(benchmark::State& state) {
    start(10, apptsOf(state));
    for (auto _ : state) {
        openBook();
        state.PauseTiming();
        press("apptscr", "Button_4");
        state.ResumeTiming();
    }
}

void BM_ApptNext(benchmark::State& state) {
    start(10, apptsOf(state));
    openBook();
    for (auto _ : state) {
        press("apptscr", "Button_6");
        if (app::area().eof()) {
            state.PauseTiming();
            app::area().DBGOTO(1);
            state.ResumeTiming();
        }
    }
}

void BM_ApptPrevious(benchmark::State& state) {
    start(10, apptsOf(state));
    openBook();
    for (auto _ : state) press("apptscr", "Button_5");
}

void BM_ApptAdd(benchmark::State& state) {
    start(10, apptsOf(state));
    openBook();
    for (auto _ : state) press("apptscr", "Button_1");
}

void BM_ApptUpdate(benchmark::State& state) {
    start(10, apptsOf(state));
    openBook();
    press("apptscr", "Button_6");
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gui::SETPROPERTY("apptscr", "apptnote", "value", "Moved " + std::to_string(++i));
        state.ResumeTiming();
        press("apptscr", "Button_2");
    }
}

// Each removal is put back (outside the timing) so every pass packs the same size.
void BM_ApptRemove(benchmark::State& state) {
    start(10, apptsOf(state));
    openBook();
    for (auto _ : state) {
        state.PauseTiming();
        press("apptscr", "Button_1");
        press("apptscr", "Button_6");
        state.ResumeTiming();
        press("apptscr", "Button_3");
    }
}

constexpr int64_t kFewNotes = 10, kManyNotes = 10'000;
constexpr int64_t kFewAppts = 100, kManyAppts = 100'000;

#define NOTES_BENCH(name) \
    BENCHMARK(name)->Arg(kFewNotes)->Arg(kManyNotes)->Unit(benchmark::kMicrosecond)
#define APPT_BENCH(name) \
    BENCHMARK(name)->Arg(kFewAppts)->Arg(kManyAppts)->Unit(benchmark::kMicrosecond)

NOTES_BENCH(BM_NotesOpen);
NOTES_BENCH(BM_NotesNext);
NOTES_BENCH(BM_NotesPrevious);
NOTES_BENCH(BM_NotesNewNote);
NOTES_BENCH(BM_NotesSaveInfo);
APPT_BENCH(BM_ApptOpen);
APPT_BENCH(BM_ApptNext);
APPT_BENCH(BM_ApptPrevious);
APPT_BENCH(BM_ApptAdd);
APPT_BENCH(BM_ApptUpdate);
BENCHMARK(BM_ApptRemove)->Arg(kManyAppts)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return bench::runProgramBenchmarks(argc, argv); }
