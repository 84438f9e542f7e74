/*
 * Two fixtures drive the running main window by clicks, key text and window properties, then check
 * alerts, the current work area and the bytes on disk. The first covers the "pathentry" window,
 * which edits CUSTPATH in company.dbf and has to give the work area back to the customer table.
 * The second covers three procedures that take a folder from company.dbf, start a program there,
 * wait for it, and then move the data folder to the companions' one if that holds a customers.dbf.
 * Drive-letter paths such as c:\apps are looked up under drive(). Settings have to be written
 * before the click that reads them.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/customers.h"
#include "app/shared.h"
#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/dbf.h"
#include "table/text.h"
#include "tests/app/drive_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::DriveTest;
using apptest::Rows;

// The path window ------------------------------------------------------------

class PathWindowTest : public DriveTest {
protected:
    // Miller becomes record 1 and Adams record 2, while the name index puts Adams first. Record
    // order and name order therefore differ, and a record number alone tells which of the two the
    // program followed.
    void SetUp() override {
        DriveTest::SetUp();
        makeCustomers({{"Miller", "1"}, {"Adams", "2"}});
        startMain();
    }
    std::string shown() const { return text("pathentry", "custpath"); }
    void typePath(const std::string& typed) const {
        gui::SETPROPERTY("pathentry", "custpath", "value", typed);
    }
    void save() const { press("pathentry", "Button_1"); }
    void close() const { press("pathentry", "Button_2"); }
    // RECNO belongs to whatever table is current, so the open and index checks come with it. A
    // customer table reopened without its index would stand on record 1, Miller, and fail here.
    void expectCustomerTableOnFirst() const {
        EXPECT_TRUE(app::customerTableOpen());
        EXPECT_TRUE(app::area().indexActive());
        EXPECT_EQ(app::area().RECNO(), 2u);  // Adams
    }
};

// CUSTPATH is 254 bytes wide. The cases cover leading blanks, a later save over an earlier one, an
// emptied field, text too long by one byte, multi-byte letters and shell characters, which are
// stored as plain text.
TEST_F(PathWindowTest, SavesTheTextAsTyped) {
    // The text is one byte over the field. Two different letters show which end is cut: 54 of the
    // 55 y's are expected back, and all 200 x's.
    const std::string longText = std::string(200, 'x') + std::string(55, 'y');  // 255 typed
    // Each é takes two bytes in UTF-8, so 128 of them make 256 bytes. The cut at 254 falls after
    // the 127th letter and splits none.
    const std::string wide = [] {
        std::string s;
        for (int i = 0; i < 128; ++i) s += "é";  // 256 bytes
        return s;
    }();
    const struct {
        const char* procedure;
        std::vector<std::string> saves;  // typed and saved in turn
        std::string stored;              // CUSTPATH afterwards, trailing blanks dropped
    } cases[] = {
        {"SOFT", {"  c:\\Transfer Folder"}, "  c:\\Transfer Folder"},
        {"APPPATHS", {"first", "second"}, "second"},
        {"APPPATHS", {"something", ""}, ""},
        {"SOFT", {longText}, std::string(200, 'x') + std::string(54, 'y')},
        {"SOFT", {wide}, wide.substr(0, 254)},
        {"APPPATHS", {"d:\\x;rm -rf $(pwd)"}, "d:\\x;rm -rf $(pwd)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + " '" + c.saves.back().substr(0, 20) + "'");
        // A known value goes in first, so a save that wrote nothing would leave "before" and fail,
        // instead of passing on the previous case's text.
        setSetting("CUSTPATH", "before");
        click(c.procedure);
        ASSERT_TRUE(gui::formExists("pathentry"));
        for (const std::string& text : c.saves) {
            typePath(text);
            save();
            // The window stays open with its text; nothing is said.
            EXPECT_TRUE(gui::formExists("pathentry"));
            expectCustomerTableOnFirst();
        }
        close();
        EXPECT_FALSE(gui::formExists("pathentry"));
        EXPECT_TRUE(alerts.empty());
        // The expected text is filled out to the full 254 bytes, so the comparison covers the
        // blanks behind the text as well.
        EXPECT_EQ(setting("CUSTPATH"), table::text::fitToWidth(c.stored, 254));
        expectCustomerTableOnFirst();

        // Shown again by APPPATHS without the filling blanks, and saved
        // unchanged it stores the same bytes.
        click("APPPATHS");
        // Only the blanks at the end are dropped. The first case must still show its two leading
        // blanks.
        EXPECT_EQ(shown(), table::text::rtrim(c.stored));
        EXPECT_EQ(app::area().alias(), "COMPANY");  // while the window is open
        // The bytes are read after the window has opened and before the save, so a difference can
        // only come from the save. The whole file is compared, header included.
        const std::string bytes = readBytes(file("company.dbf"));
        save();
        EXPECT_EQ(readBytes(file("company.dbf")), bytes);
        close();
    }
}

TEST_F(PathWindowTest, ClosingWithoutSavingChangesNothing) {
    setSetting("CUSTPATH", "kept");
    const std::string bytes = readBytes(file("company.dbf"));
    for (const char* procedure : {"SOFT", "APPPATHS"}) {
        SCOPED_TRACE(procedure);
        // Starting away from the first customer makes a move visible: SOFT has to leave the
        // pointer on record 1, whereas the closing check after APPPATHS expects it back on record
        // 2.
        app::area().DBGOTO(1);  // Miller, not the first in name order
        click(procedure);
        typePath("never saved");
        if (std::string(procedure) == "SOFT") {
            // SOFT leaves the work area as it was.
            EXPECT_TRUE(app::customerTableOpen());
            EXPECT_EQ(app::area().RECNO(), 1u);
        }
        // The form is released directly rather than through Button_2, so giving the customer table
        // back cannot depend on that button being pressed.
        gui::DOMETHOD("pathentry", "release");  // the close box
        EXPECT_EQ(readBytes(file("company.dbf")), bytes);
    }
    EXPECT_TRUE(alerts.empty());
    expectCustomerTableOnFirst();
}

// The unsaved text shows that the repeated clicks neither rebuilt the window nor filled it again
// from the table. A single close is then enough to return to the customers, however often the
// window was asked for.
TEST_F(PathWindowTest, AskedAgainWhileOpenTheWindowComesToTheFront) {
    click("APPPATHS");
    typePath("typed, not saved");
    click("SOFT");
    click("APPPATHS");
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_EQ(shown(), "typed, not saved");
    EXPECT_EQ(app::area().alias(), "COMPANY");
    close();
    expectCustomerTableOnFirst();
}

TEST_F(PathWindowTest, CustomerButtonsKeepTheirTableWhileTheWindowIsOpen) {
    click("APPPATHS");
    // The current work area is COMPANY at this point, so the button has to select the customer
    // table itself. From Adams, first by name, the next customer is Miller.
    click("NEXTCUSTREC");
    EXPECT_EQ(card("name"), "Miller");
    // The save opens the settings table anew, and leaves the customer table open.
    typePath("t");
    save();
    click("NEXTCUSTREC");
    EXPECT_EQ(card("name"), "Miller");
    close();
    EXPECT_EQ(setting("CUSTPATH"), table::text::fitToWidth("t", 254));
}

TEST_F(PathWindowTest, ToolsMenuOffersWhatNoButtonDoes) {
    auto* bar = gui::formWidget("Main")->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> entries;
    QMenu* tools = nullptr;
    // As shown: the "&" only underlines the letter after it.
    auto shown = [](const QAction* action) { return QString(action->text()).remove('&'); };
    for (QAction* action : bar->actions()) {
        entries.push_back(shown(action).toStdString());
        if (shown(action) == QStringLiteral("Tools")) tools = action->menu();
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"File", "Edit", "Help", "Exit", "Tools"}));
    ASSERT_NE(tools, nullptr);
    std::vector<std::string> items;
    for (QAction* action : tools->actions()) items.push_back(shown(action).toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Transfer folder...", "Transfer customers",
                                               "Work hours", "Coin counter", "Cash register"}));
    // The entries are triggered by position, so these two calls depend on the order checked just
    // above.
    tools->actions()[0]->trigger();
    EXPECT_TRUE(gui::formExists("pathentry"));
    close();
    // The window was closed without a save, so CUSTPATH is still blank and the transfer is
    // refused. The alert quotes the menu entry, and the two texts have to agree.
    tools->actions()[1]->trigger();
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "Customers not transferred: no transfer folder is set (Tools, "
                          "\"Transfer folder...\")."});
}

// Both windows hold typed but unsaved text while other procedures take the work area in turn. Each
// window must find its own table again when its button is pressed afterwards.
TEST_F(PathWindowTest, NotesAndAppointmentWindowsStayOnTheirTables) {
    makeAdministratorTable();
    fs::create_directories(drive("transfer"));
    gui::SETPROPERTY("Main", "findtext", "value", std::string("Adams"));
    click("SEARCHITEM");
    press("Main", "Button_5");   // the notes window on Adams
    press("noteform", "Button_5");  // New Note
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("furnace checked"));
    setDate("Main", "apptdate", QDate(2026, 4, 1));
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    ASSERT_TRUE(gui::formExists("apptscr"));
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("9:00"));
    gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("call back"));
    // Taken after New Note and before either window saves. From here to the comparison the one
    // change allowed is the first field of the settings record, which the path window writes.
    auto expected = allTables();

    click("APPPATHS");
    typePath("transfer");
    save();
    close();
    click("SENDKETRA2015");
    click("CUSTOMERTRANSFER");
    click("WORKHOURS");
    EXPECT_EQ(alerts.size(), 4u);
    EXPECT_EQ(alerts[1], "customer transferred!!");
    expected["company.dbf"][0][0] = "transfer";
    EXPECT_EQ(allTables(), expected);
    EXPECT_EQ(rowsOf(drive("hmg/customers.dbf").string()).size(), 1u);

    // The two windows' next operations still land in their own tables.
    press("noteform", "Button_2");  // Save Info
    press("apptscr", "Button_1");   // Add appt
    // The file name is made of the first four letters of the customer's name and the phone number:
    // Adams with phone 2 gives Adam2_notes.dbf.
    const Rows notes = rowsOf("Adam2_notes.dbf");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back()[1], "furnace checked");
    const Rows book = rowsOf("appt.dbf");
    ASSERT_EQ(book.size(), 1u);
    // The date was set in the main window only, so this row also shows that it was carried over
    // into the appointment window.
    EXPECT_EQ(book[0], (std::vector<std::string>{"20260401", "9:00", "call back"}));
    EXPECT_EQ(rowsOf("customers.dbf"), expected["customers.dbf"]);
    EXPECT_TRUE(stopBoxes.empty()) << (stopBoxes.empty() ? "" : stopBoxes[0]);
}

// The launchers --------------------------------------------------------------

struct Launcher {
    const char* procedure;
    // DBF field names hold at most ten characters, so the field's name can be shorter than the
    // procedure's, as CASHREGIST is for CASHREGISTER.
    const char* field;
    const char* executable;
    // A pointer to member, so one loop can read each launcher's own variable with
    // app::shared().*variable.
    std::optional<std::string> app::SharedVariables::*variable;
};

// Later tests pick a launcher by position: 0 is work hours, 1 the coin counter and 2 the cash
// register. Keep the order, or change those tests along with it.
constexpr Launcher kLaunchers[] = {
    {"WORKHOURS", "WORKHOURS", "horalog.exe", &app::SharedVariables::PATHWRKHR},
    {"COINCOUNTER", "COINCOUNT", "nummulo.exe", &app::SharedVariables::PATHCASH},
    {"CASHREGISTER", "CASHREGIST", "arcamat.exe", &app::SharedVariables::PATHCASH2},
};

// A stand-in companion: notes where it ran and with what, in its working folder.
const char* const kStandIn = "pwd > ran.txt; echo \"$0\" \"$@\" >> ran.txt";

class LauncherTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        if (const char* path = std::getenv("PATH")) m_oldPath = path;
        makeCustomers({{"Miller", "1"}, {"Adams", "2"}});
        startMain();
        // Remembered at the start because a launcher may change the data folder. Tests compare
        // with it to tell a move from a stay.
        m_dataDir = sys::dataDirectory();
    }
    // The environment belongs to the whole process, so a changed PATH would otherwise reach the
    // tests that run after this one.
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        DriveTest::TearDown();
    }
    // Runs the launcher with its folder field set to `folder` (the others blank).
    void launch(const Launcher& launcher, const std::string& folder) {
        // With the other two fields blank, a launcher that read the wrong field would look in the
        // wrong folder and be noticed. The alerts are cleared after the settings are written, so
        // only those of the click remain.
        for (const Launcher& other : kLaunchers) setSetting(other.field, "");
        setSetting(launcher.field, folder);
        alerts.clear();
        click(launcher.procedure);
        EXPECT_TRUE(stopBoxes.empty());
    }
    // What the stand-in in `folder` wrote, "" when it did not run.
    static std::string ran(const fs::path& folder) { return readBytes((folder / "ran.txt").string()); }
    // The script writes its working folder, then its own path and its arguments. For c:\apps that
    // is the apps folder on one line and apps/horalog.exe on the next; an argument passed along
    // would lengthen the second line and fail the comparison.
    static std::string ranLine(const fs::path& program) {
        return program.parent_path().string() + "\n" + program.string() + "\n";
    }

    std::string m_oldPath;
    std::string m_dataDir;
};

TEST_F(LauncherTest, EachStartsItsOwnProgramFromItsOwnFolder) {
    // Every program in one folder; each launcher starts only its own.
    for (const Launcher& launcher : kLaunchers) {
        // Each script appends its own name, so a wrong program shows up as a wrong name, and a
        // program started twice as two lines.
        writeScript(drive("apps") / launcher.executable,
                    std::string("echo ") + launcher.executable + " >> ran.txt");
    }
    for (const Launcher& launcher : kLaunchers) {
        SCOPED_TRACE(launcher.procedure);
        fs::remove(drive("apps/ran.txt"));
        launch(launcher, "  c:\\apps\\  ");
        EXPECT_EQ(ran(drive("apps")), std::string(launcher.executable) + "\n");
        // The blanks on both sides are trimmed from the variable, but the closing separator stays.
        EXPECT_EQ(app::shared().*launcher.variable, "c:\\apps\\");
        // No customers.dbf in c:/orrindel_app: the data folder stays.
        EXPECT_EQ(alerts, std::vector<std::string>{"There is no customers.dbf in " +
                                                   drive("orrindel_app").string() +
                                                   ".\nThe data folder stays " + m_dataDir + "."});
        EXPECT_EQ(sys::dataDirectory(), m_dataDir);
        EXPECT_TRUE(app::customerTableOpen());
        EXPECT_TRUE(app::area().indexActive());
    }
}

TEST_F(LauncherTest, FindsTheProgramWhereTheFolderSays) {
    const fs::path program = drive("apps/horalog.exe");
    writeScript(program, kStandIn);
    // The name exists here but is a folder, so a check for mere existence would go wrong. The
    // expected answer is the same as for a missing file.
    fs::create_directories(drive("dir/horalog.exe"));
    // c:/orrindel_app is the folder the program works in: no move, no alert of its own.
    fs::create_directory_symlink(fs::current_path(), drive("orrindel_app"));
    // If the path went through a shell unquoted, the part after the semicolon would run and leave
    // a file called pwned. The end of the test looks for such a file.
    writeScript(drive("t;touch pwned/horalog.exe"), kStandIn);
    writeScript(fs::current_path() / "rel/horalog.exe", kStandIn);
    writeScript(fs::current_path() / "horalog.exe", kStandIn);
    // The first five entries spell the same folder in different ways: with or without the closing
    // separator, with either slash, with a capital drive letter, without a drive, and as the real
    // path.
    const struct {
        std::string folder;
        std::optional<fs::path> program;  // nullopt: "No File Found!!"
    } cases[] = {
        {"c:\\apps\\", program},
        {"c:\\apps", program},  // a separator is supplied
        {"C:/apps/", program},
        {"\\apps", program},
        {drive("apps").string(), program},
        {"rel", fs::current_path() / "rel/horalog.exe"},  // the working folder's
        {"", fs::current_path() / "horalog.exe"},          // the data folder's
        {"c:\\dir\\", std::nullopt},                      // a folder of that name
        {"c:\\nowhere\\", std::nullopt},
        {"c:\\t;touch pwned", drive("t;touch pwned/horalog.exe")},
        {"c:\\$(touch pwned)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("folder '" + c.folder + "'");
        // Several cases lead to the same program, so a ran.txt left by the case before would pass
        // for this one's.
        for (const fs::path& folder : {drive("apps"), drive("t;touch pwned"),
                                       fs::current_path() / "rel", fs::current_path()}) {
            fs::remove(folder / "ran.txt");
        }
        launch(kLaunchers[0], c.folder);
        if (c.program) {
            EXPECT_EQ(ran(c.program->parent_path()), ranLine(*c.program));
            EXPECT_TRUE(alerts.empty());
        } else {
            EXPECT_EQ(alerts, std::vector<std::string>{"No File Found!!"});
        }
    }
    // The iterator does not follow directory links, so it never enters the working folder through
    // orrindel_app. That folder gets its own check below.
    for (const auto& entry : fs::recursive_directory_iterator(drive())) {
        EXPECT_NE(entry.path().filename().string(), "pwned");
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(LauncherTest, AProgramThatCannotStartIsNamed) {
    const fs::path folder = drive("apps");
    const fs::path program = folder / "horalog.exe";
    const fs::path stubs = drive("stubs");
    // This wine writes its working folder and arguments to a file named after its first argument,
    // so starting horalog.exe leaves horalog.exe.wine beside it.
    writeScript(stubs / "wine", "pwd > \"$1.wine\"; echo \"$@\" >> \"$1.wine\"");
    fs::create_directories(drive("empty"));
    // The first two cases give the system's own error text. The other two begin with MZ, the mark
    // of a Windows program: with wine on the PATH it starts even without the execute permission,
    // and without wine that permission does not help.
    const struct {
        const char* what;
        std::string contents;
        bool executable;
        std::string path;  // PATH for the run
        std::string alert;  // "" when it starts
    } cases[] = {
        {"not executable", "#!/bin/sh\ntrue\n", false, m_oldPath,
         "Could not start " + program.string() + ": Permission denied."},
        {"no interpreter line", "echo hello\n", true, m_oldPath,
         "Could not start " + program.string() + ": Exec format error."},
        {"Windows program with wine", "MZ, not really a program", false, stubs.string() + ":" + m_oldPath,
         ""},
        {"Windows program without wine", "MZ, not really a program", true, drive("empty").string(),
         "Could not start " + program.string() +
             ": it is a Windows program, and starting it needs wine, which is not installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the program and any .wine file of the case before, so an old file cannot pass
        // for a new start.
        fs::remove_all(folder);
        writeText(program, c.contents);
        fs::permissions(program, c.executable ? fs::perms::owner_all : fs::perms::owner_read |
                                                                          fs::perms::owner_write);
        ::setenv("PATH", c.path.c_str(), 1);
        // PATH is changed for this call alone and put back before the checks, so a failed check
        // cannot leave it altered.
        launch(kLaunchers[0], "c:\\apps");
        ::setenv("PATH", m_oldPath.c_str(), 1);
        if (c.alert.empty()) {
            EXPECT_EQ(readBytes(program.string() + ".wine"),
                      folder.string() + "\n" + program.string() + "\n");
            // There is no customers.dbf in orrindel_app, so the data folder message comes whether
            // or not the program starts. After a failed start it is the second alert, behind the
            // reason.
            ASSERT_EQ(alerts.size(), 1u);  // the data folder's
        } else {
            ASSERT_EQ(alerts.size(), 2u);
            EXPECT_EQ(alerts[0], c.alert);
        }
    }
}

// A settings table another program holds is said in words, as a held notes
// file or appointment book is, and the program goes on with nothing changed.
TEST_F(LauncherTest, ASettingsTableHeldElsewhereIsSaidAndNothingChanges) {
    writeScript(drive("apps/horalog.exe"), kStandIn);
    setSetting("WORKHOURS", "c:\\apps");
    setSetting("CUSTPATH", "before");
    const std::string settings = readBytes(file("company.dbf"));
    // Opened only after the settings are written, since the program cannot use the table while
    // this is open. The variable has to live to the end of the test, as its lifetime is what holds
    // the table.
    const auto held = table::Dbf::open(file("company.dbf"));  // another program's open
    // The order matters. The second case leaves the path window open, and APPPATHS would then
    // merely bring it to the front instead of opening the settings table.
    const struct {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"path window", [&] { click("APPPATHS"); }},
        {"save of the path window", [&] {
             click("SOFT");
             gui::SETPROPERTY("pathentry", "custpath", "value", std::string("typed"));
             press("pathentry", "Button_1");
         }},
        {"work hours", [&] { click("WORKHOURS"); }},
        {"transfer", [&] { click("CUSTOMERTRANSFER"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        c.run();
        EXPECT_EQ(alerts, std::vector<std::string>{
                              "The settings table company.dbf is in use by another program."});
        // The message is built only when the check fails, and then there is a first box to show.
        EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
        EXPECT_TRUE(app::customerTableOpen());
        EXPECT_TRUE(app::area().indexActive());
        EXPECT_EQ(sys::dataDirectory(), m_dataDir);
    }
    // The path typed is still there to be saved once the table is free.
    EXPECT_EQ(text("pathentry", "custpath"), "typed");
    // The folder and the program are both in place, so the held settings table is the only thing
    // that stopped the launch.
    EXPECT_EQ(ran(drive("apps")), "");
    EXPECT_EQ(readBytes(file("company.dbf")), settings);
}

TEST_F(LauncherTest, WaitsUntilTheProgramHasEnded) {
    // The file appears 0.3 seconds after the start. A launcher that returned at once would leave
    // nothing to read, and the check would see an empty text.
    writeScript(drive("apps/nummulo.exe"), "sleep 0.3; echo done > ran.txt");
    launch(kLaunchers[1], "c:\\apps");
    EXPECT_EQ(ran(drive("apps")), "done\n");
}

TEST_F(LauncherTest, MovesToTheCompanionsCustomerTable) {
    // The companions' own customer table, with other customers.
    const fs::path companionData = drive("orrindel_app");
    fs::create_directories(companionData);
    // makeCustomers writes to the current data folder, so the default is switched to the
    // companions' folder and back. The tables are closed first and the customer table is opened
    // again afterwards.
    app::closeAllTables();
    sys::setDefault(companionData.string());
    makeCustomers({{"Young", "7"}, {"Baker", "8"}, {"Cole", "9"}});
    sys::setDefault(m_dataDir);
    app::openCustomerTable();
    // Puts Miller, record 1, on the card. The other table has a record 1 too, Young, so a save
    // that went by number alone would overwrite the wrong customer.
    app::area().DBGOTO(1);
    click("GOTHERE");
    ASSERT_EQ(app::cardCustomer(), 1u);

    launch(kLaunchers[2], "");  // no program anywhere
    // The move follows even when no program was found, and it brings no alert of its own.
    EXPECT_EQ(alerts, std::vector<std::string>{"No File Found!!"});
    EXPECT_EQ(fs::path(sys::dataDirectory()), companionData);
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_TRUE(app::area().indexActive());
    // Baker is record 2 of the new table but first by name, so this shows the new table in use
    // with its index in force.
    EXPECT_EQ(nameOf(app::area().RECNO()), "Baker");
    EXPECT_TRUE(fs::exists(companionData / "customers.ntx"));
    // The card still shows Miller of the old table; neither a save nor a
    // removal may land on record 1 of this one, and both say why.
    EXPECT_EQ(card("name"), "Miller");
    // A bare name is looked up in the current data folder, so these are the companions' three
    // rows, while file() further down still names the old folder.
    const Rows companionRows = rowsOf("customers.dbf");
    const std::string leftBehind = "The data folder is now " + companionData.string() +
                                   ", and the card shows a customer of the folder left behind (" +
                                   m_dataDir + ").\n";
    const std::string choose = " Choose a customer from the list, or click \"Add client\".";
    alerts.clear();
    click("EDITCLIENT");
    click("REMOVECLIENT");
    EXPECT_EQ(alerts, (std::vector<std::string>{leftBehind + "Nothing was saved." + choose,
                                                leftBehind + "Nothing was removed." + choose}));
    EXPECT_EQ(rowsOf("customers.dbf"), companionRows);
    EXPECT_EQ(nameOf(1), "Young");
    auto* list = qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
    ASSERT_NE(list, nullptr);
    // The list on screen has to be filled again from the new table, in name order, or it would
    // still offer the old customers.
    EXPECT_EQ(list->view()->item(0, 0)->text(), QStringLiteral("Baker"));

    // A customer chosen here is saved here.
    app::area().DBGOTO(3);
    click("GOTHERE");
    type("street", "3 Quay");
    alerts.clear();
    click("EDITCLIENT");
    EXPECT_EQ(alerts.back(), "Client Added!");
    // Rows and columns count from zero: row 2 is record 3, Cole, and column 1 is the street.
    EXPECT_EQ(rowsOf("customers.dbf")[2][1], "3 Quay");

    // The folder left behind is no longer held: another program may open it.
    EXPECT_NO_THROW(table::Dbf::open(file("customers.dbf")));

    // A later launcher finds the program by a blank folder in the new data folder.
    writeScript(companionData / "arcamat.exe", kStandIn);
    alerts.clear();
    launch(kLaunchers[2], "");
    EXPECT_EQ(ran(companionData), ranLine(companionData / "arcamat.exe"));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(LauncherTest, AlreadyInTheCompanionsFolderNothingMoves) {
    // c:/orrindel_app is the folder the program started in.
    fs::create_directory_symlink(fs::current_path(), drive("orrindel_app"));
    // The same bytes afterwards show that the index was not built again. Through the link the
    // companions' folder is the current one, so the tables stay open and the pointer stays on
    // Adams.
    const std::string index = readBytes(file("customers.ntx"));
    launch(kLaunchers[0], "");
    EXPECT_EQ(alerts, std::vector<std::string>{"No File Found!!"});
    EXPECT_EQ(sys::dataDirectory(), m_dataDir);
    EXPECT_EQ(readBytes(file("customers.ntx")), index);
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_EQ(app::area().RECNO(), 2u);
}

}  // namespace
