// Card fields another program left out or typed otherwise (a number, a
// date, a logical), a table without the name the index needs, and records
// another program marked deleted: shown, stored or refused, never a crash.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "tests/app/app_fixture.h"
#include "tests/app/legacy_support.h"
#include "tests/fixtures/dbf_builder.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;
using apptest::customerFields;
using apptest::customerList;
using apptest::FieldRow;
using apptest::fieldRange;
using apptest::kMemoField;
using apptest::Rows;
using apptest::writeCustomers;
using fixtures::readFile;

// One changed card field and the single edit tried on it. An empty refusal means the save must
// succeed; otherwise the alert is compared and the stored bytes must stay as they were.
struct FieldCase {
    const char* name;
    const char* field;  // the card field another program changed
    char type;          // 0: left out
    uint8_t width, decimals;
    std::string stored;  // its bytes in the customer's record
    std::string shown;   // what its box shows
    std::string typed;   // typed into the box and saved
    std::string after;   // its bytes after the save
    std::string refusal; // or the alert's first line, nothing saved
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

// Accepted numbers are right-aligned with the column's decimals: "3.5" in a field of 7 with 2
// decimals becomes "   3.50". "3.125" is refused because it would lose a digit, and "123456"
// because "123456.00" needs nine characters. A left-out field takes no bytes, so its typed text is
// dropped while the rest of the card is saved. Refused cases leave `after` empty, as it is not
// compared for them.
std::vector<FieldCase> fieldCases() {
    const std::string number = "\"A1B 2C3\" cannot be stored in POSTALCODE: customers.dbf holds "
                               "it as a number (type N, 8 characters, no decimals).";
    // clang-format off
    return {
        {"EmailLeftOut",        "EMAIL",      0,   0, 0, "",         "",         "x@y.example", "",         ""},
        {"PostalCodeNumber",    "POSTALCODE", 'N', 8, 0, "   12345", "12345",    "54321",       "   54321", ""},
        {"PostalCodeNoNumber",  "POSTALCODE", 'N', 8, 0, "   12345", "12345",    "A1B 2C3",     "",         number},
        {"NumberCleared",       "POSTALCODE", 'N', 8, 0, "   12345", "12345",    "",            "        ", ""},
        {"NumberWithDecimals",  "M_POSTAL",   'N', 7, 2, "  12.50",  "12.50",    "3.5",         "   3.50",  ""},
        {"DecimalsRoundedAway", "M_POSTAL",   'N', 7, 2, "  12.50",  "12.50",    "3.125",       "",
         "\"3.125\" cannot be stored in M_POSTAL: customers.dbf holds it as a number (type N, 7 "
         "characters, 2 decimals)."},
        {"NumberTooWide",       "M_POSTAL",   'N', 7, 2, "  12.50",  "12.50",    "123456",      "",
         "\"123456\" cannot be stored in M_POSTAL: customers.dbf holds it as a number (type N, 7 "
         "characters, 2 decimals)."},
        {"DateField",           "M_POSTAL",   'D', 8, 0, "20240315", "20240315", "2024-12-01",  "20241201", ""},
        {"DateRefused",         "M_POSTAL",   'D', 8, 0, "20240315", "20240315", "31.12.2024",  "",
         "\"31.12.2024\" cannot be stored in M_POSTAL: customers.dbf holds it as a date (type D), "
         "typed as YYYYMMDD."},
        {"LogicalField",        "PHONE2",     'L', 1, 0, "T",        "T",        "n",           "F",        ""},
        {"LogicalRefused",      "PHONE2",     'L', 1, 0, "T",        "T",        "maybe",       "",
         "\"maybe\" cannot be stored in PHONE2: customers.dbf holds it as a logical (type L), "
         "typed as T or F."},
    };
    // clang-format on
}

std::string boxFor(const std::string& field) {
    std::string box = field;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : box) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return box == "name" ? "name" : box;
}

class CardFieldTest : public AppTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(CardFieldTest, ShowsStoresOrRefusesAndNeverEndsTheProgram) {
    const FieldCase& c = GetParam();
    std::map<std::string, std::string> ace{{"NAME", "Ace"}, {"PHONE1", "555"}};
    if (c.type != 0) ace[c.field] = c.stored;
    // The changed field is written into Ace's record, which is the first in the file; the stored()
    // helper below depends on that. Bo gives the stepping at the end a second customer.
    writeCustomers(file("customers.dbf"), customerFields(c.field, c.type, c.width, c.decimals),
                   {ace, {{"NAME", "Bo"}}});
    startMain();
    ASSERT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    const std::string box = boxFor(c.field);
    // The box of a left-out field is disabled, while a field of another type keeps its box
    // enabled.
    EXPECT_EQ(gui::GETPROPERTY("Main", box, "enabled"), gui::Value(c.type != 0 ? 1 : 0));

    type("findtext", "Ace");
    click("SEARCHITEM");
    ASSERT_EQ(card("name"), "Ace");
    EXPECT_EQ(card(box.c_str()), c.shown);
    // Reads the file afresh at each call and returns the field's raw bytes in record 1. The 16-bit
    // number at byte 8 is the header length, where the first record starts; with POSTALCODE as N 8
    // the field lies 191 bytes after it, one for the deletion mark and 190 for the four fields
    // before.
    const auto stored = [&] {
        const std::string bytes = readFile(file("customers.dbf"));
        const auto [offset, width] = fieldRange(bytes, c.field);
        return bytes.substr(fixtures::u16At(bytes, 8) + offset, width);
    };
    // Saved as shown: nothing written.
    alerts.clear();
    // Taken after the start and the search, so that a difference found later can only come from
    // the saves.
    const std::string before = readFile(file("customers.dbf"));
    click("EDITCLIENT");
    EXPECT_EQ(alerts.back(), "Client Added!");
    EXPECT_TRUE(readFile(file("customers.dbf")) == before) << "an unchanged card was written";

    // For a left-out field this sets text in a disabled box, and the save below must still
    // succeed.
    type(box.c_str(), c.typed);
    type("street", "1 Elm");  // a text field beside it
    alerts.clear();
    click("EDITCLIENT");
    // A refusal covers the whole card: the street typed above would fit, but it must not reach the
    // file either.
    if (!c.refusal.empty()) {
        EXPECT_EQ(alerts, std::vector<std::string>{c.refusal + "\nNothing was saved."});
        EXPECT_TRUE(readFile(file("customers.dbf")) == before) << "a refused save wrote";
    } else {
        EXPECT_EQ(alerts.back(), "Client Added!");
        // A left-out field has no bytes in the record to compare.
        if (c.type != 0) {
            EXPECT_EQ(stored(), c.after);
        }
        // STREET is column 1 in every case, because the fields the cases change or leave out all
        // come after it.
        EXPECT_EQ(rowsOf("customers.dbf")[0][1], "1 Elm");
    }

    // A new customer saved as "Add client" leaves it: no blank record left by a fault.
    click("ADDCLIENT");
    alerts.clear();
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    // The added record is the last in the file, whatever its place in name order.
    EXPECT_EQ(rowsOf("customers.dbf").back()[0], "new customer");
    // Stepping both ways and opening the chooser makes the program show other records of the
    // altered table, including the one just added.
    for (const char* step : {"NEXTCUSTREC", "PREVCUSTREC", "CHOOSECUSTOMER"}) click(step);
    EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    EXPECT_TRUE(exitCodes.empty());
}

INSTANTIATE_TEST_SUITE_P(Fields, CardFieldTest, ::testing::ValuesIn(fieldCases()),
                         [](const ::testing::TestParamInfo<FieldCase>& c) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits or underscores.
                             return std::string(c.param.name);
                         });

// A field list with NAME missing or of a wrong type, and the error expected for it. The message
// ends in a colon and a blank because the test appends the table's full path directly.
struct NameCase {
    const char* name;
    std::vector<FieldRow> fields;
    std::string message;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class NameFieldTest : public AppTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameFieldTest, ATableWithoutItIsReportedNamingTableAndField) {
    const NameCase& c = GetParam();
    // The record fills only PHONE1, so the same data suits both cases.
    writeCustomers(file("customers.dbf"), c.fields, {{{"PHONE1", "555"}}});
    const std::string before = readFile(file("customers.dbf"));
    EXPECT_TRUE(startIsStopped()) << "the start went on";
    EXPECT_FALSE(gui::formExists("Main"));
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find(c.message + file("customers.dbf")), std::string::npos)
        << stopBoxes[0];
    app::closeAllTables();
    EXPECT_TRUE(readFile(file("customers.dbf")) == before);
    // The start must stop before it creates the name index, or a useless index file would stay
    // beside the table.
    EXPECT_FALSE(exists("customers.ntx"));
}

INSTANTIATE_TEST_SUITE_P(
    Name, NameFieldTest,
    ::testing::Values(
        NameCase{"LeftOut", customerFields("NAME", 0),
                 "Error DBF/1101  Variable does not exist (NAME: the customer table needs it "
                 "for its name index): "},
        NameCase{"ANumber", customerFields("NAME", 'N', 10),
                 "Error DBF/1103  Data type error (NAME is of type N, but the customer table "
                 "needs a character field for its name index): "}),
    [](const ::testing::TestParamInfo<NameCase>& c) { return std::string(c.param.name); });

// ---- records another program marked deleted ----

TEST_F(AppTest, RecordsAnotherProgramMarkedDeletedStayHiddenAndAreKept) {
    // An entry under the empty name is how writeCustomers is told to mark a record deleted.
    const std::map<std::string, std::string> marked{{"", "*"}};
    // Works on a copy of the record and adds the extra entries; insert keeps the value of a key
    // that is already there.
    auto with = [](std::map<std::string, std::string> r, const std::map<std::string, std::string>& more) {
        r.insert(more.begin(), more.end());
        return r;
    };
    // The deleted records are 1 and 3. By name Abel would come first and Zoe last, so a program
    // that failed to skip them would show them at both ends of the list, where stepping wraps
    // round.
    writeCustomers(file("customers.dbf"), customerFields(),
                   {with({{"NAME", "Zoe"}, {"MEMO", "kept memo"}}, marked),
                    {{"NAME", "Adams"}},
                    with({{"NAME", "Abel"}}, marked),
                    {{"NAME", "Baker"}},
                    {{"NAME", "Cole"}}});
    startMain();
    gui::Browse* list = customerList();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> rows;
    for (int r = 0; r < list->rowCount(); ++r) rows.push_back(list->view()->item(r, 0)->text().toStdString());
    EXPECT_EQ(rows, (std::vector<std::string>{"Adams", "Baker", "Cole"}));

    // Search and both steps pass over them.
    for (const char* name : {"Zo", "Ab"}) {
        // Each text is the beginning of a deleted customer's name and of no other, so any hit
        // would be a deleted record.
        alerts.clear();
        type("findtext", name);
        click("SEARCHITEM");
        EXPECT_EQ(alerts, std::vector<std::string>{"Search Failed.  Not Found!"}) << name;
    }
    // An empty search text lands on the first customer in name order, which gives the steps a
    // known start.
    type("findtext", "");
    click("SEARCHITEM");
    std::vector<std::string> steps{card("name")};
    for (int i = 0; i < 3; ++i) {
        click("NEXTCUSTREC");
        steps.push_back(card("name"));
    }
    for (int i = 0; i < 4; ++i) {
        click("PREVCUSTREC");
        steps.push_back(card("name"));
    }
    // From Adams, three steps forward give Baker, Cole and, past the end, Adams again. Four steps
    // back give Cole, Baker, Adams and Cole, so both directions wrap.
    EXPECT_EQ(steps, (std::vector<std::string>{"Adams", "Baker", "Cole", "Adams", "Cole", "Baker",
                                               "Adams", "Cole"}));

    // A packed.dbf that cannot take them (another table of that name) stops
    // the removal; nothing changes.
    fixtures::DbfBuilder().field("OTHER", 'C', 5).write(file("packed.dbf"));
    // Both files are captured, since a removal refused halfway could have altered either one.
    const std::string customersBefore = readFile(file("customers.dbf"));
    const std::string packedBefore = readFile(file("packed.dbf"));
    type("findtext", "Baker");
    click("SEARCHITEM");
    alerts.clear();
    click("REMOVECLIENT");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, alerts[0].find('\n')),
              "Nothing was removed: records another program marked deleted in customers.dbf are "
              "kept in packed.dbf before they leave it, and packed.dbf cannot take them.");
    EXPECT_TRUE(readFile(file("customers.dbf")) == customersBefore);
    EXPECT_TRUE(readFile(file("packed.dbf")) == packedBefore);
    EXPECT_EQ(card("name"), "Baker");
    // With the unsuitable table gone, the same removal can be tried again on Baker, who is still
    // on the card.
    fs::remove(file("packed.dbf"));

    // Removing a customer packs the table: what the other program only marked
    // goes to packed.dbf, with its memo, and the user is told.
    alerts.clear();
    click("REMOVECLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!\n2 records another program had "
                                               "marked deleted were moved from customers.dbf to "
                                               "packed.dbf."});
    // Five records less Baker and the two moved ones leave Adams and Cole.
    EXPECT_EQ(rowsOf("customers.dbf").size(), 2u);
    const Rows kept = rowsOf("packed.dbf");
    ASSERT_EQ(kept.size(), 2u);
    // The moved records keep their table order, Zoe from record 1 before Abel from record 3, not
    // name order.
    EXPECT_EQ(kept[0][0], "Zoe");
    EXPECT_EQ(kept[0][kMemoField], "kept memo");
    EXPECT_EQ(kept[1][0], "Abel");
    // The next removal has nothing more to keep.
    type("findtext", "Cole");
    click("SEARCHITEM");
    alerts.clear();
    click("REMOVECLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!"});
    // Only records marked by another program belong in packed.dbf, so neither Baker nor Cole may
    // turn up there.
    EXPECT_EQ(rowsOf("packed.dbf"), kept);
    EXPECT_EQ(rowsOf("customers.dbf").size(), 1u);
    EXPECT_TRUE(stopBoxes.empty());
}

}  // namespace
