// A write the disk refuses during a user action (a full disk, an I/O error):
// one alert naming the file and the cause, every file as it was, the typed
// text still in the window, and the program going on.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <QTest>

#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/default_tables.h"
#include "table/write_fault.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;
using Folder = std::map<std::string, std::string>;

// The names of the files that differ between two looks at a folder.
std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
    std::string names;
    for (const auto& [name, bytes] : a) {
        if (!b.count(name) || b.at(name) != bytes) names += name + " ";
    }
    for (const auto& [name, bytes] : b) {
        if (!a.count(name)) names += name + " (new) ";
    }
    return names;
}

// Every file of the data folder but the error log, by name.
Folder folderBytes(const fs::path& dir) {
    Folder files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "ErrorLog.Htm") files[name] = fixtures::readFile(entry.path().string());
    }
    return files;
}

struct Shown {
    const char* form;
    const char* control;
    std::string text;
};

class WriteFaultTest : public AppTest {
public:
    // For the rows of cases below.
    using AppTest::click;
    using AppTest::press;
    using AppTest::text;
    using AppTest::type;

    // Two customers, Ace with a note, one appointment.
    void start() {
        makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
        table::Area& wa = app::area();
        wa.DBUSEAREA("appt.dbf");
        wa.DBAPPEND();
        wa.put("APTDATE", table::Date{2026, 3, 10});
        wa.put("APTTIME", std::string("9:00"));
        wa.put("APTNOTE", std::string("boiler check"));
        wa.DBCLOSEAREA();
        startMain();
    }
    void choose(uint32_t recno) {
        app::needCustomerTable();
        app::area().DBGOTO(recno);
        click("GOTHERE");
    }
    void openBook() {
        QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
        ASSERT_TRUE(gui::formExists("apptscr"));
    }
    // "Previous" from the first appointment shows the end position, and
    // again the last (here the only) appointment.
    void showFirstAppointment() {
        press("apptscr", "Button_5");
        press("apptscr", "Button_5");
        ASSERT_EQ(text("apptscr", "appttime"), "9:00");
    }
    void set(const char* form, const char* control, const std::string& text) const {
        gui::SETPROPERTY(form, control, "value", text);
    }

protected:
    void TearDown() override {
        table::stopFailingWrites();
        AppTest::TearDown();
    }
};

const std::string kLongNote(1500, 'n');  // three memo blocks

struct Action {
    const char* what;
    std::function<void(WriteFaultTest&)> prepare;
    std::function<void(WriteFaultTest&)> act;
    std::vector<Shown> kept;  // what the windows show after each refusal
    const char* done;          // the alert once it completes ("" for none)
};

const Action kActions[] = {
    {"AddAppointment",
     [](WriteFaultTest& t) {
         t.openBook();
         t.set("apptscr", "appttime", "10:30");
         t.set("apptscr", "apptnote", kLongNote);
     },
     [](WriteFaultTest& t) { t.press("apptscr", "Button_1"); },
     {{"apptscr", "appttime", "10:30"}, {"apptscr", "apptnote", kLongNote}},
     "new appointment added!"},
    {"UpdateAppointment",
     [](WriteFaultTest& t) {
         t.openBook();
         t.showFirstAppointment();
         t.set("apptscr", "appttime", "11:00");
         t.set("apptscr", "apptnote", kLongNote);
     },
     [](WriteFaultTest& t) { t.press("apptscr", "Button_2"); },
     {{"apptscr", "appttime", "11:00"}, {"apptscr", "apptnote", kLongNote}},
     "Appointment Updated!!"},
    {"RemoveAppointment",
     [](WriteFaultTest& t) {
         t.openBook();
         t.showFirstAppointment();
     },
     [](WriteFaultTest& t) { t.press("apptscr", "Button_3"); },
     {{"apptscr", "appttime", "9:00"}}, "  No Appointment in database !!"},
    {"SaveNote",
     [](WriteFaultTest& t) {
         t.choose(1);
         t.press("Main", "Button_5");
         t.set("noteform", "custnote", kLongNote);
     },
     [](WriteFaultTest& t) { t.press("noteform", "Button_2"); },
     {{"noteform", "custnote", kLongNote}}, "Note Saved!!  in Ace1_notes.dbf"},
    {"NewNote",
     [](WriteFaultTest& t) {
         t.choose(1);
         t.press("Main", "Button_5");
         t.set("noteform", "custnote", "typed, not saved");
     },
     [](WriteFaultTest& t) { t.press("noteform", "Button_5"); },
     {{"noteform", "custnote", "typed, not saved"}}, ""},
    {"AddClient", [](WriteFaultTest& t) { t.choose(2); },
     [](WriteFaultTest& t) { t.click("ADDCLIENT"); }, {{"Main", "name", "Bo"}}, ""},
    {"SaveRenamedClient",
     [](WriteFaultTest& t) {
         t.choose(2);
         t.type("name", "Zed");
     },
     [](WriteFaultTest& t) { t.click("EDITCLIENT"); }, {{"Main", "name", "Zed"}},
     "Client Added!"},
    {"UpdateRenamedClient",
     [](WriteFaultTest& t) {
         t.choose(2);
         t.type("name", "Zed");
     },
     [](WriteFaultTest& t) { t.click("EDITCLIENT2"); }, {{"Main", "name", "Zed"}},
     "Client Updated!"},
    {"RemoveClient", [](WriteFaultTest& t) { t.choose(2); },
     [](WriteFaultTest& t) { t.click("REMOVECLIENT"); }, {{"Main", "name", "Bo"}},
     "Client Removed!"},
    {"SavePath",
     [](WriteFaultTest& t) {
         t.click("APPPATHS");
         t.set("pathentry", "custpath", "transfer");
     },
     [](WriteFaultTest& t) { t.press("pathentry", "Button_1"); },
     {{"pathentry", "custpath", "transfer"}}, ""},
};

void PrintTo(const Action& action, std::ostream* out) { *out << action.what; }

class ActionOnAFullDisk : public WriteFaultTest, public ::testing::WithParamInterface<Action> {};

// Each action, with the disk filling up at one byte after another of what
// it writes, until it has room to complete.
TEST_P(ActionOnAFullDisk, ChangesNothingKeepsTheTypingAndGoesOn) {
    const Action& c = GetParam();
    start();
    c.prepare(*this);
    alerts.clear();
    const Folder before = folderBytes(fs::current_path());
    int refusals = 0;
    // A sample of the bytes of each write, which the table tests walk one
    // by one; a prime step meets every kind of write in turn.
    for (uint64_t budget = 0;; budget += 13) {
        SCOPED_TRACE("disk full after " + std::to_string(budget) + " bytes");
        ASSERT_LT(budget, 100000u) << "never completed";
        alerts.clear();
        table::failWritesAfter(budget);
        c.act(*this);
        table::stopFailingWrites();
        ASSERT_TRUE(stopBoxes.empty()) << stopBoxes.front();
        ASSERT_TRUE(exitCodes.empty());
        if (alerts.empty() || alerts.front().rfind("Could not", 0) != 0) break;
        ++refusals;
        ASSERT_EQ(alerts.size(), 1u) << alerts[1];
        EXPECT_NE(alerts[0].find(": the disk is full.\nNothing was changed."), std::string::npos)
            << alerts[0];
        EXPECT_EQ(differences(folderBytes(fs::current_path()), before), "");
        for (const Shown& shown : c.kept) {
            EXPECT_EQ(text(shown.form, shown.control), shown.text) << shown.control;
        }
    }
    EXPECT_GT(refusals, 0);
    if (*c.done != '\0') {
        EXPECT_EQ(alerts, std::vector<std::string>{c.done});
    }
    EXPECT_NE(differences(folderBytes(fs::current_path()), before), "");
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionOnAFullDisk, ::testing::ValuesIn(kActions),
                         [](const ::testing::TestParamInfo<Action>& param) {
                             return std::string(param.param.what);
                         });

// A real disk that fills up: the file system itself refuses the memo.
TEST_F(WriteFaultTest, AFullDiskRefusesTheNewAppointmentAndLaterTakesIt) {
    const fs::path disk = fs::current_path() / "disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no small file system to fill here (mounting one needs root)";
    }
    struct Unmount {
        fs::path disk, back;
        ~Unmount() {
            app::closeAllTables();
            fs::current_path(back);
            ::umount2(disk.c_str(), MNT_DETACH);
        }
    } unmount{disk, fs::current_path()};
    fs::current_path(disk);
    sys::setDefault(disk.string());
    start();
    openBook();
    // The disk full to its last page.
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string page(4096, 'f');
        while (filler.write(page.data(), page.size())) filler.flush();
    }
    const std::string note(20000, 'n');
    set("apptscr", "appttime", "10:30");
    set("apptscr", "apptnote", note);
    const Folder before = folderBytes(disk);
    press("apptscr", "Button_1");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("Could not write appt.dbt: the disk is full.", 0), 0u) << alerts[0];
    EXPECT_EQ(differences(folderBytes(disk), before), "");
    EXPECT_EQ(text("apptscr", "apptnote"), note);
    EXPECT_TRUE(stopBoxes.empty());

    fs::remove(disk / "filler");
    alerts.clear();
    press("apptscr", "Button_1");
    EXPECT_EQ(alerts, std::vector<std::string>{"new appointment added!"});
    EXPECT_EQ(rowsOf("appt.dbf").size(), 2u);
}

}  // namespace
