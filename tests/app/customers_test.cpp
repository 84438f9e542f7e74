#include <gtest/gtest.h>

#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "app/customers.h"
#include "app/notes.h"
#include "app/store.h"
#include "gui/gui.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"

namespace {

using apptest::AppTest;
using apptest::Customer;

const char* const kCardBoxes[] = {"name",   "street",   "city",   "province",   "postalcode",
                                  "phone1", "phone2",   "email",  "m_name",     "m_street",
                                  "m_city", "m_province", "m_postal"};

std::vector<Customer> five() {
    return {{"Baker", "111"}, {"Adams", "222"}, {"Carter", "333"}, {"Dunn", "444"}, {"Evans", "555"}};
}

TEST_F(AppTest, AddThenSaveStoresNewCustomerAndItsNotesFile) {
    makeCustomers(five());
    startMain();
    click("ADDCLIENT");
    EXPECT_EQ(card("name"), "new customer");
    for (std::size_t i = 1; i < std::size(kCardBoxes); ++i) EXPECT_EQ(card(kCardBoxes[i]), "");
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(app::area().LASTREC(), 6u);
    // The new blank name sorts first, so it is the current customer.
    EXPECT_EQ(app::area().RECNO(), 6u);

    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    EXPECT_TRUE(exists("new_notes.dbf"));
    const auto rows = snapshot();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[5][0], "new customer");
    for (std::size_t i = 1; i < rows[5].size(); ++i) EXPECT_EQ(rows[5][i], "") << i;
    EXPECT_TRUE(app::customerTableOpen());
}

TEST_F(AppTest, AddWithAnOlderBlankNameStillSavesTheNewRecord) {
    makeCustomers({{"Adams", "1"}, {"", ""}, {"Young", "2"}});
    startMain();
    click("ADDCLIENT");
    // The older blank-named record is first in name order now...
    EXPECT_EQ(app::area().RECNO(), 2u);
    type("name", "Newman");
    click("EDITCLIENT");
    // ...but the save goes to the record the card was prepared for.
    EXPECT_EQ(nameOf(4), "Newman");
    EXPECT_EQ(nameOf(2), "");
}

TEST_F(AppTest, AddAfterAnOlderBlankNameWithAPhoneSavesTheNewRecord) {
    // The older blank name is first in name order after the add, and it is
    // not blank throughout: the card must still know the new record's own
    // state, or its first save is refused as changed by another program.
    makeCustomers({{"", "555"}, {"Young", "2"}});
    startMain();
    click("ADDCLIENT");
    EXPECT_EQ(app::area().RECNO(), 1u);
    type("name", "Newman");
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    EXPECT_EQ(nameOf(3), "Newman");
    EXPECT_EQ(nameOf(1), "");
}

TEST_F(AppTest, SaveAlwaysEditsTheCardsCustomer) {
    makeCustomers(five());
    startMain();
    gui::SETPROPERTY("Main", "findtext", "value", std::string("Carter"));
    click("SEARCHITEM");
    ASSERT_EQ(card("name"), "Carter");
    auto expected = snapshot();

    // First save: the pointer ends on the first in name order (Adams).
    type("street", "1 Main St");
    click("EDITCLIENT");
    expected[2][1] = "1 Main St";
    EXPECT_EQ(snapshot(), expected);

    // Second save in a row: still Carter.
    type("email", "c@example.com");
    click("EDITCLIENT");
    expected[2][7] = "c@example.com";
    EXPECT_EQ(snapshot(), expected);

    // A failed search leaves the pointer at the end position; the card's customer stays.
    gui::SETPROPERTY("Main", "findtext", "value", std::string("zzz"));
    click("SEARCHITEM");
    type("phone2", "999");
    click("EDITCLIENT");
    expected[2][6] = "999";
    EXPECT_EQ(snapshot(), expected);

    // Another table in the work area (as while the notes window is open).
    app::useTable("appt.dbf");
    type("city", "Oslo");
    click("EDITCLIENT");
    expected[2][2] = "Oslo";
    EXPECT_EQ(snapshot(), expected);
    EXPECT_TRUE(app::customerTableOpen());
}

TEST_F(AppTest, SaveWithoutNotesFileWritesTheCardAndStaysPut) {
    makeCustomers(five());
    startMain();
    app::area().DBGOTO(4);
    click("GOTHERE");
    gui::SETPROPERTY("Main", "findtext", "value", std::string("zz"));
    click("SEARCHITEM");  // the end position is current now, Dunn still on the card
    alerts.clear();
    const uint32_t current = app::area().RECNO();
    auto expected = snapshot();
    type("street", "9 Pier Rd");
    click("EDITCLIENT2");
    expected[3][1] = "9 Pier Rd";
    EXPECT_EQ(snapshot(), expected);
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Updated!"});
    EXPECT_EQ(app::area().RECNO(), current);
    EXPECT_FALSE(exists("Dunn444_notes.dbf"));
}

TEST_F(AppTest, SaveAndRemoveWithNoCustomerOnTheCardChangeNothing) {
    makeCustomers(five());
    startMain();
    const auto before = snapshot();
    type("name", "Typed at start");
    click("EDITCLIENT");
    click("REMOVECLIENT");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(alerts, (std::vector<std::string>{app::kNoCustomerOnCard, app::kNoCustomerOnCard}));
}

TEST_F(AppTest, RemoveThirdOfFive) {
    makeCustomers(five());
    startMain();
    type("name", "Carter");
    type("phone1", "333");
    app::ADDNOTEFILE();
    ASSERT_TRUE(exists("Cart333_notes.dbf"));
    app::area().DBGOTO(3);
    click("GOTHERE");
    alerts.clear();

    click("REMOVECLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!"});
    const auto rows = snapshot();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2][0], "Dunn");
    EXPECT_EQ(rows[3][0], "Evans");
    EXPECT_EQ(card("name"), "Carter");
    EXPECT_FALSE(exists("Cart333_notes.dbf"));
    // First in name order afterwards.
    EXPECT_EQ(nameOf(app::area().RECNO()), "Adams");

    // The card still shows Carter, who is gone: a save must not land anywhere,
    // and the refusal says what the user sees.
    alerts.clear();
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{app::kCardCustomerRemoved});
    EXPECT_EQ(snapshot(), rows);
}

// The customer table is locked for the whole run, but a program that ignores
// locks (a DOS program on a share) can still rewrite it. A save or a removal
// then finds the card's record no longer what the card was filled from and
// leaves the table alone.
TEST_F(AppTest, SaveAndRemoveNeverLandOnARecordChangedUnderTheCard) {
    const struct {
        const char* what;
        void (*change)(std::string& table, std::size_t record3, std::size_t length);
    } cases[] = {
        {"the next customer moved into its number (a pack elsewhere)",
         [](std::string& t, std::size_t at, std::size_t length) {
             t.replace(at, length, t.substr(at + length, length));
         }},
        {"marked deleted", [](std::string& t, std::size_t at, std::size_t) { t[at] = '*'; }},
        {"one byte of another field rewritten",
         [](std::string& t, std::size_t at, std::size_t length) { t[at + length - 1] = 'X'; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remakeCustomers(five());
        app::area().DBGOTO(3);
        click("GOTHERE");
        ASSERT_EQ(card("name"), "Carter");

        std::string bytes = fixtures::readFile(file("customers.dbf"));
        const std::size_t header = fixtures::u16At(bytes, 8);
        const std::size_t length = fixtures::u16At(bytes, 10);
        c.change(bytes, header + 2 * length, length);
        {
            std::fstream out(file("customers.dbf"), std::ios::in | std::ios::out | std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        type("street", "1 Main St");
        alerts.clear();
        click("EDITCLIENT");
        click("REMOVECLIENT");
        const std::string changed =
            "The customer on the card is no longer stored as it was shown: another program "
            "changed or removed it in customers.dbf.\n";
        EXPECT_EQ(alerts, (std::vector<std::string>{
                              changed + "Nothing was saved. Choose the customer from the list again.",
                              changed +
                                  "Nothing was removed. Choose the customer from the list again."}));
        EXPECT_TRUE(stopBoxes.empty());
        app::closeAllTables();
        EXPECT_TRUE(fixtures::readFile(file("customers.dbf")) == bytes) << "the table was written";
    }
}

// The first customer's notes file goes with it, unless another customer's
// name and phone lead to the same file.
TEST_F(AppTest, RemoveDeletesTheNotesFileUnlessAnotherCustomerSharesIt) {
    const struct {
        const char* what;
        std::vector<Customer> customers;
        const char* notesFile;
        bool kept;
    } cases[] = {
        {"shared", {{"Lakeside Bakery", "555 0100"}, {"Lake Street Deli", "555 0100"}},
         "Lake555 0100_notes.dbf", true},
        {"its own", {{"Ace", ""}}, "Ace_notes.dbf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remakeCustomers(c.customers);
        app::area().DBGOTO(1);
        click("GOTHERE");
        app::ADDNOTEFILE();
        ASSERT_TRUE(exists(c.notesFile));
        app::area().DBGOTO(1);
        click("GOTHERE");
        click("REMOVECLIENT");
        EXPECT_EQ(app::area().LASTREC(), c.customers.size() - 1);
        EXPECT_EQ(exists(c.notesFile), c.kept);
    }
}

TEST_F(AppTest, NextFollowsNamesPreviousCountsRecords) {
    makeCustomers({{"Young", ""}, {"Adams", ""}, {"Miller", ""}});
    startMain();
    ASSERT_EQ(app::area().RECNO(), 1u);
    const struct {
        const char* step;
        const char* shown;
    } steps[] = {
        {"NEXTCUSTREC", "Young"},   // Young is last in name order: Next wraps to record 1
        {"PREVCUSTREC", "Miller"},  // Previous from record 1 shows the last record
        {"PREVCUSTREC", "Adams"},
        {"NEXTCUSTREC", "Miller"},
        {"NEXTCUSTREC", "Young"},
        {"NEXTCUSTREC", "Young"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + steps[i].step);
        click(steps[i].step);
        EXPECT_EQ(card("name"), steps[i].shown);
    }
    EXPECT_TRUE(alerts.empty());

    // After a failed search: Previous gives the last record, Next record 1.
    gui::SETPROPERTY("Main", "findtext", "value", std::string("mi"));
    click("SEARCHITEM");
    click("PREVCUSTREC");
    EXPECT_EQ(card("name"), "Miller");
    click("SEARCHITEM");
    click("NEXTCUSTREC");
    EXPECT_EQ(card("name"), "Young");
}

TEST_F(AppTest, StepsOnAnEmptyTableEmptyTheCard) {
    makeCustomers({});
    startMain();
    for (const char* step : {"PREVCUSTREC", "NEXTCUSTREC"}) {
        SCOPED_TRACE(step);
        type("name", "leftover");
        type("email", "x@y");
        click(step);
        for (const char* box : kCardBoxes) EXPECT_EQ(card(box), "") << box;
    }
    EXPECT_TRUE(alerts.empty());
}

TEST_F(AppTest, SearchByNamePrefix) {
    makeCustomers({{"smith", "1"}, {"Smithers", "2"}, {"Smith", "3"}, {"Miller", "4"}});
    startMain();
    const struct {
        const char* text;
        const char* found;  // nullptr: not found
    } cases[] = {
        {"Smi", "Smith"},
        {"Smith ", "Smith"},
        {"Smithe", "Smithers"},
        {"smi", "smith"},
        {"Mi", "Miller"},
        {"mi", nullptr},
        {"", "Miller"},
        {"Smith  x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("search '") + c.text + "'");
        alerts.clear();
        type("name", "shown before");
        gui::SETPROPERTY("Main", "findtext", "value", std::string(c.text));
        click("SEARCHITEM");
        if (c.found != nullptr) {
            EXPECT_TRUE(alerts.empty());
            EXPECT_EQ(card("name"), c.found);
        } else {
            EXPECT_EQ(alerts, std::vector<std::string>{"Search Failed.  Not Found!"});
            EXPECT_EQ(card("name"), "shown before");
            EXPECT_TRUE(app::area().eof());
        }
    }
}

TEST_F(AppTest, SearchKeepsTrailingBlanksOfTheSearchText) {
    makeCustomers({{"Smithers", "2"}});
    startMain();
    // A text box drops trailing blanks when set, so type them the way a user does.
    auto* box = gui::controlWidget("Main", "findtext");
    ASSERT_NE(box, nullptr);
    gui::SETPROPERTY("Main", "findtext", "value", std::string("Smith"));
    auto* lineEdit = qobject_cast<QLineEdit*>(box);
    ASSERT_NE(lineEdit, nullptr);
    lineEdit->end(false);
    lineEdit->insert(QStringLiteral(" "));
    ASSERT_EQ(std::get<std::string>(gui::GETPROPERTY("Main", "findtext", "value")), "Smith ");
    click("SEARCHITEM");
    EXPECT_EQ(alerts, std::vector<std::string>{"Search Failed.  Not Found!"});
}

}  // namespace
