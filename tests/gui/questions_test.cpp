// The questions before typing is replaced or something is removed: the real boxes, their
// captions and keys, and the question a window asks before the user closes it.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/gui/gui_test_support.h"

namespace {

using guitest::GuiTest;
using guitest::simpleControl;
using guitest::simpleForm;

using QuestionsTest = GuiTest;

// The message box showing now, nullptr when none is.
QMessageBox* shownBox() {
    // The boxes are opened inside the calls under test, which hand out no pointer, so the box is
    // looked up among the application's windows.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// The captions of the box's buttons, without their mnemonic marks, in the order laid out.
std::vector<std::string> captions(QMessageBox* box) {
    std::vector<std::string> out;
    for (QAbstractButton* button : box->buttons())
        out.push_back(button->text().remove('&').toStdString());
    // Sorting makes the result independent of the button order, which Qt varies with the
    // platform's style; the expected lists are therefore alphabetical.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(QuestionsTest, TheBoxesAnswerFromTheKeyboard) {
    // An empty sink lets the real boxes come up, which shownBox() needs in order to find one.
    gui::setAlertSink({});
    const struct {
        const char* what;
        Qt::Key key;
        std::function<std::string()> ask;
        std::vector<std::string> buttons;  // sorted
        // For askSave this is the number of the returned choice as text: Enter gives 0, D gives 1
        // and Escape 2. For confirm it is yes or no, and Enter gives no, so removing takes a
        // deliberate R.
        std::string answer;
    } cases[] = {
        // clang-format off
        {"Save: Enter",      Qt::Key_Return, [] { return std::to_string(static_cast<int>(gui::askSave("Save changes to Ace?"))); }, {"Cancel", "Discard", "Save"}, "0"},
        {"Save: Escape",     Qt::Key_Escape, [] { return std::to_string(static_cast<int>(gui::askSave("Save changes to Ace?"))); }, {"Cancel", "Discard", "Save"}, "2"},
        {"Save: D",          Qt::Key_D,      [] { return std::to_string(static_cast<int>(gui::askSave("Save changes to Ace?"))); }, {"Cancel", "Discard", "Save"}, "1"},
        {"Remove: Enter",    Qt::Key_Return, [] { return std::string(gui::confirm("Remove Ace?", "Remove") ? "yes" : "no"); }, {"Cancel", "Remove"}, "no"},
        {"Remove: Escape",   Qt::Key_Escape, [] { return std::string(gui::confirm("Remove Ace?", "Remove") ? "yes" : "no"); }, {"Cancel", "Remove"}, "no"},
        {"Remove: R",        Qt::Key_R,      [] { return std::string(gui::confirm("Remove Ace?", "Remove") ? "yes" : "no"); }, {"Cancel", "Remove"}, "yes"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> seen;
        std::string text;
        // A box still open after a while is closed, so a failure cannot hang the run.
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QMessageBox* box = shownBox()) box->done(0);
        });
        guard.start(3000);
        // The timer has to be set before ask(), which does not return until its box is answered;
        // it then fires from the box's own event loop. If no box is up, seen and text stay empty
        // and the checks below fail.
        QTimer::singleShot(100, [&] {
            QMessageBox* box = shownBox();
            if (box == nullptr) return;
            seen = captions(box);
            text = box->text().toStdString();
            QTest::keyClick(box, c.key);
        });
        EXPECT_EQ(c.ask(), c.answer);
        EXPECT_EQ(seen, c.buttons);
        EXPECT_NE(text.find("Ace?"), std::string::npos) << text;
    }
}

// Every way the user closes a window asks it first; a procedure's release does not.
TEST_F(QuestionsTest, AWindowClosesOnlyWhenItsQuestionAgrees) {
    const struct {
        const char* how;
        std::function<void()> close;
        // Whether this way of closing must put the question; where it is false the window goes
        // whatever the answer would be.
        bool asks;
    } ways[] = {
        {"close box", [] { gui::formWidget("A")->close(); }, true},
        {"Escape",
         [] {
             QApplication::setActiveWindow(gui::formWidget("A"));
             // The key goes to a button in the window, not to the window itself, so Escape must
             // work from wherever the focus is.
             QTest::keyClick(gui::controlWidget("A", "Button_1"), Qt::Key_Escape);
         },
         true},
        {"Close Window button",
         [] { qobject_cast<QPushButton*>(gui::controlWidget("A", "Button_1"))->click(); }, true},
        {"release", [] { gui::DOMETHOD("A", "release"); }, false},
    };
    for (const auto& way : ways) {
        // The refusing turn comes with each way too, so the four ways make eight runs, each with a
        // newly defined window.
        for (const bool agrees : {false, true}) {
            SCOPED_TRACE(std::string(way.how) + (agrees ? ", agrees" : ", refuses"));
            gui::FormDef def = simpleForm("A");
            gui::ControlDef close = simpleControl("Button_1", gui::ControlKind::Button, 50);
            close.caption = "Close Window";
            close.closeForm = "A";
            def.controls.push_back(close);
            gui::defineForm(def);
            int steps = 0, asked = 0;
            gui::activate("A", [&] { ++steps; });
            gui::setCloseQuestion("A", [&] {
                ++asked;
                return agrees;
            });
            way.close();
            // Closing may leave the widget to a deferred delete, so pending deletes are carried
            // out before the results are read.
            flushDeletes();
            EXPECT_EQ(asked, way.asks ? 1 : 0);
            // The close box with a refusal gives asked 1, closed false and steps 0. A release with
            // the same refusal gives asked 0, closed true and steps 1.
            const bool closed = agrees || !way.asks;
            EXPECT_EQ(gui::formExists("A"), !closed);
            EXPECT_EQ(steps, closed ? 1 : 0);
            // A window that refused is still defined, and its name would be in use when the next
            // turn defines "A" again.
            if (!closed) gui::DOMETHOD("A", "release");
            flushDeletes();
        }
    }
}

}  // namespace
