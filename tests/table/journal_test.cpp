// A user action cut short by a write the disk refuses: the journal puts every
// file it wrote back, byte for byte, whatever byte the disk filled up at.
#include "table/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "table/ntx.h"
#include "table/table_error.h"
#include "table/work_area.h"
#include "table/write_fault.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::DbfBuilder;
using table::ActionJournal;
using table::ErrorCode;
using table::TableError;
using table::WorkArea;

using Folder = std::map<std::string, std::string>;

// Every byte of the sweep below costs a run: on a file system in memory a
// sync costs nothing.
class JournalTest : public fixtures::DataDirTest {
protected:
    JournalTest() : DataDirTest(fixtures::inMemoryBase()) {}
    void TearDown() override {
        table::stopFailingWrites();
        DataDirTest::TearDown();
    }

    // Every file of the folder, by name.
    Folder folder() const {
        Folder files;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            files[entry.path().filename().string()] = fixtures::readFile(entry.path().string());
        }
        return files;
    }

    // A customer table with its index and an appointment book, as a
    // data folder holds them.
    void makeFolder() {
        for (const auto& entry : fs::directory_iterator(m_dir.path())) fs::remove(entry.path());
        std::vector<uint32_t> blocks;
        fixtures::writeFile(file("appt.dbt"), fixtures::dbtBytes({"boiler check"}, &blocks));
        DbfBuilder()
            .field("APTDATE", 'D', 8)
            .field("APTTIME", 'C', 10)
            .field("APTNOTE", 'M', 10)
            .record({"20250102", "9:00", fixtures::memoPointer(blocks[0])})
            .write(file("appt.dbf"));
        DbfBuilder customers;
        customers.field("NAME", 'C', 10).field("PHONE", 'C', 5);
        // Enough names for an index of several pages, so a change splits one.
        for (int i = 0; i < 200; ++i) customers.record({"N" + std::to_string(i * 7919 % 1000), ""});
        customers.write(file("customers.dbf"));
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "NAME");
        area.DBCLOSEAREA();
        DbfBuilder().field("VDATE", 'D', 8).field("VNOTE", 'M', 10).write(file("note_struc.dbf"));
        fixtures::writeFile(file("note_struc.dbt"), fixtures::dbtBytes({}));
    }
};

void openCustomers(WorkArea& area) {
    area.DBUSEAREA("customers");
    area.DBSETINDEX("customers");
}

// Each action as the program's procedures run it, failed at every byte it
// writes in turn until it completes.
TEST_F(JournalTest, AFailedActionLeavesEveryFileAsItWas) {
    const std::string longNote(1500, 'n');  // three memo blocks
    const struct {
        const char* what;
        std::function<void(WorkArea&)> open;
        std::function<void(WorkArea&)> act;
    } cases[] = {
        {"add an appointment", [](WorkArea& a) { a.DBUSEAREA("appt"); },
         [&](WorkArea& a) {
             a.DBAPPEND();
             a.put("APTDATE", table::Date{2025, 3, 4});
             a.put("APTTIME", std::string("10:30"));
             a.put("APTNOTE", longNote);
             a.flush();
         }},
        {"update an appointment", [](WorkArea& a) { a.DBUSEAREA("appt"); },
         [&](WorkArea& a) {
             a.put("APTTIME", std::string("11:00"));
             a.put("APTNOTE", longNote);
             a.flush();
         }},
        {"remove an appointment", [](WorkArea& a) { a.DBUSEAREA("appt"); },
         [](WorkArea& a) {
             a.DBDELETE();
             a.DBPACK();
         }},
        {"add a customer", openCustomers,
         [](WorkArea& a) {
             a.DBAPPEND();
             a.ORDLISTREBUILD();
         }},
        {"rename a customer", openCustomers,
         [](WorkArea& a) {
             a.DBGOTO(7);
             a.put("NAME", std::string("Zed"));
             a.flush();
         }},
        {"remove a customer", openCustomers,
         [](WorkArea& a) {
             a.DBGOTO(7);
             a.DBDELETE();
             a.DBPACK();
         }},
        // The keep table made and filled, the packed table and the
        // renumbered index written beside the old ones: all of it or none.
        {"remove a customer beside one another program marked", openCustomers,
         [](WorkArea& a) {
             a.DBGOTO(3);
             a.DBDELETE();
             a.flush();
             a.removeRecord(7, "packed.dbf");
         }},
        {"make a notes file", [](WorkArea& a) { a.DBUSEAREA("note_struc"); },
         [](WorkArea& a) { a.DBCOPYSTRUCT("Zed_notes"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeFolder();
        const Folder before = folder();
        int failures = 0;
        // Every byte of the first writes (records, headers, memo pointers,
        // index pages), then a sample of the long ones (a packed table).
        for (uint64_t budget = 0;; budget += budget < 4096 ? 1 : 61) {
            SCOPED_TRACE("disk full after " + std::to_string(budget) + " bytes");
            WorkArea area;
            c.open(area);
            ActionJournal journal;
            table::failWritesAfter(budget);
            try {
                c.act(area);
                table::stopFailingWrites();
                break;
            } catch (const TableError& error) {
                table::stopFailingWrites();
                ASSERT_EQ(error.code(), ErrorCode::Write) << error.message();
                ASSERT_EQ(error.osError(), ENOSPC);
            }
            ++failures;
            area.abandon();
            EXPECT_TRUE(journal.rollBack().empty());
            EXPECT_FALSE(journal.passedNoReturn());
            const Folder after = folder();
            ASSERT_EQ(after.size(), before.size());
            for (const auto& [name, bytes] : before) {
                ASSERT_TRUE(after.count(name)) << name;
                ASSERT_TRUE(after.at(name) == bytes) << name << " differs";
            }
        }
        EXPECT_GT(failures, 2);
        EXPECT_NE(folder(), before);  // and once the disk had room, the action was done
    }
}

// A pack's rename is a point of no return: a failure after it leaves the
// packed table, undoing only what came after.
TEST_F(JournalTest, WhatWasWrittenBeforeAPointOfNoReturnStays) {
    makeFolder();
    WorkArea area;
    openCustomers(area);
    ActionJournal journal;
    area.DBGOTO(3);
    area.DBDELETE();
    area.DBPACK();
    const Folder packed = folder();
    table::failWritesAfter(0);
    EXPECT_THROW(area.DBAPPEND(), TableError);
    table::stopFailingWrites();
    area.abandon();
    EXPECT_TRUE(journal.passedNoReturn());
    EXPECT_TRUE(journal.rollBack().empty());
    EXPECT_EQ(folder(), packed);
    openCustomers(area);
    EXPECT_EQ(area.LASTREC(), 199u);
}

// An action begun while another waits (in an alert's event loop) takes the
// first one's changes so far as done: undoing the first later never undoes
// the second.
TEST_F(JournalTest, AnActionWithinAnotherSealsItsChangesSoFar) {
    makeFolder();
    WorkArea area;
    area.DBUSEAREA("appt");
    ActionJournal outer;
    area.put("APTTIME", std::string("first"));
    area.flush();
    {
        ActionJournal inner;
        area.put("APTNOTE", std::string("second"));
        area.flush();
    }
    const Folder sealed = folder();
    area.put("APTTIME", std::string("third"));
    area.flush();
    area.abandon();
    EXPECT_TRUE(outer.rollBack().empty());
    EXPECT_TRUE(outer.passedNoReturn());
    EXPECT_EQ(folder(), sealed);
}

}  // namespace
