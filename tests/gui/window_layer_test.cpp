// Window-layer rules: names, errors, centring, activation, closing and the end of the program.
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "gui/browse.h"
#include "gui/controls.h"
#include "tests/gui/fake_browse_source.h"
#include "tests/gui/gui_test_support.h"

namespace {

using guitest::GuiTest;
using guitest::simpleControl;
using guitest::simpleForm;

// Adds a ready-made window to the shared fixture, whose recorders (exits, stopBoxes, tablesClosed)
// stand in for ending the program and showing error boxes. The tests define a window first, then
// activate it, and call flushDeletes() where a closed widget must really be gone.
class WindowLayerTest : public GuiTest {
protected:
    // "A": a secondary window with a text box, a button and a browse-free layout.
    void defineA(const std::string& name = "A") {
        gui::FormDef def = simpleForm(name);
        def.controls.push_back(simpleControl("Text_1", gui::ControlKind::TextBox));
        gui::ControlDef close = simpleControl("Button_1", gui::ControlKind::Button, 50);
        close.caption = "Close Window";
        // The button names its own window, so pressing it closes the window it sits in, whatever
        // name was passed. The window is only defined here; each test activates it when it needs
        // to.
        close.closeForm = name;
        def.controls.push_back(close);
        gui::defineForm(def);
    }
};

// Only the layer's own GuiError is turned into text; anything else thrown escapes and fails the
// test. A step that does not throw gives "(no error)", which shows up as a readable mismatch.
std::string errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const gui::GuiError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST_F(WindowLayerTest, ErrorsCarryTheWindowLayersMessages) {
    // The cases below lean on this state: "A" must be active for the second activation to fail,
    // and a main window must exist for another to be refused.
    defineA();
    gui::defineForm(simpleForm("Main", true));
    gui::activate("A");
    gui::FormDef twin = simpleForm("B");
    // The two names differ only in case, which is enough to make them the same control.
    twin.controls = {simpleControl("Button_1", gui::ControlKind::Button),
                     simpleControl("button_1", gui::ControlKind::Button)};

    // clang-format off
    const struct {
        const char* what;
        std::function<void()> step;
        // Compared in full, so the uneven capitals count. The message repeats the name as the
        // caller spelled it: the form is defined as "A", yet activating "a" reports "Window: a
        // already active". On a missing form a get names the window, but a set names the control.
        std::string message;
    } cases[] = {
        {"get on a missing form",     [] { gui::GETPROPERTY("nosuch", "Text_1", "value"); },
                                      "Window: nosuch is not defined. Program terminated"},
        {"get on a missing control",  [] { gui::GETPROPERTY("A", "nosuch", "value"); },
                                      "Control: nosuch Of A Not defined. Program Terminated"},
        {"set on a missing form",     [] { gui::SETPROPERTY("nosuch", "Text_1", "value", std::string("x")); },
                                      "Control: Text_1 Of nosuch Not defined. Program Terminated"},
        {"set on a missing control",  [] { gui::SETPROPERTY("A", "nosuch", "value", std::string("x")); },
                                      "Control: nosuch Of A Not defined. Program Terminated"},
        {"method on a missing form",  [] { gui::DOMETHOD("nosuch", "Center"); },
                                      "Window: nosuch is not defined. Program terminated"},
        {"control method, no control",[] { gui::DOMETHOD("A", "clients", "refresh"); },
                                      "Control: clients Of A Not defined. Program Terminated"},
        {"activate a missing form",   [] { gui::activate("nosuch"); },
                                      "Window: nosuch is not defined. Program terminated"},
        {"activate twice",            [] { gui::DOMETHOD("a", "Activate"); },
                                      "Window: a already active. Program terminated"},
        {"second main window",        [] { gui::defineForm(simpleForm("Other", true)); },
                                      "Main Window Already Defined. Program Terminated"},
        {"form name in use",          [] { gui::defineForm(simpleForm("a")); },
                                      "Window: a already defined. Program Terminated"},
        {"control name in use",       [&] { gui::defineForm(twin); },
                                      "Control: button_1 Of B Already defined. Program Terminated"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf(c.step), c.message);
    }
    // The first Button_1 of the twin was acceptable and only the second was refused, so the whole
    // form has to be dropped, not just the clashing control.
    EXPECT_FALSE(gui::formExists("B")) << "a refused definition leaves no half-made window";
}

TEST_F(WindowLayerTest, NamesMatchWithoutRegardToCase) {
    defineA("noteform");
    // The window, the control and the property each come in a different case from their
    // definition, and the value is read back below through yet another spelling.
    gui::SETPROPERTY("NOTEFORM", "text_1", "VALUE", std::string("abc"));
    EXPECT_EQ(std::get<std::string>(gui::GETPROPERTY("NoteForm", "TEXT_1", "Value")), "abc");
    EXPECT_NO_THROW(gui::DOMETHOD("noteForm", "CENTER"));
    EXPECT_TRUE(gui::controlExists("noteform", "BUTTON_1"));
}

// A box for a field the table lacks: shown empty, no typing, Tab passes it.
TEST_F(WindowLayerTest, ADisabledControlTakesNoInputAndNoFocus) {
    gui::FormDef def = simpleForm("A");
    // The last argument is the vertical position, so the disabled box sits between the other two
    // both on screen and in definition order.
    def.controls = {simpleControl("first", gui::ControlKind::TextBox, 10),
                    simpleControl("off", gui::ControlKind::TextBox, 40),
                    simpleControl("last", gui::ControlKind::TextBox, 70)};
    gui::defineForm(def);
    gui::activate("A");
    gui::SETPROPERTY("A", "off", "enabled", 0);
    // The property reads back as the number that was set, not as a truth value of another type.
    EXPECT_EQ(gui::GETPROPERTY("A", "OFF", "Enabled"), gui::Value(0));
    QWidget* off = gui::controlWidget("A", "off");
    QTest::keyClicks(off, "typed");
    EXPECT_EQ(gui::textValue("A", "off"), "");
    QWidget* window = gui::formWidget("A");
    window->activateWindow();
    QApplication::setActiveWindow(window);
    // The Tab below proves something only if it starts in the first box, so this is an ASSERT.
    ASSERT_EQ(window->focusWidget(), gui::controlWidget("A", "first"));
    QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), gui::controlWidget("A", "last"));
    gui::SETPROPERTY("A", "off", "enabled", 1);
    EXPECT_TRUE(off->isEnabled());
    // The property takes a number; a string is refused with an error rather than converted, even
    // one such as "yes".
    EXPECT_EQ(errorOf([] { gui::SETPROPERTY("A", "off", "enabled", std::string("yes")); }),
              "Control: off Of A Value of the wrong type. Program Terminated");
}

TEST_F(WindowLayerTest, ClosedWindowsNamesReferToNothing) {
    defineA();
    gui::activate("A");
    gui::DOMETHOD("A", "release");
    flushDeletes();
    EXPECT_FALSE(gui::formExists("A"));
    // After the release the name gives the same messages as one that was never defined, again with
    // the control named for a set and the window for a get.
    EXPECT_EQ(errorOf([] { gui::SETPROPERTY("A", "Text_1", "value", std::string("x")); }),
              "Control: Text_1 Of A Not defined. Program Terminated");
    EXPECT_EQ(errorOf([] { gui::GETPROPERTY("A", "Text_1", "value"); }),
              "Window: A is not defined. Program terminated");
    // A new window of the same name can be defined and activated again.
    defineA();
    EXPECT_NO_THROW(gui::activate("A"));
}

TEST_F(WindowLayerTest, CenterUsesTheOuterSizeAndTruncatesTowardZero) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int sw = screen.width();
    const int sh = screen.height();
    const struct {
        const char* what;
        // Expected position relative to the screen's own corner, from integer division. On a
        // screen 800 wide, a width of 401 gives 399 / 2 = 199.
        int width, height, x, y;
    } cases[] = {
        {"small window", 400, 300, (sw - 400) / 2, (sh - 300) / 2},
        {"odd sizes", 401, 301, (sw - 401) / 2, (sh - 301) / 2},
        // Larger than the screen: negative, truncated toward zero (-100, not -101).
        {"larger than the screen", sw + 201, sh + 203, -100, -101},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own name, W0 to W2, because the earlier windows are not closed and
        // their names stay in use.
        gui::FormDef def = simpleForm("W" + std::to_string(n++));
        def.width = c.width;
        def.height = c.height;
        gui::defineForm(def);
        // Centring comes before activation, so the position must survive the window being shown.
        gui::DOMETHOD(def.name, "Center");
        gui::activate(def.name);
        QWidget* window = gui::formWidget(def.name);
        // The frame geometry includes title bar and borders, the same outer size the form is
        // defined with. The screen's corner is added because it need not be at 0, 0.
        EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(screen.x() + c.x, screen.y() + c.y));
        EXPECT_EQ(window->frameGeometry().size(), QSize(c.width, c.height)) << "size unchanged";
    }
}

TEST_F(WindowLayerTest, ClosingStepsRunOnceForTheirOwnWindowInAnyOrder) {
    std::vector<std::string> ran;
    defineA("A");
    defineA("B");
    // The closing steps are handed over at activation and belong to that window alone; each adds
    // its window's name, so the list shows both who ran and in which order.
    gui::activate("A", [&] { ran.push_back("A"); });
    gui::activate("B", [&] { ran.push_back("B"); });

    gui::formWidget("A")->close();  // the close box
    // Checked before flushDeletes(), so the steps must have run within close() itself and not at
    // some later event.
    EXPECT_EQ(ran, std::vector<std::string>{"A"});
    EXPECT_FALSE(gui::formExists("A")) << "destroyed before its closing steps ran";
    EXPECT_TRUE(gui::formExists("B"));
    flushDeletes();

    // B's own "Close Window" button.
    QTest::mouseClick(qobject_cast<QPushButton*>(gui::controlWidget("B", "Button_1")), Qt::LeftButton);
    // A appears once although B closed after it: closing one window must not run another's steps
    // again.
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B"}));
    flushDeletes();
    EXPECT_FALSE(gui::formExists("B"));
}

TEST_F(WindowLayerTest, ClosingStepsSeeTheWindowGoneAndCanDefineItAgain) {
    // Starts as true so that the check below also fails if the closing steps never run.
    bool existedDuringSteps = true;
    defineA();
    gui::activate("A", [&] {
        existedDuringSteps = gui::formExists("A");
        defineA();  // a window-opening procedure may run again from the closing steps
    });
    // The release runs the steps before it returns. They find the name free and define "A" anew,
    // so the form that exists afterwards is the new one, and finishing the release must not take
    // it away.
    gui::DOMETHOD("A", "release");
    EXPECT_FALSE(existedDuringSteps);
    EXPECT_TRUE(gui::formExists("A"));
}

TEST_F(WindowLayerTest, ClosingTheMainWindowEndsTheProgramWithoutClosingSteps) {
    const struct {
        const char* how;
        std::function<void()> close;
    } ways[] = {
        {"close box", [] { gui::formWidget("Main")->close(); }},
        {"release", [] { gui::DOMETHOD("main", "release"); }},
        {"Close Orrindel button",
         [] { qobject_cast<QPushButton*>(gui::controlWidget("Main", "Button_6"))->click(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Only one main window can be defined, so each way of closing starts from an empty layer.
        // The recorders are installed again after the reset, and their counts cleared so that one
        // way's exit is not counted for the next.
        gui::resetForTests();
        installRecorders();
        exits.clear();
        tablesClosed = 0;
        int stepsRun = 0;
        gui::FormDef main = simpleForm("Main", true);
        gui::ControlDef quit = simpleControl("Button_6", gui::ControlKind::Button);
        quit.closeForm = "Main";
        main.controls.push_back(quit);
        gui::defineForm(main);
        // All three windows share one counter, so a single closing step run by any of them would
        // show below.
        gui::activate("Main", [&] { ++stepsRun; });
        defineA("noteform");
        defineA("apptscr");
        gui::activate("noteform", [&] { ++stepsRun; });
        gui::activate("apptscr", [&] { ++stepsRun; });

        way.close();
        flushDeletes();
        EXPECT_EQ(stepsRun, 0);
        // Exactly one closing of the tables and one exit with code 0, however many windows were
        // open and whichever way the main one was closed.
        EXPECT_EQ(tablesClosed, 1);
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_FALSE(gui::formExists("noteform"));
        EXPECT_FALSE(gui::formExists("Main"));
    }
}

TEST_F(WindowLayerTest, ActivationGivesFocusToTheFirstControlInTabOrder) {
    gui::FormDef def = simpleForm("A");
    gui::ControlDef label = simpleControl("Label_1", gui::ControlKind::Label);
    label.caption = "Date:";
    // The positions run against the definition order: "second" is defined before "first" but lies
    // lower, at 40 against 10. Focus must therefore land on "second".
    def.controls = {label, simpleControl("second", gui::ControlKind::TextBox, 40),
                    simpleControl("first", gui::ControlKind::TextBox, 10),
                    simpleControl("Button_1", gui::ControlKind::Button, 80)};
    gui::defineForm(def);
    gui::activate("A");
    QWidget* window = gui::formWidget("A");
    EXPECT_EQ(window->focusWidget(), gui::controlWidget("A", "second"))
        << "definition order, not screen position, and labels take no focus";
    // The chain goes on in definition order too, so Tab leads from "second" to "first" and then to
    // the button.
    EXPECT_EQ(window->focusWidget()->nextInFocusChain(), gui::controlWidget("A", "first"));
    EXPECT_EQ(gui::controlWidget("A", "first")->nextInFocusChain(),
              gui::controlWidget("A", "Button_1"));
}

TEST_F(WindowLayerTest, WindowsAreNeitherModalNorOwned) {
    gui::defineForm(simpleForm("Main", true));
    gui::activate("Main");
    defineA();
    gui::activate("A");
    QWidget* a = gui::formWidget("A");
    EXPECT_TRUE(a->isWindow());
    // No parent means that the main window neither owns this one nor keeps it in front of itself,
    // even though it was active first.
    EXPECT_EQ(a->parentWidget(), nullptr);
    EXPECT_EQ(a->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(a->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_TRUE(a->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(WindowLayerTest, MenuBarSitsAboveTheClientAreaWithinTheOuterHeight) {
    gui::FormDef def = simpleForm("Main", true);
    def.menus = {"Help", "Exit"};
    def.controls = {simpleControl("Text_1", gui::ControlKind::TextBox, 0, 0)};
    gui::defineForm(def);
    int abouts = 0;
    gui::registerProcedure("ABOUTKETRA", [&] { ++abouts; });
    // The menu is found by "help" though it was defined as "Help", and the item names its
    // procedure by the registered name.
    gui::addMenuItem("Main", "help", "About", "ABOUTKETRA");
    gui::activate("Main");
    QWidget* window = gui::formWidget("Main");
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), "Help");
    EXPECT_EQ(bar->actions()[1]->text(), "Exit");
    EXPECT_EQ(window->frameGeometry().height(), 300) << "the bar counts in the outer height";
    QWidget* text = gui::controlWidget("Main", "Text_1");
    EXPECT_EQ(text->pos(), QPoint(0, 0)) << "client coordinates";
    // The control's 0, 0 is the corner of the client area. Mapped to the whole window it must lie
    // at or below the bottom of the bar, or the bar would cover it.
    EXPECT_GE(text->mapTo(window, QPoint(0, 0)).y(), bar->height());
    // Triggers the first item of the Help menu, which proves that the item was added there and
    // runs its procedure.
    bar->actions()[0]->menu()->actions()[0]->trigger();
    EXPECT_EQ(abouts, 1);
}

TEST_F(WindowLayerTest, OnlyTheWindowThatNamesAnIconShowsItOthersTheStandardOne) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The picture is written to the current folder under the relative name the form uses, so this
    // has to happen before the form is defined.
    ASSERT_TRUE(image.save("clients2.png"));
    gui::FormDef main = simpleForm("Main", true);
    main.icon = "clients2.png";
    gui::FormDef missing = simpleForm("A");
    // The extension differs from the saved file's, so this name does not match the picture made
    // above and the form has to fall back to the standard icon.
    missing.icon = "clients2.ico";
    gui::defineForm(main);
    gui::defineForm(missing);
    gui::defineForm(simpleForm("noteform"));
    for (const char* form : {"Main", "A", "noteform"}) gui::activate(form);

    // Icons are compared by their pixels at one size, since two QIcon objects can show the same
    // picture without being the same object.
    const auto look = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage own = look(gui::formWidget("Main")->windowIcon());
    EXPECT_EQ(own.pixelColor(8, 8), QColor(Qt::red));
    const QImage standard = look(gui::standardWindowIcon());
    ASSERT_FALSE(standard.isNull());
    for (const char* form : {"A", "noteform"}) {
        SCOPED_TRACE(form);
        const QIcon icon = gui::formWidget(form)->windowIcon();
        EXPECT_FALSE(icon.isNull()) << "an icon of its own, not one lent by the desktop";
        EXPECT_NE(look(icon), own) << "not the main window's icon";
        EXPECT_EQ(look(icon), standard);
        QWindow* handle = gui::formWidget(form)->windowHandle();
        // A widget has a native window handle only once its window has been created, which is why
        // the forms are activated before this.
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(look(handle->icon()), standard) << "what the window system is given";
    }
}

TEST_F(WindowLayerTest, ProcedureErrorsGoToTheReportNotIntoQt) {
    gui::FormDef def = simpleForm("A");
    gui::ControlDef button = simpleControl("Button_1", gui::ControlKind::Button);
    button.action = "BROKEN";
    def.controls = {button};
    gui::defineForm(def);
    gui::activate("A");
    // Registered after the button was defined and shown, so the name in action is looked up at the
    // click, not at definition. The missing control makes the procedure throw inside Qt's handling
    // of the click.
    gui::registerProcedure("BROKEN", [] { gui::GETPROPERTY("A", "nosuch", "value"); });
    QTest::mouseClick(qobject_cast<QPushButton*>(gui::controlWidget("A", "Button_1")), Qt::LeftButton);
    ASSERT_EQ(stopBoxes.size(), 1u);
    // The report is built of the layer's line, the error's message, a blank line and the procedure
    // the error came from.
    EXPECT_EQ(stopBoxes[0].text, std::string(gui::kWindowLayerLine) +
                                     "\nControl: nosuch Of A Not defined. Program Terminated\n"
                                     "\nCalled from BROKEN");
    EXPECT_EQ(exits, std::vector<int>{0});
}

// A throw of no standard type is stopped where Qt handed over the event, as any other error:
// it reaches the report, named by where it came from, and never Qt's event loop.
TEST_F(WindowLayerTest, AThrowOfAnyTypeFromAnEventGoesToTheReport) {
    // A list whose steps fail once it is shown.
    struct FailingSource : guitest::FakeBrowseSource {
        FailingSource() : FakeBrowseSource(50) {}
        // Steps work as usual until failing is set, so the list can fill itself first and the
        // error comes only from the key press.
        int skip(int n) override {
            if (failing) throw 42;
            return FakeBrowseSource::skip(n);
        }
        bool failing = false;
    } source;
    const struct {
        const char* event;
        std::function<void()> fire;
        std::string error;
    } cases[] = {
        {"a button's procedure",
         [] {
             // An int has no what() and is no std::exception, so only a handler for every type can
             // stop it, and the report can name just the place.
             gui::registerProcedure("THROWS", [] { throw 42; });
             qobject_cast<QPushButton*>(gui::controlWidget("A", "Button_2"))->click();
         },
         "Error: unknown exception in THROWS"},
        {"a closing step, at the close box",
         [] {
             gui::activate("A", [] { throw 42; });
             gui::formWidget("A")->close();
         },
         "Error: unknown exception in a closing step"},
        {"a closing step, at the window's close button",
         [] {
             gui::activate("A", [] { throw 42; });
             qobject_cast<QPushButton*>(gui::controlWidget("A", "Button_1"))->click();
         },
         "Error: unknown exception in a closing step"},
        {"a paging key in the list",
         [&source] {
             gui::activate("A");
             // Set after the activation, which must succeed; only the paging keys below may meet
             // the failing step.
             source.failing = true;
             auto* list = static_cast<gui::Browse*>(gui::controlWidget("A", "clients"));
             QTest::keyClick(list->view(), Qt::Key_PageDown);
             QTest::keyClick(list->view(), Qt::Key_PageDown);
         },
         "Error: unknown exception in the customer list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        gui::resetForTests();
        installRecorders();
        stopBoxes.clear();
        exits.clear();
        // Cleared before the list is defined, so that its setup can read rows whatever an earlier
        // case left behind.
        source.failing = false;
        // Registered again for each case because the layer was just reset. The layer is given a
        // pointer, and the source is declared outside the loop so that it outlives each case's
        // window.
        gui::registerBrowseSource("FAILING", &source);
        gui::FormDef def = simpleForm("A");
        gui::ControlDef close = simpleControl("Button_1", gui::ControlKind::Button);
        close.closeForm = "A";
        gui::ControlDef run = simpleControl("Button_2", gui::ControlKind::Button, 40);
        run.action = "THROWS";
        gui::ControlDef list = simpleControl("clients", gui::ControlKind::Browse, 70);
        list.height = 150;
        list.columns = {{"Name", 80, "NAME"}};
        list.browseSource = "FAILING";
        def.controls = {close, run, list};
        // The window is only defined here. The cases that need it active do that themselves, since
        // the closing steps under test are passed to activate().
        gui::defineForm(def);

        c.fire();
        flushDeletes();
        // One report per case, even for the list, where two keys are pressed.
        ASSERT_EQ(stopBoxes.size(), 1u);
        // Only the start of the text is compared, so further lines may follow the error. The whole
        // text is printed when it differs.
        EXPECT_EQ(stopBoxes[0].text.substr(0, c.error.size()), c.error) << stopBoxes[0].text;
        EXPECT_EQ(exits, std::vector<int>{0});
    }
}

}  // namespace
