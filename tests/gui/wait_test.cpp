/*
 * Checks that gui::waitWithoutInput keeps windows painting but drops their mouse and key input
 * until its condition holds. The condition is a callback asked again and again, and the input is
 * sent by a timer that fires during the wait.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "gui/wait.h"

namespace {

// Draws nothing and only counts its paint events, which makes repainting during the wait visible
// to the test.
class PaintCounter : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(WaitWithoutInput, WindowsPaintButDropInputUntilDone) {
    QWidget window;
    window.resize(300, 200);
    auto* button = new QPushButton(QStringLiteral("Add"), &window);
    auto* edit = new QLineEdit(&window);
    edit->move(0, 50);
    auto* canvas = new PaintCounter(&window);
    canvas->setGeometry(0, 100, 100, 50);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    bool typed = false;
    int paintsBefore = 0;
    QTimer::singleShot(20, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        // The count is taken before update(), which only schedules a repaint, so a higher count
        // later means the wait itself let the paint through.
        paintsBefore = canvas->paints;
        canvas->update();
        typed = true;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    int paintsWhileWaiting = 0;
    gui::waitWithoutInput([&] {
        paintsWhileWaiting = canvas->paints;
        // Both parts are needed: typed makes sure the input was sent even if the timer is late,
        // and the 150 ms leave time for the repaint after it.
        return typed && elapsed.elapsed() > 150;
    });

    EXPECT_TRUE(typed);
    EXPECT_GT(paintsWhileWaiting, paintsBefore);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(edit->text().isEmpty());
    // Dropped, not kept for later.
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(edit->text().isEmpty());
    // After the wait input reaches the windows again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(WaitWithoutInput, DoneAtOnceReturnsAtOnce) {
    int asked = 0;
    gui::waitWithoutInput([&] {
        ++asked;
        return true;
    });
    // The condition is asked before any waiting, and a true answer is not asked for twice.
    EXPECT_EQ(asked, 1);
}

}  // namespace
