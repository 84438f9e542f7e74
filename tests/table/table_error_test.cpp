#include "table/table_error.h"

#include <gtest/gtest.h>

#include <cerrno>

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

// The OS errors a user can mend are said in words where the layout puts the
// description; the number stays where it was.
TEST(TableErrorTest, OsErrorsAUserCanMendAreSaidInWords) {
    const struct {
        ErrorCode code;
        const char* description;
        const char* file;
        int osError;
        const char* message;
    } cases[] = {
        {ErrorCode::Write, "Write error", "appt.dbt", ENOSPC,
         "Error DBF/1004  Write error (the disk is full): appt.dbt (DOS Error 28)"},
        {ErrorCode::Create, "Create error", "Ace_notes.dbf", EROFS,
         "Error DBF/1002  Create error (the folder is read-only): Ace_notes.dbf (DOS Error 30)"},
        {ErrorCode::Create, "Create error", "customers.ntx", EPERM,
         "Error DBF/1002  Create error (permission denied): customers.ntx (DOS Error 1)"},
        {ErrorCode::Open, "Open error", "customers.dbf", EACCES,
         "Error DBF/1001  Open error (permission denied): customers.dbf (DOS Error 13)"},
        {ErrorCode::Open, "Open error", "customers.dbf", ENOENT,
         "Error DBF/1001  Open error: customers.dbf (DOS Error 2)"},
    };
    for (const auto& c : cases) {
        TableError error("DBF", c.code, c.description, c.file, c.osError);
        EXPECT_EQ(error.message(), c.message);
    }
}

// A damaged key or a file name may hold any byte; the message stays one line
// and sends no control sequence to a terminal. UTF-8 stays readable.
TEST(TableErrorTest, ControlBytesAreShownEscaped) {
    TableError error("NTX", ErrorCode::Corrupt, "Corrupt error (key \"A\nB\x1B[2J\")",
                     std::string("bad\r\x7F\0Zo\xC3\xAB.ntx", 14));
    EXPECT_EQ(error.message(),
              "Error NTX/1010  Corrupt error (key \"A\\x0AB\\x1B[2J\"): "
              "bad\\x0D\\x7F\\x00Zo\xC3\xAB.ntx");
    // The fields themselves keep the bytes as they were.
    EXPECT_EQ(error.operand().size(), 14u);
    EXPECT_EQ(table::escapeControlBytes("\t\x1F \x20~"), "\\x09\\x1F  ~");
}

}  // namespace
