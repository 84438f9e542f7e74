// The paged customer list over an in-memory source of 10,000 rows.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "forms/forms.h"
#include "gui/browse.h"
#include "tests/gui/fake_browse_source.h"
#include "tests/gui/gui_test_support.h"

namespace {

using guitest::FakeBrowseSource;
using guitest::GuiTest;

// Drives the customer list with keys, mouse, wheel and scroll bar over a fake source, and checks
// which records it shows, which one is selected and where the source stands afterwards. Each test
// that shows the list goes through open(), which builds the source, sets its current record,
// registers it and only then activates the form, so the first page is read from that record. Tests
// that change the source send "refresh" before they look again. Positions passed to inOrder()
// count from 0 in name order, while record numbers start at 1, so the two must not be mixed. A
// second open() in one test needs resetForTests() and installRecorders() before it.
constexpr uint32_t kRows = 10000;

// The main window's customer list, alone on a form.
gui::FormDef listForm() {
    gui::FormDef def = guitest::simpleForm("Main", true);
    def.width = 1044;
    def.height = 659;
    // The control is copied from the program's own main form, so the tests follow its columns,
    // headings and widths; a change there shows up in ColumnsAsDefined.
    for (const gui::ControlDef& control : forms::mainForm().controls) {
        if (control.name == "clients") def.controls.push_back(control);
    }
    return def;
}

class BrowseTest : public GuiTest {
protected:
    // `current` is a record number, not a place in name order. A second call replaces the source
    // of the first, which is why the window layer is reset before it.
    void open(uint32_t rows, uint32_t current = 1) {
        source = std::make_unique<FakeBrowseSource>(rows);
        // The source must stand on its record before activate(), since the list opens with that
        // record in its top row.
        source->go(current);
        // Only a plain pointer is handed over; the fixture keeps the ownership.
        gui::registerBrowseSource("CUSTOMERS", source.get());
        gui::registerProcedure("CHOOSECUSTOMER", [this] { chosen.push_back(list()->value()); });
        gui::defineForm(listForm());
        gui::activate("Main");
    }

    // Looked up on each call and not kept, as a test may reset the window layer and open the form
    // anew. The cast is unchecked, so the control must really be a Browse.
    gui::Browse* list() { return static_cast<gui::Browse*>(gui::controlWidget("Main", "clients")); }

    // The page is consecutive in name order, starting at `first`.
    void expectPageFrom(std::size_t first) {
        // Without this an empty page would pass, as the loop would compare nothing. An ASSERT in a
        // helper leaves the helper only, and the test goes on.
        ASSERT_GT(list()->rowCount(), 0);
        for (int row = 0; row < list()->rowCount(); ++row) {
            EXPECT_EQ(list()->recnoAt(row), source->inOrder(first + static_cast<std::size_t>(row)))
                << "row " << row;
        }
    }

    std::unique_ptr<FakeBrowseSource> source;
    // What the list gave as its value at each run of CHOOSECUSTOMER, oldest first; 0 stands for no
    // selected row.
    std::vector<int> chosen;
};

TEST_F(BrowseTest, FirstPageStartsAtTheCurrentRecordWithItSelected) {
    open(kRows, 1234);
    expectPageFrom(source->placeOf(1234));
    EXPECT_EQ(list()->rowCount(), list()->pageRows());
    EXPECT_EQ(list()->selectedRow(), 0);
    EXPECT_EQ(std::get<int>(gui::GETPROPERTY("Main", "clients", "value")), 1234);
    // Filling the page reads the records below as well, so the source has to be put back on 1234
    // afterwards. The next check leans on this: cell() reads from the record the source stands on.
    EXPECT_EQ(source->recno(), 1234u);
    EXPECT_EQ(list()->view()->item(0, 0)->text().toStdString(), source->cell("NAME"));
}

TEST_F(BrowseTest, ColumnsAsDefined) {
    open(50);
    QTableWidget* view = list()->view();
    ASSERT_EQ(view->columnCount(), 15);
    EXPECT_EQ(view->horizontalHeaderItem(0)->text(), "Name");
    EXPECT_EQ(view->horizontalHeaderItem(12)->text(), "Mail Postal code");
    EXPECT_EQ(view->horizontalHeaderItem(13)->text(), "");
    EXPECT_EQ(view->horizontalHeaderItem(14)->text(), "Main Postal Code");
    EXPECT_EQ(view->columnWidth(0), 200);
    EXPECT_EQ(view->columnWidth(4), 100);
    EXPECT_EQ(view->columnWidth(14), 0);
    EXPECT_FALSE(view->isColumnHidden(14)) << "zero-width but can be dragged wider";
    EXPECT_TRUE(view->horizontalHeader()->sectionsMovable());
    for (int row = 0; row < list()->rowCount(); ++row) {
        EXPECT_EQ(view->item(row, 7)->text(), "<Memo>");
        // The last three columns stay blank in every row, even those with a heading; the cost test
        // below counts on 15 - 3 = 12 columns being read.
        for (int column : {12, 13, 14}) EXPECT_EQ(view->item(row, column)->text(), "") << column;
    }
    EXPECT_EQ(view->palette().color(QPalette::Base), QColor(192, 192, 192));
    EXPECT_TRUE(view->font().bold());
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
}

// WCAG 2 contrast of two colours: (L1 + 0.05) / (L2 + 0.05), the lighter's
// relative luminance over the darker's; 4.5 is the least for body text.
double contrast(const QColor& a, const QColor& b) {
    // Each channel is scaled to 0..1 and made linear before weighting. The weights add up to 1, so
    // black gives 0 and white 1; silver (192) gives about 0.527.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) +
               0.0722 * channel(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger value as the numerator makes the order of the arguments irrelevant. Equal
    // colours give 1, black on white gives 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Under a dark desktop theme (light text on dark ground) the list keeps its
// silver ground, and the text drawn on it stays readable: the palette's text
// and the darkest pixel painted in a cell both stand out from the silver.
TEST_F(BrowseTest, TheSilverListStaysReadableUnderADarkTheme) {
    const QPalette before = QApplication::palette();
    // The palette belongs to the whole application, and a failed ASSERT returns from the test
    // early. A destructor puts the palette back on every way out, so later tests don't run under
    // the dark one.
    struct PutBack {
        QPalette palette;
        ~PutBack() { QApplication::setPalette(palette); }
    } putBack{before};
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    // Set before open(), so that the form is built under the dark theme.
    QApplication::setPalette(dark);
    // Checks the test's own premise: this light text on silver reaches only about 0.841 / 0.577 =
    // 1.46, so a list that took its text colour from the theme would fail below.
    ASSERT_LT(contrast(QColor(230, 230, 230), QColor(192, 192, 192)), 1.5) << "the fault shown";
    open(50);
    QTableWidget* view = list()->view();
    const QColor silver(192, 192, 192);
    EXPECT_EQ(view->palette().color(QPalette::Base), silver);
    EXPECT_GE(contrast(view->palette().color(QPalette::Text), silver), 4.5);
    EXPECT_GE(contrast(view->palette().color(QPalette::HighlightedText),
                       view->palette().color(QPalette::Highlight)),
              4.5)
        << "the selection keeps the theme's pair";

    // As painted: the row below the selected one, whose text stands on silver.
    const QImage shot = view->viewport()->grab().toImage();
    // Cut down to the picture, as a cell may reach past the edge of the viewport and pixelColor()
    // needs a point inside.
    const QRect cell = view->visualRect(view->model()->index(1, 0)) & shot.rect();
    ASSERT_FALSE(cell.isEmpty());
    // Starting from silver means that a cell with nothing darker painted in it ends at a contrast
    // of 1 and fails, so missing text is caught too.
    QColor darkest = silver;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            // The darkest pixel stands for the text colour; the smoothed edges of the letters are
            // lighter blends with the ground.
            if (pixel.lightness() < darkest.lightness()) darkest = pixel;
        }
    }
    EXPECT_GE(contrast(darkest, silver), 4.5) << darkest.name().toStdString();
}

TEST_F(BrowseTest, PageCostDoesNotDependOnTheTableSize) {
    open(40);
    const int smallRows = list()->rowCount();
    // Zeroed after open(), so that only the refresh is counted and not the first fill.
    source->cellReads = 0;
    source->skips = 0;
    list()->refresh();
    const int smallReads = source->cellReads;
    const int smallSkips = source->skips;
    // The window layer is reset before open() replaces the source it was given; the recorders are
    // then installed again for the new run.
    gui::resetForTests();
    installRecorders();
    open(kRows, 5000);
    EXPECT_EQ(list()->rowCount(), smallRows);
    source->cellReads = 0;
    source->skips = 0;
    list()->refresh();
    EXPECT_EQ(source->cellReads, smallReads);
    EXPECT_EQ(source->skips, smallSkips);
    // A page of 5 rows must cost 5 * 12 = 60 reads, whatever the size of the table.
    EXPECT_EQ(smallReads, smallRows * 12) << "only the twelve field columns are read";
    EXPECT_GE(smallRows, 3);
    EXPECT_LE(smallRows, 8);
}

TEST_F(BrowseTest, PagingNeverMovesTheCurrentRecord) {
    open(kRows, 4321);
    QWidget* view = list()->view();
    // The place of the last record in name order, counted from 0: 9999.
    const std::size_t last = kRows - 1;
    const int page = list()->pageRows();
    // The steps run in this order, and each starts from the page and selection the one before it
    // left. Adding, dropping or moving one changes what the later ones must expect.
    const struct {
        const char* step;
        std::function<void()> run;
        std::function<void()> check;
    } steps[] = {
        {"Down inside the page", [&] { QTest::keyClick(view, Qt::Key_Down); },
         [&] { EXPECT_EQ(list()->selectedRow(), 1); }},
        {"End", [&] { QTest::keyClick(view, Qt::Key_End); },
         [&] {
             // The last page is a full one: with 5 rows it starts at 9999 - 4 = 9995.
             expectPageFrom(last - static_cast<std::size_t>(page - 1));
             EXPECT_EQ(list()->value(), static_cast<int>(source->inOrder(last)));
         }},
        {"Down past the last record", [&] { QTest::keyClick(view, Qt::Key_Down); },
         [&] { EXPECT_EQ(list()->value(), static_cast<int>(source->inOrder(last))); }},
        {"Home", [&] { QTest::keyClick(view, Qt::Key_Home); },
         [&] {
             expectPageFrom(0);
             EXPECT_EQ(list()->selectedRow(), 0);
         }},
        {"Up past the first record", [&] { QTest::keyClick(view, Qt::Key_Up); },
         [&] { expectPageFrom(0); }},
        {"PageDown selects the last row", [&] { QTest::keyClick(view, Qt::Key_PageDown); },
         [&] { EXPECT_EQ(list()->selectedRow(), page - 1); }},
        {"Down on the last row reads the next record",
         [&] { QTest::keyClick(view, Qt::Key_Down); },
         [&] {
             // The page slides by a single record. With 5 rows it now shows places 1 to 5, and the
             // selected record at place 5 is the one just read. The PageDown after it makes that
             // last row the top of the next page, which then starts at 5.
             expectPageFrom(1);
             EXPECT_EQ(list()->value(), static_cast<int>(source->inOrder(static_cast<std::size_t>(page))));
         }},
        {"PageDown pages", [&] { QTest::keyClick(view, Qt::Key_PageDown); },
         [&] { expectPageFrom(static_cast<std::size_t>(page)); }},
        {"PageUp selects the first row then pages",
         [&] {
             // The first press only moves the selection to the top row, the second turns the page.
             // The old top row becomes the bottom one, so with 5 rows the page goes from 5 back to
             // 5 - 4 = 1.
             QTest::keyClick(view, Qt::Key_PageUp);
             QTest::keyClick(view, Qt::Key_PageUp);
         },
         [&] { expectPageFrom(1); }},
        {"Up on the first row reads the record before",
         [&] { QTest::keyClick(view, Qt::Key_Up); },
         [&] {
             expectPageFrom(0);
             EXPECT_EQ(list()->selectedRow(), 0);
         }},
        {"wheel down", [&] {
             // An angle delta of -120 is one notch towards the user, and one notch moves the page
             // by three records, from place 0 to 3.
             QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             // Sent to the viewport, which is the widget that gets the wheel events in a Qt scroll
             // area.
             QApplication::sendEvent(list()->view()->viewport(), &wheel);
         },
         [&] { expectPageFrom(3); }},
        {"scroll bar to the middle", [&] { list()->scrollTo(0.5); },
         [&] { expectPageFrom(kRows / 2); }},
        {"scroll bar to the end",
         [&] { list()->scrollBar()->triggerAction(QAbstractSlider::SliderToMaximum); },
         [&] {
             expectPageFrom(last - static_cast<std::size_t>(page - 1));
             EXPECT_GT(list()->scrollBar()->value(), 900);
         }},
        {"scroll bar line up",
         [&] { list()->scrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); },
         [&] { expectPageFrom(last - static_cast<std::size_t>(page)); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.run();
        step.check();
        // Checked after every step: the list moves the source about to read its rows and has to
        // bring it back each time.
        EXPECT_EQ(source->recno(), 4321u);
        EXPECT_EQ(list()->rowCount(), page);
    }
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(BrowseTest, RefreshKeepsTheSelectedRowsScreenPosition) {
    open(kRows, 1);
    QTest::keyClick(list()->view(), Qt::Key_Down);
    QTest::keyClick(list()->view(), Qt::Key_Down);
    const int selected = list()->value();
    // Moves the source far from the page shown. The refresh must hold on to the list's own page
    // and selection, and leave the source on 9000.
    source->go(9000);
    gui::DOMETHOD("Main", "clients", "refresh");
    EXPECT_EQ(list()->selectedRow(), 2);
    EXPECT_EQ(list()->value(), selected);
    expectPageFrom(source->placeOf(1));
    EXPECT_EQ(source->recno(), 9000u);
}

// After a removal the selected row's record number can lie beyond the last record.
TEST_F(BrowseTest, RemovalWithTheTopRowSelectedStartsFromTheFirstName) {
    // Opening on record 10000 puts the highest number in the top row. Once it is removed only 9999
    // records are left, and the selected number points at nothing.
    open(kRows, kRows);
    ASSERT_EQ(list()->selectedRow(), 0);
    source->remove(kRows);
    // The source needs an existing record to stand on, and the refresh must return to it.
    source->go(1);
    gui::DOMETHOD("Main", "clients", "refresh");
    expectPageFrom(0);
    EXPECT_EQ(list()->selectedRow(), 0);
    EXPECT_EQ(source->recno(), 1u);
}

TEST_F(BrowseTest, RemovalWithALowerRowSelectedEmptiesTheList) {
    open(kRows, 1);
    // Start the page one row above the record with the highest number, then select that one.
    const std::size_t place = source->placeOf(kRows);
    // At place 0 there would be no record above, and the unsigned place - 1 would wrap round.
    ASSERT_GT(place, 0u);
    const uint32_t above = source->inOrder(place - 1);
    source->go(above);
    // With a row selected the refresh would keep the old page. With none it starts from the
    // source's current record, which puts record 10000 in the second row.
    list()->view()->clearSelection();
    gui::DOMETHOD("Main", "clients", "refresh");
    QTest::keyClick(list()->view(), Qt::Key_Down);
    ASSERT_EQ(list()->value(), static_cast<int>(kRows));
    source->remove(kRows);
    source->go(above);
    gui::DOMETHOD("Main", "clients", "refresh");
    // Unlike a lost top row, a lost lower row leaves the list empty instead of starting it again
    // from the first name.
    EXPECT_EQ(list()->rowCount(), 0);
    EXPECT_EQ(list()->value(), 0);
    EXPECT_EQ(source->recno(), above);
}

TEST_F(BrowseTest, AnotherTableOpenOrAnEmptyTableEmptiesTheList) {
    open(kRows);
    // Stands for another table being open in place of this one.
    source->open = false;
    gui::DOMETHOD("Main", "clients", "refresh");
    EXPECT_EQ(list()->rowCount(), 0);
    EXPECT_EQ(list()->value(), 0);
    source->open = true;
    source->go(77);
    gui::DOMETHOD("Main", "clients", "refresh");
    EXPECT_EQ(list()->recnoAt(0), 77u) << "fills again from the current record";

    gui::resetForTests();
    installRecorders();
    open(0);
    EXPECT_EQ(list()->rowCount(), 0);
    QTest::keyClick(list()->view(), Qt::Key_End);
    QTest::keyClick(list()->view(), Qt::Key_PageDown);
    EXPECT_EQ(list()->rowCount(), 0);
    QTest::mouseDClick(list()->view()->viewport(), Qt::LeftButton, {}, QPoint(100, 60));
    // The value handed on is 0, so a procedure run from the list must be ready for having no
    // record.
    EXPECT_EQ(chosen, std::vector<int>{0}) << "a double click on an empty list still chooses";
}

TEST_F(BrowseTest, EnterAndDoubleClickChooseTheSelectedRow) {
    open(kRows, 10);
    QTest::keyClick(list()->view(), Qt::Key_Down);
    // Noted now, since the double click further down moves the selection to the first row.
    const int second = list()->value();
    QTest::keyClick(list()->view(), Qt::Key_Return);
    const QRect firstRow = list()->view()->visualRect(list()->view()->model()->index(0, 0));
    QTest::mouseDClick(list()->view()->viewport(), Qt::LeftButton, {}, firstRow.center());
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], second);
    // The first row is record 10 because the list was opened there.
    EXPECT_EQ(chosen[1], 10);
    EXPECT_EQ(source->recno(), 10u) << "choosing is the procedure's business";
}

TEST_F(BrowseTest, DoubleClickChoosesTheRowUnderThePointerAfterAKeyMovedTheSelection) {
    open(kRows, 10);
    QWidget* viewport = list()->view()->viewport();
    const QPoint secondRow =
        list()->view()->visualRect(list()->view()->model()->index(1, 0)).center();
    for (Qt::Key key : {Qt::Key_End, Qt::Key_PageDown, Qt::Key_Home}) {
        SCOPED_TRACE(key);
        chosen.clear();
        // This click puts the selection on the second row; the key then moves it away, while the
        // pointer stays where it was.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, secondRow);
        QTest::keyClick(list()->view(), key);
        const int underPointer = static_cast<int>(list()->recnoAt(1));
        ASSERT_NE(list()->value(), underPointer) << "the key must have moved the selection";
        // The second click of a double click, within the interval: no press of its own.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, secondRow, viewport->mapToGlobal(secondRow),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // Built by hand because QTest::mouseDClick also sends a press, which would select the row
        // by itself and hide whether the double click does so.
        QApplication::sendEvent(viewport, &dbl);
        EXPECT_EQ(chosen, std::vector<int>{underPointer});
        EXPECT_EQ(list()->value(), underPointer);
    }
}

TEST_F(BrowseTest, ResizingOneOfTheFirstFourteenColumnsRereadsThePage) {
    open(kRows);
    // Opening has already read a page, so the count starts again from here.
    source->cellReads = 0;
    list()->view()->setColumnWidth(14, 80);
    // Column 14 is the fifteenth: widening it must read nothing, while the first column reads the
    // page again.
    EXPECT_EQ(source->cellReads, 0);
    list()->view()->setColumnWidth(0, 150);
    EXPECT_GT(source->cellReads, 0);
    EXPECT_EQ(source->recno(), 1u);
}

}  // namespace
