// A card file that may not be written (a CD, a share mounted read-only, a
// folder without write permission): it opens read-only, the title says so,
// every command that would change it says so in one alert, and nothing in its
// folder changes or is made, not even an error log.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "table/default_tables.h"
#include "table/work_area.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/read_only_folder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;

std::string title() { return gui::formWidget("Main")->windowTitle().toStdString(); }

class ReadOnlyCardFileTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        makeCustomers({{"Miller", "1"}, {"Adams", "2"}});
        // Adams has a note, the book one appointment; no name index: the
        // folder came from another program, or the index was left behind.
        table::WorkArea wa;
        wa.DBUSEAREA(table::kNotesTemplate);
        wa.DBCOPYSTRUCT("Adam2_notes.dbf");
        wa.DBUSEAREA("Adam2_notes.dbf");
        wa.DBAPPEND();
        wa.put("VNOTE", std::string("furnace checked"));
        wa.DBUSEAREA(table::kAppointmentTable);
        wa.DBAPPEND();
        wa.put("APTTIME", std::string("9:00"));
        wa.DBCLOSEAREA();
        fs::remove(file("customers.ntx"));
    }

    std::string refusal() const {
        return "This card file is read-only: " + folder() +
               " cannot be written.\nNothing was changed.";
    }
    std::string folder() const { return fs::path(file("x")).parent_path().string(); }
};

TEST_F(ReadOnlyCardFileTest, OpensReadOnlySaysSoAndChangesNothing) {
    fixtures::TempDir scratch, state;
    fixtures::ScopedEnv temporary("TMPDIR", scratch.path().string());
    fixtures::ScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    const auto before = fixtures::folderContents(folder());
    fixtures::ReadOnlyFolder readOnly(folder());
    if (!readOnly.made()) GTEST_SKIP() << "no folder can be made read-only here";

    startMain();
    EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(title(), "Orrindel (read-only)");
    EXPECT_TRUE(app::area().readOnly());
    // Reading works as ever, on a name index built outside the folder.
    type("findtext", "Ada");
    click("SEARCHITEM");
    EXPECT_EQ(card("name"), "Adams");

    // clang-format off
    const struct {
        const char* what;
        std::function<void()> command;
    } commands[] = {
        {"Add client",       [&] { press("Main", "Button_2"); }},
        {"Update/Save info, the card as stored", [&] { press("Main", "Button_3"); }},
        {"Update/Save info", [&] { type("name", "Adamson"); press("Main", "Button_3"); }},
        {"EDITCLIENT2",      [&] { click("EDITCLIENT2"); }},
        {"Remove client",    [&] { press("Main", "Button_4"); }},
        {"Undo remove",      [&] { click("UNDOREMOVE"); }},
        {"Next Customer, the typing saved first", [&] {
             type("city", "Oslo");
             saveAnswer = gui::SaveAnswer::Save;
             press("Main", "Button_8");
             EXPECT_EQ(card("city"), "Oslo") << "the typing stays, the action stopped";
             saveAnswer = gui::SaveAnswer::Discard;
         }},
        {"Save Info",        [&] { press("noteform", "Button_2"); }},
        {"New Note",         [&] { press("noteform", "Button_5"); }},
        {"Add appt",         [&] { press("apptscr", "Button_1"); }},
        {"Update Appointment", [&] { press("apptscr", "Button_2"); }},
        {"Remove Appt",      [&] { press("apptscr", "Button_3"); }},
        {"Save path",        [&] { press("pathentry", "Button_1"); }},
        {"notes of a customer who has none yet", [&] {
             type("name", "Miller");
             type("phone1", "1");
             press("Main", "Button_5");
         }},
    };
    // clang-format on
    press("Main", "Button_5");  // Adams's notes, which are there to be read
    ASSERT_TRUE(gui::formExists("noteform")) << ::testing::PrintToString(alerts)
                                             << (stopBoxes.empty() ? "" : stopBoxes[0]);
    EXPECT_EQ(text("noteform", "custnote"), "furnace checked");
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    ASSERT_TRUE(gui::formExists("apptscr"));
    click("APPPATHS");
    ASSERT_TRUE(gui::formExists("pathentry"));
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        c.command();
        EXPECT_EQ(alerts, std::vector<std::string>{refusal()}) << "one alert, and only that";
        EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    }
    EXPECT_FALSE(gui::formExists("noteform")) << "Miller's notes closed Adams's window";
    EXPECT_TRUE(exitCodes.empty());
    app::closeAllTables();
    EXPECT_EQ(fixtures::folderContents(folder()), before) << "nothing changed, nothing made";
    for (const auto& left : fs::directory_iterator(scratch.path())) {
        ADD_FAILURE() << "left behind: " << left.path()
                      << " (the index built elsewhere goes with the tables)";
    }
    EXPECT_TRUE(fs::is_empty(state.path()));
}

// The title tells a card file that may be written from one that may not.
TEST_F(ReadOnlyCardFileTest, AWritableCardFileHasThePlainTitle) {
    startMain();
    EXPECT_EQ(title(), "Orrindel");
    EXPECT_FALSE(app::area().readOnly());
    click("ADDCLIENT");
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(app::area().LASTREC(), 3u);
}

// A customer table that may not be written in a folder that may (copied from
// a CD, or made immutable): the card file is read-only all the same, and the
// alert names the table.
TEST_F(ReadOnlyCardFileTest, ACustomerTableThatCannotBeWrittenMakesTheCardFileReadOnly) {
    const std::string table = file("customers.dbf");
    struct Undo {
        std::string path;
        ~Undo() {
            std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
            std::error_code ignored;
            fs::permissions(path, fs::perms(0644), ignored);
        }
    } undo{table};
    if (::geteuid() == 0) {
        if (std::system(("chattr +i '" + table + "' 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "no immutable files here (chattr +i)";
        }
    } else {
        fs::permissions(table, fs::perms(0444));
    }
    const std::string before = fixtures::readFile(table);
    startMain();
    EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    EXPECT_EQ(title(), "Orrindel (read-only)");
    click("ADDCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"This card file is read-only: " + table +
                                               " cannot be written.\nNothing was changed."});
    app::closeAllTables();
    EXPECT_EQ(fixtures::readFile(table), before);
}

// Tables cannot be made in a folder that may not be written: the start stops
// with the error report and a failure status, makes nothing there, and the
// report's log goes to the state folder.
TEST_F(ReadOnlyCardFileTest, AFolderLackingATableThatCannotBeWrittenStopsTheStart) {
    fs::remove(file("company.dbf"));
    fixtures::TempDir state;
    fixtures::ScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    const auto before = fixtures::folderContents(folder());
    fixtures::ReadOnlyFolder readOnly(folder());
    if (!readOnly.made()) GTEST_SKIP() << "no folder can be made read-only here";

    ASSERT_TRUE(startIsStopped());
    EXPECT_FALSE(gui::formExists("Main"));
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find("Create error"), std::string::npos) << stopBoxes[0];
    EXPECT_NE(stopBoxes[0].find("company.dbf"), std::string::npos) << stopBoxes[0];
    EXPECT_EQ(exitCodes, std::vector<int>{gui::kStartFailedStatus});
    EXPECT_EQ(fixtures::folderContents(folder()), before);
    std::ifstream log(state.path() / "orrindel" / "ErrorLog.Htm");
    const std::string logged((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(logged.find("company.dbf"), std::string::npos) << logged;
}

}  // namespace
