/*
 * Checks the progress window that long work drives by calling step(): when it shows, how Cancel
 * and Escape end the work, and how other windows get no input until the run is over. The work runs
 * on the test's own thread, so the user's clicks and keys come from single-shot timers that fire
 * while the work is stepping. The delay and the sink are set through free functions and belong to
 * no Progress object, so the fixture resets the layer before and after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "gui/forms.h"
#include "gui/progress.h"

namespace {

using namespace std::chrono_literals;

class ProgressTest : public testing::Test {
protected:
    // One test's sink captures a local vector by reference, so no sink may outlive the test that
    // set it.
    void SetUp() override { gui::resetForTests(); }
    void TearDown() override { gui::resetForTests(); }

    // Steps `progress` about once a millisecond until it says stop or
    // `limit` has passed; returns the steps taken.
    static int runUntilStopped(gui::Progress& progress, std::chrono::milliseconds limit) {
        QElapsedTimer elapsed;
        elapsed.start();
        int done = 0;
        // The step comes before the time check, so at least one is made, and the one that ends the
        // loop is not counted: true for 0 and 1, then false for 2, returns 2.
        while (progress.step(static_cast<uint64_t>(done)) && elapsed.elapsed() < limit.count()) {
            ++done;
            std::this_thread::sleep_for(1ms);
        }
        return done;
    }

    static QWidget* progressWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Top-level widgets include hidden ones, so visibility is part of the match; the
            // result is null when no progress window shows.
            if (widget->isVisible() && widget->accessibleName() == QStringLiteral("Progress")) {
                return widget;
            }
        }
        return nullptr;
    }
};

TEST_F(ProgressTest, AShortRunShowsNoWindow) {
    gui::Progress progress("Writing", 1000, gui::Progress::Cancel::Allowed);
    for (uint64_t i = 0; i < 1000; ++i) ASSERT_TRUE(progress.step(i));
    EXPECT_FALSE(progress.shown());
    EXPECT_EQ(progressWindow(), nullptr);
}

TEST_F(ProgressTest, CancelStopsTheWorkAndOtherWindowsTakeNoInputMeanwhile) {
    // With no delay the window is due from the first steps, well before the timer at 60 ms looks
    // for it.
    gui::setProgressDelay(0ms);
    QWidget other;
    auto* button = new QPushButton(QStringLiteral("Add"), &other);
    auto* edit = new QLineEdit(&other);
    edit->move(0, 40);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    gui::Progress progress("Removing the customer", 100, gui::Progress::Cancel::Allowed);
    bool clickedCancel = false;
    // Input for the other window goes first, while the run still blocks it, and Cancel last, since
    // it ends the run. A failed ASSERT leaves only the lambda, so clickedCancel is set at its end
    // and checked outside.
    QTimer::singleShot(60, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QWidget* window = progressWindow();
        ASSERT_NE(window, nullptr);
        auto* cancel = window->findChild<QPushButton*>(QStringLiteral("cancel"));
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        clickedCancel = true;
    });
    runUntilStopped(progress, 5000ms);

    EXPECT_TRUE(clickedCancel);
    EXPECT_TRUE(progress.cancelled());
    EXPECT_FALSE(progress.step(50));  // it stays stopped
    EXPECT_THROW(progress.check(51), gui::Cancelled);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(edit->text().isEmpty());
}

TEST_F(ProgressTest, EscapeCancelsOnlyWhereCancellingIsAllowed) {
    gui::setProgressDelay(0ms);
    struct Case {
        gui::Progress::Cancel cancel;
        bool stops;
    };
    const Case cases[] = {{gui::Progress::Cancel::Allowed, true},
                          {gui::Progress::Cancel::NotAllowed, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stops ? "cancel allowed" : "cancel not allowed");
        gui::Progress progress("Packing", 0, c.cancel);
        QTimer::singleShot(60, [&] {
            QWidget* window = progressWindow();
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("cancel")) != nullptr,
                      c.stops);
            // Both ways out are tried. Where cancelling is not allowed neither may stop the run,
            // which then goes on to its 400 ms limit.
            QTest::keyClick(window, Qt::Key_Escape);
            window->close();
        });
        runUntilStopped(progress, 400ms);
        EXPECT_EQ(progress.cancelled(), c.stops);
        EXPECT_TRUE(progress.shown());
    }
    // Each window went with its run.
    EXPECT_EQ(progressWindow(), nullptr);
}

TEST_F(ProgressTest, TheSinkSeesEveryStepAndCanStopWhereAllowed) {
    std::vector<uint64_t> seen;
    gui::setProgressSink([&](const gui::ProgressReport& report) {
        EXPECT_EQ(report.what, "Exporting");
        EXPECT_EQ(report.total, 10u);
        seen.push_back(report.done);
        // True asks for a stop: step(3) returns false, so i stays 3, and the 3 is still in the
        // list because the sink sees a step before it can refuse it.
        return report.done == 3;
    });
    {
        gui::Progress progress("Exporting", 10, gui::Progress::Cancel::Allowed);
        uint64_t i = 0;
        while (progress.step(i)) ++i;
        EXPECT_EQ(i, 3u);
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2, 3}));
    gui::Progress uncancellable("Exporting", 10, gui::Progress::Cancel::NotAllowed);
    // The sink still answers true at 3, but a run that cannot be cancelled goes on. These reports
    // also land in seen, so seen is compared before this loop.
    for (uint64_t i = 0; i < 10; ++i) EXPECT_TRUE(uncancellable.step(i));
    EXPECT_EQ(progressWindow(), nullptr);
}

// Finished while the object lives (to say how the work ended): the window
// goes and the other windows take input again, whatever steps follow.
TEST_F(ProgressTest, FinishGivesTheOtherWindowsTheirInputBack) {
    gui::setProgressDelay(0ms);
    QWidget other;
    auto* button = new QPushButton(QStringLiteral("OK"), &other);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    gui::Progress progress("Importing", 10, gui::Progress::Cancel::Allowed);
    EXPECT_TRUE(gui::progressRunning());
    ASSERT_TRUE(progress.step(1));
    ASSERT_TRUE(progress.shown());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);

    progress.finish();
    EXPECT_FALSE(gui::progressRunning());
    EXPECT_EQ(progressWindow(), nullptr);
    // Finishing is not cancelling: step() still answers true, so work that goes on after finish()
    // is not told to stop.
    EXPECT_TRUE(progress.step(2));
    EXPECT_EQ(progressWindow(), nullptr) << "a later step shows nothing";
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
