// orrindel-db run as a program making folders: init with and without demo
// data, and demo-drive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/value.h"
#include "tests/tools/run_process.h"
#include "tests/tools/tool_fixture.h"

namespace tooltest {
namespace {

// --- init ---------------------------------------------------------------

const std::vector<std::string> kDefaultTables = {"customers.dbf", "company.dbf", "appt.dbf",
                                                 "note_struc.dbf"};

// Runs init twice on one folder and compares the table bytes from before and after the second run.
// The second run asks for demo data, so it also shows that --demo does not fill tables that are
// already there.
TEST_F(ToolTest, InitCreatesMissingTablesAndLeavesExistingOnesAlone) {
    std::string dir = m_dir.file("data/sub");  // made by init
    auto first = runTool({"init", dir});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out,
              "created customers.dbf\ncreated company.dbf\ncreated appt.dbf\n"
              "created note_struc.dbf\n");
    std::map<std::string, std::string> before;
    for (const std::string& name : kDefaultTables) {
        std::string path = dir + "/" + name;
        auto check = runTool({"check", path});
        EXPECT_EQ(check.out, "ok\n") << name << ": " << check.err;
        // Keeps the whole file, header included, so even a rewritten last-update date would show
        // up later.
        before[name] = readFile(path);
    }
    // The tables are opened as temporaries that end with the statement. A handle kept in a
    // variable would still hold the file when the tool runs next.
    EXPECT_EQ(table::Dbf::open(dir + "/company.dbf")->recordCount(), 1u);
    EXPECT_EQ(table::Dbf::open(dir + "/customers.dbf")->recordCount(), 0u);

    auto again = runTool({"init", dir, "--demo", "5"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.find("created"), std::string::npos) << again.out;
    for (const std::string& name : kDefaultTables) {
        EXPECT_EQ(readFile(dir + "/" + name), before[name]) << name;
    }
}

TEST_F(ToolTest, InitNeverReplacesADamagedTable) {
    std::string dir = m_dir.path().string();
    // The g ends the hex escape; a letter from a to f in its place would be read as one more hex
    // digit.
    const std::string damaged = "\x03garbage that a reader refuses";
    // The stream is a temporary, closed at the end of the statement, so the bytes are written
    // before the tool looks.
    std::ofstream(m_dir.file("customers.dbf"), std::ios::binary) << damaged;
    auto result = runTool({"init", dir, "--demo", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(m_dir.file("customers.dbf")), damaged);
    EXPECT_EQ(result.out.find("created customers.dbf"), std::string::npos);
    EXPECT_NE(result.out.find("created appt.dbf"), std::string::npos);
    // The eight appointments come even though no demo customers could be added, and --demo 200 in
    // the next test gives eight as well.
    EXPECT_EQ(table::Dbf::open(m_dir.file("appt.dbf"))->recordCount(), 8u);
    // No notes files without demo customers.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        // The search covers the whole path, so the temporary folder's own path must not contain
        // _notes either.
        EXPECT_EQ(entry.path().string().find("_notes"), std::string::npos) << entry.path();
    }
}

// Checks kinds of data rather than exact records: first the notes files by name, then the
// appointment count, then tallies over the 200 customers.
TEST_F(ToolTest, InitDemoMakesVariedCustomersNotesAndAppointments) {
    std::string dir = m_dir.file("demo");
    auto result = runTool({"init", dir, "--demo", "200"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // Notes files by the naming rule; the first two customers share one.
    const std::vector<std::string> kNotesFiles = {
        "Lake555 0100_notes.dbf",         "Zoë(613) 555-0199_notes.dbf",
        "Smit(416) 555-0142_notes.dbf",   "Smit(416) 555-0177_notes.dbf",
        "smit(902) 555-0110_notes.dbf",   "(204) 555-0123_notes.dbf",
        "Ace_notes.dbf",
    };
    for (const std::string& name : kNotesFiles) {
        SCOPED_TRACE(name);
        EXPECT_NE(result.out.find("created " + name + "\n"), std::string::npos);
        // check runs before the table is opened below, since an open handle could keep the tool
        // out.
        EXPECT_EQ(runTool({"check", dir + "/" + name}).out, "ok\n");
        auto notes = table::Dbf::open(dir + "/" + name);
        ASSERT_EQ(notes->fields().size(), 2u);
        EXPECT_EQ(notes->fields()[0].name, "VDATE");
        EXPECT_GE(notes->recordCount(), 2u);
    }
    bool multiLineNote = false;
    {
        auto notes = table::Dbf::open(dir + "/" + kNotesFiles[0]);
        std::string record;
        // Record numbers start at 1, so the last one is recordCount() itself.
        for (uint32_t r = 1; r <= notes->recordCount(); ++r) {
            notes->readRecord(r, record);
            // std::get by type throws if the value is not a Date, so this tests the kind of value
            // as well as that it is filled.
            EXPECT_FALSE(std::get<Date>(notes->fieldValue(record, 0)).isEmpty());
            multiLineNote |= notes->fieldText(record, 1).find('\r') != std::string::npos;
        }
    }
    EXPECT_TRUE(multiLineNote);

    EXPECT_EQ(runTool({"check", dir + "/appt.dbf"}).out, "ok\n");
    EXPECT_EQ(runTool({"check", dir + "/customers.dbf"}).out, "ok\n");
    EXPECT_EQ(table::Dbf::open(dir + "/appt.dbf")->recordCount(), 8u);

    auto customers = table::Dbf::open(dir + "/customers.dbf");
    ASSERT_EQ(customers->recordCount(), 200u);
    std::map<std::string, int> names;
    int blank = 0, utf8 = 0, lowerOnly = 0, upperOnly = 0, mailing = 0, memos = 0, emails = 0;
    std::string record;
    for (uint32_t r = 1; r <= customers->recordCount(); ++r) {
        customers->readRecord(r, record);
        std::string name = customers->fieldText(record, 0);
        // Cuts the padding. For "Ace  " the last non-space is at 2 and the erase starts at 3; for
        // a blank name npos + 1 wraps to 0 and the whole string goes.
        name.erase(name.find_last_not_of(' ') + 1);
        ++names[name];
        blank += name.empty();
        // The bytes of a multi-byte UTF-8 character have the high bit set; a name like Zoë counts
        // once, however many such bytes it has.
        utf8 += std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
        bool hasLower = std::any_of(name.begin(), name.end(), ::islower);
        bool hasUpper = std::any_of(name.begin(), name.end(), ::isupper);
        lowerOnly += hasLower && !hasUpper;
        upperOnly += hasUpper && !hasLower;
        // Looks for a non-space instead of using empty(), because text made only of padding is not
        // an empty string.
        mailing += customers->fieldText(record, 10).find_first_not_of(' ') != std::string::npos;
        memos += !customers->fieldText(record, 8).empty();
        emails += customers->fieldText(record, 7).find('@') != std::string::npos;
    }
    int shared = 0;
    // Counts names, not customers: three customers of one name add 1, so the bound below needs two
    // different repeated names. Blank names, gathered under the empty key, are left out.
    for (const auto& [name, count] : names) shared += !name.empty() && count > 1;
    // These are lower bounds, so the demo data may change as long as each kind stays present;
    // emails, for example, must reach 51 of the 200.
    EXPECT_GT(blank, 1);
    EXPECT_GT(utf8, 2);
    EXPECT_GT(lowerOnly, 1);
    EXPECT_GT(upperOnly, 1);
    EXPECT_GT(shared, 1);
    EXPECT_GT(mailing, 10);
    EXPECT_GT(memos, 1);
    EXPECT_GT(emails, 50);
}

TEST_F(ToolTest, InitDemoIsDeterministic) {
    ASSERT_EQ(runTool({"init", m_dir.file("a"), "--demo", "40"}).exitCode, 0);
    ASSERT_EQ(runTool({"init", m_dir.file("b"), "--demo", "40"}).exitCode, 0);
    ASSERT_EQ(runTool({"init", m_dir.file("c"), "--demo", "60"}).exitCode, 0);
    for (const char* table : {"customers.dbf", "appt.dbf", "Lake555 0100_notes.dbf"}) {
        SCOPED_TRACE(table);
        // The CSV dump holds field names and records but not header facts such as the last update.
        auto a = runTool({"dump", m_dir.file("a") + "/" + table, "--csv"});
        auto b = runTool({"dump", m_dir.file("b") + "/" + table, "--csv"});
        ASSERT_EQ(a.exitCode, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
    }
    // A larger demo starts with the same customers.
    auto small = lines(runTool({"dump", m_dir.file("a") + "/customers.dbf"}).out);
    auto large = lines(runTool({"dump", m_dir.file("c") + "/customers.dbf"}).out);
    // A plain dump has one line a record and no heading, so line counts are record counts.
    ASSERT_EQ(small.size(), 40u);
    ASSERT_EQ(large.size(), 60u);
    // This form of std::equal reads as many elements from large as small has, here 40 of 60; the
    // size checks above keep it in range.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), large.begin()));
}

TEST_F(ToolTest, InitDemoZeroMakesEmptyTables) {
    std::string dir = m_dir.file("zero");
    auto result = runTool({"init", dir, "--demo", "0"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(table::Dbf::open(dir + "/customers.dbf")->recordCount(), 0u);
    EXPECT_EQ(result.out.find("_notes"), std::string::npos);
}

// --- demo-drive -----------------------------------------------------------

TEST_F(ToolTest, DemoDriveLaysOutWhatEveryFeatureLooksFor) {
    namespace fs = std::filesystem;
    const std::string drive = m_dir.file("drive");
    auto result = runTool({"demo-drive", drive, "--demo", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Names ending in a slash are folders. The leading "created " keeps orrindel_app/customers.dbf
    // from passing for a bare customers.dbf, and the newline ends the name.
    for (const char* name : {"orrindel_app/customers.dbf", "orrindel_app/company.dbf",
                             "hmg/customers.dbf", "transfer/", "companions/arcamat/",
                             "companions/horalog/horalog.exe", "companions/nummulo/nummulo.exe"}) {
        EXPECT_NE(result.out.find(std::string("created ") + name + "\n"), std::string::npos) << name;
    }
    EXPECT_EQ(table::Dbf::open(drive + "/orrindel_app/customers.dbf")->recordCount(), 20u);
    auto admin = table::Dbf::open(drive + "/hmg/customers.dbf");
    // The 20 demo customers go to orrindel_app only; the table in hmg starts empty.
    EXPECT_EQ(admin->recordCount(), 0u);
    EXPECT_GE(admin->fieldIndex("PHONE2"), 0);
    EXPECT_TRUE(fs::is_empty(drive + "/companions/arcamat"));
    EXPECT_TRUE(fs::is_empty(drive + "/transfer"));
    for (const char* program : {"companions/horalog/horalog.exe", "companions/nummulo/nummulo.exe"}) {
        const fs::perms perms = fs::status(drive + "/" + program).permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << program;
        // rfind with position 0 tests only the start of the file: the .exe programs are shell
        // scripts in spite of their names.
        EXPECT_EQ(readFile(drive + "/" + program).rfind("#!/bin/sh\n", 0), 0u) << program;
    }
    {
        // The enclosing block ends this handle before company.dbf is read again and demo-drive
        // runs a second time.
        auto company = table::Dbf::open(drive + "/orrindel_app/company.dbf");
        std::string record;
        company->readRecord(1, record);
        auto text = [&](const char* field) {
            std::string value =
                company->fieldText(record, static_cast<std::size_t>(company->fieldIndex(field)));
            return value.substr(0, value.find_last_not_of(' ') + 1);
        };
        EXPECT_EQ(text("CUSTPATH"), "transfer");
        EXPECT_EQ(text("WORKHOURS"), "c:\\companions\\horalog\\");
        // This path has no closing backslash while its neighbours have one, and the test pins both
        // forms.
        EXPECT_EQ(text("COINCOUNT"), "c:\\companions\\nummulo");
        EXPECT_EQ(text("CASHREGIST"), "c:\\companions\\arcamat\\");
    }

    // Made again over itself: nothing is touched.
    const std::string settings = readFile(drive + "/orrindel_app/company.dbf");
    // Run without --demo this time, and while admin still has hmg/customers.dbf open.
    auto again = runTool({"demo-drive", drive});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.find("created"), std::string::npos) << again.out;
    EXPECT_EQ(readFile(drive + "/orrindel_app/company.dbf"), settings);
}

}  // namespace
}  // namespace tooltest
