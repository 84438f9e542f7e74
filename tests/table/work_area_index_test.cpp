// The work area with its controlling index: order, seek, key changes and
// packs kept in the index, and an index marked from a change until it is
// flushed, or left stale by a process cut short.

#include "table/work_area.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/write_fault.h"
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
using table::ErrorCode;
using table::TableError;
using table::WorkArea;

TEST_F(WorkAreaTest, IndexOrderSkipsAndEnds) {
    customers({"Smith", "", "Ann", ""});
    WorkArea area;
    area.DBUSEAREA("customers");
    area.DBCREATEINDEX("customers", "Name");
    EXPECT_TRUE(area.indexActive());
    EXPECT_EQ(walk(area), (std::vector<uint32_t>{2, 4, 3, 1}));
    EXPECT_EQ(area.RECNO(), 5u);
    area.DBSKIP(-1);
    EXPECT_EQ(area.RECNO(), 1u);
    area.DBGOTOP();
    area.DBSKIP(-1);
    EXPECT_EQ(area.RECNO(), 2u);
    EXPECT_TRUE(area.bof());
    area.DBGOBOTTOM();
    EXPECT_EQ(area.RECNO(), 1u);
    area.DBCLOSEAREA();
    auto ntx = table::Ntx::open(m_dir.file("customers.ntx"));
    EXPECT_EQ(ntx->keyExpression(), "Name");
    EXPECT_EQ(ntx->keySize(), 10u);
}

// With customers Smith, Smithers and smith.
TEST_F(WorkAreaTest, SeekMatchesThePrefixCaseSensitively) {
    customers({"Smithers", "smith", "Smith"});
    WorkArea area;
    area.DBUSEAREA("customers");
    area.DBCREATEINDEX("customers.ntx", "NAME");
    area.DBUSEAREA("customers");
    area.DBSETINDEX("customers");
    EXPECT_EQ(area.RECNO(), 3u);  // first in name order
    const struct {
        const char* text;
        bool found;
        uint32_t recno;
    } kCases[] = {
        {"Smi", true, 3},        {"Smith ", true, 3},   {"Smithe", true, 1},
        {"smi", true, 2},        {"", true, 3},          {"Smithx", false, 4},
        {"Smithers  and more", true, 1},                 {"S ", false, 4},
        {"a", false, 4},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(area.DBSEEK(test.text), test.found);
        EXPECT_EQ(area.FOUND(), test.found);
        EXPECT_EQ(area.RECNO(), test.recno);
        EXPECT_EQ(area.eof(), !test.found);
    }
}

TEST_F(WorkAreaTest, AppendThenRebuildLandsOnTheFirstBlankName) {
    const struct {
        const char* what;
        std::vector<std::string> names;
        uint32_t expected;
    } kCases[] = {
        {"no blank names: the new record", {"Bo", "Al"}, 3},
        {"blank names: the lowest of them", {"Bo", "", "Al", ""}, 2},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.what);
        customers(test.names);
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "Name");
        area.DBAPPEND();
        EXPECT_EQ(area.RECNO(), test.names.size() + 1);
        EXPECT_EQ(area.LASTREC(), test.names.size() + 1);
        area.ORDLISTREBUILD();
        EXPECT_EQ(area.RECNO(), test.expected);
    }
}

TEST_F(WorkAreaTest, KeyChangesKeepTheIndexTrue) {
    customers({"Cy", "Al", "Bo"});
    WorkArea area;
    area.DBUSEAREA("customers");
    area.DBCREATEINDEX("customers", "NAME");
    ASSERT_TRUE(area.DBSEEK("Al"));
    area.put("NAME", std::string("Zed"));
    area.DBAPPEND();
    area.put("NAME", std::string("Aaron"));
    area.DBGOTOP();
    EXPECT_EQ(walk(area), (std::vector<uint32_t>{4, 3, 1, 2}));
    EXPECT_FALSE(area.DBSEEK("Al"));
    area.DBCLOSEAREA();
    auto ntx = table::Ntx::open(m_dir.file("customers.ntx"));
    EXPECT_NO_THROW(ntx->verify());
    EXPECT_EQ(ntx->countEntries(), 4u);
}

TEST_F(WorkAreaTest, DeleteAndPackRecordFiveOfEight) {
    WorkArea area;
    eightNamesFiveMarked(area);
    area.DBPACK();
    EXPECT_EQ(area.LASTREC(), 7u);
    EXPECT_EQ(area.RECNO(), 7u);  // first in name order: "A", once record 8
    const struct {
        uint32_t recno;
        const char* name;
    } kAfter[] = {{4, "E"}, {5, "C"}, {6, "B"}, {7, "A"}};
    for (const auto& test : kAfter) {
        area.DBGOTO(test.recno);
        EXPECT_EQ(area.getText("NAME"), padded(test.name, 10));
        EXPECT_EQ(area.getText("PHONE"), padded(std::to_string(test.recno < 5 ? test.recno : test.recno + 1), 5));
    }
    EXPECT_TRUE(area.DBSEEK("C"));
    EXPECT_EQ(area.RECNO(), 5u);
    EXPECT_FALSE(area.DBSEEK("D"));
    area.DBCLOSEAREA();
    auto ntx = table::Ntx::open(m_dir.file("customers.ntx"));
    EXPECT_NO_THROW(ntx->verify());
    EXPECT_EQ(ntx->countEntries(), 7u);
}

// A pack whose folder will not keep the rename is reported, and the old
// index, which numbers the records as they were, is never left unmarked
// beside the packed table: the next DBSETINDEX builds it anew.
TEST_F(WorkAreaTest, APackTheFolderWillNotKeepLeavesTheOldIndexMarked) {
    WorkArea area;
    eightNamesFiveMarked(area);
    table::failFolderSyncs(EIO);
    const table::TableError error = fixtures::tableErrorOf([&] { area.DBPACK(); });
    table::stopFailingWrites();
    EXPECT_EQ(error.code(), ErrorCode::Write);
    EXPECT_EQ(error.osError(), EIO);
    EXPECT_EQ(area.LASTREC(), 7u);
    EXPECT_TRUE(table::Ntx::open(m_dir.file("customers.ntx"))->stale());
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("customers.ntx.tmp")));
    area.DBSETINDEX("customers");
    EXPECT_EQ(walk(area), (std::vector<uint32_t>{7, 6, 5, 4, 3, 2, 1}));
}

// After a pack the index is its old entries renumbered, never sorted again;
// it must come out exactly as a build over the packed table writes it. 3,000
// keys of 10 bytes make three levels, so every level is renumbered.
TEST_F(WorkAreaTest, PackedIndexIsTheFileABuildWrites) {
    constexpr uint32_t kCount = 3000;
    const std::vector<uint32_t> middle = {1500};
    std::vector<uint32_t> several, every;
    for (uint32_t r = 7; r <= kCount; r += 97) several.push_back(r);
    for (uint32_t r = 1; r <= kCount; ++r) every.push_back(r);
    const struct {
        const char* what;
        std::vector<uint32_t> deleted;
    } kCases[] = {
        {"the first record", {1}},
        {"the last record", {kCount}},
        {"a middle record", middle},
        {"several at once, first and last among them", [&] {
             std::vector<uint32_t> v = several;
             v.insert(v.begin(), 1);
             v.push_back(kCount);
             return v;
         }()},
        {"every record", every},
        {"none", {}},
    };
    // Few distinct names, so most keys repeat; every ninth one blank.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < kCount; ++i) {
        names.push_back(i % 9 == 0 ? "" : "N" + std::to_string(i * 7919 % 211));
    }
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_dir.file("customers.dbf"));
        customers(names);
        {
            WorkArea area;
            area.DBUSEAREA("customers");
            area.DBCREATEINDEX("customers", "Name");
            for (uint32_t r : c.deleted) {
                area.DBGOTO(r);
                area.DBDELETE();
            }
            area.DBPACK();
            EXPECT_EQ(area.LASTREC(), kCount - c.deleted.size());
            // The area answers from the new index at once.
            std::vector<uint32_t> order = walk(area);
            EXPECT_EQ(order.size(), area.LASTREC());
            area.DBCREATEINDEX("rebuilt", "Name");
            EXPECT_EQ(walk(area), order);
        }
        EXPECT_EQ(readFile(m_dir.file("customers.ntx")), readFile(m_dir.file("rebuilt.ntx")));
        EXPECT_FALSE(std::filesystem::exists(m_dir.file("customers.ntx.tmp")));
    }
}

// An index that does not hold every record once is not renumbered: the pack
// builds it anew from the table.
TEST_F(WorkAreaTest, PackBuildsAnIndexThatMissesOrRepeatsARecordAnew) {
    const struct {
        const char* what;
        std::function<void(const std::string& dir)> spoil;
    } kCases[] = {
        {"another program added a record it never indexed",
         [](const std::string& dir) {
             auto dbf = table::Dbf::open(dir + "/customers.dbf");
             std::string record = dbf->blankRecord();
             dbf->setFieldValue(record, 0, std::string("Ann"));
             dbf->append(record);
         }},
        {"an entry names the record of the next one",
         [](const std::string& dir) {
             // The root is the only page: its first entry (Al, 2) becomes (Al, 3).
             std::string bytes = readFile(dir + "/customers.ntx");
             auto at = [&](std::size_t offset) {
                 return static_cast<std::size_t>(static_cast<unsigned char>(bytes[offset]) |
                                                 (static_cast<unsigned char>(bytes[offset + 1]) << 8));
             };
             const std::size_t root = at(4) | (at(6) << 16);
             bytes[root + at(root + 2) + 4] = 3;
             fixtures::writeFile(dir + "/customers.ntx", bytes);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_dir.file("customers.dbf"));
        customers({"Cy", "Al", "Bo", "Di"});
        {
            WorkArea area;
            area.DBUSEAREA("customers");
            area.DBCREATEINDEX("customers", "Name");
        }
        c.spoil(m_dir.path().string());
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBSETINDEX("customers");
        area.DBGOTO(1);
        area.DBDELETE();
        area.DBPACK();
        std::vector<uint32_t> order = walk(area);
        EXPECT_EQ(order.size(), area.LASTREC());
        area.DBCREATEINDEX("rebuilt", "Name");
        EXPECT_EQ(walk(area), order);
        area.DBCLOSEAREA();
        EXPECT_EQ(readFile(m_dir.file("customers.ntx")), readFile(m_dir.file("rebuilt.ntx")));
    }
}

TEST_F(WorkAreaTest, PositionFollowsTheControllingOrder) {
    std::vector<std::string> names;
    for (int i = 0; i < 101; ++i) names.push_back(std::string(1, static_cast<char>('z' - i % 26)) + std::to_string(i));
    customers(names);
    WorkArea area;
    area.DBUSEAREA("customers");
    area.goPosition(0.5);
    EXPECT_EQ(area.RECNO(), 51u);
    EXPECT_DOUBLE_EQ(area.position(), 0.5);
    area.goPosition(1.0);
    EXPECT_EQ(area.RECNO(), 101u);

    area.DBCREATEINDEX("customers", "NAME");
    area.goPosition(0.0);
    uint32_t first = area.RECNO();
    area.DBGOTOP();
    EXPECT_EQ(area.RECNO(), first);
    EXPECT_LE(area.position(), 0.05);
    area.DBGOBOTTOM();
    EXPECT_GE(area.position(), 0.95);
    area.DBGOTO(0);
    EXPECT_DOUBLE_EQ(area.position(), 1.0);
}

TEST_F(WorkAreaTest, IndexOfAnotherTableIsRefused) {
    customers({"Al", "Bo"});
    DbfBuilder().field("NAME", 'C', 20).record({"Al"}).write(m_dir.file("other.dbf"));
    {
        WorkArea other;
        other.DBUSEAREA("other");
        other.DBCREATEINDEX("other", "NAME");
    }
    WorkArea area;
    area.DBUSEAREA("customers");
    TableError error = fixtures::tableErrorOf([&] { area.DBSETINDEX("other"); });
    EXPECT_EQ(error.code(), ErrorCode::Corrupt);
    EXPECT_EQ(error.operand(), m_dir.file("other.ntx"));
    EXPECT_FALSE(area.indexActive());
    EXPECT_EQ(area.RECNO(), 1u);
}

// ---- crash safety ----

uint16_t typeWord(const std::string& ntxPath) { return fixtures::u16At(readFile(ntxPath), 0); }

// From the first change that makes table and index disagree until both are
// on the disk, the index file carries its "changing" mark; a change the index
// does not follow leaves it alone.
TEST_F(WorkAreaTest, IndexIsMarkedFromTheFirstDisagreementUntilFlush) {
    const struct {
        const char* what;
        std::function<void(WorkArea&)> change;
        bool marks;
    } kCases[] = {
        {"append", [](WorkArea& a) { a.DBAPPEND(); }, true},
        {"key change written by a move",
         [](WorkArea& a) {
             a.DBGOTO(2);
             a.put("NAME", std::string("Zed"));
             a.DBGOTO(1);
         },
         true},
        {"other field changed",
         [](WorkArea& a) {
             a.DBGOTO(2);
             a.put("PHONE", std::string("999"));
             a.DBGOTO(1);
         },
         false},
        {"key written unchanged",
         [](WorkArea& a) {
             a.DBGOTO(2);
             a.put("NAME", std::string("Al"));
             a.DBGOTO(1);
         },
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        customers({"Cy", "Al", "Bo"});
        const std::string ntx = m_dir.file("customers.ntx");
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "NAME");
        ASSERT_EQ(typeWord(ntx), 6);
        c.change(area);
        EXPECT_EQ(typeWord(ntx), c.marks ? 0x8006 : 6);
        area.flush();
        EXPECT_EQ(typeWord(ntx), 6);
        c.change(area);
        area.DBCLOSEAREA();
        EXPECT_EQ(typeWord(ntx), 6);
        EXPECT_FALSE(table::Ntx::open(ntx)->stale());
    }
}

// A process killed between the change of a key and flush() leaves the index
// stale: opened on its own it answers nothing, and DBSETINDEX makes it anew
// from the table, which holds the change.
TEST_F(WorkAreaTest, IndexLeftByAKilledProcessIsRebuiltWhenSet) {
    customers({"Cy", "Al", "Bo"});
    const std::string ntx = m_dir.file("customers.ntx");
    {
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "NAME");
    }
    ASSERT_EQ(fixtures::exitStatusOfChild([]() -> int {
                  WorkArea area;
                  area.DBUSEAREA("customers");
                  area.DBSETINDEX("customers");
                  area.DBAPPEND();
                  area.put("NAME", std::string("Aaron"));
                  area.DBGOTO(1);  // the record reaches the table, the key the index
                  ::_exit(0);      // no close, as if killed
              }),
              0);
    {
        auto index = table::Ntx::open(ntx);
        EXPECT_TRUE(index->stale());
        EXPECT_EQ(fixtures::tableErrorOf([&] { index->seek("Aaron"); }).code(), ErrorCode::Corrupt);
    }
    WorkArea area;
    area.DBUSEAREA("customers");
    area.DBSETINDEX("customers");
    EXPECT_EQ(walk(area), (std::vector<uint32_t>{4, 2, 3, 1}));
    area.DBCLOSEAREA();
    auto index = table::Ntx::open(ntx);
    EXPECT_FALSE(index->stale());
    EXPECT_NO_THROW(index->verify());
}

// A change that fails half way (the table cannot grow) leaves the mark for
// good, even through a close that otherwise clears it.
TEST_F(WorkAreaTest, FailedChangeLeavesTheIndexMarked) {
    customers({"Cy", "Al", "Bo"});
    const std::string ntx = m_dir.file("customers.ntx");
    {
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "NAME");
    }
    const auto tableSize = std::filesystem::file_size(m_dir.file("customers.dbf"));
    const int status = fixtures::exitStatusOfChild(
        [] {
            WorkArea area;
            area.DBUSEAREA("customers");
            area.DBSETINDEX("customers");
            int result = 1;
            try {
                area.DBAPPEND();
            } catch (const TableError& error) {
                if (error.code() == ErrorCode::Write) result = 0;
            }
            area.DBCLOSEAREA();
            return result;
        },
        tableSize);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(table::Ntx::open(ntx)->stale());
}

}  // namespace
}  // namespace worktest
