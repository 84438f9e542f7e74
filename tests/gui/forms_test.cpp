// The five forms define cleanly and put their controls where the layouts say.
#include <functional>
#include <string>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "forms/forms.h"
#include "tests/gui/gui_test_support.h"

namespace {

using guitest::GuiTest;

class FormsTest : public GuiTest {
protected:
    void defineAll() {
        gui::defineForm(forms::mainForm());
        gui::defineForm(forms::aboutForm());
        gui::defineForm(forms::noteForm());
        gui::defineForm(forms::apptForm());
        gui::defineForm(forms::pathForm());
        gui::defineForm(forms::findForm());
    }
};

TEST_F(FormsTest, EveryFormDefinesWithItsTitleAndOuterSize) {
    ASSERT_NO_THROW(defineAll());
    // clang-format off
    const struct {
        const char* form;
        // A function rather than a finished definition, so the loop can build the form's
        // definition again and compare it with the live window.
        gui::FormDef (*definition)();
        const char* title;
        int width, height;
        // Counts labels and pictures as well as boxes and buttons, so adding a control to a form
        // means changing this number too.
        std::size_t controls;
    } cases[] = {
        {"Main",       forms::mainForm,  "Orrindel",                              1044, 659, 38},
        {"aboutketra", forms::aboutForm, " ",                                      749, 465,  1},
        {"noteform",   forms::noteForm,  "Job Note of this customer",              714, 347,  9},
        {"apptscr",    forms::apptForm,  "Appointment Department",                 550, 350, 12},
        {"pathentry",  forms::pathForm,  "Enter the Path of the software or app",  489, 439,  5},
        {"findform",   forms::findForm,  "Find a customer",                        640, 510,  9},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        gui::activate(c.form);
        QWidget* window = gui::formWidget(c.form);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle().toStdString(), c.title);
        // The frame geometry includes the title bar and borders, so the sizes in the table are
        // those of the whole window and not of its content area.
        EXPECT_EQ(window->frameGeometry().size(), QSize(c.width, c.height));
        const gui::FormDef definition = c.definition();
        EXPECT_EQ(definition.controls.size(), c.controls);
        for (const auto& control : definition.controls) {
            EXPECT_TRUE(gui::controlExists(c.form, control.name)) << control.name;
        }
    }
}

TEST_F(FormsTest, ControlsSitAtTheirTabledPlaces) {
    defineAll();
    // clang-format off
    const struct {
        // A null caption means that the text is not checked. The numbers are column, row, width
        // and height, in the same order as QRect takes them.
        const char* form; const char* control; int col, row, width, height; const char* caption;
    } cases[] = {
        {"Main",       "Label_10",  440,  10, 200,  30, "Mailling address (if different)"},
        {"Main",       "name",      160,  50, 210,  20, nullptr},
        {"Main",       "m_postal",  440, 210, 120,  24, nullptr},
        {"Main",       "apptdate",  740,  70, 120,  24, nullptr},
        {"Main",       "clients",    50, 430, 910, 140, nullptr},
        {"Main",       "Button_9",  500, 320, 220,  20, "Send to Service Administrator"},
        {"Main",       "Label_13",  720, 100, 220,  20, "Press [enter] to access Appointments"},
        {"aboutketra", "Image_1",    20,  20, 690, 380, nullptr},
        {"noteform",   "custnote",  250,  90, 350, 110, nullptr},
        {"noteform",   "Button_1",  420, 230, 200,  28, "Close Window"},
        {"apptscr",    "Label_4",    30, 120, 120,  24, "Description:"},
        {"apptscr",    "Button_2",  130, 260, 150,  28, "Update Appointment"},
        {"pathentry",  "custpath",   40, 100, 370,  30, nullptr},
        {"pathentry",  "Button_1",   40, 340, 270,  30, "Save path to current Software or app"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.form) + "." + c.control);
        // The table asks for "name" while the definition spells that box "Name", so the lookup has
        // to ignore case.
        QWidget* control = gui::controlWidget(c.form, c.control);
        ASSERT_NE(control, nullptr);
        const QRect tabled(c.col, c.row, c.width, c.height);
        if (qobject_cast<QLabel*>(control) != nullptr) {
            // A label may grow sideways to show its whole caption, never shrink or move rows.
            EXPECT_TRUE(control->geometry().contains(tabled));
            // The contains check alone would let the label grow upwards or downwards too, so its
            // top and height are pinned separately.
            EXPECT_EQ(control->geometry().top(), c.row);
            EXPECT_EQ(control->geometry().height(), c.height);
        } else {
            EXPECT_EQ(control->geometry(), tabled);
        }
        if (c.caption == nullptr) continue;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_EQ(label->text().toStdString(), c.caption);
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text().toStdString(), c.caption);
        }
    }
    EXPECT_FALSE(gui::controlExists("apptscr", "Label_3"));
    // "Postal Code:" is wider than its box at this size: the box grows to the left, so the
    // caption is whole and still ends where the other right-aligned captions end.
    QWidget* postal = gui::controlWidget("Main", "Label_5");
    // QRect::right() is left + width - 1, so a box at column 40 and 100 wide ends at 139. Growth
    // to the left must leave that edge where it is.
    EXPECT_EQ(postal->geometry().right(), 40 + 100 - 1);
    EXPECT_GE(postal->width(), postal->fontMetrics().horizontalAdvance("Postal Code:"));
    auto* label = qobject_cast<QLabel*>(gui::controlWidget("Main", "Label_1"));
    EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    EXPECT_EQ(label->font().family(), "Arial");
    EXPECT_TRUE(gui::controlWidget("Main", "Label_11")->font().bold());
}

// What a screen reader says for each box, read back as it reads it: the
// label beside it (its colon dropped), the heading too for the mailing
// address, and a name of its own for the list, which has no label.
TEST_F(FormsTest, EveryBoxIsNamedByItsLabelForScreenReaders) {
    defineAll();
    // The heading's caption, spelled just as Label_10 shows it, goes before the box's own label. A
    // change to that caption has to be made here as well.
    const std::string mail = "Mailling address (if different), ";
    // clang-format off
    const struct {
        const char* form; const char* control; std::string name; std::string description;
    } cases[] = {
        {"Main", "name",       "Name",                  ""},
        {"Main", "street",     "Street",                ""},
        {"Main", "city",       "City",                  ""},
        {"Main", "province",   "Province",              ""},
        {"Main", "postalcode", "Postal Code",           ""},
        {"Main", "phone1",     "Phone 1",               ""},
        {"Main", "phone2",     "Phone 2",               ""},
        {"Main", "email",      "Email",                 ""},
        {"Main", "m_name",     mail + "Name",           ""},
        {"Main", "m_street",   mail + "Street",         ""},
        {"Main", "m_city",     mail + "City",           ""},
        {"Main", "m_province", mail + "Province",       ""},
        {"Main", "m_postal",   mail + "Postal Code",    ""},
        {"Main", "findtext",   "Search For",            ""},
        {"Main", "apptdate",   "Date or Calendar",      "Press [enter] to access Appointments"},
        {"Main", "clients",    "Customer list",         ""},
        {"noteform",  "visitdate", "Date of Service",   ""},
        {"noteform",  "custnote",  "Service Note",      ""},
        {"apptscr",   "appttime",  "Time",              ""},
        {"pathentry", "custpath",  "Transfer Customer file to", "Enter the Path for the software location"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.form) + "." + c.control);
        QWidget* control = gui::controlWidget(c.form, c.control);
        ASSERT_NE(control, nullptr);
        // The widget that takes the keyboard is the one a screen reader announces.
        QWidget* focused = control->focusProxy() ? control->focusProxy() : control;
        // The interface belongs to one widget, so asking the outer control when a proxy takes the
        // focus for it would test the wrong one.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(focused);
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_EQ(spoken->text(QAccessible::Description).toStdString(), c.description);
    }
    // The label on screen keeps its colon; it points at the box it labels.
    auto* label = qobject_cast<QLabel*>(gui::controlWidget("Main", "Label_1"));
    EXPECT_EQ(label->text(), QStringLiteral("Name:"));
    EXPECT_EQ(label->buddy(), gui::controlWidget("Main", "name"));
}

// A label table naming a control or label the form lacks is a window-layer
// error at the definition, like a control defined twice.
TEST_F(FormsTest, ALabelForAControlTheFormLacksIsAnError) {
    // The first entry names a box that is missing, the second a real box with a missing label, so
    // both halves of an entry are covered.
    for (const gui::ControlLabel& wrong : {gui::ControlLabel{"nosuchbox", {"Label_1"}},
                                           gui::ControlLabel{"Name", {"Label_99"}}}) {
        SCOPED_TRACE(wrong.control);
        gui::FormDef def = forms::mainForm();
        // Replacing the whole table leaves the wrong entry as the one label link in the form, so
        // no other link can be the cause of the error.
        def.labels = {wrong};
        try {
            gui::defineForm(def);
            // Reached when no exception came. The failure is recorded without leaving the test, so
            // the check below still runs.
            ADD_FAILURE() << "defined";
        } catch (const gui::GuiError& error) {
            EXPECT_NE(std::string(error.what()).find(" Of Main Not defined"), std::string::npos)
                << error.what();
        }
        // A definition that fails must leave nothing behind. The next pass defines a form of the
        // same name with no reset in between.
        EXPECT_FALSE(gui::formExists("Main"));
    }
}

TEST_F(FormsTest, FocusStartsOnTheFirstControlInTabOrder) {
    defineAll();
    const struct {
        const char* form;
        const char* control;
    } cases[] = {
        {"Main", "Name"},
        {"noteform", "Button_1"},
        {"apptscr", "apptdate"},
        {"pathentry", "custpath"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        gui::activate(c.form);
        // Asks the window for its own focus widget, which it remembers even when it is not the
        // active window; the application's focus widget would not do then.
        EXPECT_EQ(gui::formWidget(c.form)->focusWidget(), gui::controlWidget(c.form, c.control));
    }
}

// The widget that holds the keyboard focus, as the control it belongs to.
std::string focusedControl(const char* form) {
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return "(none)";
    // The definitions are searched for the one with this name, because they hold the control names
    // in the spelling the tests expect. A form not listed here, such as findform, ends in
    // "(outside the form)".
    for (const gui::FormDef& def : {forms::mainForm(), forms::aboutForm(), forms::noteForm(),
                                    forms::apptForm(), forms::pathForm()}) {
        if (def.name != form) continue;
        for (const gui::ControlDef& control : def.controls) {
            const QWidget* widget = gui::controlWidget(form, control.name);
            // A control may be built from several widgets with the focus on an inner one, so a
            // focused descendant counts as the control itself.
            if (widget == focus || widget->isAncestorOf(focus)) return control.name;
        }
    }
    return "(outside the form)";
}

// A control made of several widgets must still take a single Tab, and controls that take no focus
// must be passed over: 25 of the 38 controls of Main are stops.
TEST_F(FormsTest, TabWalksEveryWindowInDefinitionOrderOneStepPerControl) {
    defineAll();
    const struct {
        const char* form;
        std::vector<std::string> order;  // every control that takes the focus
    } cases[] = {
        {"Main", {"Name", "m_name", "street", "m_street", "city", "m_city", "province",
                  "m_province", "postalcode", "m_postal", "phone1", "phone2", "email", "apptdate",
                  "Button_1", "Button_2", "Button_3", "Button_4", "findtext", "clients",
                  "Button_5", "Button_6", "Button_7", "Button_8", "Button_9"}},
        {"noteform", {"Button_1", "Button_2", "visitdate", "custnote", "Button_3", "Button_4",
                      "Button_5"}},
        {"apptscr", {"apptdate", "appttime", "apptnote", "Button_1", "Button_2", "Button_3",
                     "Button_4", "Button_5", "Button_6"}},
        {"pathentry", {"custpath", "Button_1", "Button_2"}},
        {"aboutketra", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        gui::activate(c.form);
        QWidget* window = gui::formWidget(c.form);
        // The key clicks below go to the application's focus widget, which exists only while a
        // window is active, so this window is made active first.
        window->activateWindow();
        QApplication::setActiveWindow(window);
        if (c.order.empty()) {
            EXPECT_EQ(window->focusWidget(), nullptr) << "a picture takes no focus";
            continue;
        }
        ASSERT_EQ(focusedControl(c.form), c.order.front());
        // Forward through every control and round to the first again, then back the same way.
        for (std::size_t i = 1; i <= c.order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The remainder closes the circle: pathentry has 3 stops, so Tab 3 expects place 3 % 3
            // = 0, custpath again.
            EXPECT_EQ(focusedControl(c.form), c.order[i % c.order.size()]) << "Tab " << i;
        }
        for (std::size_t i = c.order.size(); i > 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            // The forward walk ended on the first control, so the first Shift+Tab has to wrap to
            // the last: for pathentry the names come as Button_2, Button_1, custpath.
            EXPECT_EQ(focusedControl(c.form), c.order[i - 1]) << "Shift+Tab to " << i - 1;
        }
    }
}

TEST_F(FormsTest, EventsAreWiredByProcedureName) {
    defineAll();
    std::vector<std::string> ran;
    // The forms are already defined at this point, so a control has to look its procedure up by
    // name when the event comes and not when it is defined.
    for (const char* name : {"EDITCLIENT", "APPT", "SEARCHITEM", "STONOTE", "PATHSEND", "NEWAPPT"}) {
        // The name is captured by value because the procedure runs after the loop has moved on;
        // ran is shared by reference so that the calls land in one list.
        gui::registerProcedure(name, [&ran, name] { ran.push_back(name); });
    }
    gui::activate("Main");
    qobject_cast<QPushButton*>(gui::controlWidget("Main", "Button_3"))->click();
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    QTest::keyClick(gui::controlWidget("Main", "findtext"), Qt::Key_Return);
    // Enter in the other text boxes does nothing.
    QTest::keyClick(gui::controlWidget("Main", "Name"), Qt::Key_Return);
    // These forms are defined but not activated; click() needs a button to be enabled, not shown.
    qobject_cast<QPushButton*>(gui::controlWidget("noteform", "Button_2"))->click();
    qobject_cast<QPushButton*>(gui::controlWidget("pathentry", "Button_1"))->click();
    qobject_cast<QPushButton*>(gui::controlWidget("apptscr", "Button_1"))->click();
    // An exact comparison, so a procedure run twice, or one of these six run by Enter in the name
    // box, would show as an extra entry.
    EXPECT_EQ(ran, (std::vector<std::string>{"EDITCLIENT", "APPT", "SEARCHITEM", "STONOTE",
                                             "PATHSEND", "NEWAPPT"}));
}

TEST_F(FormsTest, CloseWindowButtonsReleaseTheirOwnForm) {
    defineAll();
    for (const auto& [form, button] : {std::pair{"noteform", "Button_1"}, std::pair{"apptscr", "Button_4"},
                                       std::pair{"pathentry", "Button_2"}}) {
        SCOPED_TRACE(form);
        bool closed = false;
        // The callback is handed over with the activation and must have run by the time the click
        // or key press returns, as there is no further wait before the check.
        gui::activate(form, [&] { closed = true; });
        // The loop variable is a char pointer, so it is wrapped in a string to compare the text
        // and not the address.
        if (std::string(form) == "noteform") {
            // The focus starts on "Close Window", so Enter closes the window at once.
            QTest::keyClick(gui::formWidget(form)->focusWidget(), Qt::Key_Return);
        } else {
            qobject_cast<QPushButton*>(gui::controlWidget(form, button))->click();
        }
        EXPECT_TRUE(closed);
        EXPECT_FALSE(gui::formExists(form));
        EXPECT_TRUE(gui::formExists("Main"));
    }
    EXPECT_TRUE(exits.empty());
}

}  // namespace
