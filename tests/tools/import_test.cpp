// orrindel-db import: CSV into a customer table, all or nothing.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "table/dbf.h"
#include "table/ntx.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/run_process.h"
#include "tools/exchange/import.h"
#include "tools/exchange/tool_error.h"

namespace {

using fixtures::readFile;
using fixtures::writeFile;
using tooltest::runTool;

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
        std::string error;               // empty: imported
        std::string added;               // the dump lines the import adds
    } cases[] = {
        {"quotes, commas and a line break inside quotes, a BOM, mixed-case header",
         "\xEF\xBB\xBFname,Street,MEMO\r\n\"Baker, Jones & Co\",\"12 \"\"Elm\"\" St\",\"two\r\nlines\"\r\nZoë,,\r\n",
         {}, "",
         customerLine("\"Baker, Jones & Co\"", "\"12 \"\"Elm\"\" St\"", "", "\"two\r\nlines\"") +
             customerLine("Zoë")},
        {"LF line ends, short rows and a blank line",
         "NAME,PHONE1,CITY\nAdams\n\nCarter,333\n", {}, "",
         customerLine("Adams") + customerLine("Carter", "", "333")},
        {"an unknown column",       "NAME,FAX\r\nAdams,1\r\n",                 {}, "row 1: \"FAX\" is not a field", ""},
        {"a field named twice",     "NAME,Name\r\nAdams,Ann\r\n",              {}, "row 1: field NAME named twice", ""},
        {"too many cells",          "NAME\r\nAdams\r\nBaker,extra\r\n",        {}, "row 3: 2 cells", ""},
        {"a text too long",         "NAME\r\nAdams\r\n" + std::string(61, 'x') + "\r\n", {}, "row 3, field NAME", ""},
        {"a text too long, cut",    "NAME\r\n" + std::string(58, 'x') + "éé\r\n", {"--cut"}, "",
         customerLine(std::string(58, 'x') + "é")},
        {"an unclosed quote",       "NAME\r\n\"Adams\r\n",                     {}, "row 2 (line 2): a quoted field is not closed", ""},
        {"a stray quote",           "NAME\r\nAd\"ams\r\n",                     {}, "row 2, field NAME: a quote inside", ""},
        {"text that is not UTF-8",  "NAME\r\nM\xFCller\r\n",                   {}, "not UTF-8", ""},
        {"an overlong form",        "NAME\r\nA\xC0\x80\r\n",                    {}, "row 2, field NAME: not UTF-8", ""},
        {"a surrogate",             "NAME\r\nA\xED\xA0\x80\r\n",                {}, "row 2, field NAME: not UTF-8", ""},
        {"a code point past U+10FFFF", "NAME\r\nA\xF4\x90\x80\x80\r\n",        {}, "row 2, field NAME: not UTF-8", ""},
        {"a NUL in a header cell",  std::string("NAME,PH\0ONE\r\nAdams,1\r\n", 22), {},
         "row 1: \"PH\\x00ONE\" is not a field of", ""},
        {"a header cell of a megabyte", "NAME," + std::string(1 << 20, 'x') + "\r\nAdams,1\r\n", {},
         "row 1: \"" + std::string(40, 'x') + "...\" (1048576 bytes) is not a field of", ""},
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
        if (!c.error.empty()) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err.substr(0, 500);
            // Whole lines (what became of the import, then the refused row), short
            // whatever the file holds.
            EXPECT_LE(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
            EXPECT_EQ(result.err.back(), '\n');
            EXPECT_LT(result.err.size(), 800u);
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

// The dump line of a customer with these fields (by name), the rest blank.
std::string customerWith(const std::map<std::string, std::string>& values) {
    static const char* const kFields[] = {"NAME",   "STREET",   "CITY",   "PROVINCE",   "POSTALCODE",
                                          "PHONE1", "PHONE2",   "EMAIL",  "MEMO",       "M_NAME",
                                          "M_STREET", "M_CITY", "M_PROVINCE", "M_POSTAL"};
    std::string line;  // the "*" column, empty
    for (const char* field : kFields) {
        auto it = values.find(field);
        line += "," + (it == values.end() ? std::string() : it->second);
    }
    return line + "\r\n";
}

// Spreadsheets save with a semicolon or a tab between fields (LibreOffice's
// default where the decimal mark is a comma), and their header rows name the
// columns as people do: both are taken, told from the header row alone. A
// header that names nothing says which names would do.
TEST_F(ImportTest, SeparatorsAndHeadersAsSpreadsheetsWriteThem) {
    // clang-format off
    const struct {
        const char* what;
        std::string csv;
        std::string error;  // empty: imported
        std::string added;  // the dump lines the import adds
    } cases[] = {
        {"semicolons, the field names as people write them",
         "Name;Phone 1;e-mail;M_NAME\r\nAdams;555-1234;a@example.org;Ann Adams\r\n", "",
         customerWith({{"NAME", "Adams"}, {"PHONE1", "555-1234"}, {"EMAIL", "a@example.org"},
                       {"M_NAME", "Ann Adams"}})},
        {"tabs and the usual names, a byte order mark first",
         "\xEF\xBB\xBF" "Customer\tMailing street\tZip\tMail City\tNotes\r\n"
         "Baker\t1 Main St\tK1A 0B1\tOttawa\tcall first\r\n", "",
         customerWith({{"NAME", "Baker"}, {"M_STREET", "1 Main St"}, {"POSTALCODE", "K1A 0B1"},
                       {"M_CITY", "Ottawa"}, {"MEMO", "call first"}})},
        {"semicolons, quoted cells holding the other separators",
         "Name;Street\r\n\"Carter; Sons\";\"1, Elm\tSt\"\r\n", "",
         customerWith({{"NAME", "Carter; Sons"}, {"STREET", "\"1, Elm\tSt\""}})},
        {"commas win when the header holds as many",
         "Name,Street;x\r\nDoe;Jr,2 Oak\r\n", "\"Street;x\" is not a field", ""},
        {"a comma file whose cells hold semicolons",
         "NAME,CITY\r\nDoe;Jr,Hull\r\n", "", customerWith({{"NAME", "Doe;Jr"}, {"CITY", "Hull"}})},
        {"one column, no separator to tell", "Name\r\nEve\r\n", "", customerWith({{"NAME", "Eve"}})},
        {"an unknown header lists the fields",
         "Name;Fax\r\nAdams;1\r\n",
         "row 1: \"Fax\" is not a field of " , ""},
        {"every unknown header at once",
         "Fax\tName\tPager\r\nAdams\t1\t2\r\n", "row 1: \"Fax\" and \"Pager\" are not fields of", ""},
        {"two names for one field",
         "Phone 1;Name;PHONE1\r\n1;Adams;2\r\n", "row 1: field PHONE1 named twice (\"Phone 1\" and \"PHONE1\")", ""},
    };
    // clang-format on
    const std::string fields = "its fields are NAME, STREET, CITY, PROVINCE, POSTALCODE, PHONE1, "
                               "PHONE2, EMAIL, MEMO, M_NAME, M_STREET, M_CITY, M_PROVINCE, M_POSTAL";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dbf = readFile(table());
        const std::string before = dumpCsv();
        writeFile(m_dir.file("in.csv"), c.csv);
        const auto result = runTool({"import", table(), m_dir.file("in.csv")});
        if (!c.error.empty()) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
            if (c.error.find("not a field") != std::string::npos ||
                c.error.find("not fields") != std::string::npos) {
                EXPECT_NE(result.err.find(fields), std::string::npos) << result.err;
                EXPECT_NE(result.err.find("\"Mailing street\""), std::string::npos) << result.err;
            }
            EXPECT_EQ(readFile(table()), dbf);
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(dumpCsv(), before + c.added);
        }
    }
}

// Refused rows are named as the spreadsheet numbers them (the header is row
// 1, a cell holding a line break makes one row of two lines), all of them
// found in one run and up to 20 told; a text too long is told in characters
// as a spreadsheet counts them, and in bytes as the field does.
TEST_F(ImportTest, RefusedRowsAreToldTogetherByTheirSpreadsheetRows) {
    std::string csv = "NAME;MEMO\r\n"
                      "Adams;\"two\r\nlines\"\r\n"                   // row 2, lines 2 and 3
                      + std::string(30, 'x') + "\xC3\xA9" + std::string(29, 'x') + ";\r\n"  // row 3: 61 bytes
                      "Ad\"ams;\r\n"                                   // row 4
                      "Baker;b;extra\r\n"                               // row 5
                      "Carter;ok\r\n";                                  // row 6
    for (int i = 0; i < 22; ++i) csv += std::string(70, 'y') + ";\r\n";  // rows 7 to 28
    writeFile(m_dir.file("in.csv"), csv);
    const std::string dbf = readFile(table());
    const auto result = runTool({"import", table(), m_dir.file("in.csv")});
    EXPECT_EQ(result.exitCode, 1);
    const std::string& err = result.err;
    EXPECT_EQ(err.rfind("orrindel-db: " + m_dir.file("in.csv") +
                            ": nothing imported, the table is as it was: 25 of 27 rows refused\n",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("\n  row 3, field NAME: the text is 60 characters, 61 bytes in UTF-8; the "
                       "field holds 60 bytes (--cut cuts such texts)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\n  row 4, field NAME: a quote inside a field that does not start with one\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\n  row 5: 3 cells, the header names 2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\n  row 7, field NAME: the text is 70 characters, 70 bytes"), std::string::npos);
    EXPECT_NE(err.find("\n  row 23, field NAME"), std::string::npos) << "the 20th refused row";
    EXPECT_EQ(err.find("row 24, field NAME"), std::string::npos) << "no more than 20 listed";
    EXPECT_TRUE(err.ends_with("\n  and 5 more rows\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 22);
    EXPECT_EQ(err.find("row 2,"), std::string::npos) << "the row with a line break is sound";
    EXPECT_EQ(err.find("row 2:"), std::string::npos);
    EXPECT_EQ(readFile(table()), dbf);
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

// No file the import writes may grow past a limit, as on a nearly full disk.
// A write that fails there is said to be one, not a fault of the CSV file, and
// nothing is imported; and the work is bounded by what the table's header
// counts, so a table of gigabytes that is mostly a hole needs no room.
TEST_F(ImportTest, AFullDiskIsToldApartFromAFaultOfTheCsv) {
    std::string bigMemos = "NAME,MEMO\r\n";
    for (int i = 0; i < 40; ++i) bigMemos += "Memo" + std::to_string(i) + "," + std::string(50000, 'm') + "\r\n";
    // clang-format off
    const struct {
        const char* what;
        std::string csv;
        uint64_t sparseTableSize;  // 0: the table as it is
        std::string error;         // empty: imported
    } cases[] = {
        {"the memos outgrow the room", bigMemos, 0, "nothing imported, the table is as it was"},
        {"a table of 3 GiB, all a hole past its records", "NAME\r\nAdams\r\n", uint64_t{3} << 30, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dbf = readFile(table());
        const std::string dbt = readFile(m_dir.file("customers.dbt"));
        const std::string before = dumpCsv();
        if (c.sparseTableSize != 0) std::filesystem::resize_file(table(), c.sparseTableSize);
        writeFile(m_dir.file("in.csv"), c.csv);
        const auto result =
            runTool({"import", table(), m_dir.file("in.csv")}, {.fileSize = 1u << 20});
        EXPECT_EQ(result.signal, 0);
        if (!c.error.empty()) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("field MEMO"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("line "), std::string::npos) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
            EXPECT_EQ(readFile(table()), dbf) << "the table must be byte-identical";
            EXPECT_EQ(readFile(m_dir.file("customers.dbt")), dbt);
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(dumpCsv(), before + customerLine("Adams"));
            const auto check = runTool({"check", table(), m_dir.file("customers.ntx")});
            EXPECT_EQ(check.out, "ok\n") << check.err;
        }
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            EXPECT_EQ(entry.path().string().find("~import"), std::string::npos)
                << "left behind: " << entry.path();
        }
    }
}

// Another program that opens the table the moment the import's copy takes
// its name finds it locked until the index has followed, so the import
// cannot lose the table to it half way; and whoever holds the table next
// finds the index complete.
TEST_F(ImportTest, TheNewTableStaysLockedUntilItsIndexIsBuilt) {
    std::string csv = "NAME,PHONE1\r\n";
    for (int i = 0; i < 3000; ++i) csv += "Name" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
    writeFile(m_dir.file("many.csv"), csv);
    const std::string ntx = m_dir.file("customers.ntx");
    uint32_t expected = 1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        struct stat before {};
        ASSERT_EQ(::stat(table().c_str(), &before), 0);
        auto import = std::async(std::launch::async,
                                 [&] { return runTool({"import", table(), m_dir.file("many.csv")}); });
        while (import.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            struct stat now {};
            if (::stat(table().c_str(), &now) != 0 || now.st_ino == before.st_ino) continue;
            const int fd = ::open(table().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                unsigned char count[4] = {};
                ASSERT_EQ(::pread(fd, count, 4, 4), 4);
                const uint32_t records = count[0] | count[1] << 8 | count[2] << 16 |
                                         static_cast<uint32_t>(count[3]) << 24;
                EXPECT_EQ(table::Ntx::open(ntx)->countEntries(), records)
                    << "the table was free before its index followed";
                // Held a while, as a program that opened it would.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ::close(fd);
        }
        const auto result = import.get();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        expected += 3000;
        EXPECT_EQ(table::Dbf::open(table())->recordCount(), expected);
    }
    const auto check = runTool({"check", table(), ntx});
    EXPECT_EQ(check.out, "ok\n") << check.err;
}

// Once the records are in, the import has succeeded, even when the new
// index cannot take its name: exit 0, the records once, and a note that
// says how the index gets rebuilt. A retry would add them twice.
TEST_F(ImportTest, RecordsInWithAnIndexThatCouldNotFollowExitZeroWithANote) {
    const std::string ntx = m_dir.file("customers.ntx");
    std::filesystem::remove(ntx);
    std::filesystem::create_directory(ntx);  // no file can be renamed over it
    writeFile(m_dir.file("in.csv"), "NAME\r\nAdams\r\nBaker\r\n");
    const std::string before = dumpCsv();
    const auto result = runTool({"import", table(), m_dir.file("in.csv")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "imported 2 records\n");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("note: " + ntx + " was not rebuilt"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Orrindel rebuilds it when it starts"), std::string::npos);
    EXPECT_EQ(dumpCsv(), before + customerLine("Adams") + customerLine("Baker"));
    EXPECT_FALSE(std::filesystem::exists(ntx + ".tmp"));
    std::filesystem::remove(ntx);
    ASSERT_EQ(runTool({"index", table(), "Name", ntx}).exitCode, 0);
    EXPECT_EQ(runTool({"check", table(), ntx}).out, "ok\n");
}

// The copy that fails to take the table's name (or its memo file's) leaves
// the import undone: exit 1, the customers as they were, the index sound,
// nothing of the copy left. Here the folder is shared and sticky (as /tmp
// is), and the user who imports may write the files another user owns but
// not rename over them; root, who may rename anything, imports as another
// user.
TEST_F(ImportTest, ACopyThatCannotTakeTheTablesNameImportsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to import as another user into files root owns";
    }
    const std::vector<std::string> asUser = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", tooltest::toolPath()};
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(01777));
    std::vector<std::string> probe = asUser;
    probe.push_back("--help");
    if (tooltest::runProcess(probe).exitCode != 0) {
        GTEST_SKIP() << "the tool cannot be run as another user here (setpriv, or a build folder "
                        "only its owner may enter)";
    }
    const std::string dbt = m_dir.file("customers.dbt");
    const std::string ntx = m_dir.file("customers.ntx");
    for (const std::string& file : {table(), dbt, ntx}) {
        std::filesystem::permissions(file, std::filesystem::perms(0666));
    }
    writeFile(m_dir.file("in.csv"), "NAME,MEMO\r\nAdams,a memo\r\nBaker,\r\n");
    const struct {
        const char* what;
        bool memoFileMine;  // the importing user owns the memo file: only the table's rename fails
    } cases[] = {{"the memo file's rename", false}, {"the table's rename", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.memoFileMine) {
            ASSERT_EQ(::chown(dbt.c_str(), 65534, 65534), 0);
        }
        const std::string tableBytes = readFile(table());
        const std::string indexBytes = readFile(ntx);
        const std::string before = dumpCsv();
        std::vector<std::string> argv = asUser;
        argv.insert(argv.end(), {"import", table(), m_dir.file("in.csv")});
        const auto result = tooltest::runProcess(argv);
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_NE(result.err.find("nothing imported, the table is as it was: the copy could not "
                                  "replace it"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        EXPECT_EQ(readFile(table()), tableBytes) << "the table must be byte-identical";
        EXPECT_EQ(dumpCsv(), before);
        EXPECT_EQ(readFile(ntx), indexBytes) << "the index, marked changing, is sound again";
        const auto check = runTool({"check", table(), ntx});
        EXPECT_EQ(check.out, "ok\n") << check.err;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            EXPECT_EQ(entry.path().string().find("~import"), std::string::npos)
                << "left behind: " << entry.path();
        }
    }
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0700));
}

// The progress goes once through the rows to check them and once to write
// them; stopped anywhere on the way, the table is as it was and no copy is
// left beside it.
TEST_F(ImportTest, StoppedOnTheWayTheImportLeavesTheTableAsItWas) {
    writeFile(m_dir.file("in.csv"), "NAME\r\nA\r\nB\r\nC\r\nD\r\n");
    const std::string before = dumpCsv();
    for (const std::size_t stopAt : {0u, 3u, 4u, 7u}) {
        SCOPED_TRACE(stopAt);
        std::size_t total = 0;
        try {
            tools::runImport(table(), m_dir.file("in.csv"), false,
                             [&](std::size_t done, std::size_t all) {
                                 total = all;
                                 return done != stopAt;
                             });
            ADD_FAILURE() << "not stopped";
        } catch (const tools::ToolError& error) {
            EXPECT_NE(std::string(error.what())
                          .find("nothing imported, the table is as it was: the "
                                "import was cancelled"),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(total, 8u);
        EXPECT_EQ(dumpCsv(), before);
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos)
                << entry.path();
        }
    }
    std::vector<std::size_t> seen;
    tools::runImport(table(), m_dir.file("in.csv"), false, [&](std::size_t done, std::size_t) {
        seen.push_back(done);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(dumpCsv(), before + customerLine("A") + customerLine("B") + customerLine("C") +
                             customerLine("D"));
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
