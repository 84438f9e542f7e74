// The files the table layer makes beside a table or index before renaming
// them into place (a pack's table, a new table, its memo file, a built
// index): a link planted under their names is never written through, and
// what a run cut short left there is swept once the table is locked.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/work_area.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::DbfBuilder;
using fixtures::readFile;
using table::Dbf;
using table::ErrorCode;
using table::WorkArea;

const std::string kOutside = "a file outside the data folder";

class TempFilesTest : public fixtures::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        fixtures::writeFile(outside(), kOutside);
    }

    std::string outside() const { return m_elsewhere.file("outside"); }
    void plantLink(const std::string& name) const { fs::create_symlink(outside(), file(name)); }
    bool isLink(const std::string& name) const { return fs::is_symlink(file(name)); }
    bool present(const std::string& name) const {
        return fs::exists(fs::symlink_status(file(name)));
    }

    void customers() const {
        DbfBuilder()
            .field("NAME", 'C', 10)
            .field("NOTE", 'M', 10)
            .record({"Cy", ""})
            .record({"Al", ""}, true)
            .record({"Bo", ""})
            .write(file("customers.dbf"));
        fixtures::writeFile(file("customers.dbt"), fixtures::dbtBytes({}));
    }

private:
    fixtures::TempDir m_elsewhere;
};

// Each writer's temporary, with a link planted under its name before it runs.
TEST_F(TempFilesTest, APlantedLinkIsNeverWrittenThrough) {
    const struct {
        const char* planted;
        std::function<void(WorkArea&)> write;
    } cases[] = {
        {"customers.dbf.pack", [](WorkArea& area) { area.DBPACK(); }},
        {"customers.ntx.tmp", [](WorkArea& area) { area.DBCREATEINDEX("customers", "NAME"); }},
        {"Cy_notes.dbf.new", [](WorkArea& area) { area.DBCOPYSTRUCT("Cy_notes"); }},
        {"Cy_notes.dbt.new", [](WorkArea& area) { area.DBCOPYSTRUCT("Cy_notes"); }},
        // The memo file of a new table is written whole and renamed over
        // whatever is there: a link there goes, its target stays.
        {"Cy_notes.dbt", [](WorkArea& area) { area.DBCOPYSTRUCT("Cy_notes"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        customers();
        fs::remove(file("Cy_notes.dbf"));
        fs::remove(file("Cy_notes.dbt"));
        WorkArea area;
        area.DBUSEAREA("customers");
        plantLink(c.planted);
        c.write(area);
        area.DBUSEAREA("customers");
        const bool packed = std::string(c.planted).find("pack") != std::string::npos;
        EXPECT_EQ(area.LASTREC(), packed ? 2u : 3u);
        area.DBCLOSEAREA();
        EXPECT_EQ(readFile(outside()), kOutside);
        EXPECT_FALSE(isLink(c.planted));
    }
    // And each did its work.
    auto notes = Dbf::open(file("Cy_notes.dbf"));
    EXPECT_EQ(notes->fields().size(), 2u);
    EXPECT_EQ(readFile(file("Cy_notes.dbt")).size(), 512u);
}

// A kill at any moment leaves at most these files; the next open of the
// table, once locked, removes them. A link among them is removed itself.
TEST_F(TempFilesTest, LeftoversOfARunCutShortAreSweptAtOpen) {
    const std::vector<std::string> names = {"customers.dbf.pack", "customers.dbf.new",
                                            "customers.dbt.new", "customers.dbf~import.dbf",
                                            "customers.dbf~import.dbt"};
    EXPECT_EQ(Dbf::leftoverNames(file("customers.dbf")).size(), names.size());
    for (bool links : {false, true}) {
        SCOPED_TRACE(links ? "links" : "files");
        customers();
        for (const std::string& name : names) {
            if (links) plantLink(name);
            else fixtures::writeFile(file(name), "half written");
        }
        // Only looked at: a read-only open removes nothing.
        Dbf::open(file("customers.dbf"), table::Access::ReadOnly);
        for (const std::string& name : names) EXPECT_TRUE(present(name)) << name;

        const std::string table = readFile(file("customers.dbf"));
        auto dbf = Dbf::open(file("customers.dbf"));
        for (const std::string& name : names) EXPECT_FALSE(present(name)) << name;
        EXPECT_EQ(readFile(file("customers.dbf")), table);
        EXPECT_EQ(readFile(outside()), kOutside);
    }
}

// An index build cut short leaves "<index>.tmp"; the next open of the index
// for changes removes it, unless a build running now holds it.
TEST_F(TempFilesTest, ALeftoverIndexBuildIsSweptUnlessABuildHoldsIt) {
    customers();
    {
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "NAME");
    }
    fixtures::writeFile(file("customers.ntx.tmp"), "half an index");
    table::Ntx::open(file("customers.ntx"), table::Access::ReadOnly);
    EXPECT_TRUE(present("customers.ntx.tmp"));
    table::Ntx::open(file("customers.ntx"));
    EXPECT_FALSE(present("customers.ntx.tmp"));

    plantLink("customers.ntx.tmp");
    table::Ntx::open(file("customers.ntx"));
    EXPECT_FALSE(present("customers.ntx.tmp"));
    EXPECT_EQ(readFile(outside()), kOutside);
}

}  // namespace
