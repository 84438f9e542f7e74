// The Find window: what it lists and in which order, a search that a newer
// one replaces, results that follow the customer table, and the choice of a
// customer, which the card shows as a double click on the customer list does.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenuBar>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/card.h"
#include "app/find.h"
#include "app/find_source.h"
#include "app/store.h"
#include "gui/gui.h"
#include "gui/output.h"
#include "table/default_tables.h"
#include "tests/app/app_fixture.h"
#include "tests/tools/run_process.h"
#include "tools/paper/documents.h"

namespace {

using apptest::AppTest;

struct Person {
    std::string name, city, phone1, phone2 = {};
};

class FindTest : public AppTest {
protected:
    void TearDown() override {
        app::setFindRun(0);
        AppTest::TearDown();
    }

    void start(const std::vector<Person>& people) {
        makeCustomers({});
        table::Area& wa = app::area();
        wa.DBUSEAREA("customers.dbf");
        for (const Person& p : people) {
            wa.DBAPPEND();
            wa.put("NAME", p.name);
            wa.put("CITY", p.city);
            wa.put("PHONE1", p.phone1);
            wa.put("PHONE2", p.phone2);
        }
        wa.DBCLOSEAREA();
        startMain();
        click("FINDCUSTOMER");
        ASSERT_TRUE(gui::formExists("findform"));
    }

    QLineEdit* box() { return static_cast<QLineEdit*>(gui::controlWidget("findform", "findwhat")); }
    QAbstractItemModel* list() {
        return static_cast<QTableView*>(gui::controlWidget("findform", "found"))->model();
    }
    std::string status() { return gui::textValue("findform", "Label_2"); }

    // Types as a user types, key by key: every key searches again.
    void typeFind(const std::string& text) {
        QTest::keyClicks(box(), QString::fromStdString(text));
    }
    void clearFind() {
        box()->selectAll();
        QTest::keyClick(box(), Qt::Key_Backspace);
    }

    bool waitFor(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }
    bool searched() {
        return waitFor([this] { return status().find("found.") != std::string::npos; });
    }

    // The list's rows, each "name | city | phones".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        QAbstractItemModel* model = list();
        for (int r = 0; r < model->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < model->columnCount(); ++c) {
                row += (c ? " | " : "") + model->data(model->index(r, c)).toString().toStdString();
            }
            out.push_back(row);
        }
        return out;
    }
    int selected() { return std::get<int>(gui::GETPROPERTY("findform", "found", "value")); }
};

TEST_F(FindTest, ListsWhatItFindsInNameOrderWithCityAndPhones) {
    start({{"Zoë Müller", "Québec", "06 12 34 56 78"},
           {"MULLER Hans", "Łódź", "(613) 555-0100", "613-555-0199"},
           {"Adams", "Lodz", "+1 613 555 0100"},
           {"Mullins", "Ottawa", ""}});
    EXPECT_EQ(status(), "Type part of a name, an address, a phone number or an e-mail address.");
    const struct {
        const char* typed;
        std::vector<std::string> rows;
        const char* status;
    } kCases[] = {
        {"muller", {"MULLER Hans | Łódź | (613) 555-0100, 613-555-0199",
                    "Zoë Müller | Québec | 06 12 34 56 78"}, "2 customers found."},
        {"LODZ", {"Adams | Lodz | +1 613 555 0100",
                  "MULLER Hans | Łódź | (613) 555-0100, 613-555-0199"}, "2 customers found."},
        {"6135550199", {"MULLER Hans | Łódź | (613) 555-0100, 613-555-0199"}, "1 customer found."},
        {"+33 6 12 34 56 78", {"Zoë Müller | Québec | 06 12 34 56 78"}, "1 customer found."},
        {"nobody", {}, "No customer found."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        clearFind();
        typeFind(c.typed);
        ASSERT_TRUE(searched()) << status();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(selected(), c.rows.empty() ? 0 : 1);
    }
    clearFind();
    EXPECT_EQ(status(), "Type part of a name, an address, a phone number or an e-mail address.");
    EXPECT_TRUE(rows().empty());
}

TEST_F(FindTest, ANewerSearchReplacesTheOneRunning) {
    std::vector<Person> people;
    for (int i = 0; i < 400; ++i) {
        people.push_back({(i % 2 ? "Müller " : "Roy ") + std::to_string(i),
                          i % 5 == 0 ? "Łódź" : "Ottawa", ""});
    }
    app::setFindRun(25);  // sixteen runs for the whole table
    start(people);
    typeFind("mul");
    // One pass of the event loop at a time: a wait of several milliseconds
    // could see the whole search through on a fast machine.
    QElapsedTimer elapsed;
    elapsed.start();
    while (rows().empty() && elapsed.elapsed() < 5000) QCoreApplication::processEvents();
    ASSERT_FALSE(rows().empty());
    EXPECT_NE(status().find("Searching: "), std::string::npos) << status();

    // Typing on replaces the search at once: the list no longer shows what
    // the old one found, and fills with the new one's finds only.
    clearFind();
    EXPECT_TRUE(rows().empty());
    typeFind("lodz");
    ASSERT_TRUE(searched());
    EXPECT_EQ(status(), "80 customers found.");
    for (const std::string& row : rows()) EXPECT_NE(row.find("Łódź"), std::string::npos) << row;
    EXPECT_EQ(app::findResults().size(), 80u);
}

TEST_F(FindTest, ChoosingShowsTheCustomerOnTheCardAsTheCustomerListDoes) {
    start({{"Baker", "Ottawa", "111"}, {"Adams", "Ottawa", "222"}, {"Carter", "Toronto", "333"}});
    typeFind("ottawa");
    ASSERT_TRUE(searched());
    ASSERT_EQ(rows().size(), 2u);
    // The second row is Baker, record 1.
    QTest::keyClick(static_cast<QTableView*>(gui::controlWidget("findform", "found")), Qt::Key_Down);
    QTest::keyClick(static_cast<QTableView*>(gui::controlWidget("findform", "found")), Qt::Key_Return);
    EXPECT_EQ(card("name"), "Baker");
    EXPECT_EQ(card("phone1"), "111");
    EXPECT_EQ(app::cardCustomer(), 1u);
    EXPECT_TRUE(alerts.empty());
    // The card's customer is saved where it is, as after a choice from the list.
    type("city", "Kingston");
    click("EDITCLIENT");
    EXPECT_EQ(alerts.back(), "Client Added!");
    EXPECT_EQ(snapshot()[0][2], "Kingston");
    EXPECT_EQ(snapshot()[1][2], "Ottawa");

    // Enter in the text box shows the first row's customer.
    clearFind();
    typeFind("toronto");
    QTest::keyClick(box(), Qt::Key_Return);
    EXPECT_EQ(card("name"), "Carter");
    EXPECT_EQ(app::cardCustomer(), 3u);
}

// A choice fills the card anew: what was typed there is asked about first.
TEST_F(FindTest, ChoosingAsksBeforeTheCardsTypingIsReplaced) {
    const struct {
        gui::SaveAnswer given;
        const char* shown;   // the card's name afterwards
        const char* stored;  // Baker's city afterwards
    } cases[] = {
        {gui::SaveAnswer::Save, "Carter", "Kingston"},
        {gui::SaveAnswer::Discard, "Carter", "Ottawa"},
        {gui::SaveAnswer::Cancel, "Baker", "Ottawa"},
    };
    start({{"Baker", "Ottawa", "111"}, {"Adams", "Ottawa", "222"}, {"Carter", "Toronto", "333"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown + std::string(" ") + c.stored);
        app::area().DBGOTO(1);
        click("GOTHERE");
        type("city", "Ottawa");
        click("EDITCLIENT");  // Baker as stored before each round
        app::area().DBGOTO(1);
        click("GOTHERE");
        type("city", "Kingston");
        clearFind();
        typeFind("toronto");
        ASSERT_TRUE(searched());
        saveQuestions.clear();
        saveAnswer = c.given;
        QTest::keyClick(box(), Qt::Key_Return);
        EXPECT_EQ(saveQuestions, std::vector<std::string>{"Save changes to Baker?"});
        EXPECT_EQ(card("name"), c.shown);
        if (c.given == gui::SaveAnswer::Cancel) {
            EXPECT_EQ(card("city"), "Kingston");
        }
        EXPECT_EQ(snapshot()[0][2], c.stored);
    }
}

TEST_F(FindTest, EnterBeforeTheSearchEndsShowsTheFirstInNameOrder) {
    std::vector<Person> people;
    for (int i = 0; i < 300; ++i) people.push_back({"Young " + std::to_string(i), "Ottawa", ""});
    people.push_back({"Adams", "Ottawa", ""});  // first in name order, found last
    app::setFindRun(20);
    start(people);
    typeFind("ottawa");
    QTest::keyClick(box(), Qt::Key_Return);
    EXPECT_EQ(card("name"), "Adams");
    EXPECT_EQ(status(), "301 customers found.");
}

TEST_F(FindTest, WhatItListsFollowsTheCustomerTable) {
    start({{"Baker", "Ottawa", "111"}, {"Adams", "Ottawa", "222"}, {"Carter", "Toronto", "333"}});
    typeFind("ottawa");
    ASSERT_TRUE(searched());
    ASSERT_EQ(rows().size(), 2u);

    // Adams moves to Toronto: the Find window searches again by itself.
    gui::SETPROPERTY("Main", "clients", "value", 2);
    click("CHOOSECUSTOMER");
    type("city", "Toronto");
    click("EDITCLIENT");
    ASSERT_TRUE(waitFor([this] { return rows().size() == 1; })) << status();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Baker | Ottawa | 111"}));

    // A removal renumbers the records: a choice made on a list that has not
    // caught up yet is searched again, never taken to another customer.
    gui::SETPROPERTY("Main", "clients", "value", 2);
    click("CHOOSECUSTOMER");
    click("REMOVECLIENT");
    ASSERT_EQ(alerts.back().substr(0, 15), "Client Removed!");
    type("name", "");
    click("FINDCHOOSE");
    EXPECT_EQ(alerts.back(),
              "The customers changed since this search, so it was run again.\nChoose the "
              "customer once more.");
    EXPECT_EQ(card("name"), "");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Baker | Ottawa | 111"}));
    click("FINDCHOOSE");
    EXPECT_EQ(card("name"), "Baker");
    EXPECT_EQ(app::cardCustomer(), 1u);
}

TEST_F(FindTest, TheMenuAndCtrlShiftFOpenItAndBringItBack) {
    start({{"Baker", "Ottawa", "111"}});
    typeFind("baker");
    ASSERT_TRUE(searched());
    press("findform", "Button_2");
    EXPECT_FALSE(gui::formExists("findform"));

    QWidget* main = gui::formWidget("Main");
    QAction* find = nullptr;
    for (QAction* menu : main->findChild<QMenuBar*>()->actions()) {
        for (QAction* item : menu->menu() ? menu->menu()->actions() : QList<QAction*>()) {
            if (item->text() == QStringLiteral("&Find...")) find = item;
        }
    }
    ASSERT_NE(find, nullptr);
    find->trigger();
    ASSERT_TRUE(gui::formExists("findform"));
    EXPECT_TRUE(rows().empty());  // a new window starts empty
    typeFind("baker");
    ASSERT_TRUE(searched());

    // Asked for again while open: the same window, with what it found.
    main->activateWindow();
    QTest::keyClick(main, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(gui::textValue("findform", "findwhat"), "baker");
}

// What the window found goes to the File menu's list, labels and vCards, in
// name order and nothing else; a search still running ends first.
TEST_F(FindTest, WhatItFoundPrintsAndExportsInNameOrder) {
    std::vector<Person> people = {{"Zed Baker", "Ottawa", "1"}, {"Adams", "Hull", "2"},
                                  {"Baker", "Oslo", "3"}};
    for (int i = 0; i < 60; ++i) people.push_back({"Other " + std::to_string(i), "Hull", ""});
    app::setFindRun(4);  // many runs: the search is still going when asked
    start(people);
    std::vector<std::string> previews;
    gui::setPreviewSink([&](const std::string& title, const gui::PaintPages& paint) {
        previews.push_back(title);
        paper::savePdf(file("found.pdf"), title, false, paint);
    });
    gui::setFileSink([this](bool, const std::string&) -> std::optional<std::string> {
        return file("found.vcf");
    });

    click("FINDEXPORTVCARD");  // nothing typed, nothing found
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "No customer found: there is nothing to print or export."});
    alerts.clear();
    typeFind("baker");
    click("FINDEXPORTVCARD");
    EXPECT_EQ(alerts, std::vector<std::string>{"Wrote 2 cards to " + file("found.vcf") + "."});
    std::ifstream in(file("found.vcf"), std::ios::binary);
    const std::string cards(std::istreambuf_iterator<char>(in), {});
    const std::size_t first = cards.find("FN:Baker\r\n"), second = cards.find("FN:Zed Baker\r\n");
    EXPECT_NE(first, std::string::npos) << cards;
    EXPECT_NE(second, std::string::npos) << cards;
    EXPECT_LT(first, second);
    EXPECT_EQ(cards.find("Adams"), std::string::npos);

    for (const char* procedure : {"FINDPRINTLIST", "FINDPRINTLABELS"}) {
        SCOPED_TRACE(procedure);
        previews.clear();
        click(procedure);
        ASSERT_EQ(previews.size(), 1u);
        const auto text = tooltest::runProcess({"pdftotext", file("found.pdf"), "-"});
        if (text.exitCode != 0) continue;  // no pdftotext here: the order is checked above
        const std::size_t baker = text.out.find("Baker\n"), zed = text.out.find("Zed Baker");
        EXPECT_NE(baker, std::string::npos) << text.out;
        EXPECT_LT(baker, zed) << text.out;
        EXPECT_EQ(text.out.find("Adams"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("Other"), std::string::npos) << text.out;
    }
    gui::setPreviewSink({});
    gui::setFileSink({});
}

}  // namespace
