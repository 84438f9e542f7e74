// The list of rows to choose from (what a Find found), a text box that runs
// a procedure as it is typed into, and a label whose caption is its value.
#include <set>
#include <stdexcept>
#include <string>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include "forms/builders.h"
#include "tests/gui/gui_test_support.h"

namespace {

using guitest::GuiTest;
using namespace forms::build;

// Rows "row N"; remembers which rows were asked for.
class CountingSource : public gui::ListSource {
public:
    int rows = 0;
    std::set<int> asked;
    bool fail = false;

    int rowCount() override { return rows; }
    std::string cell(int row, const std::string& column) override {
        // A failing source throws before the row is noted, so asked holds rows that were really
        // delivered. Rows count from 0 but the text from 1: row 41 of CITY reads "CITY 42".
        if (fail) throw std::runtime_error("the source broke");
        asked.insert(row);
        return column + " " + std::to_string(row + 1);
    }
};

class ListTest : public GuiTest {
protected:
    void SetUp() override {
        // The base set-up resets the window layer, so it has to run before the source, form and
        // procedures are registered.
        GuiTest::SetUp();
        // The window layer is given a pointer, so the source must stay alive while the list can
        // ask for rows; as a member it lives as long as the fixture.
        gui::registerListSource("ROWS", &source);
        gui::FormDef def = form("lister", "Rows", 100, 100, 500, 400);
        gui::ControlDef list = control("found", gui::ControlKind::List, 60, 10, 460, 250);
        list.columns = {{"Name", 200, "NAME"}, {"City", 150, "CITY"}};
        list.browseSource = "ROWS";
        list.action = "CHOSEN";
        gui::ControlDef what = textBox("what", 10, 10, 300, 24);
        what.changeAction = "TYPED";
        def.controls = {what, list, label("status", 300, 10, 300, 20, "ready", 9, gui::Align::Left)};
        gui::defineForm(def);
        gui::registerProcedure("CHOSEN", [this] {
            // The value of a list is an int, the row number counted from 1 with 0 for no
            // selection; std::get throws if it is anything else.
            chosen.push_back(std::get<int>(gui::GETPROPERTY("lister", "found", "value")));
        });
        gui::registerProcedure("TYPED", [this] {
            typed.push_back(gui::textValue("lister", "what"));
        });
        gui::activate("lister");
    }

    QTableView* view() { return static_cast<QTableView*>(gui::controlWidget("lister", "found")); }

    CountingSource source;
    std::vector<int> chosen;
    std::vector<std::string> typed;
};

TEST_F(ListTest, AMillionRowsReadOnlyTheRowsInView) {
    source.rows = 1'000'000;
    gui::DOMETHOD("lister", "found", "refresh");
    QCoreApplication::processEvents();
    // Grabbing renders the view into a picture, which makes it ask for the cells in sight without
    // waiting for a paint event.
    view()->grab();
    EXPECT_EQ(view()->model()->rowCount(), 1'000'000);
    EXPECT_FALSE(source.asked.empty());
    // asked is a set of row numbers, so a row read for both columns, or painted twice, counts
    // once.
    EXPECT_LT(source.asked.size(), 40u);
    EXPECT_EQ(view()->model()->data(view()->model()->index(41, 1)).toString(), "CITY 42");

    // The last row, shown when selected.
    source.asked.clear();
    gui::SETPROPERTY("lister", "found", "value", 1'000'000);
    view()->grab();
    EXPECT_EQ(std::get<int>(gui::GETPROPERTY("lister", "found", "value")), 1'000'000);
    // The value 1'000'000 counts from 1, so it is row 999'999 for the source.
    EXPECT_TRUE(source.asked.count(999'999));
    EXPECT_LT(source.asked.size(), 40u);
}

TEST_F(ListTest, SelectionSurvivesARefreshWhileItsRowIsThere) {
    source.rows = 10;
    gui::DOMETHOD("lister", "found", "refresh");
    EXPECT_EQ(std::get<int>(gui::GETPROPERTY("lister", "found", "value")), 0);
    gui::SETPROPERTY("lister", "found", "value", 7);
    source.rows = 20;
    gui::DOMETHOD("lister", "found", "refresh");
    EXPECT_EQ(std::get<int>(gui::GETPROPERTY("lister", "found", "value")), 7);
    // Row 7 is gone with 5 rows left, so the selection falls back to 0, where growing to 20 kept
    // it.
    source.rows = 5;
    gui::DOMETHOD("lister", "found", "refresh");
    EXPECT_EQ(std::get<int>(gui::GETPROPERTY("lister", "found", "value")), 0);
    gui::SETPROPERTY("lister", "found", "value", 0);
    EXPECT_EQ(std::get<int>(gui::GETPROPERTY("lister", "found", "value")), 0);
}

TEST_F(ListTest, EnterAndADoubleClickChooseTheRow) {
    source.rows = 10;
    gui::DOMETHOD("lister", "found", "refresh");
    gui::SETPROPERTY("lister", "found", "value", 3);
    // Traced from row 3: Return chooses 3, Down moves to 4 and Enter chooses it, then the double
    // click on index 4 chooses row 5.
    QTest::keyClick(view(), Qt::Key_Return);
    QTest::keyClick(view(), Qt::Key_Down);
    QTest::keyClick(view(), Qt::Key_Enter);
    const QRect fifth = view()->visualRect(view()->model()->index(4, 0));
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, fifth.center());
    // Below the last row nothing is chosen.
    source.rows = 2;
    gui::DOMETHOD("lister", "found", "refresh");
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(20, view()->viewport()->height() - 5));
    EXPECT_EQ(chosen, (std::vector<int>{3, 4, 5}));
}

TEST_F(ListTest, ASourceThatFailsGoesToTheErrorReport) {
    source.rows = 3;
    source.fail = true;
    gui::DOMETHOD("lister", "found", "refresh");
    view()->grab();
    // Painting several cells may report the failure more than once, so the count is left open and
    // the first box is read.
    ASSERT_FALSE(stopBoxes.empty());
    EXPECT_NE(stopBoxes.front().text.find("the source broke"), std::string::npos);
}

TEST_F(ListTest, TypingRunsTheTextBoxProcedureAndAValueSetRunsNothing) {
    auto* box = static_cast<QLineEdit*>(gui::controlWidget("lister", "what"));
    QTest::keyClicks(box, QStringLiteral("ab"));
    QTest::keyClick(box, Qt::Key_Backspace);
    gui::SETPROPERTY("lister", "what", "value", std::string("set"));
    // The two typed letters give "a" and "ab", and Backspace gives "a" again; a fourth entry would
    // mean that SETPROPERTY had run the procedure.
    EXPECT_EQ(typed, (std::vector<std::string>{"a", "ab", "a"}));
}

TEST_F(ListTest, ALabelsValueIsItsCaption) {
    EXPECT_EQ(gui::textValue("lister", "status"), "ready");
    gui::SETPROPERTY("lister", "status", "value", std::string("3 customers found"));
    EXPECT_EQ(static_cast<QLabel*>(gui::controlWidget("lister", "status"))->text(),
              QStringLiteral("3 customers found"));
}

}  // namespace
