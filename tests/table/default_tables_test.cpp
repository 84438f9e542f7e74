/*
 * Checks that createDefaultTables adds the tables missing from the data folder, returns their file
 * names in creation order and leaves present files untouched. The DataDirTest fixture supplies the
 * folder as m_dir, and the new tables are read back through a WorkArea, which takes names without
 * the extension.
 */
#include "table/default_tables.h"

#include <gtest/gtest.h>

#include "table/dbf.h"
#include "table/table_error.h"
#include "table/work_area.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using DefaultTablesTest = fixtures::DataDirTest;

TEST_F(DefaultTablesTest, CreatesMissingTablesWithTheirFields) {
    auto created = table::createDefaultTables();
    EXPECT_EQ(created, (std::vector<std::string>{"customers.dbf", "company.dbf", "appt.dbf",
                                                 "note_struc.dbf"}));
    table::WorkArea area;
    area.DBUSEAREA("company");
    // The company table starts with one blank record, whereas customers starts with none.
    EXPECT_EQ(area.LASTREC(), 1u);
    EXPECT_EQ(area.getText("CUSTPATH"), std::string(254, ' '));
    area.DBUSEAREA("customers");
    EXPECT_EQ(area.LASTREC(), 0u);
    ASSERT_EQ(area.fields().size(), 14u);
    EXPECT_EQ(area.fields()[8].name, "MEMO");
    EXPECT_EQ(area.fieldType("MEMO"), table::FieldType::Memo);
    area.DBUSEAREA("note_struc");
    EXPECT_EQ(area.fieldType("VDATE"), table::FieldType::Date);
    area.DBCLOSEAREA();
    // A second run creates nothing.
    EXPECT_TRUE(table::createDefaultTables().empty());
}

TEST_F(DefaultTablesTest, ExistingFilesAreLeftAloneEvenWhenDamaged) {
    // This content is not a valid table, so the test shows that the file's presence alone decides;
    // nothing is opened, repaired or reported.
    fixtures::writeFile(m_dir.file("appt.dbf"), "garbage");
    fixtures::DbfBuilder().field("NAME", 'C', 10).record({"KEEP"}).write(m_dir.file("customers.dbf"));
    std::string before = fixtures::readFile(m_dir.file("customers.dbf"));
    auto created = table::createDefaultTables();
    EXPECT_EQ(created, (std::vector<std::string>{"company.dbf", "note_struc.dbf"}));
    EXPECT_EQ(fixtures::readFile(m_dir.file("appt.dbf")), "garbage");
    EXPECT_EQ(fixtures::readFile(m_dir.file("customers.dbf")), before);
}

}  // namespace
