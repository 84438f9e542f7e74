// "Remove client" asks first, keeps the customer and its notes in the removal
// archive, and "Undo remove" or the "Removed customers" window bring them back
// exactly: the record's bytes, the notes file's bytes, the index in order.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "app/removal_archive.h"
#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "table/dbf.h"
#include "table/ntx.h"
#include "table/table_check.h"
#include "table/work_area.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/read_only_folder.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

using apptest::AppTest;
using apptest::Customer;
namespace fs = std::filesystem;

class RemovalTest : public AppTest {
protected:
    // The customers, the first with a memo and a notes file of two notes
    // (one of them on two lines); the card shows the first.
    void prepare(const std::vector<Customer>& customers, const std::string& notesFile) {
        remakeCustomers(customers);
        app::closeAllTables();
        {
            table::WorkArea wa;
            wa.DBUSEAREA(file("customers.dbf"));
            wa.put("MEMO", std::string("gate code 4711"));
        }
        remakeCustomersKeepingTable();
        app::area().DBGOTO(1);
        click("GOTHERE");
        click("ADDNOTEFILE");
        table::WorkArea notes;
        notes.DBUSEAREA(file(notesFile));
        for (const char* note : {"first\rline two", "second"}) {
            notes.DBAPPEND();
            notes.put("VDATE", table::Date{2024, 3, 1});
            notes.put("VNOTE", std::string(note));
        }
        notes.DBCLOSEAREA();
        app::area().DBGOTO(1);
        click("GOTHERE");
        alerts.clear();
    }
    // Start-up again over the tables as they are.
    void remakeCustomersKeepingTable() {
        app::useCustomerTable();
        app::NAMESORGANIZE();
    }
    void restart() {
        TearDown();
        SetUp();
        startMain();
    }

    // Record `recno` of a table's file as stored, and one field's bytes cut out.
    std::string record(const std::string& table, uint32_t recno) const {
        const std::string bytes = fixtures::readFile(file(table));
        const std::size_t header = fixtures::u16At(bytes, 8);
        const std::size_t length = fixtures::u16At(bytes, 10);
        return bytes.substr(header + (recno - 1) * length, length);
    }
    // The customer table's records but their MEMO pointers (a block number of
    // the memo file, which a copy renumbers); memo texts are compared by rowsOf().
    std::string withoutMemoPointer(std::string bytes) const {
        std::size_t at = 1;
        for (const table::Field& field : app::area().fields()) {
            if (field.name == "MEMO") bytes.replace(at, field.width, field.width, '.');
            at += field.width;
        }
        return bytes;
    }
    std::string bytesOf(const std::string& name) const {
        return exists(name) ? fixtures::readFile(file(name)) : std::string("<missing>");
    }
    void trigger(const char* menu, const char* item) const {
        auto* bar = gui::formWidget("Main")->findChild<QMenuBar*>();
        for (QAction* entry : bar->actions()) {
            if (QString(entry->text()).remove('&') != QLatin1String(menu)) continue;
            for (QAction* action : entry->menu()->actions()) {
                if (QString(action->text()).remove('&') == QLatin1String(item)) {
                    action->trigger();
                    return;
                }
            }
        }
        ADD_FAILURE() << menu << " > " << item << " is not in the menu bar";
    }
    // The index in order with the table, as orrindel-db check reads it.
    std::string indexCheck() const {
        app::closeAllTables();
        const auto dbf = table::Dbf::open(file("customers.dbf"), table::Access::ReadOnly);
        const auto ntx = table::Ntx::open(file("customers.ntx"), table::Access::ReadOnly);
        return table::checkIndex(*dbf, *ntx);
    }
};

TEST_F(RemovalTest, RemoveAsksFirstAndCancelChangesNothing) {
    prepare({{"Carter", "333"}, {"Adams", "222"}}, "Cart333_notes.dbf");
    const auto before = allTables();
    confirmAnswer = false;
    click("REMOVECLIENT");
    EXPECT_EQ(confirmations, std::vector<std::string>{"Remove Carter? [Remove]"});
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(allTables(), before);
    EXPECT_FALSE(exists("removed.dbf"));
    EXPECT_FALSE(exists("removed"));
}

// Its own notes file goes into the archive with the customer and comes back
// with it; a notes file another customer still uses stays where it is.
TEST_F(RemovalTest, UndoRemoveBringsTheCustomerAndItsNotesBackExactly) {
    const struct {
        const char* what;
        std::vector<Customer> customers;
        const char* notesFile;
        bool shared;
    } cases[] = {
        {"its own notes file",
         {{"Ace", "555", "1 Elm St"}, {"Bo", "222"}},
         "Ace555_notes.dbf",
         false},
        {"a notes file shared",
         {{"Lakeside Bakery", "555 0100"}, {"Lake Street Deli", "555 0100"}},
         "Lake555 0100_notes.dbf",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.customers, c.notesFile);
        const std::string stem = fs::path(c.notesFile).stem().string();
        const std::string kept = bytesOf(c.notesFile), keptMemo = bytesOf(stem + ".dbt");
        const std::string removedBytes = withoutMemoPointer(record("customers.dbf", 1));
        const auto rowsBefore = rowsOf("customers.dbf");

        click("REMOVECLIENT");
        EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!"});
        EXPECT_EQ(rowsOf("customers.dbf").size(), c.customers.size() - 1);
        ASSERT_EQ(app::removalArchive().list().size(), 1u);
        if (c.shared) {
            EXPECT_EQ(bytesOf(c.notesFile), kept);
            EXPECT_FALSE(exists("removed/1-" + std::string(c.notesFile)));
        } else {
            EXPECT_FALSE(exists(c.notesFile));
            EXPECT_EQ(bytesOf("removed/1-" + std::string(c.notesFile)), kept);
            EXPECT_EQ(bytesOf("removed/1-" + stem + ".dbt"), keptMemo);
        }

        alerts.clear();
        trigger("Edit", "Undo remove");
        EXPECT_EQ(alerts, std::vector<std::string>{"Client Restored!"});
        const auto rows = rowsOf("customers.dbf");
        ASSERT_EQ(rows.size(), c.customers.size());
        // Appended: a new record number, the same bytes, the same memo text.
        EXPECT_EQ(withoutMemoPointer(record("customers.dbf", static_cast<uint32_t>(rows.size()))),
                  removedBytes);
        EXPECT_EQ(rows.back(), rowsBefore.front());
        EXPECT_EQ(card("name"), rowsBefore.front()[0]);
        EXPECT_EQ(bytesOf(c.notesFile), kept);
        EXPECT_EQ(bytesOf(stem + ".dbt"), keptMemo);
        EXPECT_TRUE(app::removalArchive().list().empty());
        EXPECT_TRUE(!exists("removed") || fs::is_empty(file("removed")));
        EXPECT_EQ(indexCheck(), "");
        EXPECT_TRUE(stopBoxes.empty()) << (stopBoxes.empty() ? "" : stopBoxes[0]);
        // Nothing more to undo.
        remakeCustomersKeepingTable();
        alerts.clear();
        click("UNDOREMOVE");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].rfind("No removal to undo", 0), 0u) << alerts[0];
        fs::remove(file("removed.dbf"));
        fs::remove(file("removed.dbt"));
    }
}

TEST_F(RemovalTest, CtrlZRightAfterARemovalUndoesIt) {
    prepare({{"Ace", "555"}, {"Bo", "222"}}, "Ace555_notes.dbf");
    press("Main", "Button_4");
    ASSERT_EQ(rowsOf("customers.dbf").size(), 1u);
    QWidget* main = gui::formWidget("Main");
    QApplication::setActiveWindow(main);
    QWidget* button = gui::controlWidget("Main", "Button_4");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rowsOf("customers.dbf").size(), 2u);
    EXPECT_TRUE(exists("Ace555_notes.dbf"));

    // In a text box the keys undo the typing there, and bring back no customer.
    press("Main", "Button_4");
    ASSERT_EQ(rowsOf("customers.dbf").size(), 1u);
    QApplication::setActiveWindow(main);
    QWidget* box = gui::controlWidget("Main", "city");
    box->setFocus();
    QTest::keyClicks(box, "Oslo");
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(card("city"), "");
    EXPECT_EQ(rowsOf("customers.dbf").size(), 1u);
}

// The archive outlives the run: after a restart "Undo remove" has nothing of
// this run to undo, and the window restores any customer it lists.
TEST_F(RemovalTest, AfterARestartTheRemovedCustomersWindowRestoresAny) {
    prepare({{"Ace", "555", "1 Elm St"}, {"Bo", "222"}, {"Cy", "333"}}, "Ace555_notes.dbf");
    const std::string kept = bytesOf("Ace555_notes.dbf");
    const std::string removedBytes = withoutMemoPointer(record("customers.dbf", 1));
    click("REMOVECLIENT");
    gui::SETPROPERTY("Main", "findtext", "value", std::string("Cy"));
    click("SEARCHITEM");
    click("REMOVECLIENT");
    ASSERT_EQ(rowsOf("customers.dbf").size(), 1u);

    restart();
    alerts.clear();
    click("UNDOREMOVE");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("No removal to undo", 0), 0u) << alerts[0];

    trigger("Edit", "Removed customers...");
    ASSERT_TRUE(gui::formExists("removedlist"));
    auto* list = qobject_cast<gui::Browse*>(gui::controlWidget("removedlist", "removed"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rowCount(), 2);
    const auto cell = [&](int row, int column) {
        return list->view()->item(row, column)->text().toStdString();
    };
    EXPECT_EQ(cell(0, 0), "Ace");
    EXPECT_EQ(cell(0, 1), "555");
    EXPECT_EQ(cell(0, 2), QDate::currentDate().toString(Qt::ISODate).toStdString());
    EXPECT_EQ(cell(1, 0), "Cy");

    gui::SETPROPERTY("removedlist", "removed", "value", 1);
    alerts.clear();
    press("removedlist", "Button_1");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Restored!"});
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), "Cy");
    EXPECT_EQ(withoutMemoPointer(record("customers.dbf", 2)), removedBytes);
    EXPECT_EQ(bytesOf("Ace555_notes.dbf"), kept);
    press("removedlist", "Button_1");  // Cy
    EXPECT_EQ(list->rowCount(), 0);
    alerts.clear();
    press("removedlist", "Button_1");
    EXPECT_EQ(alerts, std::vector<std::string>{"Choose a customer in the list first."});
    press("removedlist", "Button_2");
    EXPECT_FALSE(gui::formExists("removedlist"));
    EXPECT_EQ(indexCheck(), "");
}

// A notes file of the same name made since the removal: both files' notes
// are kept, the new ones first, the customer's after them in their order.
TEST_F(RemovalTest, RestoringOverANotesFileMadeMeanwhileKeepsBothFilesNotes) {
    prepare({{"Ace", "555"}, {"Bo", "222"}}, "Ace555_notes.dbf");
    click("REMOVECLIENT");
    click("ADDCLIENT");
    type("name", "Ace");
    type("phone1", "555");
    click("EDITCLIENT");
    ASSERT_TRUE(exists("Ace555_notes.dbf"));
    {
        app::closeAllTables();
        table::WorkArea notes;
        notes.DBUSEAREA(file("Ace555_notes.dbf"));
        notes.DBAPPEND();
        notes.put("VDATE", table::Date{2025, 1, 2});
        notes.put("VNOTE", std::string("made since"));
    }
    remakeCustomersKeepingTable();
    alerts.clear();
    click("UNDOREMOVE");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0],
              "Client Restored!\nAce555_notes.dbf had been made again since: the "
              "customer's 2 notes were added at its end.");
    EXPECT_EQ(rowsOf("Ace555_notes.dbf"), (apptest::Rows{{"20250102", "made since"},
                                                         {"20240301", "first\rline two"},
                                                         {"20240301", "second"}}));
    EXPECT_TRUE(fs::is_empty(file("removed")));
    EXPECT_EQ(rowsOf("customers.dbf").size(), 3u);
}

// The notes window open on the file the customer's notes go into: what it
// writes afterwards goes after them, and none of them is written over.
TEST_F(RemovalTest, ANotesWindowOpenOnTheMergedFileWritesAfterTheNotesRestored) {
    prepare({{"Ace", "555"}, {"Bo", "222"}}, "Ace555_notes.dbf");
    click("REMOVECLIENT");
    click("ADDCLIENT");
    type("name", "Ace");
    type("phone1", "555");
    click("EDITCLIENT");
    type("name", "Ace");
    type("phone1", "555");
    click("NOTEDEPT");
    ASSERT_TRUE(gui::formExists("noteform"));
    alerts.clear();
    click("UNDOREMOVE");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("Client Restored!\nAce555_notes.dbf had been made again", 0), 0u)
        << alerts[0];
    press("noteform", "Button_5");
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("typed in the window"));
    press("noteform", "Button_2");
    const std::string today = QDate::currentDate().toString("yyyyMMdd").toStdString();
    EXPECT_EQ(rowsOf("Ace555_notes.dbf"), (apptest::Rows{{"20240301", "first\rline two"},
                                                         {"20240301", "second"},
                                                         {today, "typed in the window"}}));
    EXPECT_TRUE(stopBoxes.empty()) << (stopBoxes.empty() ? "" : stopBoxes[0]);
}

// An archive that cannot take the customer (another program's table of that
// name, here with other fields) stops the removal before anything changed.
TEST_F(RemovalTest, AnArchiveThatCannotTakeTheCustomerStopsTheRemoval) {
    prepare({{"Ace", "555"}, {"Bo", "222"}}, "Ace555_notes.dbf");
    table::Dbf::create(file("removed.dbf"), {{"WHO", table::FieldType::Character, 10, 0}});
    const auto before = allTables();
    click("REMOVECLIENT");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("Nothing was removed: removed customers are kept in removed.dbf", 0),
              0u)
        << alerts[0];
    EXPECT_EQ(allTables(), before);
    EXPECT_TRUE(exists("Ace555_notes.dbf"));
    EXPECT_TRUE(stopBoxes.empty());
}

// A damaged archive is said by each command that reads it, and changes
// nothing: Remove keeps the customer, Undo the removal, the window is not opened.
TEST_F(RemovalTest, ADamagedArchiveIsSaidAndEndsNothing) {
    prepare({{"Ace", "555"}, {"Bo", "222"}}, "Ace555_notes.dbf");
    click("REMOVECLIENT");  // one removal of this run, for Undo
    ASSERT_EQ(rowsOf("customers.dbf").size(), 1u);
    click("GOTHERE");
    const std::string archive = bytesOf("removed.dbf");
    const struct {
        const char* command;
        const char* said;
    } cases[] = {
        {"REMOVEDLIST", "The removed customers cannot be listed.\n"},
        {"REMOVECLIENT", "Nothing was removed: removed customers are kept in removed.dbf"},
        {"UNDOREMOVE", "The customer cannot be restored.\n"},
    };
    interop::writeFile(file("removed.dbf"), "not a table at all");
    app::closeAllTables();
    const auto before = fixtures::folderContents(file("")),
               keptBefore = fixtures::folderContents(file("removed"));
    remakeCustomersKeepingTable();
    click("GOTHERE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        alerts.clear();
        click(c.command);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].rfind(c.said, 0), 0u) << alerts[0];
        app::closeAllTables();
        EXPECT_EQ(fixtures::folderContents(file("")), before);
        EXPECT_EQ(fixtures::folderContents(file("removed")), keptBefore);
        remakeCustomersKeepingTable();
        click("GOTHERE");
        EXPECT_FALSE(gui::formExists("removedlist"));
        EXPECT_TRUE(stopBoxes.empty());
        EXPECT_TRUE(exitCodes.empty());
    }
    // Mended, the archive gives the customer back.
    interop::writeFile(file("removed.dbf"), archive);
    alerts.clear();
    click("UNDOREMOVE");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Restored!"});
    EXPECT_EQ(rowsOf("customers.dbf").size(), 2u);
}

// The archive is a table other programs read: its customer fields, the day
// of the removal and the notes file's names.
TEST_F(RemovalTest, TheArchiveIsATableOtherProgramsRead) {
    const auto python = interop::pythonWith({"dbfread"});
    if (!python) GTEST_SKIP() << "python3-dbfread is not installed";
    prepare({{"Zoë Lane", "555"}, {"Bo", "222"}}, "Zoë555_notes.dbf");
    click("REMOVECLIENT");
    app::closeAllTables();
    interop::writeFile(file("read.py"),
                       "import sys, dbfread\n"
                       "for r in dbfread.DBF(sys.argv[1], encoding='utf-8'):\n"
                       "    print(r['NAME'], r['PHONE1'], r['MEMO'], r['REMOVED'].isoformat(),\n"
                       "          r['NOTESFILE'], r['NOTESKEPT'], sep='|')\n");
    auto result = tooltest::runProcess({*python, file("read.py"), file("removed.dbf")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Zoë Lane|555|gate code 4711|" +
                              QDate::currentDate().toString(Qt::ISODate).toStdString() +
                              "|Zoë555_notes.dbf|1-Zoë555_notes.dbf\n");
}

}  // namespace
