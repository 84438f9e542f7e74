#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QPlainTextEdit>
#include <QTest>

#include "gui/gui.h"
#include "table/value.h"

#include "app/notes.h"
#include "app/shared.h"
#include "app/store.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"

namespace {

using apptest::AppTest;
using apptest::Rows;

TEST_F(AppTest, AddNoteFileCreatesOnceThenSaysFileFound) {
    makeCustomers({{"Lakeside Bakery", "555 0100"}});
    startMain();
    type("name", "Lakeside Bakery");
    type("phone1", "555 0100");

    app::ADDNOTEFILE();
    EXPECT_TRUE(exists("Lake555 0100_notes.dbf"));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(*app::shared().FLNOTE, "Lake555 0100_notes.dbf");
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_TRUE(app::area().indexActive());

    // A note written into the file must survive the second call untouched.
    app::useTable("Lake555 0100_notes.dbf");
    app::area().DBAPPEND();
    app::area().put("VNOTE", std::string("roof leak"));
    app::openCustomerTable();
    std::ifstream before(file("Lake555 0100_notes.dbf"), std::ios::binary);
    const std::string bytesBefore((std::istreambuf_iterator<char>(before)), {});

    app::ADDNOTEFILE();
    EXPECT_EQ(alerts, std::vector<std::string>{"File Found!"});
    std::ifstream after(file("Lake555 0100_notes.dbf"), std::ios::binary);
    const std::string bytesAfter((std::istreambuf_iterator<char>(after)), {});
    EXPECT_EQ(bytesBefore, bytesAfter);
    EXPECT_TRUE(app::customerTableOpen());
}

TEST_F(AppTest, NotesFileGetsTheTemplatesFields) {
    makeCustomers({});
    startMain();
    type("name", "Ace");
    app::ADDNOTEFILE();
    app::useTable("Ace_notes.dbf");
    ASSERT_EQ(app::area().fields().size(), 2u);
    EXPECT_EQ(app::area().fields()[0].name, "VDATE");
    EXPECT_EQ(app::area().fields()[1].name, "VNOTE");
    EXPECT_EQ(app::area().LASTREC(), 0u);
}

TEST_F(AppTest, UnsafeNameStaysInTheDataFolder) {
    makeCustomers({});
    startMain();
    type("name", "../x");
    type("phone1", "/etc");
    app::ADDNOTEFILE();
    EXPECT_TRUE(exists(".._x_etc_notes.dbf"));
}

// Remove client takes the customer's notes file and the memo file its notes live in, whatever
// case another program gave either name (the memo file is found as the table's open finds it).
TEST_F(AppTest, RemovalTakesTheNotesFileWithItsMemoFileInAnyCase) {
    const struct {
        const char* customer;
        const char* phone;
        const char* table;
        const char* memo;
    } cases[] = {
        {"Cust one", "1", "Cust1_notes.dbf", "Cust1_notes.dbt"},
        {"Cust two", "2", "CUST2_NOTES.DBF", "CUST2_NOTES.DBT"},
        {"Cust three", "3", "Cust3_notes.dbf", "CUST3_NOTES.DBT"},
        {"Cust four", "4", "CUST4_NOTES.DBF", "Cust4_notes.dbt"},
    };
    std::vector<apptest::Customer> customers;
    for (const auto& c : cases) customers.push_back({c.customer, c.phone});
    makeCustomers(customers);
    startMain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string made = std::string("Cust") + c.phone + "_notes";
        type("name", c.customer);
        type("phone1", c.phone);
        click("ADDNOTEFILE");
        std::filesystem::rename(file(made + ".dbf"), file(c.table));
        std::filesystem::rename(file(made + ".dbt"), file(c.memo));
        gui::SETPROPERTY("Main", "findtext", "value", std::string(c.customer));
        click("SEARCHITEM");
        alerts.clear();

        click("REMOVECLIENT");
        EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!"});
        EXPECT_FALSE(exists(c.table));
        EXPECT_FALSE(exists(c.memo));
    }
    EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    EXPECT_EQ(snapshot().size(), 0u);
}

// Two memo files that match the notes table's memo name only without regard to case: which
// one holds the notes is not guessed, as the table's open would not guess. The removal stops
// with the error report naming both, and the customer, the notes table and both memo files
// are all still there.
TEST_F(AppTest, RemovalFindingTwoMemoFilesForTheNotesErasesNothing) {
    makeCustomers({{"Ace", "555"}});
    startMain();
    type("name", "Ace");
    type("phone1", "555");
    click("ADDNOTEFILE");
    std::filesystem::rename(file("Ace555_notes.dbf"), file("ACE555_NOTES.DBF"));
    std::filesystem::copy_file(file("Ace555_notes.dbt"), file("ace555_notes.DBT"));
    click("GOTHERE");

    click("REMOVECLIENT");
    ASSERT_EQ(stopBoxes.size(), 1u) << ::testing::PrintToString(alerts);
    EXPECT_NE(stopBoxes[0].find(file("Ace555_notes.dbt") + " and " + file("ace555_notes.DBT")),
              std::string::npos)
        << stopBoxes[0];
    EXPECT_EQ(rowsOf("customers.dbf").size(), 1u);
    EXPECT_TRUE(exists("ACE555_NOTES.DBF"));
    EXPECT_TRUE(exists("Ace555_notes.dbt"));
    EXPECT_TRUE(exists("ace555_notes.DBT"));
}

}  // namespace

// The notes window ("Customer's Notes"), driven through its buttons.
namespace {

class NotesWindowTest : public AppTest {
protected:
    // The customer of record `recno` on the card, as a double click puts it there.
    void choose(uint32_t recno) {
        app::needCustomerTable();
        app::area().DBGOTO(recno);
        click("GOTHERE");
    }
    void openNotes() { press("Main", "Button_5"); }
    std::string note() const { return text("noteform", "custnote"); }
    QDate visit() const { return date("noteform", "visitdate"); }

    // Notes written straight into a customer's notes file, before the window opens.
    void writeNotes(const std::string& file, const std::vector<std::pair<table::Date, std::string>>& notes) {
        app::ADDNOTEFILE();
        app::useTable(file);
        for (const auto& [when, what] : notes) {
            app::area().DBAPPEND();
            app::area().put("VDATE", when);
            app::area().put("VNOTE", what);
        }
        app::openCustomerTable();
        alerts.clear();
    }
};

TEST_F(NotesWindowTest, NewCustomersEmptyNotesFile) {
    makeCustomers({{"Ace", "1"}});
    startMain();
    choose(1);
    const auto before = rowsOf("customers.dbf");
    openNotes();
    ASSERT_TRUE(gui::formExists("noteform"));
    EXPECT_TRUE(alerts.empty()) << "the first opening creates the file silently";
    EXPECT_TRUE(rowsOf("Ace1_notes.dbf").empty());
    EXPECT_EQ(visit(), QDate::currentDate());
    EXPECT_EQ(note(), "");

    // Previous and Next find no note: a blank text, the date left alone.
    const QDate chosen(2026, 1, 5);
    setDate("noteform", "visitdate", chosen);
    for (const char* button : {"Button_3", "Button_4"}) {
        gui::SETPROPERTY("noteform", "custnote", "value", std::string("typed"));
        press("noteform", button);
        EXPECT_EQ(note(), "") << button;
        EXPECT_EQ(visit(), chosen) << button;
    }
    EXPECT_TRUE(alerts.empty());

    // Save Info with no note yet stores the controls as the first note.
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("boiler serviced"));
    press("noteform", "Button_2");
    EXPECT_EQ(alerts, std::vector<std::string>{"Note Saved!!  in Ace1_notes.dbf"});
    EXPECT_EQ(rowsOf("Ace1_notes.dbf"), (Rows{{"20260105", "boiler serviced"}}));

    // New Note, then close without saving: a blank note stays at the end.
    press("noteform", "Button_5");
    EXPECT_EQ(visit(), QDate::currentDate());
    EXPECT_EQ(note(), "new note");
    press("noteform", "Button_1");
    EXPECT_FALSE(gui::formExists("noteform"));
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_TRUE(app::area().indexActive());
    EXPECT_EQ(rowsOf("Ace1_notes.dbf"), (Rows{{"20260105", "boiler serviced"}, {"", ""}}));
    EXPECT_EQ(rowsOf("customers.dbf"), before);
    EXPECT_EQ(card("name"), "Ace");
}

TEST_F(NotesWindowTest, OpensOnTheFirstNoteAndWrapsBothWays) {
    makeCustomers({{"Lakeside Bakery", "555 0100"}, {"Ace", ""}});
    startMain();
    choose(1);
    writeNotes("Lake555 0100_notes.dbf", {{{2025, 1, 2}, "first"}, {{2025, 3, 4}, "second"},
                                          {{2025, 5, 6}, "third"}});
    openNotes();
    EXPECT_EQ(alerts, std::vector<std::string>{"File Found!"});
    // Shown at once, so Save Info never overwrites a note the user has not seen.
    EXPECT_EQ(note(), "first");
    EXPECT_EQ(visit(), QDate(2025, 1, 2));

    const struct {
        const char* button;
        const char* note;
        QDate date;
    } steps[] = {
        {"Button_4", "second", {2025, 3, 4}}, {"Button_4", "third", {2025, 5, 6}},
        {"Button_4", "first", {2025, 1, 2}},  {"Button_3", "third", {2025, 5, 6}},
        {"Button_3", "second", {2025, 3, 4}}, {"Button_3", "first", {2025, 1, 2}},
        {"Button_3", "third", {2025, 5, 6}},
    };
    for (const auto& step : steps) {
        press("noteform", step.button);
        EXPECT_EQ(note(), step.note) << step.button;
        EXPECT_EQ(visit(), step.date) << step.button;
    }
    press("noteform", "Button_1");

    // A single note: both directions show it again.
    choose(2);
    writeNotes("Ace_notes.dbf", {{{2024, 2, 29}, "only"}});
    openNotes();
    for (const char* button : {"Button_4", "Button_3"}) {
        press("noteform", button);
        EXPECT_EQ(note(), "only") << button;
    }
}

TEST_F(NotesWindowTest, SavedNoteIsThereNextTimeWithItsLineBreaks) {
    makeCustomers({{"Ace", ""}});
    startMain();
    choose(1);
    openNotes();
    // Typed as a user types: Enter between the lines.
    QWidget* box = gui::controlWidget("noteform", "custnote");
    box->setFocus();
    QTest::keyClicks(box, "Called about the leak");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "Fixed on site");
    setDate("noteform", "visitdate", QDate(2026, 12, 1));
    press("noteform", "Button_2");
    EXPECT_EQ(rowsOf("Ace_notes.dbf"), (Rows{{"20261201", "Called about the leak\rFixed on site"}}));
    press("noteform", "Button_1");

    alerts.clear();
    openNotes();
    EXPECT_EQ(alerts, std::vector<std::string>{"File Found!"});
    EXPECT_EQ(note(), "Called about the leak\rFixed on site");
    auto* edit = qobject_cast<QPlainTextEdit*>(box = gui::controlWidget("noteform", "custnote"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->document()->blockCount(), 2);
    EXPECT_EQ(visit(), QDate(2026, 12, 1));
}

// A note another program wrote keeps its bytes (CR LF line breaks, its one
// memo block) through "Save Info" until the user changes it; a changed date
// alone leaves the memo as it is.
TEST_F(NotesWindowTest, SaveWritesOnlyWhatTheUserChanged) {
    makeCustomers({{"Ace", ""}});
    std::vector<uint32_t> blocks;
    fixtures::writeFile(file("Ace_notes.dbt"),
                        fixtures::dbtBytes({"Called about the leak\r\nFixed on site"}, &blocks));
    fixtures::DbfBuilder()
        .field("VDATE", 'D', 8)
        .field("VNOTE", 'M', 10)
        .record({"20240105", fixtures::memoPointer(blocks[0])})
        .write(file("Ace_notes.dbf"));
    startMain();
    choose(1);
    openNotes();
    ASSERT_EQ(note(), "Called about the leak\rFixed on site");
    const std::string table = fixtures::readFile(file("Ace_notes.dbf"));
    const std::string memo = fixtures::readFile(file("Ace_notes.dbt"));

    alerts.clear();
    press("noteform", "Button_2");
    press("noteform", "Button_2");
    EXPECT_EQ(alerts, std::vector<std::string>(2, "Note Saved!!  in Ace_notes.dbf"));
    EXPECT_TRUE(fixtures::readFile(file("Ace_notes.dbf")) == table) << "an unchanged note was written";
    EXPECT_TRUE(fixtures::readFile(file("Ace_notes.dbt")) == memo);

    setDate("noteform", "visitdate", QDate(2024, 1, 6));
    press("noteform", "Button_2");
    EXPECT_EQ(rowsOf("Ace_notes.dbf"), (Rows{{"20240106", "Called about the leak\r\nFixed on site"}}));
    EXPECT_TRUE(fixtures::readFile(file("Ace_notes.dbt")) == memo) << "the memo was written again";

    gui::SETPROPERTY("noteform", "custnote", "value", std::string("Called again"));
    press("noteform", "Button_2");
    EXPECT_EQ(rowsOf("Ace_notes.dbf"), (Rows{{"20240106", "Called again"}}));
    // Shown again after paging, and saved unchanged: still one copy of it.
    press("noteform", "Button_4");
    const std::string changed = fixtures::readFile(file("Ace_notes.dbt"));
    press("noteform", "Button_2");
    EXPECT_EQ(fixtures::readFile(file("Ace_notes.dbt")).size(), changed.size());
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(NotesWindowTest, AskingAgainShowsTheOpenWindowOrSwitchesCustomer) {
    makeCustomers({{"Ace", "1"}, {"Baker", "2"}});
    startMain();
    choose(1);
    openNotes();
    QWidget* first = gui::formWidget("noteform");
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("typed, not saved"));

    // Same customer: the open window, as it is, and no second "File Found!".
    openNotes();
    EXPECT_EQ(gui::formWidget("noteform"), first);
    EXPECT_EQ(note(), "typed, not saved");
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(stopBoxes.empty());

    // Another customer on the card: that customer's notes, saved into that file.
    choose(2);
    openNotes();
    ASSERT_TRUE(gui::formExists("noteform"));
    EXPECT_TRUE(stopBoxes.empty());
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("for Baker"));
    press("noteform", "Button_2");
    EXPECT_EQ(alerts.back(), "Note Saved!!  in Bake2_notes.dbf");
    EXPECT_TRUE(rowsOf("Ace1_notes.dbf").empty());
    ASSERT_EQ(rowsOf("Bake2_notes.dbf").size(), 1u);
    EXPECT_EQ(rowsOf("Bake2_notes.dbf")[0][1], "for Baker");
}

TEST_F(NotesWindowTest, RemovingTheCustomerClosesTheirNotesWindowAndTheMemoFile) {
    makeCustomers({{"Ace", "1"}, {"Baker", "2"}});
    startMain();
    choose(1);
    openNotes();
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("soon gone"));
    press("noteform", "Button_2");
    ASSERT_TRUE(exists("Ace1_notes.dbt"));
    click("REMOVECLIENT");
    EXPECT_FALSE(gui::formExists("noteform"));
    EXPECT_FALSE(exists("Ace1_notes.dbf"));
    EXPECT_FALSE(exists("Ace1_notes.dbt"));
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_EQ(alerts.back(), "Client Removed!");
    EXPECT_EQ(rowsOf("customers.dbf").size(), 1u);
}

}  // namespace

// Notes files other programs wrote, and the templates they left: their code
// page, their memo layout, a DOS editor's soft line breaks.
namespace {

using apptest::AppTest;

// Text the notes file's code page (the template's, 850) lacks is refused
// with the code-page alert and nothing is saved; text it holds is stored in
// its bytes.
TEST_F(AppTest, NotesRefuseWhatTheirCodePageLacks) {
    fixtures::DbfBuilder().codePage(0x02).field("VDATE", 'D', 8).field("VNOTE", 'M', 10).write(
        file("note_struc.dbf"));
    fixtures::writeFile(file("note_struc.dbt"), fixtures::dbtBytes({}));
    makeCustomers({{"Ace", ""}});
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");

    press("Main", "Button_5");  // the notes window; its file takes the template's code page
    ASSERT_TRUE(gui::formExists("noteform"));
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("Łódź office"));
    press("noteform", "Button_2");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "\"Ł\" cannot be stored in VNOTE: Ace_notes.dbf uses code page 850, "
                         "which has no such character.\nNothing was saved.");
    EXPECT_TRUE(rowsOf("Ace_notes.dbf").empty());
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("Grüße"));
    press("noteform", "Button_2");
    ASSERT_EQ(rowsOf("Ace_notes.dbf").size(), 1u);
    EXPECT_EQ(rowsOf("Ace_notes.dbf")[0][1], "Grüße");
    EXPECT_NE(fixtures::readFile(file("Ace_notes.dbt")).find("Gr\x81\xE1" "e\x1A"),
              std::string::npos);
    press("noteform", "Button_1");
    EXPECT_TRUE(stopBoxes.empty());
}

// A note typed in a DOS memo editor, which put soft line breaks (0x8D 0x0A)
// where it wrapped: the text flows on, with no "ì" and no break.
TEST_F(AppTest, SoftLineBreaksOfADosNoteAreNotShown) {
    makeCustomers({{"Ace", ""}});
    const std::string stored = "Needs a new fil\x8D\nter before winter.";
    fixtures::DbfBuilder().codePage(0x02).field("VDATE", 'D', 8).field("VNOTE", 'M', 10)
        .record({"20240105", fixtures::memoPointer(1)})
        .write(file("Ace_notes.dbf"));
    fixtures::writeFile(file("Ace_notes.dbt"), fixtures::dbtBytes({stored}));
    const std::string before = fixtures::readFile(file("Ace_notes.dbt"));
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");
    press("Main", "Button_5");
    ASSERT_TRUE(gui::formExists("noteform"));
    EXPECT_EQ(text("noteform", "custnote"), "Needs a new filter before winter.");
    press("noteform", "Button_1");
    EXPECT_EQ(fixtures::readFile(file("Ace_notes.dbt")), before);
}

// A dBase IV notes template: the notes files it makes are dBase IV tables
// with memo files of its block size, and notes are stored in that layout.
TEST_F(AppTest, ADBase4NotesTemplateMakesDBase4NotesFiles) {
    makeCustomers({{"Ace", ""}});
    std::filesystem::remove(file("note_struc.dbf"));
    std::filesystem::remove(file("note_struc.dbt"));
    fixtures::DbfBuilder().version(0x8B).field("VDATE", 'D', 8).field("VNOTE", 'M', 10).write(
        file("note_struc.dbf"));
    fixtures::writeFile(file("note_struc.dbt"), fixtures::dBase4DbtBytes({}, 1024));
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");
    press("Main", "Button_5");
    ASSERT_TRUE(gui::formExists("noteform"));
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("Filter changed"));
    press("noteform", "Button_2");
    press("noteform", "Button_1");
    app::closeAllTables();
    EXPECT_EQ(static_cast<uint8_t>(fixtures::readFile(file("Ace_notes.dbf"))[0]), 0x8B);
    const std::string dbt = fixtures::readFile(file("Ace_notes.dbt"));
    EXPECT_EQ(fixtures::u16At(dbt, 20), 1024);
    ASSERT_EQ(dbt.size(), 2048u);
    EXPECT_EQ(dbt.substr(1024, 22), std::string("\xFF\xFF\x08\x00\x16\x00\x00\x00", 8) +
                                        "Filter changed");
    EXPECT_EQ(rowsOf("Ace_notes.dbf")[0][1], "Filter changed");
    EXPECT_TRUE(stopBoxes.empty());
}

}  // namespace
