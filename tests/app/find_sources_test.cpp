// Find on both data sources, the data folder and a database server: the
// same customers found by the same rules, in the same order, and the one
// chosen shown on the card. Then what only the server has: another desk's
// change, and a server that goes away under a search.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/find_source.h"
#include "app/server_mode.h"
#include "app/store.h"
#include "gui/gui.h"
#include "tests/app/source_fixture.h"

namespace {

using apptest::Customer;
using apptest::Source;

// name, phone1, street, e-mail
const std::vector<Customer> kPeople = {
    {"Zoë Müller", "06 12 34 56 78", "ul. Łódź 5", "zoe@example.com"},
    {"MULLER Hans", "(613) 555-0100", "", "hans@mueller.de"},
    {"Adams", "+1 613 555 0199", "Lodz Road", "adams@example.org"},
    {"Baker", "555", "", ""},
};

// Drives the Find window through its widgets. The class picks no data source itself: a test calls
// useSource() first, then fills the customers, starts the program and opens the window.
class FindOn : public apptest::SourceTest {
protected:
    void TearDown() override {
        // Undoes the run size of 2 that FindOnBoth sets, so it does not carry over to a later test
        // in the same process.
        app::setFindRun(0);
        SourceTest::TearDown();
    }

    // A failed ASSERT here returns from this helper only; the calling test goes on.
    void openFind() {
        click("FINDCUSTOMER");
        ASSERT_TRUE(gui::formExists("findform"));
    }
    QLineEdit* box() { return static_cast<QLineEdit*>(gui::controlWidget("findform", "findwhat")); }
    std::string status() { return gui::textValue("findform", "Label_2"); }

    // Polls about every 10 ms; qWait keeps the event loop turning, so searches and redraws go on
    // meanwhile. The last call to done() counts a condition met right at the deadline. A timeout
    // returns false without failing the test, so callers assert on the result.
    bool waitFor(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < ms) QTest::qWait(10);
        return done();
    }
    // Types the text anew and waits until the search is through.
    bool find(const std::string& text) {
        box()->selectAll();
        QTest::keyClick(box(), Qt::Key_Backspace);
        // Key by key, accented letters too, as a keyboard sends them.
        for (const QChar ch : QString::fromStdString(text)) {
            // The character travels as the event's text with no key code, since QTest::keyClicks
            // maps characters to key codes and has none for letters such as "Ł".
            QTest::sendKeyEvent(QTest::Click, box(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
        // The full stop matters: "No customer found.", "1 customer found." and "2 customers
        // found." all end the wait, while the prompt and the message of a stopped search do not,
        // so a stopped search comes back as false.
        return waitFor([this] { return status().find("found.") != std::string::npos; });
    }

    // The list's rows, each "name | city | phones".
    std::vector<std::string> listed() {
        QAbstractItemModel* model =
            static_cast<QTableView*>(gui::controlWidget("findform", "found"))->model();
        std::vector<std::string> out;
        for (int r = 0; r < model->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < model->columnCount(); ++c) {
                // Empty cells keep their separators: Baker, with no city, reads "Baker |  | 555".
                row += (c ? " | " : "") + model->data(model->index(r, c)).toString().toStdString();
            }
            out.push_back(row);
        }
        return out;
    }
};

// Runs each TEST_P once per data source, with the Find window already open on kPeople.
class FindOnBoth : public FindOn, public ::testing::WithParamInterface<Source> {
protected:
    void SetUp() override {
        FindOn::SetUp();
        useSource(GetParam());
        // A skip raised inside useSource() ends only that call, so SetUp has to return by itself
        // before it touches a source that is not there.
        if (IsSkipped()) return;
        makeCustomers(kPeople);
        start();
        // Runs of two customers, so a search takes several.
        app::setFindRun(2);
        openFind();
    }
};

// The cases cover the matching rules. "muller" ignores case and accents; "lodz" finds Adams by
// "Lodz Road" and Zoë by "ul. Łódź 5"; "0612345678" and "613.555.0199" match numbers stored with
// other punctuation. Adams comes before Zoë whatever field matched, because rows sort by name.
TEST_P(FindOnBoth, FindsTheSameCustomersInNameOrder) {
    const struct {
        const char* typed;
        std::vector<std::string> rows;
    } kCases[] = {
        {"muller", {"MULLER Hans |  | (613) 555-0100", "Zoë Müller |  | 06 12 34 56 78"}},
        {"lodz", {"Adams |  | +1 613 555 0199", "Zoë Müller |  | 06 12 34 56 78"}},
        {"0612345678", {"Zoë Müller |  | 06 12 34 56 78"}},
        {"613.555.0199", {"Adams |  | +1 613 555 0199"}},
        {"mueller.DE", {"MULLER Hans |  | (613) 555-0100"}},
        {"zoe müller", {"Zoë Müller |  | 06 12 34 56 78"}},
        {"nobody", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(find(c.typed)) << status();
        EXPECT_EQ(listed(), c.rows);
        EXPECT_EQ(status(), c.rows.empty()        ? "No customer found."
                            : c.rows.size() == 1 ? "1 customer found."
                                                 : std::to_string(c.rows.size()) +
                                                       " customers found.");
    }
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(alerts.empty()) << alerts.front();
}

TEST_P(FindOnBoth, TheCustomerChosenIsShownOnTheCard) {
    ASSERT_TRUE(find("muller"));
    // Rows count from 1: row 1 is MULLER Hans, row 2 Zoë Müller.
    gui::SETPROPERTY("findform", "found", "value", 2);
    click("FINDCHOOSE");
    EXPECT_EQ(card("name"), "Zoë Müller");
    EXPECT_EQ(card("street"), "ul. Łódź 5");
    // The work area must stand on the chosen record too, not just the card's text.
    EXPECT_EQ(app::area().RECNO(), recnoOf("Zoë Müller"));
    EXPECT_TRUE(alerts.empty()) << alerts.front();
}

TEST_P(FindOnBoth, ASaveOnThisDeskRunsTheSearchAgain) {
    ASSERT_TRUE(find("muller"));
    choose("Baker");
    type("name", "Baker Muller");
    click("EDITCLIENT");
    // Waits for the row count, because "2 customers found." from the first search would satisfy a
    // wait on the status at once. Baker Muller now matches "muller" and sorts ahead of the other
    // two.
    ASSERT_TRUE(waitFor([this] { return listed().size() == 3; })) << status();
    EXPECT_EQ(listed()[0], "Baker Muller |  | 555");
}

INSTANTIATE_TEST_SUITE_P(Sources, FindOnBoth, ::testing::Values(Source::Folder, Source::Server),
                         [](const ::testing::TestParamInfo<Source>& param) {
                             // GoogleTest appends this to the test names, so it must be unique per
                             // source and hold only letters, digits and underscores.
                             return std::string(apptest::nameOf(param.param));
                         });

TEST_F(FindOn, AnotherDesksChangeRunsTheSearchAgain) {
    useSource(Source::Server);
    if (IsSkipped()) return;
    makeCustomers(kPeople);
    start();
    openFind();
    ASSERT_TRUE(find("muller"));
    ASSERT_EQ(listed().size(), 2u);
    // The change goes in over another connection and nothing is typed here, so a third row can
    // only come from the window searching again by itself.
    otherDesk()->exec("INSERT INTO orrindel.customers (name, phone1) VALUES ($1, $2)",
                      {"Anna Müller", "7"});
    ASSERT_TRUE(waitFor([this] { return listed().size() == 3; })) << status();
    EXPECT_EQ(listed()[0], "Anna Müller |  | 7");
    otherDesk()->exec("DELETE FROM orrindel.customers WHERE name = $1", {"MULLER Hans"});
    ASSERT_TRUE(waitFor([this] { return listed().size() == 2; })) << status();
    // With MULLER Hans gone, Anna is row 0 and Zoë moves up to row 1.
    EXPECT_EQ(listed()[1], "Zoë Müller |  | 06 12 34 56 78");
    EXPECT_TRUE(alerts.empty()) << alerts.front();
}

TEST_F(FindOn, AServerGoneAwayStopsTheSearchWithOneAlertAndTypingAgainFinds) {
    useSource(Source::Server);
    if (IsSkipped()) return;
    // A server of this test's own, to stop and start.
    apptest::OwnServer own("INSERT INTO orrindel.customers (name, phone1) VALUES ('Ada Moss', '1'), "
                  "('Bo Moss', '2'), ('Cy Moss', '3')");
    ASSERT_FALSE(own.conninfo().empty()) << own.error();
    // Takes the place of makeCustomers() and start(): the customers are already in the server's
    // own set-up SQL.
    app::startOnServer(own.conninfo());
    startMain();
    openFind();
    ASSERT_TRUE(find("moss"));
    ASSERT_EQ(listed().size(), 3u);

    ASSERT_TRUE(own.stop());
    QTest::keyClicks(box(), "x");  // "mossx": a new search, on no server
    ASSERT_TRUE(waitFor([this] { return !alerts.empty(); })) << status();
    // Leaves time for a repeated alert to turn up before the count is checked.
    QTest::qWait(400);  // the window's watch goes on meanwhile
    ASSERT_EQ(alerts.size(), 1u);
    // rfind from position 0 tests for a prefix; what follows "on " depends on the server and is
    // not compared.
    EXPECT_EQ(alerts[0].rfind("The server cannot be reached: database \"orrindel\" on ", 0), 0u)
        << alerts[0];
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_FALSE(exists("ErrorLog.Htm"));
    EXPECT_TRUE(gui::formExists("findform"));
    EXPECT_EQ(status(),
              "The search stopped: the customers cannot be read now. Type again to search again.");

    ASSERT_TRUE(own.start());
    // Drops the outage alert, so the last check sees only what happens after the restart.
    alerts.clear();
    ASSERT_TRUE(find("bo moss")) << status();
    EXPECT_EQ(listed(), std::vector<std::string>{"Bo Moss |  | 2"});
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    // `own` is destroyed when this body ends, before TearDown, so the program closes its tables
    // and leaves the server while it still runs.
    app::closeAllTables();
    app::stopServer();
}

}  // namespace
