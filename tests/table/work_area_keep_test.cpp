// The work area's table kept open (and locked) while others use the slot,
// records another program marked deleted left out of the walks, and a
// removal that never marks its record and keeps everyone else's marks.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/text.h"
#include "table/work_area.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::DbfBuilder;
using fixtures::readFile;
using table::ErrorCode;
using table::WorkArea;

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class KeepTest : public fixtures::DataDirTest {
protected:

    // customers.dbf with NAME C10 and a memo NOTE; a name starting with '*'
    // is stored marked deleted (the '*' dropped), as another program leaves it.
    void customers(const std::vector<std::string>& names) {
        DbfBuilder builder;
        builder.field("NAME", 'C', 10).field("NOTE", 'M', 10);
        std::vector<std::string> memos;
        for (const std::string& name : names) {
            memos.push_back("memo of " + name.substr(name[0] == '*' ? 1 : 0));
        }
        std::vector<uint32_t> blocks;
        fixtures::writeFile(file("customers.dbt"), fixtures::dbtBytes(memos, &blocks));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool marked = names[i][0] == '*';
            builder.record({marked ? names[i].substr(1) : names[i], fixtures::memoPointer(blocks[i])},
                           marked);
        }
        builder.write(file("customers.dbf"));
    }


    static std::string nameHere(const WorkArea& area) {
        return table::text::rtrim(area.getText("NAME"));
    }

    // The names met walking forward from the top, then backward from the bottom.
    static std::vector<std::string> forward(WorkArea& area) {
        std::vector<std::string> names;
        for (area.DBGOTOP(); !area.eof(); area.DBSKIP(1)) names.push_back(nameHere(area));
        return names;
    }
    static std::vector<std::string> backward(WorkArea& area) {
        std::vector<std::string> names;
        area.DBGOBOTTOM();
        while (!area.eof()) {
            names.push_back(nameHere(area));
            area.DBSKIP(-1);
            if (area.bof()) break;
        }
        return names;
    }

    // Every record of a table: name, memo, and '*' first when marked.
    static std::vector<std::string> records(const std::string& path) {
        auto dbf = table::Dbf::open(path);
        std::vector<std::string> out;
        std::string record;
        for (uint32_t r = 1; r <= dbf->recordCount(); ++r) {
            dbf->readRecord(r, record);
            out.push_back(std::string(dbf->isDeleted(record) ? "*" : "") +
                          table::text::rtrim(std::get<std::string>(dbf->fieldValue(record, 0))) +
                          "/" + std::get<std::string>(dbf->fieldValue(record, 1)));
        }
        return out;
    }
};

// ---- the table kept open ----

TEST_F(KeepTest, AKeptTableStaysLockedWhileAnotherHoldsTheSlot) {
    customers({"Cy", "Al", "Bo"});
    DbfBuilder().field("X", 'C', 4).record({"x"}).write(file("other.dbf"));
    const std::string ntx = file("customers.ntx");
    WorkArea area;
    area.DBUSEAREA("customers");
    area.DBCREATEINDEX("customers", "NAME");
    area.keepOpen(area.path());
    area.DBGOTO(2);
    area.put("NAME", std::string("Zed"));  // pending when the slot changes hands
    const ino_t index = inodeOf(ntx);

    area.DBUSEAREA("other");
    EXPECT_EQ(area.alias(), "OTHER");
    ASSERT_NE(area.keptTable(), nullptr);
    EXPECT_EQ(area.keptTable()->path(), file("customers.dbf"));
    // Another open, in this process or another, finds both files held.
    EXPECT_EQ(fixtures::tableErrorOf([&] { table::Dbf::open(file("customers.dbf")); }).code(),
              ErrorCode::Lock);
    EXPECT_EQ(fixtures::tableErrorOf([&] { table::Ntx::open(ntx); }).code(), ErrorCode::Lock);
    EXPECT_EQ(fixtures::exitStatusOfChild([&] {
                  WorkArea other;
                  other.DBUSEAREA(file("customers.dbf"));
                  return other.failedOpen() ? 0 : 1;
              }),
              0);
    // What was pending reached the file when the table was parked.
    std::string record;
    area.keptTable()->readRecord(2, record);
    EXPECT_EQ(record.substr(1, 10), "Zed       ");

    // Back as a fresh open leaves it; its own index comes back, not a rebuild.
    area.DBUSEAREA("customers");
    EXPECT_EQ(area.keptTable(), nullptr);
    EXPECT_EQ(area.RECNO(), 1u);
    EXPECT_FALSE(area.indexActive());
    area.DBSETINDEX("customers");
    EXPECT_EQ(inodeOf(ntx), index);
    EXPECT_EQ(forward(area), (std::vector<std::string>{"Bo", "Cy", "Zed"}));
    area.DBCLOSEAREA();
    EXPECT_NO_THROW(table::Dbf::open(file("customers.dbf")));
    EXPECT_NO_THROW(table::Ntx::open(ntx)->verify());
}

TEST_F(KeepTest, AKeptTableIsLetGoWhenAnotherIsKeptOrTheAreaCloses) {
    customers({"Al"});
    DbfBuilder().field("X", 'C', 4).write(file("other.dbf"));
    const struct {
        const char* what;
        void (*release)(WorkArea&, const std::string& other);
    } cases[] = {
        {"another table kept", [](WorkArea& a, const std::string& other) { a.keepOpen(other); }},
        {"nothing kept", [](WorkArea& a, const std::string&) { a.keepOpen(""); }},
        {"the area closed", [](WorkArea& a, const std::string&) { a.DBCLOSEAREA(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkArea area;
        area.DBUSEAREA("customers");
        area.keepOpen(area.path());
        area.DBUSEAREA("other");
        ASSERT_NE(area.keptTable(), nullptr);
        c.release(area, file("other.dbf"));
        EXPECT_EQ(area.keptTable(), nullptr);
        EXPECT_NO_THROW(table::Dbf::open(file("customers.dbf")));
    }
}

// A kept table changed without its index (taken back, no DBSETINDEX) leaves
// that index marked, so the next DBSETINDEX builds it anew from the table.
TEST_F(KeepTest, AChangeWithoutTheIndexMarksItForARebuild) {
    customers({"Cy", "Al"});
    DbfBuilder().field("X", 'C', 4).write(file("other.dbf"));
    WorkArea area;
    area.DBUSEAREA("customers");
    area.DBCREATEINDEX("customers", "NAME");
    area.keepOpen(area.path());
    area.DBUSEAREA("other");
    area.DBUSEAREA("customers");
    area.DBAPPEND();
    area.put("NAME", std::string("Aaron"));
    area.DBGOTO(1);
    EXPECT_EQ(fixtures::u16At(readFile(file("customers.ntx")), 0), 0x8006);
    area.DBSETINDEX("customers");
    EXPECT_EQ(forward(area), (std::vector<std::string>{"Aaron", "Al", "Cy"}));
}

// ---- records marked deleted by another program ----

TEST_F(KeepTest, MarkedRecordsAreLeftOutOfEveryWalk) {
    const struct {
        std::vector<std::string> names;  // '*': marked deleted
        std::vector<std::string> shown;  // in name order
    } cases[] = {
        {{"Cy", "*Al", "Bo", "*Dee"}, {"Bo", "Cy"}},
        {{"*Al", "*Bo", "Cy"}, {"Cy"}},
        {{"Al", "Bo", "*Cy"}, {"Al", "Bo"}},
        {{"*Al", "*Bo"}, {}},
        {{"Al", "Bo"}, {"Al", "Bo"}},
    };
    for (const auto& c : cases) {
        for (const bool indexed : {true, false}) {
            SCOPED_TRACE(c.names.front() + "... " + (indexed ? "by name" : "by number"));
            customers(c.names);
            WorkArea area;
            area.hideDeleted(true);
            area.DBUSEAREA("customers");
            if (indexed) area.DBCREATEINDEX("customers", "NAME");
            std::vector<std::string> expected = c.shown;
            if (!indexed) {  // record order
                expected.clear();
                for (const std::string& n : c.names) {
                    if (n[0] != '*') expected.push_back(n);
                }
            }
            EXPECT_EQ(forward(area), expected);
            EXPECT_EQ(backward(area), std::vector<std::string>(expected.rbegin(), expected.rend()));
            area.DBSKIP(-1);  // from before the first: stays on it
            EXPECT_EQ(area.eof() ? "" : nameHere(area), expected.empty() ? "" : expected.front());
            for (const double at : {0.0, 0.5, 1.0}) {
                area.goPosition(at);
                EXPECT_TRUE(area.eof() ? expected.empty() : !area.deleted()) << at;
            }
            if (indexed) {
                // The first match that is shown, or none at all.
                for (const std::string& n : c.names) {
                    const std::string name = n[0] == '*' ? n.substr(1) : n;
                    const bool shown = n[0] != '*';
                    EXPECT_EQ(area.DBSEEK(name), shown) << name;
                    if (shown) {
                        EXPECT_EQ(nameHere(area), name);
                    }
                }
                EXPECT_EQ(area.DBSEEK(""), !expected.empty());
            }
            // DBGOTO still reaches a marked record, and says it is one.
            area.DBGOTO(static_cast<int64_t>(c.names.size()));
            EXPECT_EQ(area.deleted(), c.names.back()[0] == '*');
        }
    }
}

// ---- removing a record ----

TEST_F(KeepTest, RemoveNeverMarksAndKeepsWhatAnotherProgramMarked) {
    customers({"Cy", "*Al", "Bo", "*Dee", "Ed"});
    const std::string before = readFile(file("customers.dbf"));
    WorkArea area;
    area.hideDeleted(true);
    area.DBUSEAREA("customers");
    area.DBCREATEINDEX("customers", "NAME");
    std::vector<std::string> seen;
    const uint32_t moved = area.removeRecord(3, "packed.dbf", [&](std::string_view record) {
        seen.push_back(table::text::rtrim(std::string(record.substr(1, 10))));
    });
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Cy", "Ed", "Al", "Dee"}));
    EXPECT_EQ(forward(area), (std::vector<std::string>{"Cy", "Ed"}));
    area.DBCLOSEAREA();
    EXPECT_EQ(records(file("customers.dbf")), (std::vector<std::string>{"Cy/memo of Cy",
                                                                        "Ed/memo of Ed"}));
    // Their bytes, marks included, with the memos copied into the keep table's memo file.
    EXPECT_EQ(records(file("packed.dbf")),
              (std::vector<std::string>{"*Al/memo of Al", "*Dee/memo of Dee"}));
    auto kept = table::Dbf::open(file("packed.dbf"));
    auto table = table::Dbf::open(file("customers.dbf"));
    ASSERT_EQ(kept->fields().size(), table->fields().size());
    std::string bytes;
    kept->readRecord(1, bytes);
    const std::size_t recordLength = table->recordLength();
    EXPECT_EQ(bytes.substr(0, 11), before.substr(table->headerLength() + recordLength, 11));
    kept.reset();
    table.reset();
    EXPECT_NO_THROW(table::Ntx::open(file("customers.ntx"))->verify());

    // A second removal adds to the keep table; nothing marked: it is left alone.
    customers({"*Fay", "Gus"});
    area.DBUSEAREA("customers");
    EXPECT_EQ(area.removeRecord(2, "packed.dbf"), 1u);
    EXPECT_EQ(area.LASTREC(), 0u);
    area.DBCLOSEAREA();
    EXPECT_EQ(records(file("packed.dbf")).back(), "*Fay/memo of Fay");
    customers({"Hal", "Ida"});
    const std::string keptBefore = readFile(file("packed.dbf"));
    area.DBUSEAREA("customers");
    EXPECT_EQ(area.removeRecord(1, "packed.dbf"), 0u);
    area.DBCLOSEAREA();
    EXPECT_EQ(readFile(file("packed.dbf")), keptBefore);
    EXPECT_EQ(records(file("customers.dbf")), std::vector<std::string>{"Ida/memo of Ida"});
}

// A full disk stops the packed table half written: the table keeps the
// record unmarked, and the index comes back sound rather than stale.
TEST_F(KeepTest, ARemovalCutShortByAFullDiskLeavesNoMark) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("R" + std::to_string(i));
    customers(names);
    {
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "NAME");
    }
    const std::string table = readFile(file("customers.dbf"));
    const int status = fixtures::exitStatusOfChild(
        [] {
            WorkArea area;
            area.hideDeleted(true);
            area.DBUSEAREA("customers");
            area.DBSETINDEX("customers");
            try {
                area.removeRecord(150, "packed.dbf");
            } catch (const table::TableError& error) {
                // Still usable: the record is there and the walk is whole.
                area.DBGOTO(150);
                if (error.code() != ErrorCode::Write || area.deleted()) return 2;
                uint32_t walked = 0;
                for (area.DBGOTOP(); !area.eof(); area.DBSKIP(1)) ++walked;
                return walked == 200 ? 0 : 3;
            }
            return 1;
        },
        table.size() / 2);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(readFile(file("customers.dbf")), table);
    EXPECT_FALSE(std::filesystem::exists(file("customers.dbf.pack")));
    auto index = table::Ntx::open(file("customers.ntx"));
    EXPECT_FALSE(index->stale());
    EXPECT_NO_THROW(index->verify());
}

TEST_F(KeepTest, AKeepTableThatCannotTakeTheRecordsStopsTheRemovalUnchanged) {
    const struct {
        const char* what;
        void (*make)(const std::string& path);
        ErrorCode code;
    } cases[] = {
        {"other fields",
         [](const std::string& path) { DbfBuilder().field("NAME", 'C', 12).write(path); },
         ErrorCode::BadArgument},
        {"another code page",
         [](const std::string& path) {
             DbfBuilder().codePage(0x03).field("NAME", 'C', 10).field("NOTE", 'M', 10).write(path);
             fixtures::writeFile(path.substr(0, path.size() - 4) + ".dbt", fixtures::dbtBytes({}));
         },
         ErrorCode::BadArgument},
        {"damaged", [](const std::string& path) { fixtures::writeFile(path, "not a table"); },
         ErrorCode::Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        customers({"Cy", "*Al", "Bo"});
        c.make(file("packed.dbf"));
        const std::string table = readFile(file("customers.dbf"));
        const std::string kept = readFile(file("packed.dbf"));
        WorkArea area;
        area.hideDeleted(true);
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "NAME");
        const std::string index = readFile(file("customers.ntx"));
        area.DBGOTO(3);
        const table::TableError error =
            fixtures::tableErrorOf([&] { area.removeRecord(3, "packed.dbf"); });
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.operand(), file("packed.dbf"));
        // Table, index, keep table and work area as they were.
        EXPECT_EQ(area.RECNO(), 3u);
        EXPECT_TRUE(area.indexActive());
        EXPECT_EQ(forward(area), (std::vector<std::string>{"Bo", "Cy"}));
        area.DBCLOSEAREA();
        EXPECT_EQ(readFile(file("customers.dbf")), table);
        EXPECT_EQ(readFile(file("customers.ntx")), index);
        EXPECT_EQ(readFile(file("packed.dbf")), kept);
        EXPECT_FALSE(std::filesystem::exists(file("customers.dbf.pack")));
    }
}

}  // namespace
