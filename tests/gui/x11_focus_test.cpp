// Keyboard focus on a real X server with no window manager to hand it over, as
// on a bare Xvfb or a kiosk session. Run under xvfb-run by the x11 CTest entry;
// skipped on other platforms.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "forms/forms.h"
#include "tests/gui/gui_test_support.h"

namespace {

using guitest::GuiTest;
using guitest::simpleControl;
using guitest::simpleForm;

class X11Focus : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "needs an X server (runs as the x11 test entry under xvfb-run)";
        }
    }
};

TEST_F(X11Focus, AlertTakesTheKeyboardSoEnterClosesItOnce) {
    gui::setAlertSink({});  // the real message box
    int shown = 0;
    gui::registerProcedure("SAY", [&shown] {
        ++shown;
        gui::alert("Search Failed.  Not Found!");
    });
    gui::FormDef def = simpleForm("Main", true);
    gui::ControlDef say = simpleControl("Button_1", gui::ControlKind::Button);
    say.caption = "Search Client";
    say.action = "SAY";
    def.controls = {say};
    gui::defineForm(def);
    gui::activate("Main");
    QWidget* button = gui::controlWidget("Main", "Button_1");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gui::formWidget("Main")));
    QTest::qWait(200);

    // Every box still open after a while is closed, so a failure cannot hang the run.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->done(0);
        }
    });
    guard.start(3000);

    bool boxHadFocus = false;
    QTimer::singleShot(500, [&] {
        const QWidget* focus = QApplication::focusWidget();
        boxHadFocus = focus != nullptr && qobject_cast<const QMessageBox*>(focus->window());
        // Enter as the keyboard sends it: to whichever window X gives the input focus.
        QWidget* target = focus != nullptr ? const_cast<QWidget*>(focus) : button;
        QTest::keyClick(target, Qt::Key_Return);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(boxHadFocus);
    EXPECT_EQ(shown, 1);
}

TEST_F(X11Focus, ASecondaryWindowTakesTheKeyboardWhenItOpens) {
    gui::defineForm(forms::mainForm());
    gui::activate("Main");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gui::formWidget("Main")));
    gui::defineForm(forms::noteForm());
    gui::activate("noteform");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gui::formWidget("noteform")));
    QTest::qWait(300);
    // The focus starts on "Close Window", so Enter closes the window.
    ASSERT_EQ(QApplication::focusWidget(), gui::controlWidget("noteform", "Button_1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(gui::formExists("noteform"));
}

}  // namespace
