#include "table/field_reference.h"

#include <gtest/gtest.h>

#include <string>

#include "table/dbf.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

TEST(FieldReferenceTest, AliasAndFieldAreSplitAtTheFirstArrow) {
    const struct {
        const char* reference;
        const char* alias;
        const char* field;
    } cases[] = {
        {"NAME", "", "NAME"},
        {"Name  ", "", "Name"},
        {" NAME", "", "NAME"},
        {"CUSTOMERS->NAME", "CUSTOMERS", "NAME"},
        {"customers -> Name ", "customers", "Name"},
        {"->NAME", "", "NAME"},
        {"A->B->NAME", "A", "B->NAME"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const table::FieldReference split = table::splitFieldReference(c.reference);
        EXPECT_EQ(split.alias, c.alias);
        EXPECT_EQ(split.field, c.field);
    }
}

// The one rule every reader of a key expression follows: the work area,
// the table check and the import.
TEST(FieldReferenceTest, AKeyNamesACharacterFieldOfItsWidth) {
    fixtures::TempDir dir;
    const std::string path = dir.file("customers.dbf");
    fixtures::DbfBuilder().field("NAME", 'C', 20).field("QTY", 'N', 5).write(path);
    auto dbf = table::Dbf::open(path);
    const struct {
        const char* expression;
        uint16_t keySize;
        int field;
        std::string problem;
    } cases[] = {
        {"Name", 20, 0, ""},
        {"OTHERS->NAME", 20, 0, ""},  // the alias an index was made under is not compared
        {"NAME", 0, 0, ""},           // an index yet to be built takes the field's width
        {"NAME", 40, -1, "key size 40 does not match the width 20 of field NAME"},
        {"QTY", 0, -1, "key field QTY is not a character field"},
        {"UPPER(NAME)", 20, -1,
         "key expression \"UPPER(NAME)\" names no field of " + dbf->path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const table::KeyField key = table::keyFieldOf(*dbf, c.expression, c.keySize);
        EXPECT_EQ(key.field, c.field);
        EXPECT_EQ(key.problem, c.problem);
    }
}

}  // namespace
