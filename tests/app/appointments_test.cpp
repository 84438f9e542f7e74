// The appointment window: each button's effect on the controls, the current
// appointment and the table, step by step.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <QTest>

#include "app/appointments.h"
#include "app/store.h"
#include "gui/gui.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"

namespace {

using apptest::AppTest;
using apptest::Rows;

constexpr const char* kNone = "  No Appointment in database !!";
const QDate kMainDate(2026, 3, 10);

struct Appt {
    QDate date;  // as the date picker shows it
    std::string time, note;
};

struct Step {
    const char* what;     // the button pressed, or "type" to fill the controls with `typed`
    Appt typed;           // only for "type"
    std::vector<std::string> alerts;
    Appt shown;           // the controls afterwards
    uint32_t recno;       // the current appointment afterwards (count + 1 = the end position)
    Rows table;           // appt.dbf afterwards
};

class ApptTest : public AppTest {
protected:
    void openBook(const std::vector<Appt>& appointments) {
        makeCustomers({{"Ace", ""}});
        table::Area& wa = app::area();
        wa.DBUSEAREA("appt.dbf");
        for (const Appt& a : appointments) {
            wa.DBAPPEND();
            wa.put("APTDATE", app::fromQDate(a.date));
            wa.put("APTTIME", a.time);
            wa.put("APTNOTE", a.note);
        }
        wa.DBCLOSEAREA();
        startMain();
        setDate("Main", "apptdate", kMainDate);
        // Enter in the main window's date picker.
        QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
        ASSERT_TRUE(gui::formExists("apptscr"));
    }

    void run(const std::vector<Step>& steps) {
        const std::map<std::string, const char*> buttons = {
            {"add", "Button_1"}, {"update", "Button_2"}, {"remove", "Button_3"},
            {"prev", "Button_5"}, {"next", "Button_6"}};
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.what);
            alerts.clear();
            if (std::string(step.what) == "type") {
                setDate("apptscr", "apptdate", step.typed.date);
                gui::SETPROPERTY("apptscr", "appttime", "value", step.typed.time);
                gui::SETPROPERTY("apptscr", "apptnote", "value", step.typed.note);
            } else if (std::string(step.what) != "open") {
                press("apptscr", buttons.at(step.what));
            }
            EXPECT_EQ(alerts, step.alerts);
            EXPECT_EQ(date("apptscr", "apptdate"), step.shown.date);
            EXPECT_EQ(text("apptscr", "appttime"), step.shown.time);
            EXPECT_EQ(text("apptscr", "apptnote"), step.shown.note);
            EXPECT_EQ(rowsOf("appt.dbf"), step.table);
            // The window's own table: the pointer is read where the window left it.
            app::needTable(app::area().path());
            EXPECT_EQ(app::area().RECNO(), step.recno);
            EXPECT_TRUE(stopBoxes.empty());
        }
    }
};

const QDate kToday = QDate::currentDate();
const std::string kTodayDbf = kToday.toString("yyyyMMdd").toStdString();

TEST_F(ApptTest, EmptyBook) {
    openBook({});
    const Appt blank{kMainDate, "", ""};
    const Appt defaults{kToday, "enter time", " reason for call"};
    const Rows none;
    // clang-format off
    run({
        {"open",   {}, {},                                       blank, 1, none},
        // Nothing shown yet: Update and Remove have nothing to act on.
        {"update", {}, {app::kChooseAppointmentFirst},           blank, 1, none},
        {"remove", {}, {app::kChooseAppointmentFirst},           blank, 1, none},
        {"prev",   {}, {kNone},                                  blank, 1, none},
        {"next",   {}, {kNone},                                  blank, 1, none},
        {"update", {}, {app::kNothingUpdated, kNone},            blank, 1, none},
        {"remove", {}, {kNone},                                  blank, 1, none},
        {"type",   {{2026, 3, 11}, "9:00", "Fix sink"}, {},      {{2026, 3, 11}, "9:00", "Fix sink"}, 1, none},
        {"add",    {}, {"new appointment added!"},               defaults, 1,
                   {{"20260311", "9:00", "Fix sink"}}},
        {"add",    {}, {"new appointment added!"},               defaults, 1,
                   {{"20260311", "9:00", "Fix sink"}, {kTodayDbf, "enter time", " reason for call"}}},
    });
    // clang-format on
}

TEST_F(ApptTest, ThreeAppointments) {
    openBook({{{2026, 1, 1}, "8:00", "a"}, {{2026, 1, 2}, "9:00", "b"}, {{2026, 1, 3}, "10:00", "c"}});
    const Appt a{{2026, 1, 1}, "8:00", "a"}, b{{2026, 1, 2}, "9:00", "b"}, c{{2026, 1, 3}, "10:00", "c"};
    const Appt changed{{2026, 2, 2}, "10:30", "changed\rtwo lines"};
    const Appt defaults{kToday, "enter time", " reason for call"};
    const Rows abc = {{"20260101", "8:00", "a"}, {"20260102", "9:00", "b"}, {"20260103", "10:00", "c"}};
    const Rows abChanged = {abc[0], abc[1], {"20260202", "10:30", "changed\rtwo lines"}};
    Rows withCopy = abChanged;
    withCopy.push_back(abChanged[2]);
    // clang-format off
    run({
        {"open",   {}, {},                               {kMainDate, "", ""}, 1, abc},
        {"update", {}, {app::kChooseAppointmentFirst},   {kMainDate, "", ""}, 1, abc},
        {"remove", {}, {app::kChooseAppointmentFirst},   {kMainDate, "", ""}, 1, abc},
        // Next right after opening goes from the first to the second.
        {"next",   {}, {},                               b, 2, abc},
        {"prev",   {}, {},                               a, 1, abc},
        // No wrap: before the first lies the end position, then the last.
        {"prev",   {}, {},                               {a.date, "", ""}, 4, abc},
        {"prev",   {}, {},                               c, 3, abc},
        {"next",   {}, {},                               {c.date, "", ""}, 4, abc},
        {"next",   {}, {},                               {c.date, "", ""}, 4, abc},
        {"update", {}, {app::kNothingUpdated},           {c.date, "", ""}, 4, abc},
        {"prev",   {}, {},                               c, 3, abc},
        {"type",   changed, {},                          changed, 3, abc},
        {"update", {}, {"Appointment Updated!!"},        changed, 3, abChanged},
        // Add leaves the defaults in the controls while the first is current.
        {"add",    {}, {"new appointment added!"},       defaults, 1, withCopy},
        {"update", {}, {app::kChooseAppointmentFirst},   defaults, 1, withCopy},
        {"next",   {}, {},                               b, 2, withCopy},
        {"remove", {}, {},                               a, 1, {withCopy[0], withCopy[2], withCopy[3]}},
        {"remove", {}, {},                               changed, 1, {withCopy[2], withCopy[3]}},
        {"remove", {}, {},                               changed, 1, {withCopy[3]}},
        {"remove", {}, {kNone},                          {changed.date, "", ""}, 1, {}},
    });
    // clang-format on
}

// "Update Appointment" with nothing changed leaves another program's
// appointment byte for byte (its CR LF description, its one memo copy);
// what changed is all that is written.
TEST_F(ApptTest, UpdateWritesOnlyWhatTheUserChanged) {
    makeCustomers({{"Ace", ""}});
    std::vector<uint32_t> blocks;
    fixtures::writeFile(file("appt.dbt"), fixtures::dbtBytes({"Boiler\r\nsecond floor"}, &blocks));
    fixtures::DbfBuilder()
        .field("APTDATE", 'D', 8)
        .field("APTTIME", 'C', 30)
        .field("APTNOTE", 'M', 10)
        .record({"20260310", "9:00", fixtures::memoPointer(blocks[0])})
        .write(file("appt.dbf"));
    startMain();
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    press("apptscr", "Button_5");  // Previous: past the first, to the end position
    press("apptscr", "Button_5");  // and from there the last, shown
    ASSERT_EQ(text("apptscr", "apptnote"), "Boiler\rsecond floor");
    const std::string table = fixtures::readFile(file("appt.dbf"));
    const std::string memo = fixtures::readFile(file("appt.dbt"));
    alerts.clear();
    press("apptscr", "Button_2");
    EXPECT_EQ(alerts, std::vector<std::string>{"Appointment Updated!!"});
    EXPECT_TRUE(fixtures::readFile(file("appt.dbf")) == table);
    EXPECT_TRUE(fixtures::readFile(file("appt.dbt")) == memo);

    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("10:30"));
    press("apptscr", "Button_2");
    EXPECT_EQ(rowsOf("appt.dbf"), (Rows{{"20260310", "10:30", "Boiler\r\nsecond floor"}}));
    EXPECT_TRUE(fixtures::readFile(file("appt.dbt")) == memo);
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(ApptTest, ClosingReturnsToTheCustomersAndEnterAgainShowsTheOpenWindow) {
    openBook({{{2026, 1, 1}, "8:00", "a"}});
    QWidget* window = gui::formWidget("apptscr");
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    EXPECT_EQ(gui::formWidget("apptscr"), window);
    EXPECT_TRUE(stopBoxes.empty());
    // Enter in the window's own date picker runs nothing.
    QTest::keyClick(gui::controlWidget("apptscr", "apptdate"), Qt::Key_Return);
    EXPECT_TRUE(alerts.empty());
    press("apptscr", "Button_4");
    EXPECT_FALSE(gui::formExists("apptscr"));
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_TRUE(app::area().indexActive());
}

}  // namespace

// Appointment books other programs wrote: their code page, the records they
// marked deleted.
namespace {

// Text the book's code page (1252) lacks is refused with the code-page
// alert and nothing is saved.
TEST_F(AppTest, AppointmentsRefuseWhatTheirCodePageLacks) {
    fixtures::DbfBuilder()
        .codePage(0x03)
        .field("APTDATE", 'D', 8)
        .field("APTTIME", 'C', 30)
        .field("APTNOTE", 'M', 10)
        .write(file("appt.dbf"));
    fixtures::writeFile(file("appt.dbt"), fixtures::dbtBytes({}));
    makeCustomers({{"Ace", ""}});
    startMain();
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    ASSERT_TRUE(gui::formExists("apptscr"));
    alerts.clear();
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("9:00"));
    gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("Call Łukasz"));
    press("apptscr", "Button_1");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "\"Ł\" cannot be stored in APTNOTE: appt.dbf uses code page 1252, which "
                          "has no such character.\nNothing was saved."});
    EXPECT_TRUE(rowsOf("appt.dbf").empty());
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(AppTest, AppointmentsAnotherProgramMarkedDeletedAreKeptByRemoveAppt) {
    std::vector<uint32_t> blocks;
    fixtures::writeFile(file("appt.dbt"), fixtures::dbtBytes({"first", "gone", "third"}, &blocks));
    fixtures::DbfBuilder()
        .field("APTDATE", 'D', 8)
        .field("APTTIME", 'C', 30)
        .field("APTNOTE", 'M', 10)
        .record({"20260301", "9:00", fixtures::memoPointer(blocks[0])})
        .record({"20260302", "10:00", fixtures::memoPointer(blocks[1])}, true)
        .record({"20260303", "11:00", fixtures::memoPointer(blocks[2])})
        .write(file("appt.dbf"));
    makeCustomers({{"Ace", ""}});
    startMain();
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    // Previous from the first goes to the end position, then to the last; the
    // marked one in between is passed over.
    std::vector<std::string> shown;
    for (int i = 0; i < 4; ++i) {
        press("apptscr", "Button_5");
        shown.push_back(text("apptscr", "apptnote"));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"", "third", "first", ""}));
    press("apptscr", "Button_5");
    ASSERT_EQ(text("apptscr", "apptnote"), "third");
    alerts.clear();
    press("apptscr", "Button_3");
    EXPECT_EQ(alerts, std::vector<std::string>{"1 appointment another program had marked deleted "
                                               "was moved from appt.dbf to appt_packed.dbf."});
    EXPECT_EQ(rowsOf("appt.dbf"), (Rows{{"20260301", "9:00", "first"}}));
    EXPECT_EQ(rowsOf("appt_packed.dbf"), (Rows{{"20260302", "10:00", "gone"}}));
    EXPECT_TRUE(stopBoxes.empty());
}

}  // namespace
