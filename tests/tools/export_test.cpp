// orrindel-db export: what it writes besides the formats' own content (that
// is read back by other programs' readers in tests/interop), how a file takes
// its name, and the time-of-day rule the calendar and the prints share.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/tool_fixture.h"
#include "tools/exchange/records.h"

namespace {

using tooltest::Row;
using tooltest::runTool;
using table::Date;
using table::Value;
namespace fs = std::filesystem;

// Fills a table with the values that are hard to carry through text: a comma with quotes, a line
// break in a memo, a leap day, a negative number, a non-ASCII name and a record with nothing but
// its name. The closing {2} marks the second record, Bob, as deleted; records count from 1.
void mixedTable(const std::string& path) {
    tooltest::makeTable(path, tooltest::kMixedFields,
                        {
                            {Value(std::string("Ann, \"A\"")), Value(1.5), Value(Date{2024, 2, 29}),
                             Value(true), Value(std::string("line one\r\nline two"))},
                            {Value(std::string("Bob")), std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt},
                            {Value(std::string("Zoë")), Value(-2.0), std::nullopt, Value(false),
                             Value(std::string("x"))},
                        },
                        {2});
}

TEST(Export, CsvIsWhatDumpCsvPrints) {
    fixtures::TempDir dir;
    const std::string table = dir.file("t.dbf");
    mixedTable(table);
    const auto result = runTool({"export", table, "--csv", dir.file("t.csv")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // All three are counted, the deleted one included.
    EXPECT_EQ(result.out, "wrote 3 records to " + dir.file("t.csv") + "\n");
    const auto dump = runTool({"dump", table, "--csv"});
    ASSERT_EQ(dump.exitCode, 0);
    EXPECT_EQ(tooltest::readFile(dir.file("t.csv")), dump.out);
    // Equal outputs could both lack the deletion mark, so it is looked for by itself: a deleted
    // record's line starts with an asterisk.
    EXPECT_NE(dump.out.find("*,Bob"), std::string::npos) << dump.out;
}

// The two tables are compared through their dumps, so the deletion mark, the empty values and the
// memo's line break all have to survive the way out and back.
TEST(Export, CsvImportedIntoAnEmptyTableGivesTheSameRecords) {
    fixtures::TempDir dir;
    const std::string table = dir.file("t.dbf");
    mixedTable(table);
    ASSERT_EQ(runTool({"export", table, "--csv", dir.file("t.csv")}).exitCode, 0);
    // The import goes into an existing table, so the copy is made first with the same fields and
    // no records.
    tooltest::makeTable(dir.file("copy.dbf"), tooltest::kMixedFields, {});
    const auto imported = runTool({"import", dir.file("copy.dbf"), dir.file("t.csv")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(runTool({"dump", dir.file("copy.dbf"), "--csv"}).out,
              runTool({"dump", table, "--csv"}).out);
}

TEST(Export, RefusesToWriteOverATableOrAnIndex) {
    fixtures::TempDir dir;
    const std::string table = dir.file("customers.dbf");
    mixedTable(table);
    const std::string before = tooltest::readFile(table);
    // The refusal goes by the extension in either case, not by what is on disk: x.dbt does not
    // exist and is refused all the same.
    for (const char* target : {"customers.dbf", "CUSTOMERS.NTX", "x.dbt"}) {
        SCOPED_TRACE(target);
        const auto result = runTool({"export", table, "--vcard", dir.file(target)});
        tooltest::expectFailure(result, "an export is not written over a table or an index");
    }
    EXPECT_EQ(tooltest::readFile(table), before);
}

TEST(Export, AFileThatCannotBeWrittenWholeLeavesNothing) {
    fixtures::TempDir dir;
    const std::string table = dir.file("t.dbf");
    // 2000 records with 200 characters of memo each make at least 400,000 bytes of CSV. That is
    // well over the 100,000-byte limit set below, so the export fails after part of it has been
    // written.
    std::vector<Row> rows;
    for (int i = 0; i < 2000; ++i) {
        rows.push_back({Value("name " + std::to_string(i)), std::nullopt, std::nullopt,
                        std::nullopt, Value(std::string(200, 'n'))});
    }
    tooltest::makeTable(table, tooltest::kMixedFields, rows);
    fixtures::writeFile(dir.file("t.csv"), "what was there");
    // A disk that fills up half way.
    const auto result = runTool({"export", table, "--csv", dir.file("t.csv")}, {.fileSize = 100000});
    tooltest::expectFailure(result, "nothing was written under that name");
    // The earlier export must survive whole, so the target may not be truncated or overwritten
    // before the new content is complete.
    EXPECT_EQ(tooltest::readFile(dir.file("t.csv")), "what was there");
    // The table, its memo file and the old export: no part file beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// Writing through the link would overwrite the file it points to. The export has to put a regular
// file in the link's place and leave "precious" alone.
TEST(Export, ALinkUnderTheTargetNameIsReplacedNotWrittenThrough) {
    fixtures::TempDir dir;
    const std::string table = dir.file("t.dbf");
    mixedTable(table);
    fixtures::writeFile(dir.file("precious"), "keep me");
    fs::create_symlink(dir.file("precious"), dir.file("out.csv"));
    ASSERT_EQ(runTool({"export", table, "--csv", dir.file("out.csv")}).exitCode, 0);
    EXPECT_EQ(tooltest::readFile(dir.file("precious")), "keep me");
    // is_symlink looks at the name itself. Reading out.csv would follow a link and could not tell
    // the two outcomes apart.
    EXPECT_FALSE(fs::is_symlink(dir.file("out.csv")));
    EXPECT_EQ(tooltest::readFile(dir.file("out.csv")), runTool({"dump", table, "--csv"}).out);
}

// The three calls lack a format and target, name an unknown format, and carry one argument too
// many.
TEST(Export, WrongArgumentsAreAUsageError) {
    fixtures::TempDir dir;
    mixedTable(dir.file("t.dbf"));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", dir.file("t.dbf")},
             {"export", dir.file("t.dbf"), "--xml", dir.file("o")},
             {"export", dir.file("t.dbf"), "--csv", dir.file("o"), "extra"}}) {
        tooltest::expectFailure(runTool(args), "usage: orrindel-db export");
    }
    // These arguments are well formed, so the usage line does not apply: the table has no date
    // field for a calendar, and the error names the missing one.
    tooltest::expectFailure(runTool({"export", dir.file("t.dbf"), "--ical", dir.file("o.ics")}),
                            "no field APTDATE");
}

// Minutes may follow a colon, a point or an "h", or be the last two of three or four digits, so
// "930" is 9:30 and "1430" is 14:30. A lone hour means the full hour. With pm, 2 becomes 14 while
// 12 stays 12; with am, 12:15 becomes 0:15.
TEST(ParseTime, TimesAsPeopleTypeThem) {
    struct Case {
        const char* text;
        // No value means the text must be refused: an hour over 23, a minute over 59, an am or pm
        // hour outside 1 to 12, a single minute digit as in "9:3", or text left over as in
        // "9:30-10:00".
        std::optional<std::pair<int, int>> time;
    };
    // clang-format off
    const Case cases[] = {
        {"9:30", {{9, 30}}},      {" 09:30 ", {{9, 30}}},  {"14.00", {{14, 0}}},
        {"9h30", {{9, 30}}},      {"14h", {{14, 0}}},      {"930", {{9, 30}}},
        {"1430", {{14, 30}}},     {"8", {{8, 0}}},         {"2 pm", {{14, 0}}},
        {"2PM", {{14, 0}}},       {"12:15 a.m.", {{0, 15}}}, {"12 pm", {{12, 0}}},
        {"11:59pm", {{23, 59}}},  {"0:00", {{0, 0}}},      {"23:59", {{23, 59}}},
        {"", std::nullopt},       {"enter time", std::nullopt}, {"24:00", std::nullopt},
        {"9:60", std::nullopt},   {"13 pm", std::nullopt}, {"0 am", std::nullopt},
        {"9:3", std::nullopt},    {"after lunch", std::nullopt}, {"12345", std::nullopt},
        {"9:30-10:00", std::nullopt}, {"pm", std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<exchange::TimeOfDay> got = exchange::parseTime(c.text);
        // This has to be an ASSERT: if a text that should be refused were parsed, the code below
        // would read c.time while it is empty. It also ends the whole test, so later cases do not
        // run after a mismatch.
        ASSERT_EQ(got.has_value(), c.time.has_value());
        if (got) {
            EXPECT_EQ(got->hour, c.time->first);
            EXPECT_EQ(got->minute, c.time->second);
        }
    }
}

}  // namespace
