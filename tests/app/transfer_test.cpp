/*
 * Drives two menu actions of the running program and checks what they leave on disk and on screen.
 * SENDKETRA2015 appends the customer card as one record to the administrator's table at
 * hmg/customers.dbf on the test drive; CUSTOMERTRANSFER copies the program's own customer table
 * into the folder that the CUSTPATH setting names. Both fixtures write the customer table before
 * startMain opens it. The tests then click the procedure and compare alerts, rows and raw bytes
 * with what was there before. After success and refusal alike, the program is expected to be back
 * on its customer table with the index active.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/customers.h"
#include "app/store.h"
#include "app/transfer.h"
#include "gui/gui.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/value.h"
#include "tests/app/drive_fixture.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

namespace fs = std::filesystem;
using apptest::DriveTest;

// The boxes whose text a send carries over. The expected row in SendsTheSiteBlockAsTyped has these
// seven in field order and leaves the other fields blank.
const char* const kSiteBoxes[] = {"name", "street", "city", "province", "postalcode", "phone1",
                                  "phone2"};
// These stay behind in a send even when the administrator's table has fields for them.
const char* const kOtherBoxes[] = {"email", "m_name", "m_street", "m_city", "m_province",
                                   "m_postal"};

// The customers are not entered in name order, so the record number tells whether the index is in
// use.
class SendTest : public DriveTest {
protected:
    // Miller becomes record 1, Adams 2 and Young 3. No customer is brought onto the card, so a
    // test starts with empty boxes.
    void SetUp() override {
        DriveTest::SetUp();
        makeCustomers({{"Miller", "1"}, {"Adams", "2"}, {"Young", "3"}});
        startMain();
    }
    // All thirteen boxes as one list, sent or not, so that comparing two calls shows a change in
    // any of them.
    std::vector<std::string> shownCard() const {
        std::vector<std::string> texts;
        for (const char* box : kSiteBoxes) texts.push_back(card(box));
        for (const char* box : kOtherBoxes) texts.push_back(card(box));
        return texts;
    }
    // The file's real path on the test drive, as the alerts spell it; the program itself reaches
    // the table as a c:\hmg path.
    std::string administrator() const { return drive("hmg/customers.dbf").string(); }
    // The customer table is open with its index, on the first customer in name order.
    void expectCustomerTableBack() const {
        EXPECT_TRUE(app::customerTableOpen());
        EXPECT_TRUE(app::area().indexActive());
        // Adams is first by name but was written second. A table reopened without its index would
        // stand on record 1, Miller.
        EXPECT_EQ(app::area().RECNO(), 2u);
    }
};

TEST_F(SendTest, SendsTheSiteBlockAsTyped) {
    const std::string admin = makeAdministratorTable();
    // An index kept beside the administrator's table is none of ours to open.
    app::useTable(app::kAdministratorTable);
    // A record already in the table shows that the send appends after it: the new row must be
    // sent[1], with two rows in all.
    app::area().DBAPPEND();
    app::area().put("NAME", std::string("Older entry"));
    app::area().DBCREATEINDEX("c:\\hmg\\customers.ntx", "Name");
    // The lines above made the administrator's table the current one; the program has to be on its
    // own table again before the card is typed and sent.
    app::openCustomerTable();
    const std::string indexBefore = readBytes(drive("hmg/customers.ntx").string());

    // STREET holds 60 bytes: the two-byte letter that would cross them is left
    // out whole, never cut in two.
    const std::string street = std::string(59, 's') + "é";
    // The boxes differ in text, so a value stored in the wrong field shows up. Leading blanks, a
    // semicolon and accented letters test that the fields take the text unchanged, while the email
    // and mailing values must not arrive.
    const std::vector<std::pair<const char*, std::string>> typed = {
        {"name", "  Zoë; Lane"},  {"street", street},           {"city", " Montréal"},
        {"province", "QC"},       {"postalcode", "H2X 1Y4"},     {"phone1", "(514) 555-0199"},
        {"phone2", ""},           {"email", "zoe@example.com"}, {"m_name", "Zoë Lane Inc."},
        {"m_street", "PO Box 9"}, {"m_city", "Laval"},          {"m_province", "QC"},
        {"m_postal", "H7A 0A1"},
    };
    for (const auto& [box, text] : typed) type(box, text);
    const auto customersBefore = snapshot();
    const auto cardBefore = shownCard();

    click("SENDKETRA2015");

    // Only the alert changes the name: the leading blanks go and the ';' becomes a line break, so
    // "  Zoë; Lane" reads "Zoë\n Lane". The stored NAME below keeps both.
    EXPECT_EQ(alerts, std::vector<std::string>{"This Record Transferred!!   Name: Zoë\n Lane"});
    EXPECT_TRUE(stopBoxes.empty());
    expectCustomerTableBack();
    EXPECT_EQ(snapshot(), customersBefore);
    EXPECT_EQ(shownCard(), cardBefore);
    // The send adds a record without touching the index file beside the administrator's table, so
    // its bytes must be the same.
    EXPECT_EQ(readBytes(drive("hmg/customers.ntx").string()), indexBefore);

    const auto sent = rowsOf(admin);
    ASSERT_EQ(sent.size(), 2u);
    // Fields in the default order: NAME STREET CITY PROVINCE POSTALCODE PHONE1
    // PHONE2 EMAIL MEMO M_NAME M_STREET M_CITY M_PROVINCE M_POSTAL.
    const std::vector<std::string> expected = {
        "  Zoë; Lane", std::string(59, 's'), " Montréal", "QC", "H2X 1Y4",
        "(514) 555-0199", "", "", "", "", "", "", "", ""};
    // STREET was typed as 59 + 2 = 61 bytes for a field of 60, so 59 remain. EMAIL and the M_
    // fields are blank although their boxes were filled.
    EXPECT_EQ(sent[1], expected);
}

// The table is made and read back by another library, so the append has to leave a header, records
// and memo link that a foreign reader accepts. Its field list differs from the default one, so
// values must be placed by field name and not by position.
TEST_F(SendTest, AnAdministratorTableOtherProgramsWrite) {
    const auto python = interop::pythonWith({"dbf"});
    if (!python) GTEST_SKIP() << "python3-dbf is not installed";
    fs::create_directories(drive("hmg"));
    // Narrower fields than ours, a memo of its own, one record already.
    const auto made = tooltest::runProcess(
        {*python, "-c",
         "import dbf, sys\n"
         "t = dbf.Table(sys.argv[1], 'NAME C(25); STREET C(30); CITY C(20); PROVINCE C(20); "
         "POSTALCODE C(10); PHONE1 C(15); PHONE2 C(15); NOTES M', dbf_type='db3')\n"
         "t.open(dbf.READ_WRITE)\n"
         "t.append(('Existing', 'Main St', 'Ottawa', 'ON', 'K1A 0A1', '1', '2', 'kept memo'))\n"
         "t.close()\n",
         administrator()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // NAME holds 25 characters here, so the text is cut after "twenty", its 25th character.
    type("name", "A name longer than twenty-five letters");
    // The leading blanks must survive; the reading script strips only the right end of each value.
    type("street", "  12 Rue Principale");
    type("phone2", "555-0100");
    // This table has no EMAIL field. The send must still succeed, and the text must appear nowhere
    // in the output.
    type("email", "never@sent");
    click("SENDKETRA2015");
    ASSERT_EQ(alerts.size(), 1u);

    const auto read = tooltest::runProcess(
        {*python, "-c",
         "import dbf, sys\n"
         "t = dbf.Table(sys.argv[1]); t.open()\n"
         "for r in t: print('|'.join(str(v).rstrip() for v in r))\n",
         administrator()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // The old record keeps its memo text, and the new one has an empty NOTES, which is why its
    // line ends in a bar.
    EXPECT_EQ(read.out,
              "Existing|Main St|Ottawa|ON|K1A 0A1|1|2|kept memo\n"
              "A name longer than twenty|  12 Rue Principale|||||555-0100|\n");
}

// An empty card is no reason to refuse, and a repeated send is not taken for a duplicate: each
// click adds a record.
TEST_F(SendTest, AnEmptyCardTwiceAppendsTwoBlankRecords) {
    const std::string admin = makeAdministratorTable();
    // The send must come back to the customer table even when another table was current at the
    // click.
    app::useTable("appt.dbf");  // as while the appointment window is open
    click("SENDKETRA2015");
    expectCustomerTableBack();
    click("SENDKETRA2015");
    EXPECT_EQ(alerts, (std::vector<std::string>{"This Record Transferred!!   Name: ",
                                                "This Record Transferred!!   Name: "}));
    const auto sent = rowsOf(admin);
    ASSERT_EQ(sent.size(), 2u);
    // Fourteen is the number of fields in the default customer table, and every one of them is
    // blank.
    EXPECT_EQ(sent[0], std::vector<std::string>(14, ""));
    EXPECT_EQ(sent[1], sent[0]);
    expectCustomerTableBack();
}

// Each case puts a different obstacle in the send's way. A refusal must give one alert and leave
// the administrator's file, the card and the customer table as they were.
TEST_F(SendTest, AnAdministratorTableThatCannotTakeTheRecordSendsNothing) {
    // Works on a copy of the default field list, so the shared definition stays whole. Counting
    // from 0, NAME is 0 and PHONE2 is 6.
    const auto narrow = [] {
        auto fields = table::defaultTables()[0].fields;
        fields.erase(fields.begin() + 6);  // PHONE2
        return fields;
    };
    // Declared outside the cases so that the open table outlives the setUp call and still blocks
    // the send at the click.
    std::unique_ptr<table::Dbf> held;
    const struct {
        const char* what;
        std::function<void()> setUp;
        std::string alert;
    } cases[] = {
        {"missing", [] {},
         "Nothing was sent: the service administrator's table " + administrator() +
             " was not found."},
        {"held by another program",
         [&] {
             makeAdministratorTable();
             held = table::Dbf::open(administrator());
         },
         "Nothing was sent: the service administrator's table " + administrator() +
             " is in use by another program."},
        {"without PHONE2", [&] { makeAdministratorTable(narrow()); },
         "Nothing was sent: the service administrator's table " + administrator() +
             " has no text field PHONE2."},
        {"damaged",
         [&] {
             // makeAdministratorTable is not used here, so the folder has to be made by hand. The
             // eleven bytes written are too few even for a dBASE header.
             fs::create_directories(drive("hmg"));
             writeText(administrator(), "not a table");
         },
         ""},
    };
    type("name", "Someone");
    type("email", "kept@example.com");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The hold of the case before is let go first; then the folder is deleted, so that no case
        // inherits a table from another.
        held.reset();
        fs::remove_all(drive("hmg"));
        c.setUp();
        const auto customersBefore = snapshot();
        const auto cardBefore = shownCard();
        const std::string bytesBefore = readBytes(administrator());
        alerts.clear();

        click("SENDKETRA2015");

        ASSERT_EQ(alerts.size(), 1u);
        // An empty text marks the damaged table. Only the fixed start of that alert and the path
        // in it are checked, because the rest depends on how opening failed.
        if (!c.alert.empty()) {
            EXPECT_EQ(alerts[0], c.alert);
        } else {
            // rfind with position 0 can match only at the start of the text, so this is a test for
            // a prefix.
            EXPECT_EQ(alerts[0].rfind("Nothing was sent: the service administrator's table could "
                                      "not be opened.\n", 0), 0u) << alerts[0];
            EXPECT_NE(alerts[0].find(administrator()), std::string::npos) << alerts[0];
        }
        EXPECT_TRUE(stopBoxes.empty());
        // A table that cannot be opened must not end the program.
        EXPECT_TRUE(exitCodes.empty());
        EXPECT_EQ(readBytes(administrator()), bytesBefore);
        EXPECT_EQ(shownCard(), cardBefore);
        EXPECT_TRUE(app::customerTableOpen());
        EXPECT_TRUE(app::area().indexActive());
        EXPECT_EQ(snapshot(), customersBefore);
    }
}

// The two paths differ as text but lead to the same file through the link, so comparing the path
// strings would not find the match.
TEST_F(SendTest, OurOwnCustomerTableIsNotTheAdministrators) {
    // The program runs in c:\hmg itself: a send would append to its own table
    // behind the name index's back.
    fs::remove_all(drive("hmg"));
    // The link can be made only once nothing else bears the name hmg, hence the removal above.
    fs::create_directory_symlink(fs::current_path(), drive("hmg"));
    const auto before = snapshot();
    type("name", "Someone");
    click("SENDKETRA2015");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Nothing was sent: " + administrator() +
                             " is this program's own customer table.");
    EXPECT_EQ(snapshot(), before);
}

// CUSTOMERTRANSFER ---------------------------------------------------------

class TransferTest : public DriveTest {
protected:
    // Miller, Adams and Zoë Lane are records 1 to 3. Only Miller has a street and only Adams gets
    // a memo, which the read-back test relies on.
    void SetUp() override {
        DriveTest::SetUp();
        makeCustomers({{"Miller", "1", "Elm St"}, {"Adams", "2"}, {"Zoë Lane", "3"}});
        // A memo, so the memo file holds more than its header.
        table::Area& wa = app::area();
        // The memo is written through the program's own work area, which is closed again before
        // startMain opens the table.
        wa.DBUSEAREA("customers.dbf");
        wa.DBGOTO(2);
        // The memo holds a bare carriage return, so the copy must keep a control character as well
        // as plain text.
        wa.put("MEMO", std::string("Gate code 4411.\rDog in the yard."));
        wa.DBCLOSEAREA();
        startMain();
    }

    // Runs the transfer with CUSTPATH set to `text`; returns the one alert.
    std::string transferWith(const std::string& text) {
        // The setting is stored before the click, and earlier alerts are dropped so that only
        // those of this transfer count.
        setSetting("CUSTPATH", text);
        alerts.clear();
        click("CUSTOMERTRANSFER");
        EXPECT_TRUE(app::customerTableOpen());
        EXPECT_TRUE(app::area().indexActive());
        EXPECT_TRUE(stopBoxes.empty());
        // With no alert or several, the count comes back as text, such as "<0 alerts>". The
        // caller's comparison then fails with a readable value instead of indexing an empty list.
        return alerts.size() == 1 ? alerts[0] : "<" + std::to_string(alerts.size()) + " alerts>";
    }

    // The table and its memo file must match byte for byte. The index is not copied, and any
    // further file, such as a temporary one left over, is an error, so the folder given must hold
    // nothing else.
    void expectCopyIn(const fs::path& folder) const {
        for (const char* name : {"customers.dbf", "customers.dbt"}) {
            EXPECT_EQ(readBytes((folder / name).string()), readBytes(file(name))) << name;
        }
        EXPECT_FALSE(fs::exists(folder / "customers.ntx"));
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "customers.dbf" || name == "customers.dbt") << name;
        }
    }

    // No file that one of the commands in the folder texts would have made.
    void expectNothingRan() const {
        // Both places are searched because a command such as "touch pwned1" would leave its file
        // in the directory it ran in, not in the transfer folder. Folders named "t;touch pwned1"
        // do not match, as their names do not begin with "pwned".
        for (const fs::path& root : {drive(), fs::current_path()}) {
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                EXPECT_NE(entry.path().filename().string().rfind("pwned", 0), 0u) << entry.path();
            }
        }
    }
};

// The first six spellings all mean the same folder: a bare name, padding blanks, a closing slash
// of either kind, a drive letter in either case, and a leading backslash. An inner blank belongs
// to the name, and a full path of the host system is taken as it stands.
TEST_F(TransferTest, CopiesTheCustomerTableIntoTheFolder) {
    fixtures::TempDir elsewhere;
    fs::create_directories(drive("transfer"));
    fs::create_directories(drive("with blank"));
    const struct {
        std::string custpath;
        fs::path folder;
    } cases[] = {
        {"transfer", drive("transfer")},
        {"  transfer   ", drive("transfer")},
        {"transfer\\", drive("transfer")},
        {"c:\\transfer", drive("transfer")},
        {"C:/transfer/", drive("transfer")},
        {"\\transfer", drive("transfer")},
        {"with blank", drive("with blank")},
        {elsewhere.path().string(), elsewhere.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("CUSTPATH '" + c.custpath + "'");
        // An older copy is replaced.
        writeText(c.folder / "customers.dbf", "old copy");
        EXPECT_EQ(transferWith(c.custpath), "customer transferred!!");
        expectCopyIn(c.folder);
    }
}

// Each refusal names its own cause: no setting, blanks only, a missing folder, a file where the
// folder should be, and a target that cannot be replaced.
TEST_F(TransferTest, AFolderThatCannotTakeTheCopyIsNamed) {
    writeText(drive("afile"), "not a folder");
    fs::create_directories(drive("blocked/customers.dbf"));  // a folder in the table's place
    // The table cannot be put in place here, so the memo file must not be replaced either; a new
    // memo beside an old table would not belong to it.
    writeText(drive("blocked/customers.dbt"), "older memo");
    const struct {
        std::string custpath;
        std::string alert;
    } cases[] = {
        {"", "Customers not transferred: no transfer folder is set (Tools, \"Transfer folder...\")."},
        {"    ", "Customers not transferred: no transfer folder is set (Tools, \"Transfer folder...\")."},
        {"nowhere", "Customers not transferred: the folder " + drive("nowhere").string() +
                        " does not exist."},
        {"afile", "Customers not transferred: " + drive("afile").string() + " is not a folder."},
        {"blocked", "Customers not transferred: " + drive("blocked/customers.dbf").string() +
                        ": Is a directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("CUSTPATH '" + c.custpath + "'");
        EXPECT_EQ(transferWith(c.custpath), c.alert);
    }
    // Nothing of the failed copy is left, and the older memo file stays as it was.
    EXPECT_EQ(readBytes(drive("blocked/customers.dbt").string()), "older memo");
    // Two entries are the folder customers.dbf and the old customers.dbt. A third would be a part
    // of the copy left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(drive("blocked")), fs::directory_iterator()), 2);
}

TEST_F(TransferTest, AFolderWithoutWriteAccessIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    fs::create_directories(drive("readonly"));
    // Read and execute let the folder be found and listed, so the missing write permission is the
    // only thing that can stop the copy.
    fs::permissions(drive("readonly"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(transferWith("readonly"), "Customers not transferred: no write access to the folder " +
                                            drive("readonly").string() + ".");
    // The check above is an EXPECT, so this line runs even after a mismatch and the permission
    // does not stay reduced.
    fs::permissions(drive("readonly"), fs::perms::owner_all);
}

// CUSTPATH must be used as a path and never pass through a shell. In a shell, "t;touch pwned1"
// would be two commands; here it is the name of one folder.
TEST_F(TransferTest, ShellTextInTheFolderIsAFolderName) {
    // `exists` says whether a folder of exactly that name is made first. Both outcomes matter: the
    // copy has to land in the oddly named folder, or the alert has to quote the name unchanged.
    const struct {
        std::string custpath;
        bool exists;
    } cases[] = {
        {"t;touch pwned1", true},
        {"t && touch pwned2", true},
        {"$(touch pwned3)", false},
        {"`touch pwned4`", false},
        {"x | touch pwned5 #", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custpath);
        const fs::path folder = drive(c.custpath);
        if (c.exists) fs::create_directories(folder);
        const std::string alert = transferWith(c.custpath);
        if (c.exists) {
            EXPECT_EQ(alert, "customer transferred!!");
            expectCopyIn(folder);
        } else {
            // The alert's ';' rule may break the line; the folder is named all the same.
            EXPECT_EQ(alert, "Customers not transferred: the folder " + folder.string() +
                                 " does not exist.");
        }
    }
    expectNothingRan();
}

// Programs other than this one read the table and its copy with the same script. Equal output
// shows that records and memo links survived, beyond the plain byte comparison.
TEST_F(TransferTest, TheCopyReadsBackLikeTheTable) {
    fs::create_directories(drive("transfer"));
    ASSERT_EQ(transferWith("transfer"), "customer transferred!!");
    const std::string copy = drive("transfer/customers.dbf").string();
    // Set by either reader. The test counts as skipped only if both are absent; one is enough for
    // a result.
    bool read = false;
    if (const auto python = interop::pythonWith({"dbfread"})) {
        read = true;
        const std::string script =
            "import sys, dbfread\n"
            "for r in dbfread.DBF(sys.argv[1], encoding='utf-8', char_decode_errors='strict'):\n"
            "    print(repr([r['NAME'], r['STREET'], r['PHONE1'], r['MEMO']]))\n";
        const auto original = tooltest::runProcess({*python, "-c", script, file("customers.dbf")});
        const auto copied = tooltest::runProcess({*python, "-c", script, copy});
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        EXPECT_EQ(copied.out, original.out);
        // A record without a memo reads as None. The carriage return appears as a backslash and an
        // r because the script prints with repr.
        EXPECT_EQ(copied.out,
                  "['Miller', 'Elm St', '1', None]\n"
                  "['Adams', '', '2', 'Gate code 4411.\\rDog in the yard.']\n"
                  "['Zoë Lane', '', '3', None]\n");
    }
    if (interop::perlHasXBase()) {
        read = true;
        // XBase counts records from 0, so the loop up to last_record takes in the last one too.
        const std::string script =
            "use XBase; my $t = XBase->new(shift) or die XBase->errstr;"
            "for my $i (0 .. $t->last_record) { my @r = $t->get_record($i, 'NAME', 'MEMO');"
            " print join('|', map { defined $_ ? $_ : '' } @r), \"\\n\"; }";
        const auto original = tooltest::runProcess({"perl", "-e", script, file("customers.dbf")});
        const auto copied = tooltest::runProcess({"perl", "-e", script, copy});
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        EXPECT_EQ(copied.out, original.out);
        EXPECT_NE(copied.out.find("Adams"), std::string::npos);
    }
    if (!read) GTEST_SKIP() << "neither dbfread nor Perl XBase is installed";
}

// The action only shows its message: the main window stays and the tables are unchanged.
TEST_F(TransferTest, ImportClientSaysSoAndKeepsTheOneMainWindow) {
    const auto before = snapshot();
    click("IMPORTCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Important Client record"});
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_TRUE(gui::formExists("Main"));
    EXPECT_EQ(snapshot(), before);
}

}  // namespace

// The administrator's table in a code page of its own.
namespace {

using apptest::DriveTest;

// The customer's name has a letter the target's code page lacks, so the send must refuse the whole
// record instead of storing a substitute. The same card with a name that fits goes through.
TEST_F(DriveTest, SendingRefusesWhatTheAdministratorsCodePageLacks) {
    fs::create_directories(drive("hmg"));
    const std::string admin = drive("hmg/customers.dbf").string();
    fixtures::DbfBuilder builder;
    // This is the header's code page mark; the alert below names it as code page 850.
    builder.codePage(0x02);
    for (const char* field : {"NAME", "STREET", "CITY", "PROVINCE", "POSTALCODE", "PHONE1",
                              "PHONE2"}) {
        builder.field(field, 'C', 30);
    }
    builder.write(admin);
    makeCustomers({{"Łukasz Müller", "555 0100"}});
    startMain();
    // GOTHERE brings the record the table stands on onto the card, so the position is set first.
    app::area().DBGOTO(1);
    click("GOTHERE");
    const std::string before = fixtures::readFile(admin);

    click("SENDKETRA2015");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "\"Ł\" cannot be stored in NAME: customers.dbf uses code page 850, "
                          "which has no such character.\nNothing was saved."});
    // The refusal comes before anything is appended: not even a blank record or a new record count
    // may be in the file.
    EXPECT_EQ(fixtures::readFile(admin), before);
    EXPECT_TRUE(app::customerTableOpen());

    alerts.clear();
    type("name", "Müller");
    click("SENDKETRA2015");
    EXPECT_EQ(alerts, std::vector<std::string>{"This Record Transferred!!   Name: Müller"});
    app::closeAllTables();
    // In code page 850 the letter ü is the single byte 0x81, not the two bytes of UTF-8. The blank
    // after the name is the padding of the 30-byte field.
    EXPECT_NE(fixtures::readFile(admin).find("M\x81ller "), std::string::npos);
}

}  // namespace
