// One table of cases for the card, navigation, search, notes, appointments,
// the settings and the send, run on both data sources: the data folder and
// a database server. Each must come out the same on both; the few cases
// where the server differs by design follow the table.
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include <QTest>

#include "app/card.h"
#include "app/store.h"
#include "gui/gui.h"
#include "gui/output.h"
#include "table/dbf.h"
#include "tests/app/source_fixture.h"

namespace {

using apptest::Customer;
using apptest::Rows;
using apptest::Source;

// Case takes a SourceCase& in its function, while SourceCase has Case in its parameter type, so
// one of them has to be declared ahead.
class SourceCase;

// `name` ends up in the test's name, so it may hold only letters, digits and underscores.
// `customers` are stored in the order given, which fixes their record numbers.
struct Case {
    const char* name;
    std::vector<Customer> customers;
    std::function<void(SourceCase&)> run;
};

// The cases are plain lambdas and not members, so the using declarations below make the fixture's
// helpers public for them. A case that needs another protected helper has to have it listed there
// too.
class SourceCase : public apptest::SourceTest,
                   public ::testing::WithParamInterface<std::tuple<Source, Case>> {
public:
    void SetUp() override {
        SourceTest::SetUp();
        useSource(std::get<0>(GetParam()));
        // After a skip there is no database, and makeCustomers() would reach for it.
        if (IsSkipped()) return;
        makeCustomers(std::get<1>(GetParam()).customers);
        start();
    }

    // The names of the customers, in record order.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& row : rows("customers.dbf")) out.push_back(row[0]);
        return out;
    }

    using SourceTest::alerts;
    using SourceTest::card;
    using SourceTest::choose;
    using SourceTest::click;
    using SourceTest::date;
    using SourceTest::drive;
    using SourceTest::hasNotesFile;
    using SourceTest::makeAdministratorTable;
    using SourceTest::makeAppointments;
    using SourceTest::openBook;
    using SourceTest::press;
    using SourceTest::rows;
    using SourceTest::search;
    using SourceTest::setDate;
    using SourceTest::stopBoxes;
    using SourceTest::text;
    using SourceTest::type;
};

std::vector<std::string> just(const std::string& alert) { return {alert}; }

// Stored out of name order, so a mix-up of the two orders shows. These lists are copied into
// kCases while the program initialises, so they have to stay defined above it.
const std::vector<Customer> kFive = {
    {"Baker", "111"}, {"Adams", "222"}, {"Carter", "333"}, {"Dunn", "444"}, {"Evans", "555"}};
// Records 1, 2, 3 are Young, Adams, Miller; by name the order is 2, 3, 1. Next and Previous
// therefore take different paths.
const std::vector<Customer> kThree = {{"Young", "1"}, {"Adams", "2"}, {"Miller", "3"}};

// clang-format off
const Case kCases[] = {
    {"AddThenSaveStoresTheCustomerAndItsNotesFile", kFive, [](SourceCase& t) {
        t.click("ADDCLIENT");
        EXPECT_EQ(t.card("name"), "new customer");
        t.type("name", "Newman");
        t.type("phone1", "999");
        t.click("EDITCLIENT");
        // Two clicks, one alert: ADDCLIENT is silent and the save reports.
        EXPECT_EQ(t.alerts, just("Client Added!"));
        EXPECT_EQ(t.names(), (std::vector<std::string>{"Baker", "Adams", "Carter", "Dunn", "Evans",
                                                       "Newman"}));
        // The notes file is named from the first four letters of the name and the first phone:
        // "Newm" and "999".
        EXPECT_TRUE(t.hasNotesFile("Newm999_notes.dbf"));
        EXPECT_TRUE(app::customerTableOpen());
    }},
    {"SaveWritesTheCardsCustomerAndNothingElse", kFive, [](SourceCase& t) {
        Rows expected = t.rows("customers.dbf");
        t.choose("Carter");
        t.type("street", "1 Main St");
        t.type("m_city", "Oslo");
        t.click("EDITCLIENT");
        t.type("email", "c@example.com");
        t.click("EDITCLIENT");  // a second save in a row: the same customer
        // Carter is the third record, so index 2; fields 1, 7 and 11 are street, email and m_city.
        // Comparing whole tables also shows that no other record was touched.
        expected[2][1] = "1 Main St";
        expected[2][7] = "c@example.com";
        expected[2][11] = "Oslo";
        EXPECT_EQ(t.rows("customers.dbf"), expected);
        // The first save makes the notes file and gives one alert. The second finds it there and
        // gives two.
        EXPECT_EQ(t.alerts, (std::vector<std::string>{"Client Added!", "File Found!",
                                                      "Client Added!"}));
    }},
    {"SaveAndRemoveWithNoCustomerOnTheCardChangeNothing", kFive, [](SourceCase& t) {
        const Rows before = t.rows("customers.dbf");
        // Typing a name doesn't choose a customer: the card still belongs to nobody, so both
        // commands refuse.
        t.type("name", "Typed");
        t.click("EDITCLIENT");
        t.click("REMOVECLIENT");
        EXPECT_EQ(t.alerts, (std::vector<std::string>{app::kNoCustomerOnCard,
                                                      app::kNoCustomerOnCard}));
        EXPECT_EQ(t.rows("customers.dbf"), before);
    }},
    {"SearchComparesAPrefixCaseAndBlanksIncluded",
     {{"Smithers", "1"}, {"smith", "2"}, {"Smith", "3"}}, [](SourceCase& t) {
        // Capitals sort before small letters, so the order is Smith, Smithers, smith, and the
        // first with the prefix is Smith.
        t.search("Smi");
        EXPECT_EQ(t.card("name"), "Smith");
        t.search("Smithe");
        EXPECT_EQ(t.card("name"), "Smithers");
        // Names are padded with blanks to the field's width, so "Smith " fits Smith and not
        // Smithers.
        t.search("Smith ");
        EXPECT_EQ(t.card("name"), "Smith");
        // "mi" stands inside all three names but begins none, so the search fails.
        t.search("mi");
        EXPECT_EQ(t.alerts, just("Search Failed.  Not Found!"));
        EXPECT_EQ(t.card("name"), "Smith") << "a failed search leaves the card as it was";
        t.search("");
        EXPECT_EQ(t.card("name"), "Smith") << "the empty text finds the first in name order";
    }},
    {"NextFollowsNamesAndWrapsToTheFirstStored", kThree, [](SourceCase& t) {
        // Start stands on the first stored (Young, the last name).
        t.click("NEXTCUSTREC");
        // Young is last by name, so Next runs off the end and wraps to the first stored record,
        // which is Young again.
        EXPECT_EQ(t.card("name"), "Young");
        t.choose("Adams");
        t.click("NEXTCUSTREC");
        EXPECT_EQ(t.card("name"), "Miller");
        t.click("NEXTCUSTREC");
        EXPECT_EQ(t.card("name"), "Young");
        // No name matches, so the search leaves no current record to step from.
        t.search("zzz");
        t.click("NEXTCUSTREC");
        EXPECT_EQ(t.card("name"), "Young") << "after a failed search: the first stored";
    }},
    {"PreviousStepsBackInStoredOrderAndWraps", kThree, [](SourceCase& t) {
        // From record 3 to 2 to 1, then round to 3: Previous goes by record number where Next goes
        // by name.
        t.choose("Miller");
        t.click("PREVCUSTREC");
        EXPECT_EQ(t.card("name"), "Adams");
        t.click("PREVCUSTREC");
        EXPECT_EQ(t.card("name"), "Young");
        t.click("PREVCUSTREC");
        EXPECT_EQ(t.card("name"), "Miller");
        t.search("zzz");
        t.click("PREVCUSTREC");
        EXPECT_EQ(t.card("name"), "Miller") << "after a failed search: the last stored";
        EXPECT_TRUE(t.stopBoxes.empty());
    }},
    {"RemoveTakesTheCustomerWithItsNotes", {{"Ace", "1"}, {"Bo", "2"}}, [](SourceCase& t) {
        t.choose("Ace");
        // Saving is what creates the notes file; without it the check after the removal would
        // prove nothing.
        t.click("EDITCLIENT");
        ASSERT_TRUE(t.hasNotesFile("Ace1_notes.dbf"));
        t.alerts.clear();
        t.click("REMOVECLIENT");
        EXPECT_EQ(t.alerts, just("Client Removed!"));
        EXPECT_EQ(t.names(), std::vector<std::string>{"Bo"});
        EXPECT_FALSE(t.hasNotesFile("Ace1_notes.dbf"));
        t.alerts.clear();
        // The card still stands for the removed Ace, so a save is refused and doesn't fall on Bo.
        t.click("EDITCLIENT");
        EXPECT_EQ(t.alerts, just(app::kCardCustomerRemoved));
    }},
    {"RemoveKeepsNotesAnotherCustomerStillLeadsTo",
     {{"Adams", "5"}, {"Adamson", "5"}, {"Bo", "6"}}, [](SourceCase& t) {
        // Adams and Adamson share the letters "Adam" and the phone "5", so both lead to
        // Adam5_notes.dbf. The file may go only with the last customer whose name and phone lead
        // to it.
        t.choose("Adams");
        t.click("EDITCLIENT");
        ASSERT_TRUE(t.hasNotesFile("Adam5_notes.dbf"));
        t.choose("Adamson");
        t.click("REMOVECLIENT");
        EXPECT_EQ(t.names(), (std::vector<std::string>{"Adams", "Bo"}));
        EXPECT_TRUE(t.hasNotesFile("Adam5_notes.dbf")) << "Adams still owns these notes";
        t.choose("Adams");
        t.click("REMOVECLIENT");
        EXPECT_FALSE(t.hasNotesFile("Adam5_notes.dbf"));
    }},
    {"NotesWindowSavesAddsAndPagesNotes", {{"Ace", "1"}}, [](SourceCase& t) {
        t.choose("Ace");
        t.click("NOTEDEPT");
        ASSERT_TRUE(gui::formExists("noteform"));
        EXPECT_EQ(t.text("noteform", "custnote"), "");
        // The window opens on an empty note, so the first save fills that one; New Note then adds
        // the second.
        gui::SETPROPERTY("noteform", "custnote", "value", std::string("roof leak"));
        t.setDate("noteform", "visitdate", QDate(2026, 3, 9));
        t.press("noteform", "Button_2");
        t.press("noteform", "Button_5");  // New Note
        EXPECT_EQ(t.text("noteform", "custnote"), "new note");
        gui::SETPROPERTY("noteform", "custnote", "value", std::string("gutter"));
        t.setDate("noteform", "visitdate", QDate(2026, 3, 10));
        t.press("noteform", "Button_2");
        t.press("noteform", "Button_3");  // Previous
        EXPECT_EQ(t.text("noteform", "custnote"), "roof leak");
        t.press("noteform", "Button_4");  // Next
        EXPECT_EQ(t.text("noteform", "custnote"), "gutter");
        t.press("noteform", "Button_4");  // past the last: the first again
        EXPECT_EQ(t.text("noteform", "custnote"), "roof leak");
        EXPECT_EQ(t.rows("Ace1_notes.dbf"),
                  (Rows{{"20260309", "roof leak"}, {"20260310", "gutter"}}));
        // Only the two saves speak; New Note and paging give no alert.
        EXPECT_EQ(t.alerts, (std::vector<std::string>{"Note Saved!!  in Ace1_notes.dbf",
                                                      "Note Saved!!  in Ace1_notes.dbf"}));
        t.press("noteform", "Button_1");
        EXPECT_TRUE(app::customerTableOpen());
    }},
    {"AppointmentsAddUpdateRemoveAndPage", {{"Ace", "1"}}, [](SourceCase& t) {
        t.openBook();
        t.press("apptscr", "Button_5");  // Previous on an empty book
        EXPECT_EQ(t.alerts, just("  No Appointment in database !!"));
        // Cleared so that the positions checked at the end count from the first add.
        t.alerts.clear();
        t.setDate("apptscr", "apptdate", QDate(2026, 4, 1));
        gui::SETPROPERTY("apptscr", "appttime", "value", std::string("9:00"));
        gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("boiler"));
        t.press("apptscr", "Button_1");
        // After an add the fields return to their defaults, so pressing Button_1 again stores a
        // record with "enter time".
        EXPECT_EQ(t.text("apptscr", "appttime"), "enter time");
        t.press("apptscr", "Button_1");  // the defaults, as a second appointment
        t.press("apptscr", "Button_6");  // Next: the second
        EXPECT_EQ(t.text("apptscr", "appttime"), "enter time");
        gui::SETPROPERTY("apptscr", "appttime", "value", std::string("10:30"));
        // Updates the record on show, the second, so the book now holds 9:00 and 10:30.
        t.press("apptscr", "Button_2");
        t.press("apptscr", "Button_5");  // Previous: the first
        EXPECT_EQ(t.text("apptscr", "apptnote"), "boiler");
        // Going back past the first record lands on a blank position between the ends; one more
        // step reaches the last.
        t.press("apptscr", "Button_5");  // before the first: the end position
        EXPECT_EQ(t.text("apptscr", "appttime"), "");
        t.press("apptscr", "Button_5");  // and the last again
        EXPECT_EQ(t.text("apptscr", "appttime"), "10:30");
        t.press("apptscr", "Button_3");  // Remove: the first is shown
        EXPECT_EQ(t.text("apptscr", "apptnote"), "boiler");
        const Rows book = t.rows("appt.dbf");
        ASSERT_EQ(book.size(), 1u);
        EXPECT_EQ(book[0], (std::vector<std::string>{"20260401", "9:00", "boiler"}));
        // Removes the only appointment left, which brings the empty-book alert again.
        t.press("apptscr", "Button_3");
        EXPECT_TRUE(t.rows("appt.dbf").empty());
        EXPECT_EQ(t.alerts.back(), "  No Appointment in database !!");
        EXPECT_EQ(t.alerts[0], "new appointment added!");
        // Positions 0 and 1 belong to the two adds, so the update's alert is at 2.
        EXPECT_EQ(t.alerts[2], "Appointment Updated!!");
    }},
    {"TheTransferFolderIsStoredInTheSettings", {{"Ace", "1"}}, [](SourceCase& t) {
        t.click("APPPATHS");
        ASSERT_TRUE(gui::formExists("pathentry"));
        // The doubled backslash is C++ escaping: the value is shop\out, and it has to be stored
        // with its backslash unchanged.
        gui::SETPROPERTY("pathentry", "custpath", "value", std::string("shop\\out"));
        t.press("pathentry", "Button_1");
        EXPECT_EQ(t.rows("company.dbf"), (Rows{{"shop\\out", "", "", ""}}));
        EXPECT_TRUE(app::customerTableOpen());
    }},
    {"SendCopiesTheSiteBlockToTheAdministratorsTable", {{"Ace", "1", "Elm St", "a@b.c"}},
     [](SourceCase& t) {
        const std::string table = t.makeAdministratorTable();
        t.choose("Ace");
        t.type("city", "Oslo");  // sent as shown, saved or not
        t.click("SENDKETRA2015");
        EXPECT_EQ(t.alerts, just("This Record Transferred!!   Name: Ace"));
        auto dbf = table::Dbf::open(table);
        ASSERT_EQ(dbf->recordCount(), 1u);
        std::string record;
        dbf->readRecord(1, record);
        // The blank after "Ace" is part of the check: it shows that the field ends there and holds
        // nothing longer.
        EXPECT_EQ(dbf->fieldText(record, 0).substr(0, 4), "Ace ");
        EXPECT_EQ(dbf->fieldText(record, 2).substr(0, 5), "Oslo ");
        EXPECT_EQ(dbf->fieldText(record, 7), std::string(80, ' ')) << "the e-mail stays";
        EXPECT_TRUE(app::customerTableOpen());
        // The send works on another table, so the customer table has to come out of it open and
        // with its index still in use.
        EXPECT_TRUE(app::area().indexActive());
    }},
    {"TransferWritesTheCustomersIntoTheTransferFolder",
     {{"Miller", "1", "Elm St"}, {"Zoë Lane", "2"}}, [](SourceCase& t) {
        // The transfer folder is given as "out" in the settings and has to exist before the
        // transfer.
        std::filesystem::create_directories(t.drive("out"));
        t.click("APPPATHS");
        gui::SETPROPERTY("pathentry", "custpath", "value", std::string("out"));
        t.press("pathentry", "Button_1");
        t.press("pathentry", "Button_2");
        t.click("CUSTOMERTRANSFER");
        EXPECT_EQ(t.alerts, just("customer transferred!!"));
        auto copy = table::Dbf::open(t.drive("out/customers.dbf").string());
        ASSERT_EQ(copy->recordCount(), 2u);
        std::string record;
        copy->readRecord(2, record);
        // Nine bytes for eight letters and blanks: in UTF-8 "ë" takes two.
        EXPECT_EQ(copy->fieldText(record, 0).substr(0, 9), "Zoë Lane");
        EXPECT_TRUE(app::customerTableOpen());
    }},
};
// clang-format on

TEST_P(SourceCase, ComesOutTheSameOnEitherSource) {
    std::get<1>(GetParam()).run(*this);
    // The streamed text is evaluated only when the check fails, and then front() has an element to
    // give.
    EXPECT_TRUE(stopBoxes.empty()) << stopBoxes.front();
}

// Each case runs once per source, so 13 cases make 26 tests. A new entry in kCases is picked up
// here by itself.
INSTANTIATE_TEST_SUITE_P(Sources, SourceCase,
                         ::testing::Combine(::testing::Values(Source::Folder, Source::Server),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Source, Case>>& param) {
                             // Gives names such as Server_RemoveTakesTheCustomerWithItsNotes, so
                             // one source can be picked with a filter.
                             return std::string(apptest::nameOf(std::get<0>(param.param))) + "_" +
                                    std::get<1>(param.param).name;
                         });

// Where the server differs by design: its record numbers are row ids, which
// a removal does not renumber and an add never takes again.
class SourceDifference : public apptest::SourceTest, public ::testing::WithParamInterface<Source> {
protected:
    // No IsSkipped() check is needed: nothing follows useSource() here, and GoogleTest doesn't run
    // the body of a test skipped in SetUp.
    void SetUp() override {
        SourceTest::SetUp();
        useSource(GetParam());
    }
};

TEST_P(SourceDifference, RemovalRenumbersInAFolderAndNeverOnAServer) {
    // Both sources begin with the numbers 1 to 4, so differences after the removal come from the
    // removal alone.
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}, {"Cy", "3"}, {"Di", "4"}});
    start();
    choose("Bo");
    click("REMOVECLIENT");
    // The folder closes the gap; the server keeps every id.
    EXPECT_EQ(recnoOf("Cy"), onServer() ? 3u : 2u);
    EXPECT_EQ(recnoOf("Di"), onServer() ? 4u : 3u);
    choose("Cy");
    // Cy is now record 2 in a folder and id 3 on a server. Stepping back has to pass over the
    // missing id 2 and reach 1 in both.
    click("PREVCUSTREC");
    EXPECT_EQ(card("name"), "Ace") << "the nearest lower number, whatever it is";
    EXPECT_EQ(app::area().RECNO(), 1u);
    click("ADDCLIENT");
    EXPECT_EQ(app::cardCustomer(), onServer() ? 5u : 4u) << "a removed id is never taken again";
    // Four on both sides: on a server the ids are 1, 3, 4 and 5, so LASTREC() counts the records
    // and is not the highest id.
    EXPECT_EQ(app::area().LASTREC(), 4u);
}

// The File menu reads every record whatever the numbers are: a server's ids
// keep the gap a removal left. The CSV import replaces the table's file and
// Find reads it in place, so they are commands of the folder alone.
TEST_P(SourceDifference, TheFileMenuReadsEveryRecordAndOnlyAFolderImports) {
    // Stored neither by name nor, for the appointments, by date, so the order of each export shows
    // which one it follows.
    makeCustomers({{"Cy", "1"}, {"Ace", "2"}, {"Bo", "3"}});
    makeAppointments({{QDate(2026, 5, 2), "9:00", "boiler"}, {QDate(2026, 5, 1), "8:00", "pump"}});
    start();
    choose("Ace");
    // Ace is the middle record: a server is left with ids 1 and 3, and a reader counting from 1 to
    // 2 would miss Bo.
    click("REMOVECLIENT");
    std::vector<std::string> asked;
    std::vector<std::string> previews;
    std::string chosen;
    // Stands in for the file dialog: records its caption and answers with `chosen`, where an empty
    // text means the user cancelled.
    gui::setFileSink([&](bool, const std::string& caption) -> std::optional<std::string> {
        asked.push_back(caption);
        return chosen.empty() ? std::nullopt : std::optional<std::string>(chosen);
    });
    gui::setPreviewSink([&](const std::string& title, const gui::PaintPages&) {
        previews.push_back(title);
    });
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Sets the answer for the dialog, runs one command and returns what it wrote. Alerts are
    // cleared first, so the check after each run sees that command's alone.
    auto run = [&](const char* procedure, const std::string& into) {
        chosen = file(into);
        alerts.clear();
        click(procedure);
        return read(chosen);
    };
    const std::string csv = run("EXPORTCSV", "c.csv");
    EXPECT_EQ(alerts, just("Wrote 2 records to " + file("c.csv") + "."));
    ASSERT_NE(csv.find("Cy"), std::string::npos) << csv;
    EXPECT_LT(csv.find("Cy"), csv.find("Bo")) << "in the order stored";
    EXPECT_EQ(csv.find("Ace"), std::string::npos) << "the removed customer is gone";
    const std::string cards = run("EXPORTVCARD", "c.vcf");
    EXPECT_EQ(alerts, just("Wrote 2 cards to " + file("c.vcf") + "."));
    // Bo comes first here although Cy is stored first; the CSV above keeps the stored order.
    EXPECT_LT(cards.find("FN:Bo"), cards.find("FN:Cy")) << "in name order:\n" << cards;
    const std::string book = run("EXPORTICAL", "a.ics");
    EXPECT_EQ(alerts, just("Wrote 2 appointments to " + file("a.ics") + "."));
    EXPECT_LT(book.find("pump"), book.find("boiler")) << "in date order";
    choose("Cy");
    alerts.clear();
    // Printing hands its pages to the preview sink, so only the title is kept and no preview
    // window is needed.
    click("PRINTCARD");
    EXPECT_EQ(previews, std::vector<std::string>{"Card Cy"});
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_EQ(card("name"), "Cy") << "the card stays";

    asked.clear();
    alerts.clear();
    chosen.clear();  // cancelled, in a folder
    click("IMPORTCSV");
    // A folder asks for a file once and takes the cancel silently. A server refuses before any
    // dialog opens.
    EXPECT_EQ(asked.size(), onServer() ? 0u : 1u);
    if (onServer()) {
        ASSERT_EQ(alerts.size(), 1u);
        // rfind() with position 0 matches only at the start, so this checks how the message
        // begins.
        EXPECT_EQ(alerts[0].rfind("Import customers from CSV works on a data folder", 0), 0u)
            << alerts[0];
    } else {
        EXPECT_TRUE(alerts.empty()) << alerts.front();
    }
    // Three customers less the removed Ace: neither the cancelled import nor the refused one
    // changed the table.
    EXPECT_EQ(rows("customers.dbf").size(), 2u);

    // Find works on both (its cases are in find_sources_test.cpp).
    alerts.clear();
    click("FINDCUSTOMER");
    EXPECT_TRUE(gui::formExists("findform"));
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    // The sinks refer to local variables of this test, so they have to be taken off before it
    // returns.
    gui::setFileSink({});
    gui::setPreviewSink({});
    EXPECT_TRUE(stopBoxes.empty()) << stopBoxes.front();
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceDifference,
                         ::testing::Values(Source::Folder, Source::Server),
                         [](const ::testing::TestParamInfo<Source>& param) {
                             return std::string(apptest::nameOf(param.param));
                         });

}  // namespace
