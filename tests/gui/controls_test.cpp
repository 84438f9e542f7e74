// Values and events of the control kinds, and the picture's scaling.
#include <functional>
#include <string>

#include <QApplication>
#include <QDateEdit>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "gui/controls.h"
#include "tests/gui/gui_test_support.h"

namespace {

using guitest::GuiTest;
using guitest::simpleControl;
using guitest::simpleForm;

// Checks how each kind of control takes a value, gives it back and answers keys and clicks. The
// fixture puts a text box, a date picker, a rich edit and a button on form "A" and activates it.
// Tests write through SETPROPERTY or type with QTest, then read through GETPROPERTY, so both ways
// into a control are compared by what comes out. The two registered procedures add their names to
// a shared list, which shows what ran and in what order. The picture tests at the end do without
// this form.
class ControlsTest : public GuiTest {
protected:
    void SetUp() override {
        // The base fixture goes first, as the form and the procedures below are set up on top of
        // it.
        GuiTest::SetUp();
        gui::FormDef def = simpleForm("A");
        def.width = 800;
        def.height = 500;
        def.controls.push_back(simpleControl("text", gui::ControlKind::TextBox, 10));
        gui::ControlDef date = simpleControl("date", gui::ControlKind::DatePicker, 40);
        date.action = "DATEENTER";
        def.controls.push_back(date);
        gui::ControlDef edit = simpleControl("note", gui::ControlKind::RichEdit, 70);
        edit.height = 100;
        def.controls.push_back(edit);
        gui::ControlDef button = simpleControl("Button_1", gui::ControlKind::Button, 180);
        button.action = "CLICKED";
        def.controls.push_back(button);
        gui::defineForm(def);
        gui::registerProcedure("DATEENTER", [this] { ran.push_back("DATEENTER"); });
        gui::registerProcedure("CLICKED", [this] {
            ran.push_back("CLICKED");
            // Taken while the procedure runs, because what counts is that the button has the focus
            // by then, not at some later time.
            focusAtClick = gui::formWidget("A")->focusWidget();
        });
        gui::activate("A");
    }

    // std::get throws when the property holds another type, so a wrong kind of value fails the
    // test instead of comparing as text.
    std::string text(const char* control) {
        return std::get<std::string>(gui::GETPROPERTY("A", control, "value"));
    }
    QDate date() { return std::get<QDate>(gui::GETPROPERTY("A", "date", "value")); }

    std::vector<std::string> ran;
    QWidget* focusAtClick = nullptr;
};

TEST_F(ControlsTest, TextBoxDropsTrailingBlanksOnWriteAndReadsAsShown) {
    const struct {
        std::string written, read;
    } cases[] = {
        {"Smith   ", "Smith"},
        {"   ", ""},
        {"  lead", "  lead"},
        {"", ""},
        {"Zoë Müller ", "Zoë Müller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // Only blanks at the end are dropped: "  lead" keeps its two in front, and a text of
        // blanks alone comes back empty.
        gui::SETPROPERTY("A", "text", "value", c.written);
        EXPECT_EQ(text("text"), c.read);
    }
    auto* box = qobject_cast<QLineEdit*>(gui::controlWidget("A", "text"));
    box->clear();
    // Typed text doesn't pass through SETPROPERTY, so nothing trims it.
    QTest::keyClicks(box, "ab ");
    EXPECT_EQ(text("text"), "ab ") << "a typed trailing blank is part of the text shown";
    box->clear();
    QTest::keyClicks(box, QString(300, QChar('x')));
    // Of 300 typed characters the box keeps 255.
    EXPECT_EQ(text("text").size(), 255u);
}

TEST_F(ControlsTest, DatePickerShowsTodayAndIgnoresEmptyDates) {
    EXPECT_EQ(date(), QDate::currentDate());
    gui::SETPROPERTY("A", "date", "value", QDate(2024, 2, 29));
    EXPECT_EQ(date(), QDate(2024, 2, 29));
    // Neither a null date nor an empty value clears the picker; it goes on showing the leap day
    // set above.
    gui::SETPROPERTY("A", "date", "value", QDate());
    EXPECT_EQ(date(), QDate(2024, 2, 29));
    gui::SETPROPERTY("A", "date", "value", gui::Value{});
    EXPECT_EQ(date(), QDate(2024, 2, 29));
    auto* picker = qobject_cast<QDateEdit*>(gui::controlWidget("A", "date"));
    EXPECT_TRUE(picker->displayFormat().contains("yyyy"));
    EXPECT_TRUE(picker->text().contains("2024")) << picker->text().toStdString();
}

TEST_F(ControlsTest, RichEditHandsBackOneCarriageReturnPerLineBreak) {
    const struct {
        std::string written, read;
    } cases[] = {
        {"one", "one"},
        {"a\rb", "a\rb"},
        {"a\r\nb\nc", "a\rb\rc"},
        {"trailing  \r\r", "trailing  \r\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        gui::SETPROPERTY("A", "note", "value", c.written);
        // A carriage return with a line feed counts as one break, not two, so "a\r\nb\nc" comes
        // back with two carriage returns. Blanks and breaks at the end survive, unlike in the text
        // box.
        EXPECT_EQ(text("note"), c.read);
    }
    auto* edit = qobject_cast<QPlainTextEdit*>(gui::controlWidget("A", "note"));
    edit->clear();
    QTest::keyClicks(edit, "line1");
    // A break made with the Enter key must read back just like one that was written.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "line2");
    EXPECT_EQ(text("note"), "line1\rline2");
}

TEST_F(ControlsTest, RichEditAcceptsAtMost64000Characters) {
    // One character short of the limit, so of the three typed next only 'b' fits, and 'c' and 'd'
    // are dropped.
    gui::SETPROPERTY("A", "note", "value", std::string(63999, 'a'));
    auto* edit = qobject_cast<QPlainTextEdit*>(gui::controlWidget("A", "note"));
    // Typing goes in at the cursor; at the end of the text, the last character tells which key was
    // accepted.
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, "bcd");
    EXPECT_EQ(text("note").size(), 64000u);
    EXPECT_EQ(text("note").back(), 'b');
}

TEST_F(ControlsTest, WrongValueTypeIsAWindowLayerError) {
    EXPECT_THROW(gui::SETPROPERTY("A", "text", "value", QDate(2024, 1, 1)), gui::GuiError);
    // A string isn't parsed as a date, even when it looks like one.
    EXPECT_THROW(gui::SETPROPERTY("A", "date", "value", std::string("2024-01-01")), gui::GuiError);
}

TEST_F(ControlsTest, EnterRunsOnlyTheDatePickersAction) {
    QTest::keyClick(gui::controlWidget("A", "text"), Qt::Key_Return);
    EXPECT_TRUE(ran.empty()) << "Enter in a text box does nothing";
    QTest::keyClick(gui::controlWidget("A", "date"), Qt::Key_Return);
    // Qt has separate codes for the main key (Return) and the keypad's (Enter); each runs the
    // action once.
    QTest::keyClick(gui::controlWidget("A", "date"), Qt::Key_Enter);
    EXPECT_EQ(ran, (std::vector<std::string>{"DATEENTER", "DATEENTER"}));
    ran.clear();
    // Typing a date runs nothing.
    QTest::keyClick(gui::controlWidget("A", "date"), Qt::Key_Up);
    EXPECT_TRUE(ran.empty());
}

// Keys go where the keyboard sends them: to whichever control has the focus now.
void typeAtFocus(const QString& text) {
    // The focus is looked up again for each character. If the picker lets it go halfway, the rest
    // lands in the next control and the caller's focus check fails. The text must stay within
    // Latin-1, as toLatin1() gives 0 for other characters.
    for (const QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
}

TEST_F(ControlsTest, DatePickerKeepsTypingInsideAndTabLeavesInOneStep) {
    // Until the window is active, QApplication::focusWidget() can be null, and the keys would have
    // nowhere to go.
    ASSERT_TRUE(QTest::qWaitForWindowActive(gui::formWidget("A")));
    auto* picker = static_cast<QDateEdit*>(gui::controlWidget("A", "date"));
    QWidget* before = gui::controlWidget("A", "text");
    QWidget* after = gui::controlWidget("A", "note");
    // Kept because the loop below changes the format and the later checks want the picker's own
    // back.
    const QString own = picker->displayFormat();
    // Reached as a user reaches it, by Tab: the first part is selected for typing.
    const auto tabIn = [&] {
        before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        // This leaves the lambda only; the test itself goes on.
        ASSERT_EQ(QApplication::focusWidget(), picker);
    };

    // A date typed in full, separators included, in the picker's own format and in others
    // a locale may give; a part typed in full moves on by itself, and the separator after it
    // must not move again.
    const struct {
        QString format;
        QDate date;
        // Further separators or blanks after a complete date; they must neither change the date
        // nor push the focus out.
        QString after;  // typed after the date
    } dates[] = {
        {own, {2024, 2, 28}, ""},
        {own, {2024, 2, 28}, "  "},
        {"d MMM yyyy", {2024, 2, 28}, ""},
        {"d MMM yyyy", {2023, 11, 5}, " "},
        {"M/d/yyyy", {2024, 2, 28}, ""},
        {"M/d/yyyy", {2024, 12, 3}, "/"},
        {"dd.MM.yyyy", {2024, 2, 28}, ""},
        {"yyyy-MM-dd", {2024, 2, 28}, "-"},
    };
    for (const auto& c : dates) {
        SCOPED_TRACE((c.format + " then \"" + c.after + "\"").toStdString());
        // Set before tabbing in, so that the first part of the new format is the one selected.
        picker->setDisplayFormat(c.format);
        tabIn();
        // With "M/d/yyyy" and 28 February 2024 the keys are 2/28/2024. If a part moves on by
        // itself and its separator then moved on again, the next digits would land in the wrong
        // part and the date would differ.
        typeAtFocus(c.date.toString(c.format) + c.after);
        EXPECT_EQ(QApplication::focusWidget(), picker);
        EXPECT_EQ(date(), c.date);
    }
    picker->setDisplayFormat(own);

    const auto ctrl = [](Qt::Key key) {
        // `key` is captured by value, since the returned function runs after this call has ended.
        return [key] {
            // Five presses are more than the three parts of a date, so the last ones push against
            // the end.
            for (int i = 0; i < 5; ++i) {
                QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
            }
        };
    };
    const struct {
        const char* what;
        std::function<void()> keys;
    } stays[] = {
        {"blanks alone", [] { typeAtFocus("    "); }},
        {"Ctrl+Right past the end", ctrl(Qt::Key_Right)},
        {"Ctrl+Left past the start", ctrl(Qt::Key_Left)},
    };
    for (const auto& c : stays) {
        SCOPED_TRACE(c.what);
        tabIn();
        c.keys();
        EXPECT_EQ(QApplication::focusWidget(), picker);
    }
    EXPECT_TRUE(ran.empty()) << "typing runs nothing";

    picker->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(picker, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after) << "Tab passes day, month and year at once";
    picker->setFocus(Qt::OtherFocusReason);
    // Going backwards can arrive as Tab with Shift or as a Backtab key; both must leave the picker
    // in one step.
    QTest::keyClick(picker, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);
    picker->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(picker, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST_F(ControlsTest, ButtonTakesTheFocusThenRunsByClickSpaceOrEnter) {
    auto* button = qobject_cast<QPushButton*>(gui::controlWidget("A", "Button_1"));
    // The focus starts elsewhere, so that the click has to bring it to the button.
    gui::controlWidget("A", "text")->setFocus();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(ran, std::vector<std::string>{"CLICKED"});
    EXPECT_EQ(focusAtClick, button);
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    // One run each for the click, the space bar and Enter.
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(ControlsTest, UnregisteredActionLeavesTheControlUnwired) {
    // An empty function takes the place of the procedure. The click must then pass quietly,
    // without a stop box.
    gui::registerProcedure("CLICKED", {});
    QTest::mouseClick(qobject_cast<QPushButton*>(gui::controlWidget("A", "Button_1")), Qt::LeftButton);
    EXPECT_TRUE(stopBoxes.empty());
}

TEST(PictureFit, KeepsTheAspectRatioAndCentresWithIntegerOffsets) {
    const QSize box(690, 380);
    const struct {
        QSize image;
        QRect expected;
    } cases[] = {
        {{1380, 380}, {0, 95, 690, 190}},   // wide: 95 px of button face above and below
        {{345, 190}, {0, 0, 690, 380}},     // small, same shape: enlarged to fill
        {{100, 380}, {295, 0, 100, 380}},   // tall
        {{691, 381}, {0, 0, 689, 380}},     // rounding stays inside the box
        {{300, 301}, {156, 0, 378, 380}},   // odd offset truncated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1x%2").arg(c.image.width()).arg(c.image.height()).toStdString());
        // The tighter side sets the scale, and fractions are cut off. For 1380 x 380 the width
        // halves the image to 690 x 190, which leaves (380 - 190) / 2 = 95 above. For 691 x 381
        // the height decides: 691 * 380 / 381 = 689.2 gives 689, and the spare pixel gives an
        // offset of 0.
        EXPECT_EQ(gui::Picture::fitRect(c.image, box), c.expected);
    }
}

TEST_F(GuiTest, PictureDrawsTheFileOnButtonFace) {
    QImage image(1380, 380, QImage::Format_RGB32);
    image.fill(QColor(200, 0, 0));
    // Written under a relative name, the same one the picture's caption gives below.
    ASSERT_TRUE(image.save("aboutketra.png"));
    gui::FormDef def = simpleForm("aboutketra");
    def.width = 749;
    def.height = 465;
    gui::ControlDef picture = simpleControl("Image_1", gui::ControlKind::Picture, 20, 20);
    picture.width = 690;
    picture.height = 380;
    picture.caption = "aboutketra.png";
    // The copy keeps the position too, so both pictures lie on the same spot. That doesn't disturb
    // the check, as grab() draws only the widget it is called on.
    gui::ControlDef missing = picture;
    missing.name = "Image_2";
    missing.caption = "nosuch.jpg";
    def.controls = {picture, missing};
    gui::defineForm(def);
    gui::activate("aboutketra");

    auto* shown = static_cast<gui::Picture*>(gui::controlWidget("aboutketra", "Image_1"));
    EXPECT_EQ(shown->imageRect(), QRect(0, 95, 690, 190));
    const QImage drawn = shown->grab().toImage();
    const QColor face = shown->palette().color(QPalette::Button);
    // The image covers rows 95 to 284, so 40 lies in the band above it, 190 inside it and 340 in
    // the band below.
    EXPECT_EQ(drawn.pixelColor(345, 40), face);
    EXPECT_EQ(drawn.pixelColor(345, 190), QColor(200, 0, 0));
    EXPECT_EQ(drawn.pixelColor(345, 340), face);
    EXPECT_EQ(shown->focusPolicy(), Qt::NoFocus);

    auto* empty = static_cast<gui::Picture*>(gui::controlWidget("aboutketra", "Image_2"));
    // A file that can't be found doesn't keep the form from opening; the control is there, only
    // without an image.
    EXPECT_FALSE(empty->hasImage());
    EXPECT_TRUE(empty->imageRect().isEmpty());
}

}  // namespace
