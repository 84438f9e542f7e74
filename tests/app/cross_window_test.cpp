// With the notes and appointment windows open, every operation of every window
// stays on its own table. Each step is checked against the whole data folder.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include <QTest>

#include "app/customers.h"
#include "app/store.h"
#include "gui/gui.h"
#include "table/work_area.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/child_process.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

using apptest::AppTest;
using apptest::Rows;
using Tables = std::map<std::string, Rows>;

class CrossWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        makeCustomers({{"Baker", "111"}, {"Adams", "222"}, {"Carter", "333"}, {"Dunn", "444"}});
        startMain();
        setDate("Main", "apptdate", QDate(2026, 4, 1));
    }

    void search(const std::string& name) {
        gui::SETPROPERTY("Main", "findtext", "value", name);
        click("SEARCHITEM");
    }
    void openNotes() { press("Main", "Button_5"); }
    void openBook() { QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return); }

    // Runs `step`, then expects the folder to be what it was with `change` applied.
    void expectStep(const char* what, const std::function<void()>& step,
                    const std::function<void(Tables&)>& change = {}) {
        SCOPED_TRACE(what);
        Tables expected = allTables();
        step();
        if (change) change(expected);
        EXPECT_EQ(allTables(), expected);
        EXPECT_TRUE(stopBoxes.empty()) << (stopBoxes.empty() ? "" : stopBoxes[0]);
    }

    static std::vector<std::string> customer(const std::string& name, const std::string& phone) {
        std::vector<std::string> row(14);
        row[0] = name;
        row[5] = phone;
        return row;
    }
};

TEST_F(CrossWindowTest, MainWindowWorksOnCustomersWhileTheNotesWindowKeepsItsNote) {
    search("Carter");
    openNotes();
    press("noteform", "Button_5");  // New Note: a blank note at the end
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("roof checked"));
    setDate("noteform", "visitdate", QDate(2026, 4, 2));

    expectStep("Add client", [&] { press("Main", "Button_2"); },
               [](Tables& t) { t["customers.dbf"].push_back(customer("", "")); });
    expectStep("Save the new customer", [&] { press("Main", "Button_3"); }, [](Tables& t) {
        t["customers.dbf"].back() = customer("new customer", "");
        t["new_notes.dbf"] = {};
    });
    expectStep("Next", [&] { press("Main", "Button_8"); });
    expectStep("Previous", [&] { press("Main", "Button_7"); });
    expectStep("Search", [&] { search("Dunn"); });
    ASSERT_EQ(card("name"), "Dunn");
    expectStep(
        "Remove Dunn", [&] { press("Main", "Button_4"); },
        [](Tables& t) {
            t["customers.dbf"].erase(t["customers.dbf"].begin() + 3);
            // Kept in the removal archive, with the day and its notes file's name.
            std::vector<std::string> kept = customer("Dunn", "444");
            for (const char* more : {"", "Dunn444_notes.dbf", "1-Dunn444_notes.dbf"})
                kept.push_back(more);
            kept[14] = QDate::currentDate().toString("yyyyMMdd").toStdString();
            t["removed.dbf"] = {kept};
        });

    // The notes window's save still goes into Carter's note, and names Carter's file
    // although the last save in the main window pointed FLNOTE elsewhere.
    alerts.clear();
    expectStep("Save Info", [&] { press("noteform", "Button_2"); },
               [](Tables& t) { t["Cart333_notes.dbf"] = {{"20260402", "roof checked"}}; });
    EXPECT_EQ(alerts, std::vector<std::string>{"Note Saved!!  in Cart333_notes.dbf"});
    expectStep("Previous note", [&] { press("noteform", "Button_3"); });
    EXPECT_EQ(text("noteform", "custnote"), "roof checked");
    press("noteform", "Button_1");
    EXPECT_TRUE(app::customerTableOpen());
}

TEST_F(CrossWindowTest, MainWindowWorksOnCustomersWhileTheAppointmentWindowKeepsItsPlace) {
    openBook();
    setDate("apptscr", "apptdate", QDate(2026, 4, 3));
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("9:00"));
    gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("first"));
    expectStep("Add appt", [&] { press("apptscr", "Button_1"); },
               [](Tables& t) { t["appt.dbf"] = {{"20260403", "9:00", "first"}}; });
    gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("second"));
    expectStep("Add appt", [&] { press("apptscr", "Button_1"); },
               [&](Tables& t) {
                   t["appt.dbf"].push_back({QDate::currentDate().toString("yyyyMMdd").toStdString(),
                                            "enter time", "second"});
               });
    expectStep("Next appointment", [&] { press("apptscr", "Button_6"); });  // the second
    search("Baker");
    expectStep("Save Baker", [&] {
        type("street", "1 Elm");
        press("Main", "Button_3");
    }, [](Tables& t) {
        t["customers.dbf"][0][1] = "1 Elm";
        t["Bake111_notes.dbf"] = {};
    });
    expectStep("Add client", [&] { press("Main", "Button_2"); },
               [](Tables& t) { t["customers.dbf"].push_back(customer("", "")); });
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("14:00"));
    expectStep("Update Appointment", [&] { press("apptscr", "Button_2"); },
               [](Tables& t) { t["appt.dbf"][1][1] = "14:00"; });
    expectStep("Remove Appt", [&] { press("apptscr", "Button_3"); },
               [](Tables& t) { t["appt.dbf"].erase(t["appt.dbf"].begin() + 1); });
    EXPECT_EQ(text("apptscr", "apptnote"), "first");
}

// Whatever window holds the work area, the customer table stays locked: a
// second copy (even one that reached the folder by another path) or another
// program can neither open it, nor append to it, nor import into it, so no
// removal elsewhere can shift the records under the card.
TEST_F(CrossWindowTest, TheCustomerTableStaysLockedWhateverWindowIsOpen) {
    search("Carter");
    interop::writeFile(file("rows.csv"), "NAME\r\nZed\r\n");
    const struct {
        const char* what;
        std::function<void()> open;
        std::function<void()> close;
    } cases[] = {
        {"notes window", [&] { openNotes(); }, [&] { press("noteform", "Button_1"); }},
        {"appointment window", [&] { openBook(); }, [&] { press("apptscr", "Button_4"); }},
        {"path window", [&] { click("APPPATHS"); }, [&] { press("pathentry", "Button_2"); }},
        {"no other window", [] {}, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        const Rows before = rowsOf("customers.dbf");
        // Another process appends as a DBF program does, through the table layer.
        EXPECT_EQ(fixtures::exitStatusOfChild([&] {
                      table::WorkArea other;
                      other.DBUSEAREA(file("customers.dbf"));
                      if (!other.failedOpen()) other.DBAPPEND();
                      return other.failedOpen() ? 0 : 1;
                  }),
                  0);
        const tooltest::ProcessResult import =
            tooltest::runTool({"import", file("customers.dbf"), file("rows.csv")});
        EXPECT_NE(import.exitCode, 0) << import.out;
        EXPECT_EQ(rowsOf("customers.dbf"), before);
        c.close();
        EXPECT_TRUE(app::customerTableOpen());
    }
    // The card's customer is still the one saved.
    type("street", "4 Dock Rd");
    press("Main", "Button_3");
    EXPECT_EQ(rowsOf("customers.dbf")[2][1], "4 Dock Rd");
    EXPECT_EQ(rowsOf("customers.dbf")[2][0], "Carter");
    EXPECT_TRUE(stopBoxes.empty());
    // Once the program has ended, the table is free.
    app::closeAllTables();
    EXPECT_EQ(tooltest::runTool({"import", file("customers.dbf"), file("rows.csv")}).exitCode, 0);
}

TEST_F(CrossWindowTest, BothWindowsOpenClosedInEitherOrder) {
    for (const bool notesFirst : {true, false}) {
        SCOPED_TRACE(notesFirst ? "notes window closed first" : "appointment window closed first");
        search("Adams");
        openNotes();
        openBook();
        ASSERT_TRUE(gui::formExists("noteform"));
        ASSERT_TRUE(gui::formExists("apptscr"));
        gui::SETPROPERTY("noteform", "custnote", "value", std::string("note"));
        gui::SETPROPERTY("apptscr", "appttime", "value", std::string("10:00"));
        gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("call"));
        const Rows notesBefore = rowsOf("Adam222_notes.dbf");
        const Rows booksBefore = rowsOf("appt.dbf");
        press("noteform", "Button_2");
        press("apptscr", "Button_1");
        press("Main", "Button_8");  // Next customer in between
        press("noteform", "Button_5");
        press("noteform", "Button_2");

        press(notesFirst ? "noteform" : "apptscr", notesFirst ? "Button_1" : "Button_4");
        EXPECT_TRUE(app::customerTableOpen());
        // The window still open goes on with its own table.
        if (notesFirst) {
            press("apptscr", "Button_6");
            EXPECT_TRUE(app::area().path().ends_with("appt.dbf"));
        } else {
            press("noteform", "Button_3");
            EXPECT_TRUE(app::area().path().ends_with("Adam222_notes.dbf"));
        }
        press(notesFirst ? "apptscr" : "noteform", notesFirst ? "Button_4" : "Button_1");
        EXPECT_FALSE(gui::formExists("noteform"));
        EXPECT_FALSE(gui::formExists("apptscr"));
        EXPECT_TRUE(app::customerTableOpen());
        EXPECT_TRUE(app::area().indexActive());
        // The first save fills the shown note, or a new one in an empty file; New Note adds one.
        EXPECT_EQ(rowsOf("Adam222_notes.dbf").size(), notesBefore.size() + (notesBefore.empty() ? 2 : 1));
        EXPECT_EQ(rowsOf("Adam222_notes.dbf").front()[1], "note");
        EXPECT_EQ(rowsOf("appt.dbf").size(), booksBefore.size() + 1);
        EXPECT_EQ(rowsOf("customers.dbf").size(), 4u);
        EXPECT_TRUE(stopBoxes.empty());
    }
}

}  // namespace
