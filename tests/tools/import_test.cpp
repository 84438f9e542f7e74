// orrindel-db import: CSV into a customer table, all or nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fixtures/temp_dir.h"
#include "tests/tools/run_process.h"

namespace {

using tooltest::runTool;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runTool({"init", m_dir.path().string()}).exitCode, 0);
        // One customer already there, to see that imported ones go after it.
        writeFile(m_dir.file("first.csv"), "NAME,PHONE1\r\nExisting,111\r\n");
        ASSERT_EQ(runTool({"import", table(), m_dir.file("first.csv")}).exitCode, 0);
    }
    std::string table() const { return m_dir.file("customers.dbf"); }
    std::string dumpCsv() const { return runTool({"dump", table(), "--csv"}).out; }
    fixtures::TempDir m_dir;
};

// The dump line of a customer with these fields, the rest blank.
std::string customerLine(const std::string& name, const std::string& street = "",
                         const std::string& phone1 = "", const std::string& memo = "") {
    //      *  NAME     STREET       CITY PROV POSTAL PHONE1     PHONE2 EMAIL MEMO
    return "," + name + "," + street + ",,,," + phone1 + ",,," + memo + ",,,,,\r\n";
}

TEST_F(ImportTest, EachInputEitherImportsWhollyOrLeavesTheTableAsItWas) {
    // clang-format off
    const struct {
        const char* what;
        std::string csv;
        std::vector<std::string> extra;  // "--cut"
        const char* error;               // nullptr: imported
        std::string added;               // the dump lines the import adds
    } cases[] = {
        {"quotes, commas and a line break inside quotes, a BOM, mixed-case header",
         "\xEF\xBB\xBFname,Street,MEMO\r\n\"Baker, Jones & Co\",\"12 \"\"Elm\"\" St\",\"two\r\nlines\"\r\nZoë,,\r\n",
         {}, nullptr,
         customerLine("\"Baker, Jones & Co\"", "\"12 \"\"Elm\"\" St\"", "", "\"two\r\nlines\"") +
             customerLine("Zoë")},
        {"LF line ends, short rows and a blank line",
         "NAME,PHONE1,CITY\nAdams\n\nCarter,333\n", {}, nullptr,
         customerLine("Adams") + customerLine("Carter", "", "333")},
        {"an unknown column",       "NAME,FAX\r\nAdams,1\r\n",                 {}, "\"FAX\" is not a field", ""},
        {"a field named twice",     "NAME,Name\r\nAdams,Ann\r\n",              {}, "named twice", ""},
        {"too many cells",          "NAME\r\nAdams\r\nBaker,extra\r\n",        {}, "line 3: 2 cells", ""},
        {"a text too long",         "NAME\r\nAdams\r\n" + std::string(61, 'x') + "\r\n", {}, "line 3, field NAME", ""},
        {"a text too long, cut",    "NAME\r\n" + std::string(58, 'x') + "éé\r\n", {"--cut"}, nullptr,
         customerLine(std::string(58, 'x') + "é")},
        {"an unclosed quote",       "NAME\r\n\"Adams\r\n",                     {}, "line 2: a quoted field is not closed", ""},
        {"a stray quote",           "NAME\r\nAd\"ams\r\n",                     {}, "line 2: a quote inside", ""},
        {"text that is not UTF-8",  "NAME\r\nM\xFCller\r\n",                   {}, "not UTF-8", ""},
        {"an empty file",           "",                                        {}, "empty, no header row", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dbf = readFile(table());
        const std::string dbt = readFile(m_dir.file("customers.dbt"));
        const std::string before = dumpCsv();
        writeFile(m_dir.file("in.csv"), c.csv);
        std::vector<std::string> args = {"import", table(), m_dir.file("in.csv")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = runTool(args);
        if (c.error != nullptr) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
            EXPECT_EQ(readFile(table()), dbf) << "the table must be byte-identical";
            EXPECT_EQ(readFile(m_dir.file("customers.dbt")), dbt);
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(dumpCsv(), before + c.added);
            const auto check = runTool({"check", table(), m_dir.file("customers.ntx")});
            EXPECT_EQ(check.exitCode, 0) << check.err;
        }
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            EXPECT_EQ(entry.path().string().find("~import"), std::string::npos)
                << "left behind: " << entry.path();
        }
    }
}

// The copy an import fills is made anew: links planted under its names (or
// files left by an import killed half way) are never written through.
TEST_F(ImportTest, LinksPlantedAtTheCopysNamesAreNotFollowed) {
    fixtures::TempDir elsewhere;
    for (const char* name : {"customers.dbf~import.dbf", "customers.dbf~import.dbt"}) {
        writeFile(elsewhere.file(name), "not a table");
        std::filesystem::create_symlink(elsewhere.file(name), m_dir.file(name));
    }
    writeFile(m_dir.file("in.csv"), "NAME,MEMO\r\nAdams,a memo\r\n");
    const auto result = runTool({"import", table(), m_dir.file("in.csv")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(dumpCsv().find("Adams"), std::string::npos);
    for (const char* name : {"customers.dbf~import.dbf", "customers.dbf~import.dbt"}) {
        EXPECT_EQ(readFile(elsewhere.file(name)), "not a table") << name;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_dir.file(name))))
            << name;
    }
}

TEST(ImportFromDos, TheMemoFileIsFoundWhateverItsCase) {
    fixtures::TempDir dir;
    ASSERT_EQ(runTool({"init", dir.path().string()}).exitCode, 0);
    std::filesystem::rename(dir.file("customers.dbf"), dir.file("CUSTOMERS.DBF"));
    std::filesystem::rename(dir.file("customers.dbt"), dir.file("Customers.Dbt"));
    writeFile(dir.file("in.csv"), "NAME,MEMO\r\nAdams,a memo\r\n");
    const auto result = runTool({"import", dir.file("CUSTOMERS.DBF"), dir.file("in.csv")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(runTool({"dump", dir.file("CUSTOMERS.DBF")}).out.find("a memo") != std::string::npos, true);
    EXPECT_FALSE(std::filesystem::exists(dir.file("CUSTOMERS.DBT"))) << "no second memo file";
}

TEST(ImportRoundTrip, DumpCsvImportsBackToTheSameRecords) {
    fixtures::TempDir demo, empty;
    ASSERT_EQ(runTool({"init", demo.path().string(), "--demo", "300"}).exitCode, 0);
    ASSERT_EQ(runTool({"init", empty.path().string()}).exitCode, 0);
    for (const char* name : {"customers.dbf", "appt.dbf"}) {
        SCOPED_TRACE(name);
        const auto dump = runTool({"dump", demo.file(name), "--csv"});
        ASSERT_EQ(dump.exitCode, 0);
        writeFile(empty.file("dump.csv"), dump.out);
        const auto imported = runTool({"import", empty.file(name), empty.file("dump.csv")});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_EQ(runTool({"dump", empty.file(name), "--csv"}).out, dump.out);
    }
    // The name index was built for the imported customers.
    const auto check = runTool({"check", empty.file("customers.dbf"), empty.file("customers.ntx")});
    EXPECT_EQ(check.out, "ok\n") << check.err;
}

}  // namespace
