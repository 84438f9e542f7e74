// Keyboard focus and window frames on a real X server: with no window manager to
// hand the focus over, as on a bare Xvfb or a kiosk session (the x11 CTest entry),
// and under openbox (the x11_wm entry), the same cases. Keys typed through the X
// server come from xdotool; cases that need it are skipped without it. Skipped on
// other platforms.
#include <QApplication>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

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

    static bool haveXdotool() { return !QStandardPaths::findExecutable("xdotool").isEmpty(); }

    // Input as the X server delivers it: to the window that holds the X input focus.
    static QString xdotool(const QStringList& args) {
        QProcess run;
        run.start(QStringLiteral("xdotool"), args);
        run.waitForFinished(10000);
        return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
    }

    // The window holds the X server's input focus, where typed keys go; under a window
    // manager it arrives a moment after Qt asked for it.
    static bool xFocusIs(const QWidget* window) {
        return xdotool({"getwindowfocus"}).toULongLong() == window->winId();
    }

    static bool eventually(const std::function<bool()>& done, int ms = 3000) {
        return QTest::qWaitFor(done, ms);
    }
};

using X11Frame = X11Focus;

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

TEST_F(X11Focus, AlertGivesTheKeyboardBackToTheControlThatRaisedIt) {
    gui::setAlertSink({});  // the real message box
    gui::registerProcedure("SAY", [] { gui::alert("Client Updated!"); });
    gui::FormDef def = simpleForm("Main", true);
    gui::ControlDef say = simpleControl("Button_1", gui::ControlKind::Button, 50);
    say.caption = "Update/Save info";
    say.action = "SAY";
    def.controls = {simpleControl("Name", gui::ControlKind::TextBox, 10), say,
                    simpleControl("email", gui::ControlKind::TextBox, 90)};
    gui::defineForm(def);
    gui::DOMETHOD("Main", "Center");
    gui::activate("Main");
    QWidget* main = gui::formWidget("Main");
    QWidget* button = gui::controlWidget("Main", "Button_1");
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    if (haveXdotool()) xdotool({"mousemove", "0", "0"});  // the pointer off every window

    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->done(0);
        }
    });
    guard.start(5000);
    QTimer::singleShot(500, [&] {
        // OK by Enter, as a user closes the box.
        if (haveXdotool()) {
            xdotool({"key", "Return"});
        } else if (QWidget* focus = QApplication::focusWidget()) {
            QTest::keyClick(focus, Qt::Key_Return);
        }
    });
    QTest::mouseClick(button, Qt::LeftButton);
    guard.stop();

    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == main->windowHandle(); }))
        << "the window that raised the alert has the keyboard again";
    EXPECT_EQ(QApplication::focusWidget(), button);
    if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed: no keys through the X server";
    EXPECT_TRUE(eventually([&] { return xFocusIs(main); })) << "the X server's focus too";
    xdotool({"key", "Tab"});
    EXPECT_TRUE(eventually([] {
        return QApplication::focusWidget() == gui::controlWidget("Main", "email");
    })) << "Tab reaches the window";
}

TEST_F(X11Focus, ClosingASecondaryWindowGivesTheKeyboardBackToTheOneBefore) {
    if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed: no keys through the X server";
    gui::defineForm(forms::mainForm());
    gui::DOMETHOD("Main", "Center");
    gui::activate("Main");
    QWidget* main = gui::formWidget("Main");
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QWidget* email = gui::controlWidget("Main", "email");
    email->setFocus(Qt::OtherFocusReason);
    gui::defineForm(forms::apptForm());
    gui::DOMETHOD("apptscr", "Center");
    gui::activate("apptscr");
    ASSERT_TRUE(QTest::qWaitForWindowActive(gui::formWidget("apptscr")));
    ASSERT_TRUE(eventually([] { return xFocusIs(gui::formWidget("apptscr")); }));
    xdotool({"mousemove", "0", "0"});

    xdotool({"key", "Escape"});  // closes it, as its "Close Window" button does
    ASSERT_TRUE(eventually([] { return !gui::formExists("apptscr"); }));
    EXPECT_TRUE(eventually([&] { return QGuiApplication::focusWindow() == main->windowHandle(); }));
    EXPECT_TRUE(eventually([&] { return xFocusIs(main); })) << "the X server's focus too";
    xdotool({"type", "x"});
    EXPECT_TRUE(eventually([&] { return static_cast<QLineEdit*>(email)->text() == "x"; }))
        << "typing reaches the control that had the keyboard";
}

TEST_F(X11Focus, ADateTypedIntoEachPickerStaysThereAndEnterUsesIt) {
    if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed: no keys through the X server";
    const struct {
        const char* form;
        gui::FormDef (*define)();
        const char* picker;
    } cases[] = {
        {"Main", forms::mainForm, "apptdate"},
        {"apptscr", forms::apptForm, "apptdate"},
        {"noteform", forms::noteForm, "visitdate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        gui::resetForTests();
        installRecorders();
        QDate entered;
        gui::registerProcedure("APPT", [&] { entered = gui::dateValue("Main", "apptdate"); });
        gui::defineForm(forms::mainForm());
        gui::DOMETHOD("Main", "Center");
        gui::activate("Main");
        if (std::string(c.form) != "Main") {
            gui::defineForm(c.define());
            gui::DOMETHOD(c.form, "Center");
            gui::activate(c.form);
        }
        QWidget* window = gui::formWidget(c.form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto* picker = static_cast<QDateEdit*>(gui::controlWidget(c.form, c.picker));
        picker->setFocus(Qt::TabFocusReason);  // as Tab reaches it: the first part selected
        ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == picker; }));
        ASSERT_TRUE(eventually([&] { return xFocusIs(window); }));

        const QDate date(2024, 2, 28);
        xdotool({"type", "--delay", "30", date.toString(picker->displayFormat())});
        EXPECT_TRUE(eventually([&] { return picker->date() == date; }))
            << picker->text().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), picker) << "the rest of the date went elsewhere";
        if (std::string(c.form) == "Main") {
            xdotool({"key", "Return"});
            EXPECT_TRUE(eventually([&] { return entered.isValid(); }));
            EXPECT_EQ(entered, date) << "Enter opens the appointments of the typed date";
        }
    }
}

TEST_F(X11Frame, EveryWindowIsItsTabledOuterSizeCentredOnTheScreen) {
    const gui::FormDef defs[] = {forms::mainForm(), forms::noteForm(), forms::apptForm(),
                                 forms::pathForm(), forms::aboutForm()};
    for (const gui::FormDef& def : defs) {
        SCOPED_TRACE(def.name);
        gui::resetForTests();
        installRecorders();
        gui::defineForm(def);
        gui::DOMETHOD(def.name, "Center");
        gui::activate(def.name);
        QWidget* window = gui::formWidget(def.name);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const QRect screen = window->screen()->geometry();
        const QRect expected(screen.x() + (screen.width() - def.width) / 2,
                             screen.y() + (screen.height() - def.height) / 2, def.width,
                             def.height);
        // A window manager adds its frame a moment after the window is mapped.
        EXPECT_TRUE(eventually([&] { return window->frameGeometry() == expected; }))
            << "outer " << window->frameGeometry().x() << "," << window->frameGeometry().y()
            << " " << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    }
}

}  // namespace
