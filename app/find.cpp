#include "app/find.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <QElapsedTimer>
#include <QTimer>

#include "app/customers.h"
#include "app/find_source.h"
#include "app/output.h"
#include "app/server_mode.h"
#include "app/store.h"
#include "forms/forms.h"
#include "gui/gui.h"

namespace app {
namespace {

const char* const kFindForm = "findform";
// While a search runs, the list shows what was found so far this often, and
// at once when the first customers are found.
constexpr qint64 kShowEveryMs = 100;
// Once it is complete, how often the window looks whether the customers
// changed under what it lists.
constexpr int kWatchEveryMs = 300;

// The open Find window: its search, the rows its list shows, and the timer
// that runs the search a run at a time between the user's keys.
class FindWindow : public gui::ListSource {
public:
    std::unique_ptr<FindSource> source;
    std::string typed;
    // What the list shows: a copy, so the rows stay as counted while the
    // search goes on finding.
    std::vector<uint32_t> shown;
    // The row the window selected last; when the list's selection is another
    // one, the user moved it there, and `userChoice` is that customer.
    int lastSet = 0;
    uint32_t userChoice = 0;
    bool shownAny = false;
    QElapsedTimer sinceShown;
    std::unique_ptr<QTimer> timer;

    int rowCount() override { return static_cast<int>(shown.size()); }

    std::string cell(int row, const std::string& column) override {
        if (row < 0 || row >= rowCount() || !source) return {};
        const uint32_t recno = shown[static_cast<std::size_t>(row)];
        if (recno != m_cachedRecno) {
            m_cached = source->row(recno);
            m_cachedRecno = recno;
        }
        if (column == "NAME") return m_cached.name;
        if (column == "CITY") return m_cached.city;
        if (column == "PHONES") return m_cached.phones;
        return {};
    }

    void forgetCache() { m_cachedRecno = 0; }

    void close() {
        if (timer) timer->stop();
        source.reset();
        shown.clear();
        typed.clear();
        forgetCache();
    }

private:
    uint32_t m_cachedRecno = 0;
    FoundRow m_cached;
};

FindWindow& window() {
    static FindWindow w;
    return w;
}

bool open() { return gui::formExists(kFindForm) && window().source != nullptr; }

void say(const std::string& text) { gui::SETPROPERTY(kFindForm, "Label_2", "value", text); }

void showStatus(FindWindow& w) {
    if (!w.source->available()) {
        say("The customer table is not open.");
    } else if (w.typed.find_first_not_of(" \t") == std::string::npos) {
        say("Type part of a name, an address, a phone number or an e-mail address.");
    } else if (w.source->failed()) {
        say("The search stopped: the customers cannot be read now. Type again to search again.");
    } else if (!w.source->complete()) {
        say("Searching: " + std::to_string(w.source->foundCount()) + " found so far (" +
            std::to_string(static_cast<int>(w.source->doneFraction() * 100)) + "%)");
    } else if (w.shown.empty()) {
        say("No customer found.");
    } else {
        say(std::to_string(w.shown.size()) +
            (w.shown.size() == 1 ? " customer found." : " customers found."));
    }
}

// The list shows what the search found so far. A row the user chose stays
// selected wherever it moves; otherwise the first row is.
void show(FindWindow& w) {
    const int row = std::get<int>(gui::GETPROPERTY(kFindForm, "found", "value"));
    if (row > 0 && row != w.lastSet && row <= static_cast<int>(w.shown.size())) {
        w.userChoice = w.shown[static_cast<std::size_t>(row - 1)];
    }
    w.shown = w.source->found();
    w.forgetCache();
    gui::DOMETHOD(kFindForm, "found", "refresh");
    int select = w.shown.empty() ? 0 : 1;
    if (w.userChoice != 0) {
        const auto at = std::find(w.shown.begin(), w.shown.end(), w.userChoice);
        if (at != w.shown.end()) select = static_cast<int>(at - w.shown.begin()) + 1;
    }
    gui::SETPROPERTY(kFindForm, "found", "value", select);
    w.lastSet = select;
    w.shownAny = !w.shown.empty();
    w.sinceShown.restart();
    showStatus(w);
}

// One run of the search. A source that cannot be read any more (a server
// gone away) keeps what it found: the list shows it, the window says the
// search stopped, and the error goes on to be said once.
bool workOnce(FindWindow& w) {
    try {
        return w.source->work();
    } catch (...) {
        if (w.source->failed()) {
            show(w);
            w.timer->start(kWatchEveryMs);
        }
        throw;
    }
}

// A new search replaces the one running; the list empties until it finds.
void restart(FindWindow& w, const std::string& typed) {
    w.typed = typed;
    w.source->start(typed);
    w.shown.clear();
    w.forgetCache();
    w.lastSet = 0;
    w.userChoice = 0;
    w.shownAny = false;
    gui::DOMETHOD(kFindForm, "found", "refresh");
    w.sinceShown.restart();
    showStatus(w);
    if (w.source->complete()) {
        w.timer->start(kWatchEveryMs);
    } else {
        w.timer->start(0);
    }
}

// The search run to its end now, and what it found shown; false when the
// user stopped it (it goes on between keys, as before).
bool finish(FindWindow& w) {
    {
        constexpr uint64_t kSteps = 1000;
        gui::Progress progress("Searching the customers...", kSteps,
                               gui::Progress::Cancel::Allowed);
        while (workOnce(w)) {
            if (!progress.step(static_cast<uint64_t>(w.source->doneFraction() * kSteps))) {
                show(w);
                return false;
            }
        }
    }
    show(w);
    w.timer->start(kWatchEveryMs);
    return true;
}

// One run of the search, between two looks at the user's input.
void tick() {
    gui::runGuarded("Find", [] {
        FindWindow& w = window();
        if (!open()) {
            w.close();
            return;
        }
        // An export or a removal is reading or rewriting the table: the
        // search goes on after it.
        if (gui::progressRunning()) return;
        if (w.source->stale()) {
            // The customers changed (a save, a removal, another data folder):
            // what the list shows may not hold, so the search runs again.
            restart(w, w.typed);
            return;
        }
        if (w.source->complete()) return;
        workOnce(w);
        const bool firstFound = !w.shownAny && w.source->foundCount() > 0;
        if (w.source->complete() || firstFound || w.sinceShown.elapsed() >= kShowEveryMs) {
            show(w);
        }
        if (w.source->complete()) w.timer->start(kWatchEveryMs);
    });
}

}  // namespace

void FINDCUSTOMER() {
    gui::ProcedureScope scope("FINDCUSTOMER");
    if (gui::formExists(kFindForm)) {
        gui::bringToFront(kFindForm);
        gui::DOMETHOD(kFindForm, "findwhat", "SetFocus");
        return;
    }
    FindWindow& w = window();
    w.close();
    gui::defineForm(forms::findForm());
    w.source = serverWorkArea() != nullptr ? serverFindSource() : folderFindSource();
    if (!w.timer) {
        w.timer = std::make_unique<QTimer>();
        QObject::connect(w.timer.get(), &QTimer::timeout, &tick);
    }
    restart(w, "");
    gui::DOMETHOD(kFindForm, "Center");
    gui::activate(kFindForm, [] { window().close(); });
}

void FINDSEARCH() {
    gui::ProcedureScope scope("FINDSEARCH");
    if (!open()) return;
    restart(window(), gui::textValue(kFindForm, "findwhat"));
}

void FINDCHOOSE() {
    gui::ProcedureScope scope("FINDCHOOSE");
    if (!open()) return;
    FindWindow& w = window();
    if (w.source->stale()) {
        restart(w, w.typed);
        finish(w);
        gui::alert("The customers changed since this search, so it was run again.;Choose the "
                   "customer once more.");
        return;
    }
    int row = std::get<int>(gui::GETPROPERTY(kFindForm, "found", "value"));
    // Before the search is through, the first row is only the first found so
    // far, not the first in name order: the search ends first.
    if (!w.source->complete() && (row == 0 || (row == w.lastSet && w.userChoice == 0))) {
        if (!finish(w)) return;
        row = std::get<int>(gui::GETPROPERTY(kFindForm, "found", "value"));
    }
    if (row < 1 || row > static_cast<int>(w.shown.size())) return;
    const uint32_t recno = w.shown[static_cast<std::size_t>(row - 1)];
    // As a double click on the customer list chooses (CHOOSECUSTOMER): typing
    // on the card is asked about first. A save renumbers no record.
    if (!cardMayBeReplaced()) return;
    needCustomerTable();
    area().DBGOTO(recno);
    GOTHERE();
    gui::bringToFront("Main");
}

namespace {

// What the window lists, the search run to its end first (and again when the
// customers changed); nullopt when the user stopped it or nothing was found,
// which is said.
std::optional<std::vector<uint32_t>> everyResult() {
    if (!open()) return std::nullopt;
    FindWindow& w = window();
    if (w.source->stale()) restart(w, w.typed);
    if (!w.source->complete() && !finish(w)) return std::nullopt;
    if (w.shown.empty()) {
        gui::alert("No customer found: there is nothing to print or export.");
        return std::nullopt;
    }
    return w.shown;
}

}  // namespace

void FINDPRINTLIST() {
    gui::ProcedureScope scope("FINDPRINTLIST");
    if (const auto found = everyResult()) printCustomerList(&*found);
}

void FINDPRINTLABELS() {
    gui::ProcedureScope scope("FINDPRINTLABELS");
    if (const auto found = everyResult()) printAddressLabels(&*found);
}

void FINDEXPORTVCARD() {
    gui::ProcedureScope scope("FINDEXPORTVCARD");
    if (const auto found = everyResult()) exportVcards(&*found);
}

void registerFindProcedures() {
    gui::registerListSource("FOUND", &window());
    const std::pair<const char*, void (*)()> procedures[] = {
        {"FINDCUSTOMER", &FINDCUSTOMER},
        {"FINDSEARCH", &FINDSEARCH},
        {"FINDCHOOSE", &FINDCHOOSE},
        {"FINDPRINTLIST", &FINDPRINTLIST},
        {"FINDPRINTLABELS", &FINDPRINTLABELS},
        {"FINDEXPORTVCARD", &FINDEXPORTVCARD},
    };
    for (const auto& [name, fn] : procedures) {
        gui::registerProcedure(name, [fn = fn] { runUserAction(fn); });
    }
}

void addFindMenu() {
    // The key on the item itself, so the menu shows it.
    gui::addMenuItem("Main", "&Edit", "&Find...", "FINDCUSTOMER", "Ctrl+Shift+F");
}

std::vector<uint32_t> findResults() {
    if (!open() || !window().source->complete() || window().source->stale()) return {};
    return window().shown;
}

}  // namespace app
