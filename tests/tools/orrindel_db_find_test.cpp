// orrindel-db find: what the program's Find returns, as record numbers in
// the name index's order.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/tools/run_process.h"
#include "tests/tools/tool_fixture.h"

namespace tooltest {
namespace {

// NAME C20, CITY C15, PHONE1 C20, EMAIL C30.
std::string customersTable(const std::string& path) {
    const std::vector<FieldSpec> fields = {
        {"NAME", FieldType::Character, 20, 0},
        {"CITY", FieldType::Character, 15, 0},
        {"PHONE1", FieldType::Character, 20, 0},
        {"EMAIL", FieldType::Character, 30, 0},
    };
    std::vector<Row> rows;
    // Record numbers are the positions here, from 1. By the bytes of NAME they sort 3, 2, 1, 5, 4:
    // "MULLER" precedes "Müller" because 'U' is below the first byte of "ü", and "muller" is last
    // because lowercase letters follow 'Z'.
    const char* const kRows[][4] = {
        {"Müller Bakery", "Łódź", "(613) 555-0100", "bakery@example.org"},
        {"MULLER", "Ottawa", "613.555.0100", ""},
        {"Adams", "Lodz", "+1 613 555 0199", "adams@example.org"},
        {"muller", "Toronto", "", "m@muller.ca"},
        {"Zoë Muller", "Québec", "06 12 34 56 78", ""},
    };
    for (const auto& r : kRows) {
        rows.push_back({std::string(r[0]), std::string(r[1]), std::string(r[2]),
                        std::string(r[3])});
    }
    makeTable(path, fields, rows, {});
    return path;
}

TEST_F(ToolTest, FindPrintsTheRecordsFoundInNameOrder) {
    const std::string table = customersTable(m_dir.file("customers.dbf"));
    // Case and accents do not count ("LODZ" finds "Łódź"), phone numbers match by their digits,
    // and +33 6 finds a number written 06. Words may match in different fields, but all must
    // match: "muller quebec" leaves only record 5.
    const struct {
        const char* text;
        std::vector<std::string> found;
    } kCases[] = {
        {"muller", {"2", "1", "5", "4"}},
        {"LODZ", {"3", "1"}},
        {"6135550100", {"2", "1"}},
        {"+33 6 12 34 56 78", {"5"}},
        {"example.org", {"3", "1"}},
        {"muller quebec", {"5"}},
        {"nobody", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const ProcessResult result = runTool({"find", table, c.text});
        // Finding nothing is no failure: "nobody" also exits 0, with no output.
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(lines(result.out), c.found);
    }
}

// The order is the name index's: the records of `order` over an index the
// tool builds, less those not found.
TEST_F(ToolTest, FindFollowsTheOrderOfTheNameIndex) {
    const std::string table = namesTable();
    const std::string index = m_dir.file("names.ntx");
    ASSERT_EQ(runTool({"index", table, "NAME", index}).exitCode, 0);
    const ProcessResult order = runTool({"order", table, index});
    ASSERT_EQ(order.exitCode, 0) << order.err;
    const ProcessResult found = runTool({"find", table, "smith"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    // A set, as it only says which records match; their sequence comes from the output of order.
    // An index order of 4, 7, 1, 5, 3, 6, 2 leaves 1, 5, 3, 2.
    const std::set<std::string> smiths = {"1", "2", "3", "5"};
    std::vector<std::string> expected;
    for (const std::string& recno : lines(order.out)) {
        if (smiths.count(recno)) expected.push_back(recno);
    }
    EXPECT_EQ(lines(found.out), expected);
}

TEST_F(ToolTest, FindRefusesAWrongCallAndAMissingTable) {
    // This test makes no customers.dbf, so the missing search text has to be noticed before the
    // table is opened.
    expectFailure(runTool({"find", m_dir.file("customers.dbf")}), "usage: orrindel-db find");
    expectFailure(runTool({"find", m_dir.file("none.dbf"), "x"}), "none.dbf");
}

}  // namespace
}  // namespace tooltest
