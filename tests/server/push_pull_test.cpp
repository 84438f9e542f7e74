// A push then a pull gives back the same records, table by table, whatever
// code page the folder stored them in; and the pulled tables are tables
// other DBF programs read.

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/schema.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/notes_file.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/interop/interop_support.h"
#include "tests/server/folders.h"
#include "tests/server/test_database.h"
#include "tests/tools/run_process.h"

namespace {

namespace fs = std::filesystem;
using servertest::TestDatabase;
using servertest::toolOutput;

// customers.dbf in code page 850, the default fields, a memo with a soft line
// break as DOS editors left them.
void writeCp850Customers(const std::string& dir) {
    fixtures::DbfBuilder builder;
    builder.codePage(0x02);
    for (const table::FieldSpec& field : table::defaultTables()[0].fields) {
        builder.field(field.name, static_cast<char>(field.type), field.width);
    }
    std::vector<uint32_t> blocks;
    const std::string memo = fixtures::dbtBytes(
        {"Acc\x8As par la cour,\x8D\nsonner deux fois.", "Cl\x82 chez le voisin."}, &blocks);
    // NAME STREET CITY PROVINCE POSTALCODE PHONE1 PHONE2 EMAIL MEMO M_NAME ...
    builder.record({"C\x93t\x82 & Fils", "12 rue de l'\x90glise",
                    "Qu\x82"
                    "bec",
                    "Qu\x82"
                    "bec",
                    "G1R 4P5", "418 555-0101", "", "cote@example.org",
                    fixtures::memoPointer(blocks[0]), "M\x81ller", "Postfach 7", "Z\x81rich", "",
                    "8001"});
    builder.record({"Zo\x89 Lane", "", "", "", "", "613 555-0199", "", "", "", "", "", "", "", ""});
    builder.record(
        {"  Na\xA4"
         "ez Caf\x82",
         "Av. Espa\xA4"
         "a",
         "", "", "", "", "", "", fixtures::memoPointer(blocks[1]), "", "", "", "", ""});
    builder.record({"", "", "", "", "", "", "", "", "", "", "", "", "", ""});
    servertest::replaceTable(dir, "customers.dbf", builder.bytes(), memo);
}

struct FolderCase {
    const char* what;
    std::function<std::string(const fs::path& root)> make;  // returns the data folder
};

const std::vector<FolderCase>& folderCases() {
    static const std::vector<FolderCase> kCases = {
        {"the demo folder",
         [](const fs::path& root) {
             servertest::initFolder((root / "demo").string(), 300);
             return (root / "demo").string();
         }},
        {"the demo drive's data folder",
         [](const fs::path& root) {
             toolOutput({"demo-drive", (root / "drive").string(), "--demo", "40"});
             return (root / "drive" / "orrindel_app").string();
         }},
        {"a customer table in code page 850",
         [](const fs::path& root) {
             const std::string dir = (root / "cp850").string();
             servertest::initFolder(dir);
             writeCp850Customers(dir);
             return dir;
         }},
        {"a notes file two customers share",
         [](const fs::path& root) {
             const std::string dir = (root / "shared").string();
             servertest::initFolder(dir);
             const std::string customers = dir + "/customers.dbf";
             servertest::appendRecord(customers, {{"NAME", "Lakeside Bakery"},
                                                  {"PHONE1", "555 0100"},
                                                  {"MEMO", "Back door.\r\nRing twice."}});
             servertest::appendRecord(customers,
                                      {{"NAME", "Lake Street Deli"}, {"PHONE1", "555 0100"}});
             const std::string notes =
                 dir + "/" + table::notesFileName("Lakeside Bakery", "555 0100");
             table::Dbf::open(dir + "/note_struc.dbf")->copyStructure(notes);
             servertest::appendRecord(notes, {{"VDATE", "20250103"}, {"VNOTE", "Oven serviced."}});
             servertest::appendRecord(notes, {{"VDATE", "20250210"}, {"VNOTE", "Deli: fridge."}});
             servertest::appendRecord(notes, {{"VNOTE", "A note without a date."}});
             return dir;
         }},
        {"an empty folder",
         [](const fs::path& root) {
             servertest::initFolder((root / "empty").string());
             return (root / "empty").string();
         }},
    };
    return kCases;
}

TEST(PushPullTest, APushThenAPullGivesBackTheSameRecords) {
    SKIP_WITHOUT_TEST_SERVER();
    for (const FolderCase& c : folderCases()) {
        SCOPED_TRACE(c.what);
        TestDatabase db;
        fixtures::TempDir root;
        const std::string folder = c.make(root.path());
        toolOutput({"server-init", db.conninfo()});
        const std::string pushed = toolOutput({"push", folder, db.conninfo()});
        EXPECT_NE(pushed.find("pushed "), std::string::npos) << pushed;
        EXPECT_EQ(pushed.find("note:"), std::string::npos) << pushed;
        const std::string pulled = root.file("pulled");
        toolOutput({"pull", db.conninfo(), pulled});
        servertest::expectSameRecords(folder, pulled);
        // What the pull writes is UTF-8, marked so.
        EXPECT_EQ(fixtures::readFile(pulled + "/customers.dbf")[29], '\0');
    }
}

// Shared notes stay one file on the server: found again by the rule from
// either customer.
TEST(PushPullTest, CustomersWhoShareANotesFileShareItOnTheServer) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    const std::string folder = folderCases()[3].make(root.path());
    toolOutput({"server-init", db.conninfo()});
    toolOutput({"push", folder, db.conninfo()});
    auto connection = db.connect();
    for (const char* name : {"Lakeside Bakery", "Lake Street Deli"}) {
        SCOPED_TRACE(name);
        server::Result notes = connection->exec(
            "SELECT n.vnote FROM orrindel.notes_files f JOIN orrindel.notes n ON n.file = f.name"
            " WHERE f.name = $1 ORDER BY n.id",
            {table::notesFileName(name, "555 0100")});
        ASSERT_EQ(notes.rows(), 3);
        EXPECT_EQ(notes.text(0, 0), "Oven serviced.");
        EXPECT_EQ(notes.text(2, 0), "A note without a date.");
    }
}

// Text goes to the server without the blanks that pad a character field;
// leading blanks and a memo's own text stay as they are.
TEST(PushPullTest, TextIsStoredWithoutItsPadding) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    const std::string folder = folderCases()[2].make(root.path());
    toolOutput({"server-init", db.conninfo()});
    toolOutput({"push", folder, db.conninfo()});
    auto connection = db.connect();
    server::Result rows = connection->exec(
        "SELECT name, city, memo, octet_length(name_key) FROM orrindel.customers ORDER BY id");
    ASSERT_EQ(rows.rows(), 4);
    EXPECT_EQ(rows.text(0, 0), "Côté & Fils");
    EXPECT_EQ(rows.text(0, 1), "Québec");
    EXPECT_EQ(rows.text(0, 2), "Accès par la cour,sonner deux fois.");
    EXPECT_EQ(rows.text(2, 0), "  Nañez Café");
    EXPECT_EQ(rows.text(3, 0), "");
    EXPECT_EQ(rows.integer(3, 3), 60);
}

constexpr const char* kReadWithDbfread = R"PY(
import json, sys
from dbfread import DBF
expected = json.load(open(sys.argv[2], encoding='utf-8'))
got = []
for record in DBF(sys.argv[1], encoding='utf-8', char_decode_errors='strict'):
    got.append([('' if v is None else v.isoformat() if hasattr(v, 'isoformat') else v)
                for v in record.values()])
if got != expected:
    print('expected', expected[:3], 'got', got[:3])
    sys.exit(1)
)PY";

constexpr const char* kPerlWalk = R"PL(
use strict;
use XBase::Index;
my $index = XBase::Index->new($ARGV[0], type => 'C') or die XBase::Index->errstr;
$index->prepare_select or die $index->errstr;
while (my ($key, $recno) = $index->fetch) { print "$recno\n"; }
)PL";

// Each record of a table as dbfread gives it: texts without trailing blanks,
// memos as stored, dates as YYYY-MM-DD, "" for none.
std::string expectedJson(const std::string& path) {
    auto dbf = table::Dbf::open(path, table::Access::ReadOnly);
    std::string json = "[";
    std::string record;
    for (uint32_t recno = 1; recno <= dbf->recordCount(); ++recno) {
        dbf->readRecord(recno, record);
        json += recno == 1 ? "[" : ",[";
        for (std::size_t i = 0; i < dbf->fields().size(); ++i) {
            if (i > 0) json += ",";
            const table::Value value = dbf->fieldValue(record, i);
            std::string text;
            if (const auto* date = std::get_if<table::Date>(&value)) {
                if (!date->isEmpty()) {
                    const std::string d = date->toDbf();
                    text = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
                }
            } else {
                text = std::get<std::string>(value);
                if (dbf->fields()[i].type == table::FieldType::Character) {
                    text = text.substr(0, text.find_last_not_of(' ') + 1);
                }
            }
            json += interop::jsonString(text);
        }
        json += "]";
    }
    return json + "]";
}

TEST(PushPullTest, PulledTablesReadTheSameInOtherDbfPrograms) {
    SKIP_WITHOUT_TEST_SERVER();
    TestDatabase db;
    fixtures::TempDir root;
    const std::string folder = folderCases()[3].make(root.path());
    writeCp850Customers(folder);
    toolOutput({"server-init", db.conninfo()});
    toolOutput({"push", folder, db.conninfo()});
    const std::string pulled = root.file("pulled");
    toolOutput({"pull", db.conninfo(), pulled});
    const std::string notes = table::notesFileName("Lakeside Bakery", "555 0100");

    std::string missing;
    if (auto python = interop::pythonWith({"dbfread"})) {
        interop::writeFile(root.file("read.py"), kReadWithDbfread);
        for (const std::string& name : {std::string("customers.dbf"), notes}) {
            SCOPED_TRACE(name);
            interop::writeFile(root.file("expected.json"), expectedJson(folder + "/" + name));
            tooltest::ProcessResult read = tooltest::runProcess(
                {*python, root.file("read.py"), pulled + "/" + name, root.file("expected.json")});
            EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
        }
    } else {
        missing += "python3-dbfread is not installed. ";
    }
    if (interop::perlHasXBase()) {
        interop::writeFile(root.file("walk.pl"), kPerlWalk);
        tooltest::ProcessResult walk =
            tooltest::runProcess({"perl", root.file("walk.pl"), pulled + "/customers.ntx"});
        EXPECT_EQ(walk.exitCode, 0) << walk.err;
        EXPECT_EQ(walk.out,
                  toolOutput({"order", pulled + "/customers.dbf", pulled + "/customers.ntx"}));
    } else {
        missing += "Perl XBase (libdbd-xbase-perl) is not installed. ";
    }
    if (!missing.empty()) GTEST_SKIP() << missing;
}

}  // namespace
