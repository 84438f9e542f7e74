/*
 * Runs the customer search over small tables written to a temporary folder and compares the record
 * numbers it returns, so a wrong choice of records and a wrong order both fail. The fixture's
 * table() turns rows into a file and find() opens that file and searches it in one go. The scan,
 * read and stamp tests keep the table open themselves, because they call it several times in a set
 * order. Record numbers count from 1 in the order the rows are listed. The phone comparison needs
 * no table and is tested on bare strings.
 */
#include "table/find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/table_error.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::DbfBuilder;
using Recnos = std::vector<uint32_t>;

// A customer as stored: each value the field's bytes in the table's code page.
struct Row {
    // The members with = {} may be left out of a row's braces and are then empty, so many cases
    // give just name, street and city. The order matters: a row marked deleted has to spell out
    // all seven strings to reach the flag.
    std::string name, street, city, phone1 = {}, phone2 = {}, email = {}, mailCity = {};
    bool deleted = false;
};

class FindTest : public testing::Test {
protected:
    // Writes the rows to a new file and returns its path; mark is the code page byte, and the
    // rows' bytes must already be in that code page. MEMO holds the same "muller memo" in each
    // record as a trap: were it searched, "muller" would also find Mullins.
    std::string table(const std::vector<Row>& rows, uint8_t mark = 0) {
        DbfBuilder builder;
        builder.codePage(mark)
            .field("NAME", 'C', 30)
            .field("STREET", 'C', 30)
            .field("CITY", 'C', 20)
            .field("PHONE1", 'C', 25)
            .field("PHONE2", 'C', 25)
            .field("EMAIL", 'C', 40)
            .field("MEMO", 'C', 20)
            .field("M_CITY", 'C', 20);
        for (const Row& r : rows) {
            // Values go to the fields by position, so this list must follow the field order above,
            // with the fixed MEMO text between the e-mail and M_CITY.
            builder.record({r.name, r.street, r.city, r.phone1, r.phone2, r.email,
                            "muller memo", r.mailCity},
                           r.deleted);
        }
        // The counter gives each table of one test its own name, t1.dbf, then t2.dbf, so a loop
        // over cases never writes over an earlier table.
        const std::string path = m_dir.file("t" + std::to_string(++m_tables) + ".dbf");
        builder.write(path);
        return path;
    }

    // Opens the table anew for each search, so no state carries over from one case to the next.
    Recnos find(const std::string& path, const std::string& typed) {
        const auto dbf = table::Dbf::open(path, table::Access::ReadOnly);
        return table::findAll(*dbf, typed);
    }

    fixtures::TempDir m_dir;
    int m_tables = 0;
};

// A record is found when each typed word occurs in some searched field, not necessarily the same
// one: "maria ottawa" takes records 1 and 3 but not 2, whose city is Toronto. The expected order
// is by stored name, not by folded name: "muller" gives 2 before 1 because the U of MULLER HANS
// (0x55) sorts before the a of María (0x61).
TEST_F(FindTest, TextIgnoresCaseAndAccentsInEveryCodePage) {
    const struct {
        const char* what;
        uint8_t mark;
        std::vector<Row> rows;
        const char* typed;
        Recnos found;
    } kCases[] = {
        {"UTF-8, in name order", 0,
         {{"María Müller", "", "Ottawa"}, {"MULLER HANS", "", ""}, {"Mullins", "", ""}},
         "muller", {2, 1}},
        {"UTF-8, accents typed", 0, {{"Muller Zoe", "", ""}, {"Zoë Lane", "", ""}}, "MÜLLER zoë",
         {1}},
        {"UTF-8, either city", 0,
         {{"Anna", "", "Łódź"}, {"Ben", "", "Lodi"}, {"Carla", "", "", "", "", "", "ŁÓDŹ"}},
         "lodz", {1, 3}},
        {"UTF-8, words in different fields", 0,
         {{"María Roy", "", "Ottawa"}, {"Maria Roy", "", "Toronto"}, {"Ottawa Maria", "", ""}},
         "maria ottawa", {1, 3}},
        {"UTF-8, street", 0, {{"Anna", "12 Rue Saint-Denis", ""}}, "saint-DENIS", {1}},
        {"code page 850", 0x02,
         {{"J\x81rgen Gro\xE1", "", "M\x81nchen"}, {"Juergen", "", ""}}, "jurgen GROSS", {1}},
        {"code page 850, city", 0x02, {{"A", "", "M\x81nchen"}, {"B", "", "Munchen"}}, "münchen",
         {1, 2}},
        {"code page 1252", 0x03, {{"Caf\xE9 No\xEBl", "", ""}, {"Cafe", "", ""}}, "cafe noel",
         {1}},
        {"code page 1252, oe and ae", 0x03, {{"\x8C" "uvre \xC6sir", "", ""}}, "oeuvre aesir",
         {1}},
        {"code page 852", 0x64, {{"\x9D\xA2" "d\xAB", "", ""}}, "lodz", {1}},
        {"code page 866", 0x65, {{"\x8C\xA8\xE0", "", ""}}, "МИР", {1}},
        {"1252 bytes in a table marked UTF-8", 0, {{"M\xFCller", "", ""}}, "muller", {1}},
        {"e-mail", 0,
         {{"Anna", "", "", "", "", "Anna.Smith@Example.org"}, {"Ben", "", "", "", "", "ben@x.ca"}},
         "smith@example", {1}},
        {"e-mail, domain", 0,
         {{"Anna", "", "", "", "", "anna@example.org"}, {"Ben", "", "", "", "", "ben@example.org"}},
         "EXAMPLE.ORG", {1, 2}},
        {"a miss", 0, {{"Anna", "Main", "Ottawa", "613-555-0100", "", "a@b.c"}}, "zzz", {}},
        {"only blanks finds nothing", 0, {{"Anna", "", ""}}, "   ", {}},
        {"the memo is not searched", 0, {{"Anna", "", ""}}, "memo", {}},
        {"a word across two fields is not found", 0, {{"Anna", "Lee", ""}}, "annalee", {}},
        {"deleted records are passed over", 0,
         {{"Müller A", "", "", "", "", "", "", true}, {"Müller B", "", ""}}, "muller", {2}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find(table(c.rows, c.mark), c.typed), c.found);
    }
}

// The names A to M rise with the record numbers, so name order and record order agree and the
// lists read as plain sets. Record 6 has its number in PHONE2. "555-01" also takes record 7, as
// 55501 occurs in 6135550199, and "90210" is found in a street although it looks like a phone
// number. "+44 6..." leaves out records 9 to 11 because they carry country code 33.
TEST_F(FindTest, PhonesByTheirDigitsInEveryStoredFormat) {
    const std::vector<Row> rows = {
        {"A", "", "", "613-555-0100"},          {"B", "", "", "(613) 555-0100"},
        {"C", "", "", "613.555.0100"},          {"D", "", "", "+1 613 555 0100"},
        {"E", "", "", "1-613-555-0100"},        {"F", "", "", "", "6135550100"},
        {"G", "", "", "613 555 0199"},          {"H", "", "", "06 12 34 56 78"},
        {"I", "", "", "+33 6 12 34 56 78"},     {"J", "", "", "0033 6 12 34 56 78"},
        {"K", "", "", "+33 (0)6 12 34 56 78"},  {"L", "", "", "07 12 34 56 78"},
        {"M", "90210 Main", "", ""},
    };
    const std::string path = table(rows);
    const struct {
        const char* typed;
        Recnos found;
    } kCases[] = {
        {"6135550100", {1, 2, 3, 4, 5, 6}},
        {"613 555 0100", {1, 2, 3, 4, 5, 6}},
        {"(613) 555-0100", {1, 2, 3, 4, 5, 6}},
        {"+1 613 555 0100", {1, 2, 3, 4, 5, 6}},
        {"555-01", {1, 2, 3, 4, 5, 6, 7}},
        {"0612345678", {8, 9, 10, 11}},
        {"+33 6 12 34 56 78", {8, 9, 10, 11}},
        {"0033612345678", {8, 9, 10, 11}},
        {"+33 7 12 34 56 78", {12}},
        {"+44 6 12 34 56 78", {8}},  // a number stored without a country code
        {"90210", {13}},
        {"5550199", {7}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(find(path, c.typed), c.found);
    }
}

// The typed text comes first and the stored number second, and the typed one may be just a part.
// For "+49 30 1234567" against "030 1234567", leaving off 49 on one side and the trunk 0 on the
// other gives 301234567 twice. When both sides carry a country code the codes must agree, so +353
// does not match +44 though the rest is equal. Letters in the typed text, or no text, match
// nothing.
TEST(PhoneMatches, FormattingAndCountryPrefixesDoNotCount) {
    const struct {
        const char* typed;
        const char* stored;
        bool matches;
    } kCases[] = {
        {"6135550100", "613-555-0100", true},
        {"613.555.0100", "(613) 555 0100", true},
        {"+1 613 555 0100", "613-555-0100", true},
        {"001 613 555 0100", "613-555-0100", true},
        {"613 555 0100", "+1 (613) 555-0100", true},
        {"+49 30 1234567", "030 1234567", true},       // trunk prefix 0
        {"030 1234567", "+49 30 1234567", true},
        {"+49 30 1234567", "0049 30 1234567", true},
        {"+39 06 1234 5678", "06 1234 5678", true},    // Italy keeps its 0
        {"+353 1 234 5678", "01 234 5678", true},      // a three-digit country code
        {"+353 1 234 5678", "+44 1 234 5678", false},
        {"+33 6 12 34 56 78", "+33 (0)6 12 34 56 78", true},
        {"+49 30 1234567", "031 1234567", false},
        {"+49 30 1234567", "+48 30 1234567", false},
        {"1234567", "030 1234567", true},              // any part of the number
        {"613-555-0100", "613-555-0199", false},
        {"Anna 613", "613-555-0100", false},           // no phone number typed
        {"", "613-555-0100", false},
    };
    for (const auto& c : kCases) {
        // Both strings go into the trace, since the same typed number appears in several cases.
        SCOPED_TRACE(std::string(c.typed) + " / " + c.stored);
        EXPECT_EQ(table::phoneMatches(c.typed, c.stored), c.matches);
    }
}

// The found records come as the name index orders the whole table: the
// stored NAME bytes, case-sensitively, a shorter name padded with blanks,
// equal names by record number.
TEST_F(FindTest, ResultsComeInTheNameIndexOrder) {
    // Each row has the city "x", so the search takes the whole table and only the order is under
    // test.
    const std::string path = table({
        {"smith b", "", "x"}, {"Smith", "", "x"}, {"Smith A", "", "x"}, {"", "", "x"},
        {"Smith", "", "x"},   {"Smith\x01", "", "x"}, {"SMITH", "", "x"}, {"Smith  Z", "", "x"},
    });
    // The empty name is all blanks and comes first. SMITH precedes Smith because M is below m;
    // Smith\x01 precedes plain Smith because 0x01 is below the padding blank 0x20. Records 2 and 5
    // are equal and keep their record order. "Smith  Z" comes before "Smith A" as its second blank
    // is below A, and the lower-case name is last.
    EXPECT_EQ(find(path, "x"), (Recnos{4, 7, 6, 2, 5, 8, 3, 1}));
    // Names alike in their first sixteen bytes and beyond.
    const std::string longNames = table({
        {"Lakeside Bakery Ltd", "", "x"},  {"Lakeside Bakery", "", "x"},
        {"Lakeside Bakery Inc", "", "x"},  {"Lakeside Bakery  A", "", "x"},
        {"Lakeside Bakery Ltd", "", "x"},  {"Lakeside Bakery\x01", "", "x"},
        {"Lakeside Bakery Ltd.", "", "x"}, {"Lakeside Bakery Ltc", "", "x"},
    });
    // "Lakeside Bakery" is 15 bytes long, so byte 16 is a blank in each name but record 6, and
    // sixteen bytes alone cannot order the others. Ltc and Ltd part at byte 19, and "Ltd." follows
    // "Ltd" at byte 20, where a dot meets a padding blank.
    EXPECT_EQ(find(longNames, "x"), (Recnos{6, 2, 4, 3, 8, 1, 5, 7}));
}

// What a window does: scan a little at a time and show what was found so far.
TEST_F(FindTest, AScanInRunsFindsWhatAWholeFindFinds) {
    std::vector<Row> rows;
    for (int i = 0; i < 500; ++i) {
        // The numbers fall as the records rise, so name order differs from reading order: Müller
        // 1000 is record 1, and next comes Müller 503, record 498. Every seventh record from the
        // first matches, 15 in the first 100 and 72 in all 500.
        rows.push_back({(i % 7 == 0 ? "Müller " : "Roy ") + std::to_string(1000 - i), "", ""});
    }
    const std::string path = table(rows);
    const auto dbf = table::Dbf::open(path, table::Access::ReadOnly);
    table::FindScan scan(*dbf, "MULLER");
    EXPECT_EQ(scan.total(), 500u);
    EXPECT_TRUE(scan.scan(*dbf, 100));
    EXPECT_EQ(scan.scanned(), 100u);
    EXPECT_EQ(scan.foundCount(), 15u);
    // Taken in the middle of the scan, which must then go on undisturbed from record 101.
    const Recnos firstPart = scan.inNameOrder();
    // The 400 records left are 57 runs of seven and one record more, so the last run has to stop
    // at the end of the table.
    while (scan.scan(*dbf, 7)) {
    }
    EXPECT_TRUE(scan.done());
    const Recnos all = table::findAll(*dbf, "muller");
    EXPECT_EQ(scan.inNameOrder(), all);
    // What was shown first is the same order, of the records read by then.
    Recnos firstOfAll;
    // Dropping the later records from the full result keeps the order of the rest, which gives
    // what the partial result must have been.
    for (uint32_t recno : all) {
        if (recno <= 100) firstOfAll.push_back(recno);
    }
    EXPECT_EQ(firstPart, firstOfAll);
    EXPECT_EQ(scan.foundCount(), 72u);
}

// The search has to cope with tables of another layout: this one has no street or phone fields,
// and its CITY is numeric.
TEST_F(FindTest, FieldsATableLacksOrHoldsAsOtherTypesAreNotSearched) {
    const std::string path = m_dir.file("other.dbf");
    DbfBuilder()
        .field("NAME", 'C', 10)
        .field("CITY", 'N', 6)
        .field("EMAIL", 'C', 20)
        .record({"Anna", "  1234", "anna@1234.org"})
        .record({"Ben", "  5678", "ben@x.org"})
        .write(path);
    EXPECT_EQ(find(path, "1234"), (Recnos{1}));  // by the e-mail, not the number
    EXPECT_EQ(find(path, "5678"), (Recnos{}));
    const std::string noName = m_dir.file("noname.dbf");
    DbfBuilder().field("CITY", 'C', 10).record({"Ottawa"}).record({"ottawa"}).write(noName);
    // Without a NAME field there is nothing to sort by, and the two records come in record order.
    EXPECT_EQ(find(noName, "OTTAWA"), (Recnos{1, 2}));
}

TEST_F(FindTest, ReadRecordsReadsARunAndRefusesOneOutsideTheTable) {
    const std::string path = table({{"A", "", ""}, {"B", "", ""}, {"C", "", ""}});
    const auto dbf = table::Dbf::open(path, table::Access::ReadOnly);
    std::string bytes;
    dbf->readRecords(2, 2, bytes);
    // An assertion that stops the test, because the lines below index into these bytes.
    ASSERT_EQ(bytes.size(), 2u * dbf->recordLength());
    // A record's first byte is its deletion mark, so the name starts at offset 1 and the second
    // record's name one record length later.
    EXPECT_EQ(bytes[1], 'B');
    EXPECT_EQ(bytes[dbf->recordLength() + 1], 'C');
    EXPECT_THROW(dbf->readRecords(0, 1, bytes), table::TableError);
    // The start is valid, but two records from 3 would reach record 4 of a table of three.
    EXPECT_THROW(dbf->readRecords(3, 2, bytes), table::TableError);
    // An empty run is refused too when it starts past the last record.
    EXPECT_THROW(dbf->readRecords(4, 0, bytes), table::TableError);
}

TEST_F(FindTest, TheChangeStampChangesWithEveryChangeAndDiffersBetweenOpens) {
    const std::string path = table({{"A", "", ""}});
    auto dbf = table::Dbf::open(path);
    const uint64_t opened = dbf->changeStamp();
    std::string record;
    dbf->readRecord(1, record);
    EXPECT_EQ(dbf->changeStamp(), opened);  // reading changes nothing
    // The same bytes are written back, and the stamp must still change: it follows the act of
    // writing, not a difference in content.
    dbf->writeRecord(1, record);
    const uint64_t written = dbf->changeStamp();
    EXPECT_NE(written, opened);
    dbf->append(record);
    const uint64_t appended = dbf->changeStamp();
    EXPECT_NE(appended, written);
    dbf->pack({}, 1);
    EXPECT_NE(dbf->changeStamp(), appended);
    const uint64_t packed = dbf->changeStamp();
    dbf.reset();
    // Nothing is written between closing and reopening, yet the stamp must differ, so one kept
    // from an earlier open cannot pass for current.
    EXPECT_NE(table::Dbf::open(path)->changeStamp(), packed);
}

}  // namespace
