// The program as a desktop starts it: options, the home folder, one copy per data
// folder, a table another program holds, and the keyboard's ways around the windows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/store.h"
#include "gui/gui.h"
#include "gui/single_instance.h"
#include "system/file_lock.h"
#include "table/work_area.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/read_only_folder.h"
#include "tests/tools/run_process.h"

namespace {

using apptest::AppTest;
namespace fs = std::filesystem;

// The path of the built program, which the build passes in as ORRINDEL_PATH. Some tests run it as
// a separate process and judge its exit status, its output and the files it leaves. Others call
// startMain() and drive the forms inside this process, where alerts, stopBoxes and exitCodes
// record what a user would have seen. The separate runs use the offscreen platform or a virtual
// display, so no real screen is needed.
const std::string kProgram = ORRINDEL_PATH;

TEST_F(AppTest, HelpAndVersionAnswerWithoutADisplay) {
    // Both variables are taken out of the environment, so a start that set up the windows before
    // looking at its options would find no display and fail.
    auto help = tooltest::runProcess({"env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", kProgram, "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the output begins with the text.
    EXPECT_EQ(help.out.rfind("usage: orrindel", 0), 0u) << help.out;
    auto version = tooltest::runProcess({"env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", kProgram, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("orrindel ", 0), 0u) << version.out;
    auto wrong = tooltest::runProcess({kProgram, "--frobnicate"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--frobnicate"), std::string::npos);
    EXPECT_FALSE(exists("customers.dbf")) << "answering options touches no folder";
}

// The test makes neither drive_c nor orrindel_app, so the first start has to create the whole
// path. ORRINDEL_DRIVE_C says where that path begins, and a run with --screenshot ends by itself,
// so runProcess() can wait for it.
TEST_F(AppTest, HomeFolderIsMadeOnFirstStartAndFoundAgain) {
    const fs::path drive = fs::path(file("drive_c"));
    const fs::path home = drive / "orrindel_app";
    const std::vector<std::string> start = {
        "env", "QT_QPA_PLATFORM=offscreen", "ORRINDEL_DRIVE_C=" + drive.string(), kProgram,
        "--home", "--screenshot", file("shot.png")};

    auto first = tooltest::runProcess(start);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    for (const char* table : {"customers.dbf", "company.dbf", "appt.dbf", "note_struc.dbf", "customers.ntx"}) {
        EXPECT_TRUE(fs::exists(home / table)) << table;
    }
    EXPECT_FALSE(exists("customers.dbf")) << "the folder it was started in stays untouched";
    {
        // The customer is added with no index open, so customers.ntx does not know the record
        // until a start brings it up to date. The block ends the work area's life before that
        // start.
        table::WorkArea wa;
        wa.DBUSEAREA((home / "customers.dbf").string());
        wa.DBAPPEND();
        wa.put("NAME", std::string("Kept Between Runs"));
    }
    auto second = tooltest::runProcess(start);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // Prints the record numbers in index order; with one customer that is the single line "1".
    auto order = tooltest::runTool({"order", (home / "customers.dbf").string(), (home / "customers.ntx").string()});
    EXPECT_EQ(order.out, "1\n") << "the second start indexed the customer the first one kept";
    // An error log in the home folder would mean that one of the two starts had met an error.
    EXPECT_FALSE(fs::exists(home / "ErrorLog.Htm"));
}

TEST_F(AppTest, SecondCopyOnTheSameFolderBringsTheFirstForwardAndEnds) {
    makeCustomers({{"Adams", ""}});
    // This test is the first copy.
    gui::SingleInstance first(".");
    int broughtForward = 0;
    ASSERT_EQ(first.claim([&] { ++broughtForward; }), gui::SingleInstance::Claim::Serving);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(QString::fromStdString(kProgram), {});
    QElapsedTimer waited;
    waited.start();
    // Runs the event loop instead of blocking until the end: this process plays the first copy and
    // has to be able to answer the second, and QProcess learns of the end through the same loop.
    // Each round takes at most about 50 ms, and the wait is given up after 20 seconds.
    while (second.state() != QProcess::NotRunning && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (second.state() != QProcess::NotRunning) {
        // Killed and waited for, so that the QProcess object is not destroyed while its process
        // still runs.
        second.kill();
        second.waitForFinished(5000);
        FAIL() << "the second copy did not end";
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(broughtForward, 1);
    EXPECT_FALSE(exists("ErrorLog.Htm"));
    EXPECT_FALSE(exists("customers.ntx")) << "the second copy opened no table";
}

TEST_F(AppTest, TableHeldByAnotherProgramIsNamedInTheReport) {
    makeCustomers({{"Adams", ""}});
    // Opening for reading is enough to take the lock, and O_CLOEXEC keeps the descriptor out of
    // any program started meanwhile.
    const int fd = ::open(file("customers.dbf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    sys::FileLock held = sys::FileLock::tryAcquire(fd);
    ASSERT_TRUE(held.acquired());
    EXPECT_TRUE(startIsStopped()) << "started on a table another program holds";
    // Released while the descriptor is still open, because the lock was taken through it.
    held.release();
    ::close(fd);
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find("File in use by another program: " + file("customers.dbf")),
              std::string::npos)
        << stopBoxes[0];
    // The report must give the cause and not a later error that follows from the table never
    // having been opened.
    EXPECT_EQ(stopBoxes[0].find("Work area not in use"), std::string::npos);
}

// A notes file or appointment book another program holds is said in words
// when its window is asked for: no window, nothing written, the customer
// table back in the work area; once the other program lets go, the window
// opens on it.
TEST_F(AppTest, AWindowWhoseTableAnotherProgramHoldsIsSaidAndNothingChanges) {
    makeCustomers({{"Ace", "1"}});
    startMain();
    // The notes belong to the customer on the card, so record 1 is put there before the notes file
    // is made.
    app::area().DBGOTO(1);
    click("GOTHERE");
    click("ADDNOTEFILE");  // the notes file is there before another program holds it
    // One row for each window: the table to hold, the form it would open, the user's action and
    // the alerts in their exact order. The notes case expects "File Found!" first, since the file
    // is found before it turns out to be held.
    const struct {
        const char* table;
        const char* form;
        std::function<void()> open;
        std::vector<std::string> alerts;
    } cases[] = {
        {"Ace1_notes.dbf", "noteform", [this] { press("Main", "Button_5"); },
         {"File Found!", "The notes file Ace1_notes.dbf is in use by another program."}},
        {"appt.dbf", "apptscr",
         [] { QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return); },
         {"The appointment book appt.dbf is in use by another program."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // The tables are compared through allTables() while no lock is held, before and after.
        // While the lock is on, the held file is compared as raw bytes.
        const auto before = allTables();
        const std::string bytes = fixtures::readFile(file(c.table));
        const int fd = ::open(file(c.table).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The lock is held in the same process that then opens the window, so this relies on a
        // lock that two descriptors of one process can contend for.
        sys::FileLock held = sys::FileLock::tryAcquire(fd);
        ASSERT_TRUE(held.acquired());
        alerts.clear();
        c.open();
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_FALSE(gui::formExists(c.form));
        // A held table here is an ordinary alert; a stop box would mean the program had taken it
        // for a fatal error.
        EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
        EXPECT_TRUE(app::customerTableOpen());
        // The customer table must come back with its index, or later searches by name would have
        // no order to work in.
        EXPECT_TRUE(app::area().indexActive());
        EXPECT_EQ(fixtures::readFile(file(c.table)), bytes);
        held.release();
        ::close(fd);
        EXPECT_EQ(allTables(), before);

        // The same action again, now with the lock gone: the refused attempt must have left
        // nothing behind that blocks it.
        c.open();
        EXPECT_TRUE(gui::formExists(c.form));
        // Closes the window so that the next case starts from the main window alone.
        gui::DOMETHOD(c.form, "release");
        EXPECT_TRUE(app::customerTableOpen());
    }
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(AppTest, CtrlFFindsTheSearchBoxAndEscapeClosesSecondaryWindows) {
    makeCustomers({{"Adams", ""}});
    startMain();
    QWidget* main = gui::formWidget("Main");
    // Keys are sent to the focus widget, and there is one only while a window is active, so the
    // test activates the window itself.
    QApplication::setActiveWindow(main);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), gui::controlWidget("Main", "findtext"));

    app::area().DBGOTO(1);
    click("GOTHERE");
    const struct {
        const char* procedure;
        const char* form;
    } windows[] = {{"NOTEDEPT", "noteform"}, {"APPT", "apptscr"}, {"ABOUTKETRA", "aboutketra"}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.form);
        click(w.procedure);
        QWidget* window = gui::formWidget(w.form);
        ASSERT_NE(window, nullptr);
        QApplication::setActiveWindow(window);
        // A window in which no control has the focus gets the key itself.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(gui::formExists(w.form));
        EXPECT_TRUE(app::customerTableOpen());
    }
    EXPECT_TRUE(gui::formExists("Main")) << "Escape never closes the main window";
    QApplication::setActiveWindow(main);
    // The same key that closed the other windows, now sent to the main one, which must stay.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(gui::formExists("Main"));
    EXPECT_TRUE(exitCodes.empty());
}

// The menu bar as a keyboard reaches it: each title and item has its Alt
// letter (only underlined: the captions read as laid out), F10 opens the
// first menu, and Ctrl+Q ends the program as "Close Orrindel" does.
TEST_F(AppTest, MenusOpenByKeyboardAndCtrlQQuits) {
    makeCustomers({{"Adams", ""}});
    startMain();
    QWidget* main = gui::formWidget("Main");
    auto* bar = main->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    // Menu texts carry "&" before their Alt letter: "&File" is shown as "File", and mnemonic()
    // reads Alt+F from it. A text without the mark gives an empty sequence.
    auto shown = [](const QAction* action) { return QString(action->text()).remove('&'); };
    auto letter = [](const QAction* action) { return QKeySequence::mnemonic(action->text()); };
    // clang-format off
    const struct {
        const char* title;
        QKeySequence alt;
        std::vector<std::string> items;
    } menus[] = {
        {"File",  QKeySequence(Qt::ALT | Qt::Key_F),
         {"Print card...", "Print appointments of the day...", "Print appointments of the week...",
          "Print customer list...", "Print address labels...", "Export customers as vCard...",
          "Export customers as CSV...", "Export appointments as iCalendar...",
          "Import customers from CSV..."}},
        {"Edit",  QKeySequence(Qt::ALT | Qt::Key_E), {"Find...", "Undo remove", "Removed customers..."}},
        {"Help",  QKeySequence(Qt::ALT | Qt::Key_H), {"About Orrindel " ORRINDEL_VERSION}},
        {"Exit",  QKeySequence(Qt::ALT | Qt::Key_X), {"Exit"}},
        {"Tools", QKeySequence(Qt::ALT | Qt::Key_T),
         {"Transfer folder...", "Transfer customers", "Work hours", "Coin counter", "Cash register"}},
    };
    // clang-format on
    ASSERT_EQ(bar->actions().size(), std::size(menus));
    // Goes by position, so the order of the table is the order on the bar; the size check before
    // it keeps the index in range.
    for (std::size_t i = 0; i < std::size(menus); ++i) {
        const auto& m = menus[i];
        SCOPED_TRACE(m.title);
        QAction* entry = bar->actions()[static_cast<int>(i)];
        EXPECT_EQ(shown(entry).toStdString(), m.title);
        EXPECT_EQ(letter(entry), m.alt);
        std::vector<std::string> items;
        std::set<int> letters;
        for (QAction* item : entry->menu()->actions()) {
            items.push_back(shown(item).toStdString());
            EXPECT_FALSE(letter(item).isEmpty()) << items.back();
            // insert() reports false for a letter already in the set. The set is new for each
            // menu, so two menus may use the same letter, but two items of one menu may not.
            EXPECT_TRUE(letters.insert(letter(item)[0].toCombined()).second)
                << "two items, one letter";
        }
        EXPECT_EQ(items, m.items);
    }

    // F10 opens the first menu, Alt and a title's letter that menu.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // A position in menus: 0 is File and 3 is Exit, whose letter is X.
        int opens;
    } keys[] = {{Qt::Key_F10, Qt::NoModifier, 0}, {Qt::Key_X, Qt::AltModifier, 3}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.opens);
        QApplication::setActiveWindow(main);
        QTest::keyClick(main, k.key, k.modifiers);
        EXPECT_EQ(bar->activeAction(), bar->actions()[k.opens]);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr) << "its menu is open";
        EXPECT_EQ(popup, bar->actions()[k.opens]->menu());
        // Closes the menu again, so that the next key is not swallowed by a popup still open.
        QTest::keyClick(popup, Qt::Key_Escape);
    }
    // Opening the Exit menu and leaving it with Escape must not end the program; the first exit
    // code may come from Ctrl+Q below.
    EXPECT_TRUE(exitCodes.empty());
    QApplication::setActiveWindow(main);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(app::area().isOpen()) << "the tables closed, as at every end";
}

// Started where there is no customer table, the program makes a new card
// file there and says so once on standard error, so a user who meant the
// home one learns of it; a start on that card file later says nothing.
TEST_F(AppTest, ANewCardFileIsToldOnStandardError) {
    // Without --home the program works in the folder it is started in, which has no customer table
    // yet.
    const std::vector<std::string> start = {"env", "QT_QPA_PLATFORM=offscreen", kProgram,
                                            "--screenshot", file("shot.png")};
    // The file "x" is not created; its path merely serves to get the folder's name without a
    // trailing slash.
    const std::string folder = fs::path(file("x")).parent_path().string();
    auto first = tooltest::runProcess(start);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string told = "Created a new card file in " + folder + "\n";
    const std::size_t at = first.err.find(told);
    // The message must begin a line, either at the start of standard error or right after a line
    // break, since other lines may come before it.
    EXPECT_TRUE(at == 0 || (at != std::string::npos && first.err[at - 1] == '\n')) << first.err;
    // Searches from one character past the first match, so a second copy of the message would be
    // found.
    EXPECT_EQ(first.err.find(told, at + 1), std::string::npos) << "once";
    EXPECT_TRUE(exists("customers.dbf"));
    auto second = tooltest::runProcess(start);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err.find("Created"), std::string::npos) << second.err;
}

// A start an error stops ends with exit status 1 once its stop box is
// dismissed, whatever stopped it; the log goes where the folder allows. On a
// display of its own (Xvfb), where xdotool dismisses the box as a user does.
TEST_F(AppTest, AFailedStartEndsWithAFailureStatus) {
    for (const char* tool : {"xvfb-run", "xdotool"}) {
        // "command -v" is built into the shell, hence the sh -c; it fails when the tool is not on
        // the path.
        if (tooltest::runProcess({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    // Starts the program in the folder $2, presses Enter on its stop box until
    // it ends (or 30 seconds pass), and exits with its status.
    const std::string script = R"(cd "$2" || exit 90
QT_QPA_PLATFORM=xcb "$1" & pid=$!
tries=0
while kill -0 $pid 2>/dev/null && [ $tries -lt 60 ]; do
    xdotool search --onlyvisible --name "Program Error" windowfocus --sync key Return >/dev/null 2>&1
    sleep 0.5
    tries=$((tries + 1))
done
kill $pid 2>/dev/null
wait $pid)";
    // Stands in for the user's state folder, so a log that cannot go into the data folder lands
    // where the test can read it.
    fixtures::TempDir state;
    const std::string folder = fs::path(file("x")).parent_path().string();
    // After the script, "sh" becomes $0, the program $1 and the folder $2. Should the box not be
    // dismissed in 60 tries of half a second, the program is killed and wait gives 143 (128 + 15),
    // so a hang cannot pass for a failed start. The -a option lets xvfb-run look for a free
    // display number, beginning at 170.
    auto run = [&] {
        return tooltest::runProcess({"env", "XDG_STATE_HOME=" + state.path().string(), "xvfb-run",
                                     "-a", "-n", "170", "-s", "-screen 0 1280x800x24", "sh", "-c",
                                     script, "sh", kProgram, folder});
    };
    // The order matters: the second case removes the damaged table and the log the first one
    // leaves. Each prepare runs while the folder can still be written to.
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string logIn;              // the folder ErrorLog.Htm is written in
    } cases[] = {
        {"a damaged customer table", [&] {
             fixtures::writeFile(file("customers.dbf"), "this is not a table");
         }, folder},
        {"a read-only folder without the tables", [&] {
             fs::remove(file("customers.dbf"));
             fs::remove(file("ErrorLog.Htm"));
         }, (state.path() / "orrindel").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Lives for one round of the loop, so the folder is read-only for that case alone.
        std::unique_ptr<fixtures::ReadOnlyFolder> readOnly;
        if (c.logIn != folder) {
            readOnly = std::make_unique<fixtures::ReadOnlyFolder>(folder);
            // In a folder that could not be made read-only the program would create its tables and
            // start, so the case is passed over.
            if (!readOnly->made()) continue;
        }
        const auto before = fixtures::folderContents(folder);
        const auto result = run();
        EXPECT_EQ(result.exitCode, gui::kStartFailedStatus) << result.err;
        std::ifstream log(c.logIn + "/ErrorLog.Htm");
        // A log that is missing reads as an empty text, so the next check fails for it too.
        const std::string logged((std::istreambuf_iterator<char>(log)), {});
        EXPECT_NE(logged.find("customers.dbf"), std::string::npos) << logged;
        if (readOnly) {
            EXPECT_EQ(fixtures::folderContents(folder), before) << "nothing made in it";
        }
    }
}

}  // namespace
