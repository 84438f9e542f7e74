// The File menu: what the prints put on the page (read back from a PDF of the
// preview's own painting by pdftotext), that the exports write what
// orrindel-db export writes, the CSV import's look first, and that none of it
// moves a window off its table or record.

#include <QDate>
#include <QLocale>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/card.h"
#include "app/customers.h"
#include "app/notes.h"
#include "app/store.h"
#include "gui/gui.h"
#include "gui/output.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/tools/run_process.h"
#include "tools/paper/documents.h"

namespace {

using apptest::AppTest;

// Swaps the print preview, the file chooser and the import's question box for sinks that record
// what they are given and answer from chosenFile and choose. A test sets those answers, clicks a
// menu procedure, then checks the recorded strings, the files written and the tables. The sinks
// read the answers when they are called, so a test can change them between two clicks. They also
// capture this, so they must be gone before the fixture is.
class OutputTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Every preview is saved over the same preview.pdf, so previewText() sees the latest one,
        // while previews keeps each title in order.
        gui::setPreviewSink([this](const std::string& title, const gui::PaintPages& paint) {
            previews.push_back(title);
            paper::savePdf(file("preview.pdf"), title, false, paint);
        });
        // An unset chosenFile goes back as an empty optional, which stands for a cancelled
        // chooser.
        gui::setFileSink([this](bool, const std::string& caption) -> std::optional<std::string> {
            captions.push_back(caption);
            return chosenFile;
        });
        // Answers with the position of the button whose caption equals choose, or -1 when no
        // caption matches. With the buttons "Import" and "Close" in that order, choose = "Close"
        // gives 1.
        gui::setRowsSink([this](const std::string& message, const std::vector<std::string>& buttons) {
            looks.push_back(message);
            lookButtons = buttons;
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                if (buttons[i] == choose) return static_cast<int>(i);
            }
            return -1;
        });
        // The week starts on Monday here, whatever the machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    void TearDown() override {
        gui::setPreviewSink({});
        gui::setFileSink({});
        gui::setRowsSink({});
        QLocale::setDefault(QLocale::system());
        AppTest::TearDown();
    }

    // The text of the last preview's pages, as pdftotext reads the PDF.
    std::string previewText() {
        // With -layout, texts standing side by side on the page come out on one line, which the
        // order expected of the address labels relies on. The final "-" sends the text to standard
        // output.
        const auto result = tooltest::runProcess({"pdftotext", "-layout", file("preview.pdf"), "-"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }
    static bool havePdftotext() { return tooltest::runProcess({"pdftotext", "-v"}).exitCode == 0; }

    // The card shows the customer of that name.
    void showCustomer(const std::string& name) {
        // The seek works on the current work area, so the customer table has to be there first. A
        // failed ASSERT leaves this helper alone: GOTHERE() is skipped, but the calling test goes
        // on.
        app::needCustomerTable();
        ASSERT_TRUE(app::area().DBSEEK(name));
        app::GOTHERE();
    }

    // Borrows the work area for the notes file and ends with the customer table open again.
    // Callers should not count on the record they stood on before. An invalid date or an empty
    // text leaves that field as DBAPPEND made it.
    void appendNote(const std::string& notesFile, const QDate& date, const std::string& text) {
        app::useTable(notesFile);
        app::area().DBAPPEND();
        if (date.isValid()) app::area().put("VDATE", app::fromQDate(date));
        if (!text.empty()) app::area().put("VNOTE", text);
        app::openCustomerTable();
    }

    // Filled by the sinks in call order, except lookButtons, which holds the buttons of the last
    // question alone.
    std::vector<std::string> previews, captions, looks, lookButtons;
    std::optional<std::string> chosenFile;
    std::string choose;
};

// Each needle found after the one before it.
void expectInOrder(const std::string& text, const std::vector<std::string>& needles) {
    std::size_t from = 0;
    for (const std::string& needle : needles) {
        const std::size_t at = text.find(needle, from);
        if (at == std::string::npos) {
            // Stops at the first needle not found, because the ones after it have no place to be
            // searched from. The failure is not fatal, so the calling test runs on.
            ADD_FAILURE() << '"' << needle << "\" is missing, or out of order, in:\n" << text;
            return;
        }
        // Moves past the whole match, so a needle listed twice must stand in the text twice, as
        // "Friday, 5 January 2024" does for two notes of one day.
        from = at + needle.size();
    }
}

// Five notes are added and four are printed, since one has neither date nor text. Of the two notes
// of 5 January, the one added later comes first, and the undated one ends the list.
TEST_F(OutputTest, CardPrintsTheCustomerAndTheWholeHistoryNewestFirst) {
    if (!havePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    makeCustomers({{"Lakeside Bakery", "555 0100", "12 Shore Road", "bake@example.com"},
                   {"Ace", "1"}});
    startMain();
    showCustomer("Lake");
    app::ADDNOTEFILE();
    // Made here of the first four characters of the name and the first phone number; "Ace" with
    // phone "1" gives Ace1_notes.dbf in the same way.
    const std::string notes = "Lake555 0100_notes.dbf";
    appendNote(notes, QDate(2024, 1, 5), "first visit");
    // A lone carriage return parts the two lines. They are looked for separately, so the test does
    // not fix how the page breaks them.
    appendNote(notes, QDate(2025, 6, 1), "latest; line A\rline B");
    appendNote(notes, QDate(2024, 1, 5), "second visit that day");
    appendNote(notes, QDate(), "");  // added, never saved: not printed
    appendNote(notes, QDate(), "undated remark");
    showCustomer("Lake");
    // Taken after showCustomer(), because the appendNote() calls have moved the work area in
    // between.
    const uint32_t before = app::area().RECNO();
    // Drops whatever the setup said, so an alert found after the click comes from the print
    // itself.
    alerts.clear();

    click("PRINTCARD");
    ASSERT_EQ(previews.size(), 1u);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    const std::string text = previewText();
    expectInOrder(text, {"Lakeside Bakery", "Street: 12 Shore Road", "Phone 1: 555 0100",
                         "Email: bake@example.com", "Service history", "4 notes, the newest first.",
                         "Sunday, 1 June 2025", "latest; line A", "line B",
                         "Friday, 5 January 2024", "second visit that day",
                         "Friday, 5 January 2024", "first visit", "(no date)", "undated remark"});
    // The second customer exists for this check: a card prints its own customer and nobody else.
    EXPECT_EQ(text.find("Ace"), std::string::npos);
    // Printing leaves the customer table where it stood.
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_EQ(app::area().RECNO(), before);
}

// With no customer on the card the print ends in an alert and no preview. With a customer but no
// notes file it still prints, and the page says there are no notes.
TEST_F(OutputTest, CardWithoutCustomerOrNotesFile) {
    if (!havePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    makeCustomers({{"Ace", "1"}});
    startMain();
    click("PRINTCARD");
    EXPECT_EQ(alerts, std::vector<std::string>{app::kNoCustomerOnCard});
    EXPECT_TRUE(previews.empty());

    showCustomer("Ace");
    click("PRINTCARD");
    EXPECT_NE(previewText().find("No service notes."), std::string::npos);
    EXPECT_FALSE(exists("Ace1_notes.dbf"));  // looked for, never made
}

TEST_F(OutputTest, DayAndWeekPrintTheirAppointmentsInDateAndTimeOrder) {
    if (!havePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    makeCustomers({{"Ace", "1"}});
    {
        table::Area& wa = app::area();
        wa.DBUSEAREA("appt.dbf");
        // The rows are out of order on purpose. As text "2 pm" would sort before "8:15", so the
        // expected order needs the times compared as times. "after lunch" is no time at all and
        // must print too. 2 and 10 March lie one day outside the week of 3 to 9 March.
        const std::vector<std::tuple<QDate, std::string, std::string>> rows = {
            {QDate(2025, 3, 5), "2 pm", "Wed afternoon"},
            {QDate(2025, 3, 2), "9:00", "Sunday before"},
            {QDate(2025, 3, 5), "8:15", "Wed morning"},
            {QDate(2025, 3, 9), "after lunch", "Sunday of the week"},
            {QDate(2025, 3, 3), "10", "Monday"},
            {QDate(2025, 3, 10), "9", "Monday after"},
        };
        for (const auto& [date, time, note] : rows) {
            wa.DBAPPEND();
            wa.put("APTDATE", app::fromQDate(date));
            wa.put("APTTIME", time);
            wa.put("APTNOTE", note);
        }
        // Closed before startMain(), which opens the program's own tables.
        wa.DBCLOSEAREA();
    }
    startMain();
    gui::SETPROPERTY("Main", "apptdate", "value", QDate(2025, 3, 5));

    click("PRINTDAY");
    std::string text = previewText();
    expectInOrder(text, {"Appointments of Wednesday, 5 March 2025", "8:15", "Wed morning", "2 pm",
                         "Wed afternoon"});
    // Both words occur in notes of other days, while the day's own heading says Wednesday, so
    // finding either means a wrong row was printed.
    for (const char* other : {"Monday", "Sunday"}) EXPECT_EQ(text.find(other), std::string::npos);

    click("PRINTWEEK");
    text = previewText();
    // The lone "Monday" is the note: the search has already passed the day's heading. A day
    // without rows keeps its heading and says so.
    expectInOrder(text, {"Appointments from Monday, 3 March 2025 to Sunday, 9 March",
                         "Monday, 3 March 2025", "Monday", "Tuesday, 4 March 2025",
                         "No appointments.", "Wednesday, 5 March 2025", "Wed morning",
                         "Wed afternoon", "Sunday, 9 March 2025", "after lunch",
                         "Sunday of the week"});
    EXPECT_EQ(text.find("Sunday before"), std::string::npos);
    EXPECT_EQ(text.find("Monday after"), std::string::npos);
    EXPECT_TRUE(app::customerTableOpen());
}

// The customers are added out of name order, so the prints must sort them. Lakeside has no street,
// and its label still takes its place in the row.
TEST_F(OutputTest, ListAndLabelsPrintEveryCustomerInNameOrder) {
    if (!havePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    makeCustomers({{"Zoë Lane", "3", "9 Elm St"}, {"Ace", "1", "1 Oak Ave"}, {"Lakeside", "2"}});
    startMain();
    click("PRINTLIST");
    expectInOrder(previewText(), {"Customers", "Ace", "1 Oak Ave", "Lakeside", "Zoë Lane", "9 Elm St"});
    click("PRINTLABELS");
    // Labels fill the sheet row by row: the first three side by side.
    expectInOrder(previewText(), {"Ace", "Lakeside", "Zoë Lane", "1 Oak Ave", "9 Elm St"});
    EXPECT_EQ(previews, (std::vector<std::string>{"Customers", "Address labels"}));
}

TEST_F(OutputTest, ExportsWriteWhatTheToolWrites) {
    // The values are awkward on purpose: a letter outside ASCII, a comma and a semicolon that the
    // formats use as separators, and a record with no name, which still counts among the three.
    makeCustomers({{"Zoë Lane", "3", "9 Elm St, Apt; 2"}, {"Ace", "1"}, {"", "", "", "x@y.z"}});
    startMain();
    // Pairs a menu procedure with the orrindel-db option that writes the same format.
    struct Case {
        const char* procedure;
        const char* option;
        const char* file;
    };
    const Case cases[] = {{"EXPORTVCARD", "--vcard", "w.vcf"}, {"EXPORTCSV", "--csv", "w.csv"}};
    for (const Case& c : cases) {
        chosenFile = file(c.file);
        click(c.procedure);
    }
    EXPECT_EQ(alerts, (std::vector<std::string>{"Wrote 3 cards to " + file("w.vcf") + ".",
                                                "Wrote 3 records to " + file("w.csv") + "."}));
    EXPECT_TRUE(app::customerTableOpen());
    app::closeAllTables();  // the tool reads the table the program holds
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const auto tool = tooltest::runTool({"export", file("customers.dbf"), c.option, file("t")});
        ASSERT_EQ(tool.exitCode, 0) << tool.err;
        // Compared as raw bytes, so line ends and encoding have to agree as well.
        std::ifstream ours(file(c.file), std::ios::binary), theirs(file("t"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ours), {}),
                  std::string(std::istreambuf_iterator<char>(theirs), {}));
    }
}

TEST_F(OutputTest, ACancelledChoiceWritesNothing) {
    makeCustomers({{"Ace", "1"}});
    startMain();
    chosenFile.reset();
    for (const char* procedure : {"EXPORTVCARD", "EXPORTCSV", "EXPORTICAL", "IMPORTCSV"}) {
        click(procedure);
    }
    EXPECT_TRUE(alerts.empty());
    // One caption for each procedure shows that all four got as far as asking for a file.
    EXPECT_EQ(captions.size(), 4u);
    EXPECT_TRUE(looks.empty());
}

TEST_F(OutputTest, ImportShowsWhatItWouldDoThenAddsEveryRecord) {
    makeCustomers({{"Ace", "1"}});
    startMain();
    fixtures::writeFile(file("new.csv"), "NAME,PHONE1,CITY\r\nBorealis Ltd,555 0101,Oslo\r\n"
                                         "Cedar, \"Inc\",555 0102,Bergen\r\n");
    chosenFile = file("new.csv");
    // A quote inside an unquoted field: refused, and nothing written.
    const auto before = snapshot();
    choose = "Close";
    // One bad line refuses the whole file, although the Borealis line before it is well formed.
    click("IMPORTCSV");
    ASSERT_EQ(looks.size(), 1u);
    EXPECT_NE(looks[0].find("Nothing can be imported from new.csv"), std::string::npos) << looks[0];
    EXPECT_EQ(lookButtons, std::vector<std::string>{"Close"});
    EXPECT_EQ(snapshot(), before);

    // With the quotes around the whole name, its comma no longer splits the field and the line has
    // three columns again. The path is the same, so chosenFile still holds.
    fixtures::writeFile(file("new.csv"), "NAME,PHONE1,CITY\r\nBorealis Ltd,555 0101,Oslo\r\n"
                                         "\"Cedar, Inc\",555 0102,Bergen\r\n");
    choose = "Import";
    click("IMPORTCSV");
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_NE(looks[1].find("2 customers from new.csv will be added to customers.dbf"),
              std::string::npos)
        << looks[1];
    EXPECT_EQ(alerts.back(), "Imported 2 customers from new.csv.");
    // Ace and the two imported customers.
    EXPECT_EQ(snapshot().size(), 3u);
    // The name index holds them: the search finds the new names.
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_TRUE(app::area().DBSEEK("Cedar, Inc"));
    // Compares the first six characters, so padding after the text does not matter.
    EXPECT_EQ(app::area().getText("CITY").substr(0, 6), "Bergen");
}

TEST_F(OutputTest, ImportOfTooLongTextsOffersToCutThem) {
    makeCustomers({{"Ace", "1"}});
    startMain();
    fixtures::writeFile(file("long.csv"), "NAME\r\n" + std::string(70, 'N') + "\r\n");
    chosenFile = file("long.csv");
    choose = "Cut long texts";
    // Asked again with the texts cut; then cancelled: nothing written.
    gui::setRowsSink([this](const std::string& message, const std::vector<std::string>& buttons) {
        looks.push_back(message);
        return looks.size() == 1 ? 0 : static_cast<int>(buttons.size()) - 1;
    });
    const auto before = snapshot();
    click("IMPORTCSV");
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_NE(looks[0].find("the field holds"), std::string::npos) << looks[0];
    // The window offers a button for cutting, so its message must not name a command line switch.
    EXPECT_EQ(looks[0].find("--cut"), std::string::npos) << looks[0];
    EXPECT_NE(looks[1].find("texts longer than their field cut to fit"), std::string::npos)
        << looks[1];
    EXPECT_EQ(snapshot(), before);
}

// Each long piece of work reports its progress; asked to stop, an export and
// an import stop and leave nothing behind, and a removal, which cannot stop
// half way, goes on to its end.
TEST_F(OutputTest, LongWorkStopsOnlyWhereStoppingLosesNothing) {
    // Enough customers for the exports to report on the way.
    std::vector<apptest::Customer> many;
    // Numbered from 1000 to 1599, so each number has four digits and name order equals number
    // order.
    for (int i = 0; i < 600; ++i) many.push_back({"Cust" + std::to_string(1000 + i), "1"});
    makeCustomers(many);
    startMain();
    fixtures::writeFile(file("new.csv"), "NAME,PHONE1\r\nBorealis Ltd,555 0101\r\n");
    // What the folder holds besides its tables when the alert says how it went.
    std::vector<std::string> leftOver;
    // Takes the place of the fixture's alert sink, so it has to fill alerts itself. Looking in the
    // folder at the moment of the alert also catches a file with "~" in its name that would be
    // removed later.
    gui::setAlertSink([&](const std::string& text) {
        alerts.push_back(text);
        for (const auto& entry : std::filesystem::directory_iterator(file(""))) {
            const std::string name = entry.path().filename().string();
            if (name.find('~') != std::string::npos) leftOver.push_back(name);
        }
    });
    std::vector<gui::ProgressReport> reports;
    gui::setProgressSink([&reports](const gui::ProgressReport& report) {
        reports.push_back(report);
        return true;  // the user asks to stop at once
    });
    const auto before = snapshot();
    const struct {
        const char* procedure;
        const char* file;
        const char* said;
    } cases[] = {
        {"EXPORTVCARD", "w.vcf", "Nothing was exported: the export was cancelled."},
        {"EXPORTCSV", "w.csv", "Nothing was exported: the export was cancelled."},
        {"IMPORTCSV", "new.csv", "Nothing was imported: the import was cancelled."},
    };
    choose = "Import";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.procedure);
        reports.clear();
        alerts.clear();
        chosenFile = file(c.file);
        click(c.procedure);
        // Without a report there would have been no chance to ask for a stop, and the checks below
        // would prove nothing.
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(reports.front().cancellable);
        EXPECT_EQ(alerts, std::vector<std::string>{c.said});
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(app::customerTableOpen());
    }
    EXPECT_FALSE(exists("w.vcf"));
    EXPECT_FALSE(exists("w.csv"));
    EXPECT_TRUE(leftOver.empty()) << leftOver.front();

    reports.clear();
    alerts.clear();
    showCustomer("Cust1300");
    click("REMOVECLIENT");
    ASSERT_FALSE(reports.empty());
    // The sink still answers true to every report, but a removal says it is not cancellable and
    // runs to its end.
    EXPECT_FALSE(reports.front().cancellable);
    EXPECT_EQ(reports.back().done, reports.back().total - 1) << "every other record read";
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!"});
    EXPECT_EQ(snapshot().size(), before.size() - 1);
    // The sink refers to the local reports, so it must not outlive this test.
    gui::setProgressSink({});
}

}  // namespace
