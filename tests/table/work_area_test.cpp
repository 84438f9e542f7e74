// The work area on one table: the end position, aliases and field errors,
// writes reaching the file, bare names, a table held elsewhere, copies of a
// structure.

#include "table/work_area.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "system/data_dir.h"
#include "table/table_error.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/table/work_area_fixture.h"

namespace worktest {
namespace {

using fixtures::DbfBuilder;
using fixtures::padded;
using fixtures::readFile;
using table::Date;
using table::ErrorCode;
using table::FieldType;
using table::TableError;
using table::Value;
using table::WorkArea;

// With no records the end position is record 1, one past a LASTREC of 0, and both eof and bof are
// true. Reads there give a blank of the field's type: ten spaces for NAME, an empty Date for WHEN,
// an empty string for the memo. Writes and deletes there are dropped without an error, which the
// byte comparison of both files at the end proves.
TEST_F(WorkAreaTest, EmptyTableSitsOnTheEndPosition) {
    DbfBuilder().field("NAME", 'C', 10).field("WHEN", 'D', 8).field("NOTE", 'M', 10).write(
        m_dir.file("notes.dbf"));
    fixtures::writeFile(m_dir.file("notes.dbt"), fixtures::dbtBytes({}));
    const std::string before = readFile(m_dir.file("notes.dbf"));
    WorkArea area;
    area.DBUSEAREA("notes");
    EXPECT_EQ(area.RECNO(), 1u);
    EXPECT_EQ(area.LASTREC(), 0u);
    EXPECT_TRUE(area.eof());
    EXPECT_TRUE(area.bof());
    EXPECT_EQ(area.get("NAME"), Value(std::string(10, ' ')));
    EXPECT_EQ(area.get("WHEN"), Value(Date{}));
    EXPECT_EQ(area.get("NOTE"), Value(std::string()));
    area.put("NAME", std::string("ignored"));
    area.put("NOTE", std::string("ignored"));
    area.DBDELETE();
    // On an empty table 1 is not a record but the end position, so going there and skipping on
    // both leave RECNO at 1.
    area.DBGOTO(1);
    EXPECT_EQ(area.RECNO(), 1u);
    area.DBSKIP();
    EXPECT_EQ(area.RECNO(), 1u);
    area.DBCLOSEAREA();
    // Compared only after the close, since closing also writes out pending changes and could have
    // let an ignored put through.
    EXPECT_EQ(readFile(m_dir.file("notes.dbf")), before);
    EXPECT_EQ(readFile(m_dir.file("notes.dbt")), fixtures::dbtBytes({}));
}

// Three records put the end position at 4, and every move beyond the last record lands there,
// whether the target was 0, 99 or one skip too far.
TEST_F(WorkAreaTest, EndPositionRulesWithoutIndex) {
    customers({"Cy", "Al", "Bo"});
    const std::string before = readFile(m_dir.file("customers.dbf"));
    WorkArea area;
    area.DBUSEAREA("customers");
    EXPECT_EQ(area.alias(), "CUSTOMERS");
    EXPECT_EQ(area.RECNO(), 1u);
    EXPECT_FALSE(area.indexActive());

    // The steps share one area and each starts where the one before stopped, so their order
    // matters: "skip past last" reaches 4 only because "goto 3" ran first. Skipping back from
    // record 1 stays on 1 and raises bof. The next move clears it: skip 2 then gives 1 + 2 = 3.
    const struct {
        const char* what;
        std::function<void()> move;
        uint32_t recno;
        bool eof;
        bool bof;
    } kSteps[] = {
        {"goto 0", [&] { area.DBGOTO(0); }, 4, true, false},
        {"goto past count", [&] { area.DBGOTO(99); }, 4, true, false},
        {"goto 3", [&] { area.DBGOTO(3); }, 3, false, false},
        {"skip past last", [&] { area.DBSKIP(); }, 4, true, false},
        {"skip from end stays", [&] { area.DBSKIP(); }, 4, true, false},
        {"skip back from end", [&] { area.DBSKIP(-1); }, 3, false, false},
        {"goto 1", [&] { area.DBGOTO(1); }, 1, false, false},
        {"skip back before first", [&] { area.DBSKIP(-1); }, 1, false, true},
        {"skip 2", [&] { area.DBSKIP(2); }, 3, false, false},
        {"bottom", [&] { area.DBGOBOTTOM(); }, 3, false, false},
        {"top", [&] { area.DBGOTOP(); }, 1, false, false},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.what);
        step.move();
        EXPECT_EQ(area.RECNO(), step.recno);
        EXPECT_EQ(area.eof(), step.eof);
        EXPECT_EQ(area.bof(), step.bof);
    }
    // Back on position 4, the put and the delete must have no effect, not even in the buffer: NAME
    // still reads as ten blanks rather than "Nobody".
    area.DBGOTO(0);
    area.put("NAME", std::string("Nobody"));
    area.DBDELETE();
    EXPECT_EQ(area.get("NAME"), Value(std::string(10, ' ')));
    area.DBCLOSEAREA();
    EXPECT_EQ(readFile(m_dir.file("customers.dbf")), before);
}

// A put may stay pending until the pointer moves or the table closes. The skip covers the first
// way for record 1, and reopening over the open table covers the second for record 2.
TEST_F(WorkAreaTest, WritesReachTheFileWhenThePointerMovesOrTheTableCloses) {
    customers({"Al", "Bo"});
    WorkArea area;
    area.DBUSEAREA("customers");
    area.put("NAME", std::string("Zoë Ååå"));  // 11 bytes: the last "å" would straddle the width
    area.DBSKIP();
    // This goes into record 2, reached by the skip. The alias prefix and the field name are
    // accepted in lower case.
    area.put("customers->phone", std::string("555"));
    area.DBUSEAREA("customers.dbf");  // reopening closes first
    // The ten-byte field holds "Zoë Åå", which is 1+1+2+1+2+2 = 9 bytes. The next "å" needs two
    // bytes and only one is left, so the cut falls before it and a blank fills the width.
    EXPECT_EQ(area.get("NAME"), Value(std::string("Zoë Åå ")));
    area.DBGOTO(2);
    EXPECT_EQ(area.getText("PHONE"), "555  ");
}

// The closed cases must run before the table is opened, because they expect NotInUse from an area
// without a table. The open cases then check the error code and, where one is given, the operand
// that names the culprit.
TEST_F(WorkAreaTest, AliasFieldAndTypeErrorsAreTyped) {
    DbfBuilder().field("NAME", 'C', 10).field("WHEN", 'D', 8).record({"Al", ""}).write(
        m_dir.file("customers.dbf"));
    WorkArea area;
    const struct {
        const char* what;
        std::function<void()> call;
        ErrorCode code;
    } kClosed[] = {
        {"get", [&] { area.get("NAME"); }, ErrorCode::NotInUse},
        {"put", [&] { area.put("NAME", std::string()); }, ErrorCode::NotInUse},
        {"skip", [&] { area.DBSKIP(); }, ErrorCode::NotInUse},
        {"append", [&] { area.DBAPPEND(); }, ErrorCode::NotInUse},
        {"copy structure", [&] { area.DBCOPYSTRUCT("x"); }, ErrorCode::NotInUse},
        {"missing table", [&] { area.DBUSEAREA("nothere"); }, ErrorCode::Open},
    };
    // The last case tries to open a table that does not exist. It throws, and like the others must
    // leave the area closed with no alias.
    for (const auto& test : kClosed) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(fixtures::tableErrorOf(test.call).code(), test.code);
        EXPECT_FALSE(area.isOpen());
        EXPECT_EQ(area.alias(), "");
    }

    area.DBUSEAREA("customers");
    const struct {
        const char* what;
        std::function<void()> call;
        ErrorCode code;
        // What the error should name: the unknown alias, the field, or the operation when no field
        // is involved, as with DBSEEK. An empty text means the operand is not compared.
        const char* operand;
    } kOpen[] = {
        {"other alias", [&] { area.get("APPT->NAME"); }, ErrorCode::NoAlias, "APPT"},
        {"missing field", [&] { area.get("NAMES"); }, ErrorCode::NoField, "NAMES"},
        {"date into text", [&] { area.put("NAME", Date{2025, 1, 1}); }, ErrorCode::DataType, "NAME"},
        {"text into date", [&] { area.put("WHEN", std::string("x")); }, ErrorCode::DataType, "WHEN"},
        {"text of a date", [&] { area.getText("WHEN"); }, ErrorCode::DataType, "WHEN"},
        {"seek without index", [&] { area.DBSEEK("A"); }, ErrorCode::NoIndex, "DBSEEK"},
        {"missing index", [&] { area.DBSETINDEX("nothere"); }, ErrorCode::Open, ""},
        {"index on a date", [&] { area.DBCREATEINDEX("x", "WHEN"); }, ErrorCode::DataType, "WHEN"},
    };
    for (const auto& test : kOpen) {
        SCOPED_TRACE(test.what);
        TableError error = fixtures::tableErrorOf(test.call);
        EXPECT_EQ(error.code(), test.code);
        if (*test.operand) {
            EXPECT_EQ(error.operand(), test.operand);
        }
    }
    // The failed calls above must leave the table open on its first record with NAME unchanged,
    // though one of them tried to put a date into it.
    EXPECT_EQ(area.get("customers->name"), Value(padded("Al", 10)));
    EXPECT_TRUE(area.hasField("Customers->Name"));
    // hasField answers false for a foreign alias, where get with the same name throws NoAlias.
    EXPECT_FALSE(area.hasField("APPT->NAME"));
}

// Only the extension is dropped; blanks, digits and the underscore stay in the alias.
TEST_F(WorkAreaTest, AliasIsTheUpperCaseBaseName) {
    customers({"Al"}, "Lake555 0100_notes.dbf");
    WorkArea area;
    area.DBUSEAREA("Lake555 0100_notes.dbf");
    EXPECT_EQ(area.alias(), "LAKE555 0100_NOTES");
    area.DBCLOSEAREA();
    EXPECT_EQ(area.alias(), "");
}

TEST_F(WorkAreaTest, CopyStructureLeavesTheTemplateOpenAndCurrent) {
    DbfBuilder()
        .field("VDATE", 'D', 8)
        .field("VNOTE", 'M', 10)
        .record({"20250101", ""})
        .record({"20250102", ""})
        .write(m_dir.file("note_struc.dbf"));
    fixtures::writeFile(m_dir.file("note_struc.dbt"), fixtures::dbtBytes({}));
    WorkArea area;
    area.DBUSEAREA("note_struc.dbf");
    // Moving off record 1 makes the checks below count: an area that had closed and reopened the
    // template would be back on record 1.
    area.DBGOTO(2);
    area.DBCOPYSTRUCT("Lake555 0100_notes.dbf");
    EXPECT_EQ(area.alias(), "NOTE_STRUC");
    EXPECT_EQ(area.RECNO(), 2u);
    EXPECT_EQ(area.get("VDATE"), Value(Date{2025, 1, 2}));
    // Without the extension the name still means the file just created, so the second copy fails
    // with Create instead of overwriting it.
    EXPECT_EQ(fixtures::tableErrorOf([&] { area.DBCOPYSTRUCT("Lake555 0100_notes"); }).code(), ErrorCode::Create);

    // The copy has the fields but none of the template's two records. The memo written below shows
    // that it also has a working memo file of its own.
    WorkArea notes;
    notes.DBUSEAREA("Lake555 0100_notes");
    EXPECT_EQ(notes.LASTREC(), 0u);
    ASSERT_EQ(notes.fields().size(), 2u);
    EXPECT_EQ(notes.fieldType("VNOTE"), FieldType::Memo);
    notes.DBAPPEND();
    notes.put("VNOTE", std::string("Replaced filter"));
    // Moving the pointer writes the pending memo out, and the only record is also the top one, so
    // the read below finds it again.
    notes.DBGOTOP();
    EXPECT_EQ(notes.getText("VNOTE"), "Replaced filter");
}

// Both folders hold a customers.dbf, with "Moved" in one and "Here" in the other, so the text read
// tells which of them the bare name opened.
TEST_F(WorkAreaTest, BareNameFollowsSetDefaultIntoTheDrive) {
    fixtures::TempDir drive;
    // The environment belongs to the whole process, so the old value is copied before the override
    // and put back at the end for later tests.
    std::string savedDrive = std::getenv("ORRINDEL_DRIVE_C") ? std::getenv("ORRINDEL_DRIVE_C") : "";
    ::setenv("ORRINDEL_DRIVE_C", drive.path().c_str(), 1);
    std::filesystem::create_directory(drive.path() / "orrindel_app");
    DbfBuilder().field("NAME", 'C', 10).record({"Moved"}).write(drive.file("orrindel_app/customers.dbf"));
    customers({"Here"});
    // The drive letter maps to the folder in ORRINDEL_DRIVE_C, so this path means orrindel_app
    // inside the temporary drive.
    sys::setDefault("c:/orrindel_app");
    WorkArea area;
    area.DBUSEAREA("customers.dbf");
    EXPECT_EQ(area.getText("NAME"), padded("Moved", 10));
    area.DBCLOSEAREA();
    if (savedDrive.empty()) ::unsetenv("ORRINDEL_DRIVE_C");
    else ::setenv("ORRINDEL_DRIVE_C", savedDrive.c_str(), 1);
}

TEST_F(WorkAreaTest, TableHeldElsewhereLeavesTheAreaEmpty) {
    customers({"Al"});
    DbfBuilder().field("X", 'C', 1).write(m_dir.file("appt.dbf"));
    WorkArea first;
    first.DBUSEAREA("customers");
    WorkArea second;
    second.DBUSEAREA("appt");
    second.DBUSEAREA("customers");  // closes appt, then fails quietly
    // A table in use does not throw, unlike a missing one, which gives ErrorCode::Open. Callers
    // have to ask failedOpen before they use the area, since the next operation throws NotInUse.
    EXPECT_TRUE(second.failedOpen());
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(fixtures::tableErrorOf([&] { second.DBSKIP(); }).code(), ErrorCode::NotInUse);

    // The table must be refused to another process as well as to a second area in this one. The
    // child reports through its exit status, 0 when the open was refused, because a failed
    // expectation inside it would not reach this process.
    EXPECT_EQ(fixtures::exitStatusOfChild([] {
                  WorkArea child;
                  child.DBUSEAREA("customers");
                  return child.failedOpen() && !child.isOpen() ? 0 : 1;
              }),
              0);

    // Closing the first area releases the table. The same second area can then try again, and a
    // successful open clears failedOpen.
    first.DBCLOSEAREA();
    second.DBUSEAREA("customers");
    EXPECT_FALSE(second.failedOpen());
    EXPECT_TRUE(second.isOpen());
}

}  // namespace
}  // namespace worktest
