// Typing that an action would replace is asked about first: "Save changes to
// <name>?" with Save, Discard and Cancel, for the card, the notes window and
// the appointment window. Each action runs on a changed and an unchanged
// window, with each answer.
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "table/work_area.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"

namespace {

using apptest::AppTest;
using apptest::Customer;
using gui::SaveAnswer;

// One way to leave or refill a window. walk calls `run` once per round and `done` right after it,
// so `done` must judge by what the window shows at that moment.
struct Flow {
    // Used only to label a failure in the trace.
    const char* action;
    std::function<void()> run;
    // Whether the action took place (the window shows what it brings, or closed).
    std::function<bool()> done;
};

// Gives the answer's name for the trace text. The return after the switch covers a value outside
// the three.
const char* answerName(SaveAnswer answer) {
    switch (answer) {
        case SaveAnswer::Save:
            return "Save";
        case SaveAnswer::Discard:
            return "Discard";
        case SaveAnswer::Cancel:
            return "Cancel";
    }
    return "";
}

// Save, Discard and Cancel must all be here, for walk takes its rounds from this list. Save also
// stands for the single round on an unchanged window.
constexpr SaveAnswer kAnswers[] = {SaveAnswer::Save, SaveAnswer::Discard, SaveAnswer::Cancel};

// Holds the round loop that the card, notes and appointment tests share; each of them supplies
// only its flows and the functions that set up, change and read its window.
class UnsavedTest : public AppTest {
protected:
    // Record order differs from name order on purpose: Adams is record 2 but comes first by name.
    std::vector<Customer> five() const {
        return {{"Baker", "111"},
                {"Adams", "222"},
                {"Carter", "333"},
                {"Dunn", "444"},
                {"Evans", "555"}};
    }

    // Every flow over each window state and answer: `prepare` opens the
    // window afresh, `change` types into it, `stored` reads what was saved.
    void walk(const std::vector<Flow>& flows, const std::function<void()>& prepare,
              const std::function<void()>& change, const std::function<std::string()>& stored,
              const std::string& typed, const std::string& question,
              const std::function<bool()>& stillTyped) {
        // Each flow runs four times: once unchanged, then changed with each of the three answers.
        // Nine flows thus make 36 rounds, each on a window prepared afresh.
        for (const Flow& flow : flows) {
            for (const bool changed : {false, true}) {
                for (const SaveAnswer given : kAnswers) {
                    // The answer plays no part when nothing was typed, so one round is enough.
                    if (!changed && given != SaveAnswer::Save) continue;  // nothing is asked
                    SCOPED_TRACE(std::string(flow.action) +
                                 (changed ? ", changed, " : ", unchanged") +
                                 (changed ? answerName(given) : ""));
                    // exitCodes is emptied just before each run, so an entry here means that the
                    // last flow ended the program. The fixture is then taken down and set up by
                    // hand, since later rounds need a running program.
                    if (ended()) {
                        // The last round ended the program: it starts again.
                        TearDown();
                        SetUp();
                        exitCodes.clear();
                    }
                    prepare();
                    // Read after preparing and before typing, as the value that Discard and Cancel
                    // must leave in the table.
                    const std::string before = stored();
                    if (changed) change();
                    // Emptied after preparing and typing, so that only questions raised by the
                    // flow itself are counted.
                    saveQuestions.clear();
                    exitCodes.clear();
                    // Must be set before the run, because the question is answered while the
                    // action is still going on.
                    saveAnswer = given;
                    flow.run();
                    // An unchanged window must let the action through without a question.
                    if (!changed) {
                        EXPECT_TRUE(saveQuestions.empty());
                        EXPECT_TRUE(flow.done());
                        continue;
                    }
                    // Comparing the whole list also catches an action that asks twice.
                    EXPECT_EQ(saveQuestions, std::vector<std::string>{question});
                    // Save and Discard both let the action go on; Cancel alone stops it.
                    EXPECT_EQ(flow.done(), given != SaveAnswer::Cancel);
                    if (given == SaveAnswer::Cancel) {
                        EXPECT_TRUE(stillTyped());
                    }
                    // Only Save may change the table. With the card, that is "1 Typed St" after
                    // Save and the earlier street after Discard or Cancel.
                    EXPECT_EQ(stored(), given == SaveAnswer::Save ? typed : before);
                    EXPECT_TRUE(stopBoxes.empty()) << (stopBoxes.empty() ? "" : stopBoxes[0]);
                }
            }
        }
    }

    // The cast gives null if the control is not a Browse; the flows use the result directly, so
    // "clients" has to be one.
    gui::Browse* customerList() const {
        return qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
    }
    // True once an exit code has been recorded since exitCodes was last emptied.
    bool ended() const { return !exitCodes.empty(); }
    // Escape as the keyboard gives it to the window that has it.
    static void escape(const char* form) {
        // The window is made active first, so that the key goes to the widget with the focus in
        // it, as on a real keyboard. If nothing has the focus, the window itself gets the key.
        QWidget* window = gui::formWidget(form);
        QApplication::setActiveWindow(window);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                        Qt::Key_Escape);
    }
};

// The card starts on Carter, record 3. Next must bring Dunn, record 4, and Previous must bring
// Adams, record 2, though Baker is the one before Carter by name. "Add client" must raise five
// records to six.
TEST_F(UnsavedTest, TheCardAsksBeforeItIsFilledAnewOrTheProgramEnds) {
    // Lives outside the flows because one function sets it and another reads it after the click.
    std::string clicked;  // the name in the row double-clicked
    const std::vector<Flow> flows = {
        {"Next Customer", [&] { press("Main", "Button_8"); },
         [&] { return card("name") == "Dunn"; }},
        {"Previous Customer", [&] { press("Main", "Button_7"); },
         [&] { return card("name") == "Adams"; }},
        {"Search Client",
         [&] {
             gui::SETPROPERTY("Main", "findtext", "value", std::string("Ev"));
             press("Main", "Button_1");
         },
         [&] { return card("name") == "Evans"; }},
        {"Enter on the list",
         [&] {
             // Value 1 chooses record 1, Baker, which differs from the card, so a key that did
             // nothing would be noticed.
             gui::SETPROPERTY("Main", "clients", "value", 1);
             QTest::keyClick(customerList()->view(), Qt::Key_Return);
         },
         [&] { return card("name") == "Baker"; }},
        {"a double click on the list",
         [&] {
             // The first row of the page that holds another customer than the card's.
             QTableView* view = customerList()->view();
             // Carter's row is passed over: opening the customer already shown could not be told
             // from a click without effect.
             int row = 0;
             while (view->model()->index(row, 0).data().toString().trimmed() == "Carter") ++row;
             // Noted before the click, since the list may show other rows afterwards.
             clicked = view->model()->index(row, 0).data().toString().trimmed().toStdString();
             const QRect cell = view->visualRect(view->model()->index(row, 0));
             // The click goes to the viewport, because visualRect gives its rectangle in viewport
             // coordinates.
             QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
         },
         [&] { return !clicked.empty() && card("name") == clicked; }},
        {"Add client", [&] { press("Main", "Button_2"); },
         [&] { return card("name") == "new customer" && app::area().LASTREC() == 6; }},
        {"the close box", [&] { gui::formWidget("Main")->close(); }, [&] { return ended(); }},
        {"Close Orrindel", [&] { press("Main", "Button_6"); }, [&] { return ended(); }},
        {"Exit", [&] { click("SOFTEXIT"); }, [&] { return ended(); }},
    };
    // The change is typed into the street box and read back from row 2, column 1 of customers.dbf:
    // the STREET of the third record, Carter.
    walk(
        flows,
        [&] {
            remakeCustomers(five());
            // The table is placed on Carter before GOTHERE, which fills the card from the current
            // record.
            app::area().DBGOTO(3);
            click("GOTHERE");
        },
        [&] { type("street", "1 Typed St"); }, [&] { return rowsOf("customers.dbf")[2][1]; },
        "1 Typed St", "Save changes to Carter?", [&] { return card("street") == "1 Typed St"; });
}

// The question belongs to replacing the card, not to pressing the button. A search without a hit
// replaces nothing, so it must neither ask nor clear the box.
TEST_F(UnsavedTest, ASearchThatFindsNothingAsksNothingAndKeepsTheTyping) {
    makeCustomers(five());
    startMain();
    app::area().DBGOTO(3);
    click("GOTHERE");
    type("city", "Oslo");
    // None of the five names contains "zz".
    gui::SETPROPERTY("Main", "findtext", "value", std::string("zz"));
    click("SEARCHITEM");
    EXPECT_TRUE(saveQuestions.empty());
    EXPECT_EQ(alerts, std::vector<std::string>{"Search Failed.  Not Found!"});
    EXPECT_EQ(card("city"), "Oslo");
}

// A save the table refuses stops the action: nothing typed is lost.
TEST_F(UnsavedTest, ASaveRefusedStopsTheAction) {
    makeCustomers(five());
    startMain();
    // Carter is put on the card before the file is changed, so the card was filled from the old
    // bytes.
    app::area().DBGOTO(3);
    click("GOTHERE");
    // Another program that ignores locks rewrites a byte of the card's customer:
    // the save refuses to write over it.
    std::string bytes = fixtures::readFile(file("customers.dbf"));
    // A DBF header keeps its own length at byte 8 and the record length at byte 10, both as 16-bit
    // numbers.
    const std::size_t length = fixtures::u16At(bytes, 10);
    // Records follow the header directly, so record 3 starts at header + 2 * length and its last
    // byte is at header + 3 * length - 1. That is Carter's record, the one on the card.
    bytes[fixtures::u16At(bytes, 8) + 3 * length - 1] = 'X';
    {
        // Opening for both input and output keeps the file's contents instead of emptying it. The
        // same number of bytes is written back, with one of them changed.
        std::fstream out(file("customers.dbf"), std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    type("street", "1 Typed St");
    alerts.clear();
    saveAnswer = SaveAnswer::Save;
    // The answer is Save, but the save fails, so Next must not move on as it would after a save
    // that worked.
    click("NEXTCUSTREC");
    EXPECT_EQ(saveQuestions, std::vector<std::string>{"Save changes to Carter?"});
    ASSERT_EQ(alerts.size(), 1u);
    // Had the action gone on, the card would show Dunn and the typed street would be gone.
    EXPECT_EQ(card("name"), "Carter");
    EXPECT_EQ(card("street"), "1 Typed St");
}

// The table holds two notes and the window starts on the first. Next leads to "second", and so
// does Previous, which is expected to come round from the first note to the last. Closing the main
// window must ask about the note as well.
TEST_F(UnsavedTest, TheNotesWindowAsksBeforeItsNoteIsReplacedOrItCloses) {
    auto notesWindow = [&] { return gui::formExists("noteform"); };
    const std::vector<Flow> flows = {
        {"Previous", [&] { press("noteform", "Button_3"); },
         [&] { return text("noteform", "custnote") == "second"; }},
        {"Next", [&] { press("noteform", "Button_4"); },
         [&] { return text("noteform", "custnote") == "second"; }},
        {"New Note", [&] { press("noteform", "Button_5"); },
         [&] { return text("noteform", "custnote") == "new note"; }},
        {"Close Window", [&] { press("noteform", "Button_1"); }, [&] { return !notesWindow(); }},
        {"Escape", [&] { escape("noteform"); }, [&] { return !notesWindow(); }},
        {"the close box", [&] { gui::formWidget("noteform")->close(); },
         [&] { return !notesWindow(); }},
        {"the main window's close box", [&] { gui::formWidget("Main")->close(); },
         [&] { return ended(); }},
    };
    walk(
        flows,
        [&] {
            // After Cancel the window is still open with typed text, so it is released before its
            // table is deleted and made again.
            if (gui::formExists("noteform")) gui::DOMETHOD("noteform", "release");
            remakeCustomers({{"Ace", "1"}});
            // The file name joins the customer's name and phone, Ace and 1. The table and its memo
            // file go together, so no note of an earlier round is left; removing a file that does
            // not exist is no error.
            std::filesystem::remove(file("Ace1_notes.dbf"));
            std::filesystem::remove(file("Ace1_notes.dbt"));
            click("GOTHERE");
            // Makes the notes table anew for the customer that GOTHERE put on the card, so it must
            // come after that click.
            click("ADDNOTEFILE");
            {
                // The block ends this work area before Button_5 opens the notes window on the same
                // table.
                table::WorkArea notes;
                notes.DBUSEAREA(file("Ace1_notes.dbf"));
                for (const char* note : {"first", "second"}) {
                    notes.DBAPPEND();
                    notes.put("VDATE", table::Date{2024, 3, 1});
                    notes.put("VNOTE", std::string(note));
                }
            }
            alerts.clear();
            press("Main", "Button_5");
        },
        [&] { gui::SETPROPERTY("noteform", "custnote", "value", std::string("typed note")); },
        [&] { return rowsOf("Ace1_notes.dbf")[0][1]; }, "typed note",
        "Save changes to Ace1_notes.dbf?",
        [&] { return notesWindow() && text("noteform", "custnote") == "typed note"; });
}

// Two appointments, at 9:00 and 10:00, differ only in time, so the time box shows which one is on
// screen. The note is what gets changed, while the question names the appointment by its date and
// time.
TEST_F(UnsavedTest, TheAppointmentWindowAsksBeforeItsAppointmentIsReplacedOrItCloses) {
    auto book = [&] { return gui::formExists("apptscr"); };
    const std::vector<Flow> flows = {
        {"Previous", [&] { press("apptscr", "Button_5"); },
         [&] { return text("apptscr", "appttime") != "9:00"; }},
        {"Next", [&] { press("apptscr", "Button_6"); },
         [&] { return text("apptscr", "appttime") == "10:00"; }},
        {"Close Window", [&] { press("apptscr", "Button_4"); }, [&] { return !book(); }},
        {"Escape", [&] { escape("apptscr"); }, [&] { return !book(); }},
        {"the close box", [&] { gui::formWidget("apptscr")->close(); }, [&] { return !book(); }},
    };
    walk(
        flows,
        [&] {
            // A window left open by Cancel is released and the tables are closed before their
            // files are deleted.
            if (book()) gui::DOMETHOD("apptscr", "release");
            app::closeAllTables();
            std::filesystem::remove(file("appt.dbf"));
            std::filesystem::remove(file("appt.dbt"));
            // Comes after the removal, since appt.dbf has to exist again, without old records,
            // when it is opened below.
            remakeCustomers({{"Ace", "1"}});
            {
                // Kept in a block of its own so that this work area is gone before APPT opens the
                // book.
                table::WorkArea appointments;
                appointments.DBUSEAREA(file("appt.dbf"));
                for (const char* time : {"9:00", "10:00"}) {
                    appointments.DBAPPEND();
                    appointments.put("APTDATE", table::Date{2024, 3, 1});
                    appointments.put("APTTIME", std::string(time));
                    appointments.put("APTNOTE", std::string("roof"));
                }
            }
            // The window is opened only once both records are stored. Stepping forward and back
            // then makes the first record the shown one, which is the row that the stored value is
            // read from.
            click("APPT");
            click("NEXTAPPT");
            click("PREVAPPT");  // the first appointment shown, 9:00
            alerts.clear();
        },
        [&] { gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("gutter")); },
        [&] { return rowsOf("appt.dbf")[0][2]; }, "gutter",
        "Save changes to the appointment of 2024-03-01 9:00?",
        [&] { return book() && text("apptscr", "apptnote") == "gutter"; });
}

// With no appointment shown, what is typed is a new appointment: Save stores
// it as "Add appt" does.
TEST_F(UnsavedTest, ANewAppointmentTypedIsAddedBySave) {
    // No appointment is stored here, so the window opens with nothing to step to.
    makeCustomers({{"Ace", "1"}});
    startMain();
    click("APPT");
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("14:00"));
    saveAnswer = SaveAnswer::Save;
    // Button_4 closes the window; saving happens only through the answer to its question.
    press("apptscr", "Button_4");
    EXPECT_EQ(saveQuestions, std::vector<std::string>{"Save changes to the new appointment?"});
    EXPECT_FALSE(gui::formExists("apptscr"));
    // Exactly one record: the save must add the appointment once, with the typed time in APTTIME.
    ASSERT_EQ(rowsOf("appt.dbf").size(), 1u);
    EXPECT_EQ(rowsOf("appt.dbf")[0][1], "14:00");
}

// Closing the main window ends the program with every window: each one's
// typing is asked about, and Cancel on any keeps the program running.
TEST_F(UnsavedTest, EndingTheProgramAsksForEachWindowAndStopsAtCancel) {
    makeCustomers({{"Ace", "1"}});
    startMain();
    click("GOTHERE");
    // Both windows are opened while the card is unchanged, and the typing follows, so three
    // windows have unsaved text when the program is told to end.
    click("NOTEDEPT");
    click("APPT");
    type("street", "1 Typed St");
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("typed note"));
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("14:00"));
    alerts.clear();
    saveAnswer = SaveAnswer::Discard;
    // Two answers are enough for three windows: Discard lets the closing go on to the notes
    // window, and Cancel there ends it before the appointment window is asked.
    std::vector<SaveAnswer> answers = {SaveAnswer::Discard, SaveAnswer::Cancel};
    // Replaces the single fixed answer with one that differs from question to question, taken from
    // the front of the list, and records each question in the order asked.
    gui::setSaveSink([&](const std::string& question) {
        saveQuestions.push_back(question);
        const SaveAnswer next = answers.front();
        answers.erase(answers.begin());
        return next;
    });
    click("SOFTEXIT");
    // The card comes first, then the notes. The appointment's question must be missing.
    EXPECT_EQ(saveQuestions, (std::vector<std::string>{"Save changes to Ace?",
                                                       "Save changes to Ace1_notes.dbf?"}));
    // Cancel at the second window calls off the ending as a whole, although the first answer had
    // already let it go on.
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_TRUE(gui::formExists("noteform"));
    EXPECT_EQ(text("noteform", "custnote"), "typed note");
}

}  // namespace
