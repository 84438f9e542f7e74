#include "table/table_error.h"

#include <gtest/gtest.h>

namespace {

using table::ErrorCode;
using table::TableError;

TEST(TableErrorTest, MessageFollowsTheReportLayout) {
    TableError withOs("DBF", ErrorCode::Open, "Open error", "customers.dbf", 2);
    EXPECT_EQ(withOs.message(), "Error DBF/1001  Open error: customers.dbf (DOS Error 2)");
    EXPECT_STREQ(withOs.what(), withOs.message().c_str());
    EXPECT_EQ(withOs.operand(), "customers.dbf");
    EXPECT_EQ(withOs.osError(), 2);

    TableError withoutOs("DBF", ErrorCode::NotInUse, "Work area not in use", "DBSKIP");
    EXPECT_EQ(withoutOs.message(), "Error DBF/1104  Work area not in use: DBSKIP");
}

}  // namespace
