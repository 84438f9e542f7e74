/*
 * Starts the program on tables laid down in the test's folder, works its main window by clicks,
 * keys and typing, and compares what the list and card show with the record position in
 * app::area() and the files on disk. Tables a test needs must be written before startMain(),
 * because start-up reads them; a start that should fail goes through startIsStopped() instead.
 * Boxes, alerts and exit statuses are collected by the fixture, so silence is checked as well as
 * words. The list's value is the record number of the selected row, kept apart from the work
 * area's current record, which selecting alone does not move.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>

#include "app/customers.h"
#include "app/shell.h"
#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "system/file_lock.h"
#include "table/ntx.h"
#include "table/work_area.h"
#include "tests/app/app_fixture.h"

namespace {

using apptest::AppTest;

// Looks the widget up by name, so the main window must exist already. The cast gives null for a
// widget of another class.
gui::Browse* customerList() {
    return qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so an
// equal before and after does not by itself prove that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(AppTest, StartInAnEmptyFolderCreatesTheDefaultTables) {
    startMain();
    for (const char* name : {"customers.dbf", "customers.dbt", "customers.ntx", "company.dbf",
                             "appt.dbf", "note_struc.dbf"}) {
        EXPECT_TRUE(exists(name)) << name;
    }
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_EQ(customerList()->rowCount(), 0);
    EXPECT_EQ(card("name"), "");
    // With no row to select the value is 0, which cannot be mistaken for a customer since record
    // numbers start at 1.
    EXPECT_EQ(std::get<int>(gui::GETPROPERTY("Main", "clients", "value")), 0);
}

TEST_F(AppTest, StartShowsRecordOneAndGoesOnInNameOrder) {
    makeCustomers({{"Miller", ""}, {"Adams", ""}, {"Young", ""}, {"Baker", ""}});
    startMain();
    // Records are numbered as given: Miller 1, Adams 2, Young 3, Baker 4. By name the order is
    // Adams, Baker, Miller, Young, so a list that begins at record 1 leaves out Adams and Baker.
    EXPECT_EQ(app::area().RECNO(), 1u);
    gui::Browse* list = customerList();
    ASSERT_NE(list, nullptr);
    // Record 1 (Miller) first, then the names after it: Young.
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->recnoAt(0), 1u);
    EXPECT_EQ(list->recnoAt(1), 3u);
    EXPECT_EQ(std::get<int>(gui::GETPROPERTY("Main", "clients", "value")), 1);
    // Start-up does not fill the card.
    EXPECT_EQ(card("name"), "");
}

TEST_F(AppTest, UnreadableCustomerTableIsReportedBeforeAnyWindow) {
    {
        // The enclosing block closes the stream, which puts the text on disk before it is read
        // back and before the start meets it.
        std::ofstream out(file("customers.dbf"), std::ios::binary);
        out << "this is not a table";
    }
    const std::string before = readFile(file("customers.dbf"));
    ASSERT_TRUE(startIsStopped()) << "start-up went on with a damaged table";
    EXPECT_FALSE(gui::formExists("Main"));
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find("customers.dbf"), std::string::npos) << stopBoxes[0];
    EXPECT_EQ(exitCodes, std::vector<int>{gui::kStartFailedStatus}) << "a failed start fails";
    EXPECT_TRUE(exists("ErrorLog.Htm"));
    EXPECT_EQ(readFile(file("customers.dbf")), before);
}

// What a kill or a damaged file leaves in customers.ntx never reaches the
// window: the start writes the index anew from the table, without a word.
class StartHealsTest : public AppTest {
protected:
    // The order matters: a sound index is built and its work area ends with the block, then
    // damage() gets the file to itself, and only then does the program start. The closing checks
    // expect the same healed index whatever the damage was.
    void expectStartHeals(const std::function<void()>& damage) {
        makeCustomers({{"Miller", ""}, {"Adams", ""}, {"Young", ""}});
        {
            table::WorkArea area;
            area.DBUSEAREA(file("customers.dbf"));
            area.DBCREATEINDEX(file("customers.ntx"), "Name");
        }
        damage();
        startMain();
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(stopBoxes.empty());
        gui::Browse* list = customerList();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->rowCount(), 2);  // record 1, then the names after it
        EXPECT_EQ(list->recnoAt(1), 3u);
        // The program lets go of its tables first, so that the index opened next is judged by what
        // the start left in the file.
        app::closeAllTables();
        auto index = table::Ntx::open(file("customers.ntx"));
        EXPECT_FALSE(index->stale());
        EXPECT_NO_THROW(index->verify());
        EXPECT_EQ(index->countEntries(), 3u);
    }
};

TEST_F(StartHealsTest, IndexLeftStaleByAKill) {
    expectStartHeals([&] {
        // An entry for no record, the change cut short before flush().
        auto index = table::Ntx::open(file("customers.ntx"));
        // The table has three records, so 9 lies past its end. An index kept as it was would count
        // four entries, where the check after the start wants three.
        index->insert("Ghost", 9);
    });
}

TEST_F(StartHealsTest, IndexThatCannotBeRead) {
    // The temporary stream empties the file, writes the text and closes at the end of the
    // statement, before the start opens the index.
    expectStartHeals([&] { std::ofstream(file("customers.ntx")) << "not an index"; });
}

// An index another program holds open is that program's to change: the
// start neither keeps nor replaces it, and says why it cannot go on.
TEST_F(AppTest, AnIndexAnotherProgramHoldsStopsTheStartInWords) {
    makeCustomers({{"Miller", ""}, {"Adams", ""}});
    {
        table::WorkArea area;
        area.DBUSEAREA(file("customers.dbf"));
        area.DBCREATEINDEX(file("customers.ntx"), "Name");
    }
    const std::string before = readFile(file("customers.ntx"));
    // The lock is taken on a descriptor of its own, apart from those the start opens, and so plays
    // the other program within this one process.
    const int held = ::open(file("customers.ntx").c_str(), O_RDONLY);
    sys::FileLock other = sys::FileLock::tryAcquire(held);
    // Without the lock held, the start would have no reason to stop and the test would show
    // nothing.
    ASSERT_TRUE(other.acquired());
    ASSERT_TRUE(startIsStopped()) << "the start replaced or used an index another program holds";
    // Released while its descriptor is still open; closing first would leave the lock object with
    // a dead descriptor.
    other.release();
    ::close(held);
    EXPECT_FALSE(gui::formExists("Main"));
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find("(in use by another program): " + file("customers.ntx")),
              std::string::npos)
        << stopBoxes[0];
    EXPECT_EQ(readFile(file("customers.ntx")), before);
}

// A sound index nobody may write (an immutable file): the program starts on
// it and searches it, and a change that would need it is refused with one
// alert, nothing changed.
TEST_F(AppTest, AnImmutableSoundIndexServesTheStartAndRefusesChanges) {
    makeCustomers({{"Miller", ""}, {"Adams", ""}});
    {
        table::WorkArea area;
        area.DBUSEAREA(file("customers.dbf"));
        area.DBCREATEINDEX(file("customers.ntx"), "Name");
    }
    const std::string chattr = "chattr +i " + file("customers.ntx") + " 2>/dev/null";
    // The user is tested first, so chattr runs only as root. When it fails the test is skipped
    // before the undo object exists, as there is nothing to take back.
    if (::geteuid() != 0 || std::system(chattr.c_str()) != 0) {
        GTEST_SKIP() << "no immutable files here (needs root and a file system with chattr +i)";
    }
    // A destructor clears the attribute even when a failed ASSERT leaves the test early; an
    // immutable file could not be deleted with the test's folder.
    struct Mutable {
        std::string path;
        ~Mutable() { std::system(("chattr -i " + path + " 2>/dev/null").c_str()); }
    } undo{file("customers.ntx")};
    const std::string table = readFile(file("customers.dbf"));
    startMain();
    EXPECT_TRUE(stopBoxes.empty());
    type("findtext", "Mil");
    click("SEARCHITEM");
    EXPECT_EQ(card("name"), "Miller");
    click("ADDCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Could not write customers.ntx: permission denied."
                                               "\nNothing was changed."});
    // The refused add leaves the card on the customer found before, rather than on an empty new
    // one.
    EXPECT_EQ(card("name"), "Miller");
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_EQ(readFile(file("customers.dbf")), table);
}

TEST_F(AppTest, ChoosingARowFillsTheCard) {
    makeCustomers({{"Miller", "1", "Elm St"}, {"Adams", "2", "Oak Rd"}, {"Young", "3"}});
    startMain();
    gui::Browse* list = customerList();
    ASSERT_NE(list, nullptr);
    list->view()->selectRow(1);  // Young, after Miller
    // The value is Young's record number, 3, not the row number, 1.
    ASSERT_EQ(std::get<int>(gui::GETPROPERTY("Main", "clients", "value")), 3);
    EXPECT_EQ(app::area().RECNO(), 1u);  // selecting moves nothing
    QTest::keyClick(list->view(), Qt::Key_Return);
    EXPECT_EQ(card("name"), "Young");
    EXPECT_EQ(card("phone1"), "3");
    EXPECT_EQ(app::cardCustomer(), 3u);

    list->view()->selectRow(0);
    // visualRect() answers in viewport coordinates, so the double click is sent to the viewport
    // and not to the view around it.
    const QRect cell = list->view()->visualRect(list->view()->model()->index(0, 0));
    QTest::mouseDClick(list->view()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(card("name"), "Miller");
    EXPECT_EQ(card("street"), "Elm St");
}

TEST_F(AppTest, ClosingTheMainWindowClosesTheTables) {
    makeCustomers({{"Adams", ""}});
    startMain();
    ASSERT_TRUE(app::area().isOpen());
    gui::DOMETHOD("Main", "release");
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(app::area().isOpen());
}

TEST_F(AppTest, SaveRefreshesTheList) {
    makeCustomers({{"Adams", ""}, {"Baker", ""}});
    startMain();
    gui::Browse* list = customerList();
    ASSERT_EQ(list->rowCount(), 2);
    list->view()->selectRow(1);
    QTest::keyClick(list->view(), Qt::Key_Return);
    ASSERT_EQ(card("name"), "Baker");
    type("name", "Bakerson");
    click("EDITCLIENT");
    ASSERT_EQ(list->rowCount(), 2);
    // Bakerson still sorts after Adams, so record 2 keeps its row and only the text in it changes.
    EXPECT_EQ(list->recnoAt(1), 2u);
    EXPECT_EQ(list->view()->item(1, 0)->text(), QStringLiteral("Bakerson"));
}

TEST_F(AppTest, AddClientShowsAndSelectsTheNewRecordWhereverTheListStood) {
    std::vector<apptest::Customer> many;
    // The numbers run from 100 to 159, all of three digits, so text order and number order agree.
    for (int i = 0; i < 60; ++i) many.push_back({"Customer " + std::to_string(100 + i), ""});
    makeCustomers(many);
    startMain();
    gui::Browse* list = customerList();
    for (const std::function<void()>& placeList : std::vector<std::function<void()>>{
             [&] { list->end(); }, [&] { list->home(); }, [&] { list->view()->selectRow(3); }}) {
        placeList();
        click("ADDCLIENT");
        // Read after the click, so it is the record just added: 61, 62 and 63 in the three rounds.
        // The records added have empty names and thus equal keys, which is why the row is checked
        // by record number as well as by its text.
        const int added = static_cast<int>(app::area().LASTREC());
        EXPECT_EQ(std::get<int>(gui::GETPROPERTY("Main", "clients", "value")), added);
        // Stops here if no row is selected, before the row number is used to read the list.
        ASSERT_GE(list->selectedRow(), 0);
        EXPECT_EQ(list->recnoAt(list->selectedRow()), static_cast<uint32_t>(added));
        EXPECT_EQ(list->view()->item(list->selectedRow(), 0)->text(), QString());
        EXPECT_EQ(app::cardCustomer(), static_cast<uint32_t>(added));
    }
}

TEST_F(AppTest, AboutWindowOpensOnceAndLeavesTheTablesAlone) {
    makeCustomers({{"Adams", ""}});
    startMain();
    click("ABOUTKETRA");
    ASSERT_TRUE(gui::formExists("aboutketra"));
    // Asked again while open: the open window comes to the front, no error.
    click("ABOUTKETRA");
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_TRUE(app::customerTableOpen());
    gui::DOMETHOD("aboutketra", "release");
    EXPECT_FALSE(gui::formExists("aboutketra"));
    // Releasing this window ends nothing, whereas releasing Main ends the program with status 0.
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(AppTest, SoftExitEndsTheProgramWithTheAboutWindowOpen) {
    makeCustomers({{"Adams", ""}});
    startMain();
    click("ABOUTKETRA");
    click("SOFTEXIT");
    // One status only, although two windows were open when the program ended.
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(app::area().isOpen());
}

TEST_F(AppTest, ListShowsMemoMarkerAndEmptyColumns) {
    makeCustomers({{"Adams", "1"}, {"Baker", "2"}});
    startMain();
    gui::Browse* list = customerList();
    ASSERT_EQ(list->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(list->view()->item(row, 7)->text(), QStringLiteral("<Memo>"));
        for (int column : {12, 13, 14}) EXPECT_TRUE(list->view()->item(row, column)->text().isEmpty());
    }
    // Column 4 holds the phone number, here Baker's.
    EXPECT_EQ(list->view()->item(1, 4)->text(), QStringLiteral("2"));
}

TEST_F(AppTest, PagingTenThousandCustomersNeverMovesTheCurrentOne) {
    std::vector<apptest::Customer> many;
    // 7919 shares no factor with 10,000, so the remainders take each value from 0 to 9999 once:
    // the names run from Customer 10000 to Customer 19999 without repeats, but scattered over the
    // records. For i = 0, 1, 2 they are 10000, 17919 and 15838. The largest product, about 79
    // million, fits an int.
    for (int i = 0; i < 10'000; ++i) many.push_back({"Customer " + std::to_string(10'000 + i * 7919 % 10'000), ""});
    makeCustomers(many);
    startMain();
    gui::Browse* list = customerList();
    const int rows = list->rowCount();
    ASSERT_GT(rows, 1);
    // Two steps away from the starting record, so that a list movement which put the position back
    // there would be noticed.
    gui::runProcedure("NEXTCUSTREC");
    gui::runProcedure("NEXTCUSTREC");
    const uint32_t current = app::area().RECNO();
    const std::string shown = card("name");

    const std::function<void()> steps[] = {
        [&] { list->pageDown(); }, [&] { list->end(); }, [&] { list->pageUp(); },
        [&] { list->home(); },     [&] { list->scrollTo(0.5); },
        [&] { QTest::keyClick(list->view(), Qt::Key_End); },
        [&] { QTest::keyClick(list->view(), Qt::Key_Up); },
        [&] { QTest::keyClick(list->view(), Qt::Key_Home); },
    };
    for (const auto& step : steps) {
        step();
        EXPECT_EQ(app::area().RECNO(), current);
        // The list stays full at either end too: the last page is not cut down to the rows that
        // remain.
        EXPECT_EQ(list->rowCount(), rows);
    }
    // End selects the last record in name order; Home the first.
    list->end();
    EXPECT_EQ(list->view()->item(list->selectedRow(), 0)->text().toStdString(), "Customer 19999");
    list->home();
    EXPECT_EQ(list->view()->item(0, 0)->text().toStdString(), "Customer 10000");
    // Paging and selecting leave the card alone as well as the record position.
    EXPECT_EQ(card("name"), shown);
}

}  // namespace
