// Several desks on one database: another desk's change met by a save, a
// removal or an appointment update; the live view; a connection cut and a
// server stopped under a running desk; a desk killed between two
// statements of a save; and two desks, each its own process, racing.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include "app/backup.h"
#include "app/card.h"
#include "app/server_mode.h"
#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "gui/single_instance.h"
#include "table/default_tables.h"
#include "tests/app/source_fixture.h"

namespace {

using apptest::Rows;
using apptest::Source;

// The desk under test runs the program's own procedures, while the other desk is plain SQL sent
// through otherDesk(). The running desk can therefore learn of a change only from the database,
// never through shared program state.
class DesksTest : public apptest::SourceTest {
protected:
    // The base fixture is set up first. The source is switched before any test makes customers, so
    // that they land in the database that stored() and byAnotherDesk() address.
    void SetUp() override {
        SourceTest::SetUp();
        useSource(Source::Server);
    }

    void byAnotherDesk(const std::string& sql) { otherDesk()->exec(sql); }

    // The column is joined into the SQL text because a bound parameter can stand only for a value,
    // so pass a plain column name. "<gone>" means no row matched, which keeps a removed customer
    // apart from one whose column is empty. Only the first match is read, so names in a test
    // should be unique.
    std::string stored(const std::string& name, const char* column) {
        server::Result row = otherDesk()->exec(
            std::string("SELECT ") + column + " FROM orrindel.customers WHERE name = $1", {name});
        return row.rows() == 0 ? "<gone>" : std::string(row.text(0, 0));
    }

    // Lets the event loop run until `done`, for at most `ms`.
    static bool within(int ms, const std::function<bool()>& done) {
        // The condition is tried before the clock, so one that already holds returns without
        // waiting. Waiting goes through qWait rather than a sleep because the live view and other
        // queued events need the event loop. The limit may be overrun by one 20 ms step plus the
        // time `done` takes.
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms) return false;
            QTest::qWait(20);
        }
        return true;
    }

    // Looks only at the first column of the rows the view holds now, and compares whole names:
    // "Bob" does not count as "Bo", which the rename check of the live view test depends on. The
    // main window must be open.
    static bool listShows(const std::string& name) {
        auto* list = qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
        for (int r = 0; r < list->view()->rowCount(); ++r) {
            if (list->view()->item(r, 0)->text().toStdString() == name) return true;
        }
        return false;
    }

    // The number of this database's sessions in a transaction that wrote.
    int writingSessions() {
        // PostgreSQL gives a transaction its id when it first writes, so backend_xid stays null in
        // sessions that only read. This query reads only and does not count itself.
        return static_cast<int>(otherDesk()
                                    ->exec("SELECT count(*) FROM pg_catalog.pg_stat_activity"
                                           " WHERE datname = pg_catalog.current_database()"
                                           " AND backend_xid IS NOT NULL")
                                    .integer(0, 0));
    }
};

std::string clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }

// The two desks touch different sets of fields: both change the street, only this one changes the
// city. The save is refused as a whole, so the city is not merged in although nobody else touched
// it.
TEST_F(DesksTest, ASaveOverAnotherDesksChangeStoresNothingAndKeepsBothTexts) {
    makeCustomers({{"Ace", "1", "Elm St"}, {"Bo", "2"}});
    start();
    choose("Ace");
    byAnotherDesk("UPDATE orrindel.customers SET street = 'Oak Ave' WHERE name = 'Ace'");
    type("street", "Pine Rd");
    type("city", "Oslo");
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "Another desk changed the customer on the card since it was shown "
                          "here.\nNothing was saved. The card now shows the customer as stored.\n"
                          "Your text, not stored (it is on the clipboard too):\nStreet: Pine Rd\n"
                          "City: Oslo"});
    // The clipboard text ends each field with a line break, while the alert ends without one.
    EXPECT_EQ(clipboard(), "Street: Pine Rd\nCity: Oslo\n");
    EXPECT_EQ(card("street"), "Oak Ave");
    EXPECT_EQ(card("city"), "");
    EXPECT_FALSE(app::cardChanged()) << "the card holds what is stored: no question on leaving it";
    EXPECT_EQ(stored("Ace", "street"), "Oak Ave");
    EXPECT_EQ(stored("Ace", "city"), "");
    EXPECT_FALSE(hasNotesFile("Ace1_notes.dbf")) << "nothing of the save's notes-file step";

    // The card shows the stored customer now: a save goes through.
    type("city", "Oslo");
    // The refusal refilled the card from the stored row, so the next save is compared with "Oak
    // Ave" and passes without choosing the customer again. "Client Added!" is what this button
    // says for an existing customer too.
    alerts.clear();
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    EXPECT_EQ(stored("Ace", "street"), "Oak Ave");
    EXPECT_EQ(stored("Ace", "city"), "Oslo");
    EXPECT_TRUE(stopBoxes.empty());
}

// With the row gone there is nothing to refill the card from, so the typing is left in place,
// unlike after a change by another desk.
TEST_F(DesksTest, ASaveOfACustomerAnotherDeskRemovedKeepsTheTypingOnTheCard) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    start();
    choose("Ace");
    byAnotherDesk("DELETE FROM orrindel.customers WHERE name = 'Ace'");
    type("street", "Pine Rd");
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "Another desk removed the customer on the card.\nNothing was saved. What "
                          "you typed stays on the card.\nYour text, not stored (it is on the "
                          "clipboard too):\nStreet: Pine Rd"})
        << "only what was typed since the card was filled";
    EXPECT_EQ(card("street"), "Pine Rd");
    alerts.clear();
    // The card still shows Ace, whose row is gone. The removal has to be refused rather than fall
    // on whichever record is current, and the row count below shows that Bo was not hit.
    click("REMOVECLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{app::kCardCustomerRemoved});
    EXPECT_EQ(rows("customers.dbf").size(), 1u) << "Bo stays";
}

TEST_F(DesksTest, ARemovalOfACustomerAnotherDeskChangedRemovesNothing) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    start();
    choose("Ace");
    // This save makes the notes file, so that the refused removal has a file it could wrongly
    // delete. It also makes the stored row and the card agree before the other desk steps in.
    click("EDITCLIENT");
    byAnotherDesk("UPDATE orrindel.customers SET city = 'Oslo' WHERE name = 'Ace'");
    alerts.clear();
    click("REMOVECLIENT");
    ASSERT_EQ(alerts.size(), 1u);
    // rfind with position 0 matches only at the start, so this pins the opening of the alert and
    // leaves the rest free.
    EXPECT_EQ(alerts[0].rfind("Another desk changed the customer on the card since it was shown "
                              "here.\nNothing was removed. The card now shows the customer as "
                              "stored.",
                              0),
              0u)
        << alerts[0];
    EXPECT_EQ(stored("Ace", "city"), "Oslo");
    EXPECT_TRUE(hasNotesFile("Ace1_notes.dbf"));
    EXPECT_EQ(card("city"), "Oslo");
    // The first refusal put "Oslo" on the card. Card and row agree again, so the same click now
    // removes the customer.
    alerts.clear();
    click("REMOVECLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!"}) << "as stored now, it goes";
    EXPECT_EQ(stored("Ace", "name"), "<gone>");
}

// The same rule as for customers, on the appointment window: the other desk changes the time, this
// one the description, and the update is still refused as a whole.
TEST_F(DesksTest, AnAppointmentUpdateOverAnotherDesksChangeStoresNothing) {
    makeCustomers({{"Ace", "1"}});
    makeAppointments({{QDate(2026, 4, 1), "9:00", "boiler"}, {QDate(2026, 4, 2), "10:00", "roof"}});
    start();
    openBook();
    press("apptscr", "Button_6");  // Next: the second
    ASSERT_EQ(text("apptscr", "apptnote"), "roof");
    byAnotherDesk("UPDATE orrindel.appointments SET apttime = '11:00' WHERE aptnote = 'roof'");
    gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("roof and gutter"));
    press("apptscr", "Button_2");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "Another desk changed the appointment shown since it was shown here.\n"
                          "Nothing was updated. The window now shows it as stored.\nYour text, not "
                          "stored (it is on the clipboard too):\nDescription: roof and gutter"});
    EXPECT_EQ(text("apptscr", "appttime"), "11:00");
    // The row holds the other desk's time and the old description. The DELETE that follows relies
    // on this, as it finds the row by the note 'roof'.
    EXPECT_EQ(rows("appt.dbf")[1], (std::vector<std::string>{"20260402", "11:00", "roof"}));

    // Now the row itself disappears. The window cannot go on showing it, so it falls back to the
    // first appointment, and the one remaining row must be left alone.
    byAnotherDesk("DELETE FROM orrindel.appointments WHERE aptnote = 'roof'");
    alerts.clear();
    press("apptscr", "Button_3");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0],
              "Another desk removed the appointment shown.\nNothing was removed. The "
              "window now shows the first appointment.");
    EXPECT_EQ(text("apptscr", "apptnote"), "boiler");
    EXPECT_EQ(rows("appt.dbf").size(), 1u);
}

// The alert sink runs inside the click, at the moment a user would be reading the message. If the
// save's transaction were still open then, the other desk would read the old empty street and its
// UPDATE would wait on the row.
TEST_F(DesksTest, WhileAMessageWaitsItsChangeIsStoredAndNoRowStaysLocked) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    start();
    choose("Ace");
    type("street", "Pine Rd");
    std::vector<std::string> seen;
    // This sink takes the place of the one that fills `alerts`, so it has to record the text
    // itself.
    gui::setAlertSink([&](const std::string& text) {
        alerts.push_back(text);
        // Another desk, while the user reads: it sees the change, and may
        // write the same row without waiting.
        auto desk = otherDesk();
        // The click cannot go on until the sink returns. A wait for a row lock held by this desk
        // would never end, so after two seconds the server fails the statement instead.
        desk->exec("SET lock_timeout = '2s'");
        seen.push_back(std::string(
            desk->exec("SELECT street FROM orrindel.customers WHERE name = 'Ace'").text(0, 0)));
        desk->exec("UPDATE orrindel.customers SET city = 'Oslo' WHERE name = 'Ace'");
    });
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    EXPECT_EQ(seen, std::vector<std::string>{"Pine Rd"});
    // The city written during the message is still there after the click has returned, so nothing
    // the save does afterwards writes the old row back.
    EXPECT_EQ(stored("Ace", "city"), "Oslo");
    EXPECT_TRUE(hasNotesFile("Ace1_notes.dbf"));
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(DesksTest, AnotherDesksChangesShowWithinASecondAndTheTypingStays) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    makeAppointments({{QDate(2026, 4, 1), "9:00", "boiler"}, {QDate(2026, 4, 2), "10:00", "roof"}});
    start();
    app::startLiveView();
    choose("Ace");
    type("street", "typed, not saved");
    byAnotherDesk("INSERT INTO orrindel.customers (name) VALUES ('Cyd')");
    EXPECT_TRUE(within(1000, [] { return listShows("Cyd"); }));
    byAnotherDesk("UPDATE orrindel.customers SET name = 'Bob' WHERE name = 'Bo'");
    // A rename has to replace the old entry, not add a second one, so both the new name's presence
    // and the old one's absence are awaited together.
    EXPECT_TRUE(within(1000, [] { return listShows("Bob") && !listShows("Bo"); }));
    EXPECT_EQ(card("name"), "Ace");
    EXPECT_EQ(card("street"), "typed, not saved");

    openBook();
    press("apptscr", "Button_6");
    byAnotherDesk("UPDATE orrindel.appointments SET apttime = '11:00' WHERE aptnote = 'roof'");
    // Nothing has been typed in the appointment window yet, so the shown time may follow the
    // stored one. Once "mine" is typed, the next change must not reach the box.
    EXPECT_TRUE(within(1000, [&] { return text("apptscr", "appttime") == "11:00"; }));
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("mine"));
    byAnotherDesk("UPDATE orrindel.appointments SET apttime = '12:00' WHERE aptnote = 'roof'");
    // That something does not happen cannot be polled for, so the test waits out the full second
    // allowed for a change to show.
    QTest::qWait(1000);
    EXPECT_EQ(text("apptscr", "appttime"), "mine") << "typing is never overwritten";
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(stopBoxes.empty());
}

// A lost connection is an expected event, not a program error: one alert, no stop box and no error
// log. The typing stays, so the user can simply click again.
TEST_F(DesksTest, AConnectionCutUnderARunningDeskIsOneAlertAndTheNextActionWorks) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    start();
    choose("Ace");
    type("street", "Pine Rd");
    // Ends every session on this database except the one running the statement, so the desk finds
    // its connection dead only when it next uses it.
    byAnotherDesk(
        "SELECT pg_catalog.pg_terminate_backend(pid) FROM pg_catalog.pg_stat_activity"
        " WHERE datname = pg_catalog.current_database() AND pid <> pg_catalog.pg_backend_pid()");
    click("EDITCLIENT");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("The server cannot be reached: database \"", 0), 0u) << alerts[0];
    EXPECT_NE(alerts[0].find("Nothing of this action was stored."), std::string::npos);
    EXPECT_EQ(alerts[0].find("password"), std::string::npos);
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_FALSE(exists("ErrorLog.Htm"));
    EXPECT_EQ(card("street"), "Pine Rd");
    EXPECT_EQ(stored("Ace", "street"), "");

    alerts.clear();
    // The same click again, without choosing the customer anew: the desk connects again by itself
    // and still knows which record the card belongs to.
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    EXPECT_EQ(stored("Ace", "street"), "Pine Rd");

    // The list's paging meets it the same way: one alert, no report.
    byAnotherDesk(
        "SELECT pg_catalog.pg_terminate_backend(pid) FROM pg_catalog.pg_stat_activity"
        " WHERE datname = pg_catalog.current_database() AND pid <> pg_catalog.pg_backend_pid()");
    alerts.clear();
    auto* list = qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
    // Going to the end and back home makes the list fetch rows over the cut connection. Either
    // step may be the one that meets the cut, but the user must not be told twice.
    list->guarded([list] { list->end(); });
    list->guarded([list] { list->home(); });
    EXPECT_LE(alerts.size(), 1u);
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_TRUE(listShows("Bo"));
}

// An action the server's stop cut off leaves the work area wherever the
// break found it; the first step once the server is back goes on from the
// customer the card shows.
TEST_F(DesksTest, AStepOnceTheServerIsBackGoesOnFromTheCard) {
    // The test stops and restarts its server, so it runs one of its own, filled by this SQL. The
    // desk is then started by hand on that server's connection string.
    apptest::OwnServer own(
        "INSERT INTO orrindel.customers (name, phone1) VALUES ('Ace', '1'), ('Bo', '2'), ('Cy', '3')");
    ASSERT_FALSE(own.conninfo().empty()) << own.error();
    app::startOnServer(own.conninfo());
    startMain();
    app::needCustomerTable();
    app::area().DBGOTO(2);
    click("GOTHERE");
    ASSERT_EQ(card("name"), "Bo");
    ASSERT_TRUE(own.stop());
    // The step fails with one alert and must leave the card on Bo, since the next step takes its
    // place from the card.
    click("NEXTCUSTREC");
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(card("name"), "Bo");
    ASSERT_TRUE(own.start());
    alerts.clear();
    click("NEXTCUSTREC");
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    // Going on from a work area left at Ace would show Bo again. Only a step counted from the card
    // gives Cy.
    EXPECT_EQ(card("name"), "Cy") << "the one after Bo in name order";
    // The tables and the desk's connection are closed while the server still runs, as `own` goes
    // away at the end of the test.
    app::closeAllTables();
    app::stopServer();
}

TEST_F(DesksTest, AServerStoppedAndStartedUnderARunningDesk) {
    apptest::OwnServer own("INSERT INTO orrindel.customers (name, phone1) VALUES ('Ace', '1')");
    ASSERT_FALSE(own.conninfo().empty()) << own.error();
    app::startOnServer(own.conninfo());
    startMain();
    app::needCustomerTable();
    app::area().DBGOTO(1);
    click("GOTHERE");
    type("street", "Pine Rd");

    ASSERT_TRUE(own.stop());
    click("EDITCLIENT");
    ASSERT_EQ(alerts.size(), 1u);
    // The alert names the database. What follows "on" depends on where the server listens, so it
    // is not compared.
    EXPECT_EQ(alerts[0].rfind("The server cannot be reached: database \"orrindel\" on ", 0), 0u)
        << alerts[0];
    EXPECT_TRUE(stopBoxes.empty());
    EXPECT_EQ(card("street"), "Pine Rd");
    alerts.clear();
    click("NEXTCUSTREC");  // still away: said again, nothing else
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(card("street"), "Pine Rd");

    ASSERT_TRUE(own.start());
    alerts.clear();
    // The street typed before the stop has outlived two failed actions, and this click stores it
    // without typing it again.
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    {
        // The row lives on the test's own server, so it is read over a connection to that server
        // and not through stored().
        server::Connection check(own.conninfo());
        EXPECT_EQ(check.exec("SELECT street FROM orrindel.customers").text(0, 0), "Pine Rd");
    }
    app::closeAllTables();
    app::stopServer();
}

// A desk of its own process: the program's procedures on the database, in
// a forked child that ends without running the parent's destructors.
pid_t deskProcess(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 99 remains if the body throws, a value none of the bodies here returns, so an exception
        // shows up as a failure in the parent.
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

// Waits until the child has ended and collects it, so call it once per process. A child ended by a
// signal has no exit code and gives -1, which no real code (0 to 255) can equal.
int exitOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(DesksTest, ADeskKilledBetweenTwoStatementsOfASaveLeavesNothingOfIt) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    // The save's notes-file step waits on this lock, after its write of
    // the customer: the moment to kill it.
    auto locker = otherDesk();
    // A table lock lasts only as long as its transaction, hence the BEGIN. ACCESS EXCLUSIVE
    // conflicts with every other lock mode, so even a plain read of notes_files has to wait.
    locker->exec("BEGIN");
    locker->exec("LOCK TABLE orrindel.notes_files IN ACCESS EXCLUSIVE MODE");
    const pid_t desk = deskProcess([this] {
        start();
        choose("Ace");
        type("street", "Pine Rd");
        click("EDITCLIENT");
        return 0;
    });
    auto watcher = otherDesk();
    // A session that waits on a lock and also has a transaction id has already written: the
    // customer row is changed but not committed. The locker holds its lock without waiting, so it
    // is not counted.
    ASSERT_TRUE(within(10000, [&] {
        return watcher
                   ->exec(
                       "SELECT count(*) FROM pg_catalog.pg_stat_activity"
                       " WHERE datname = pg_catalog.current_database()"
                       " AND wait_event_type = 'Lock' AND backend_xid IS NOT NULL")
                   .integer(0, 0) == 1;
    })) << "the save did not reach its notes-file step";
    ::kill(desk, SIGKILL);
    // -1 shows that the desk died from the signal and had not ended by itself before.
    EXPECT_EQ(exitOf(desk), -1);
    // The dead desk's server session may still be waiting for this lock and not notice that its
    // client is gone. Letting go of the lock allows it to end, and the next line waits until its
    // transaction is rolled back.
    locker->exec("ROLLBACK");
    EXPECT_TRUE(within(10000, [&] { return writingSessions() == 0; }));
    EXPECT_EQ(stored("Ace", "street"), "") << "the write before the kill did not stay";
    EXPECT_FALSE(hasNotesFile("Ace1_notes.dbf"));

    // Not killed, the same save stores all of it.
    const pid_t whole = deskProcess([this] {
        start();
        choose("Ace");
        type("street", "Pine Rd");
        click("EDITCLIENT");
        // The child's alerts exist only in its own memory after the fork, so the comparison is
        // made there and the result comes back as the exit code.
        return alerts == std::vector<std::string>{"Client Added!"} ? 0 : 1;
    });
    EXPECT_EQ(exitOf(whole), 0);
    EXPECT_EQ(stored("Ace", "street"), "Pine Rd");
    EXPECT_TRUE(hasNotesFile("Ace1_notes.dbf"));
}

// Two desks, each its own process, show one customer and click at once.
// Each tells what it was told: 10 stored, 20 told another desk was first,
// 30 and up anything else.
class DeskRace : public DesksTest {
protected:
    // Reads back the alerts a racing desk wrote down, for use in failure messages. If the desk
    // wrote no file, only its heading is returned.
    std::string told(const char* desk) const {
        std::ifstream in(file(std::string(desk) + ".told"));
        return std::string(desk) + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Starts both desks, lets each fill its card with Ace, and only then gives the signal, so both
    // hold the same state of the row when they act. The outcomes come back as exit codes; one
    // winner and one refusal add up to 10 + 20 = 30.
    int race(const std::function<void()>& first, const std::function<void()>& second,
             int& firstOutcome, int& secondOutcome) {
        const std::string go = file("go");
        auto desk = [&](const char* ready, const std::function<void()>& act) {
            return deskProcess([this, ready, go, act] {
                start();
                choose("Ace");
                // The desk's name serves twice: the file "a" says the desk is ready, and "a.told"
                // later holds what it was told.
                std::ofstream(file(ready)).put('1');
                // Only the existence of the file counts. A short poll keeps the two starts about a
                // millisecond apart, so that the saves can really overlap.
                while (!std::filesystem::exists(go)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                act();
                std::ofstream told(file(std::string(ready) + ".told"));
                for (const std::string& alert : alerts) told << alert << "\n--\n";
                for (const std::string& box : stopBoxes) told << "stop box: " << box << "\n--\n";
                // A notes file an earlier round made is found first.
                if (alerts.empty() || !stopBoxes.empty()) return 30;
                const std::string& last = alerts.back();
                if (last == "Client Added!" || last == "Client Removed!") return 10;
                // A refusal counts as 20 only if it is the sole alert. Any other last message
                // gives 31, which keeps it apart from the 30 for no alert or a stop box.
                return alerts.size() == 1 && last.rfind("Another desk ", 0) == 0 ? 20 : 31;
            });
        };
        const pid_t a = desk("a", first);
        const pid_t b = desk("b", second);
        within(10000, [&] { return exists("a") && exists("b"); });
        std::ofstream(go).put('1');
        firstOutcome = exitOf(a);
        secondOutcome = exitOf(b);
        return firstOutcome + secondOutcome;
    }
};

TEST_F(DeskRace, TwoSavesOfOneCustomerAtOnceStoreOneAndTellTheOther) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A signal left from the last round would let the new desks act before both are ready, and
        // old ready files would make the parent give the signal too early.
        std::filesystem::remove(file("go"));
        std::filesystem::remove(file("a"));
        std::filesystem::remove(file("b"));
        int a = 0, b = 0;
        // The round number makes each text new, so a value left in the row by an earlier round
        // cannot pass for this round's winner.
        const std::string fromA = "From A " + std::to_string(round);
        const std::string fromB = "From B " + std::to_string(round);
        race(
            [&] {
                type("street", fromA);
                click("EDITCLIENT");
            },
            [&] {
                type("street", fromB);
                click("EDITCLIENT");
            },
            a, b);
        ASSERT_EQ(a + b, 30) << "one stored, one told: " << told("a") << told("b");
        // The stored street must be that of the desk that was told it had stored: with a == 10 it
        // is A's text, otherwise B's.
        EXPECT_EQ(stored("Ace", "street"), a == 10 ? fromA : fromB);
    }
}

// Either order is right, but the messages and the table must agree. If the removal wins, the save
// must not bring the row back and one customer is left; if the save wins, the removal is refused
// and both remain.
TEST_F(DeskRace, ARemovalAndASaveOfOneCustomerAtOnceLeaveOneOutcome) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    int removal = 0, save = 0;
    race([&] { click("REMOVECLIENT"); },
         [&] {
             type("street", "Saved");
             click("EDITCLIENT");
         },
         removal, save);
    ASSERT_EQ(removal + save, 30) << told("a") << told("b");
    EXPECT_EQ(stored("Ace", "street"), removal == 10 ? "<gone>" : "Saved");
    EXPECT_EQ(rows("customers.dbf").size(), removal == 10 ? 1u : 2u);
}

// The removal archive is a data folder's file: on a database Remove says
// it is for good, and Undo and the list of removed customers say why they
// have nothing, writing nothing into the folder.
TEST_F(DesksTest, ARemovalOnADatabaseIsForGoodAndSaysSo) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    start();
    choose("Ace");
    // The first click is answered with Cancel, which shows that the warning comes before anything
    // is deleted. The second click goes through with the same card.
    confirmAnswer = false;
    click("REMOVECLIENT");
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_NE(confirmations[0].find("cannot be undone"), std::string::npos) << confirmations[0];
    EXPECT_EQ(stored("Ace", "name"), "Ace") << "answered Cancel";
    confirmAnswer = true;
    click("REMOVECLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!"});
    EXPECT_EQ(stored("Ace", "name"), "<gone>");
    for (const char* procedure : {"UNDOREMOVE", "REMOVEDLIST"}) {
        SCOPED_TRACE(procedure);
        alerts.clear();
        click(procedure);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].rfind("Removed customers are kept in a data folder", 0), 0u)
            << alerts[0];
    }
    EXPECT_EQ(stored("Ace", "name"), "<gone>");
    EXPECT_FALSE(gui::formExists("removedlist"));
    EXPECT_FALSE(exists("removed.dbf"));
    EXPECT_TRUE(stopBoxes.empty());
}

// The daily backup copies a data folder; a desk on a database makes none,
// even in a folder that holds tables of its own.
TEST_F(DesksTest, ADeskOnADatabaseMakesNoFolderBackup) {
    makeCustomers({{"Ace", "1"}});
    // Gives the folder tables that a backup could copy, so that the missing "backups" folder comes
    // from running on a database and not from having nothing to back up.
    table::createDefaultTables();
    start();
    app::startDailyBackup();
    EXPECT_FALSE(app::dailyBackupRunning());
    // Lets the event loop run for a moment, so that a backup merely queued by the call above would
    // also show.
    QTest::qWait(50);
    EXPECT_FALSE(exists("backups"));
    EXPECT_TRUE(alerts.empty()) << alerts.front();
}

// The program itself on a database: `--database` or ORRINDEL_DATABASE, a
// first paint from the server's rows, nothing written into the folder it
// starts in, and one copy per database however the string reaching it is
// written. A password in the string is never printed.
TEST_F(DesksTest, TheProgramOnADatabasePaintsItsListAndRunsOneCopy) {
    makeCustomers({{"Ace", "1"}, {"Bo", "2"}});
    const std::string withPassword = conninfo() + " password=hunter2";
    const std::filesystem::path folder = file("desk");
    std::filesystem::create_directories(folder);
    struct Run {
        int status = -1;
        std::string out;
    };
    // Runs the real program as a child process in an empty folder. A run that does not end in 30
    // seconds is killed and keeps status -1 with no output.
    auto program = [&](const QStringList& args, const std::string& database) {
        QProcess desk;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORRINDEL_REPORT_FIRST_PAINT", "1");
        // A value inherited from the surrounding environment is dropped, so each run gets its
        // database only from the way being tested.
        env.remove("ORRINDEL_DATABASE");
        if (!database.empty()) env.insert("ORRINDEL_DATABASE", QString::fromStdString(database));
        desk.setProcessEnvironment(env);
        desk.setWorkingDirectory(QString::fromStdString(folder.string()));
        desk.start(QString::fromStdString(ORRINDEL_PATH), args);
        // The events run meanwhile: this test may be the copy it asks to come forward.
        within(30000, [&] { return desk.state() == QProcess::NotRunning; });
        Run run;
        if (desk.state() != QProcess::NotRunning) {
            desk.kill();
            desk.waitForFinished(5000);
            return run;
        }
        // After a crash exitCode() means nothing, so -1 is reported instead.
        run.status = desk.exitStatus() == QProcess::NormalExit ? desk.exitCode() : -1;
        run.out = (desk.readAllStandardOutput() + desk.readAllStandardError()).toStdString();
        return run;
    };
    const QString option = QString::fromStdString(withPassword);
    for (const auto& [args, database] : {std::pair{QStringList{"--database", option}, std::string()},
                                         std::pair{QStringList{}, withPassword}}) {
        SCOPED_TRACE(args.isEmpty() ? "ORRINDEL_DATABASE" : "--database");
        const Run run = program(args, database);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("painted"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("hunter2"), std::string::npos) << run.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no table, index or report in the folder";

    start();
    const std::string identity = app::serverIdentity();
    EXPECT_EQ(identity.find("hunter2"), std::string::npos);
    // The identity must not be the connection string itself: two strings that lead to one database
    // have to give the same identity, or a second copy would not find the first.
    EXPECT_EQ(identity.find(conninfo()), std::string::npos) << identity;
    // This test process plays the running copy. It has to claim the identity before the program
    // starts, so that the program finds it taken.
    gui::SingleInstance first(gui::SingleInstance::Source{identity});
    int broughtForward = 0;
    ASSERT_EQ(first.claim([&] { ++broughtForward; }), gui::SingleInstance::Claim::Serving);
    // The same database, reached by another string.
    const Run second = program({}, conninfo());
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(second.out.find("painted"), std::string::npos) << "the second copy showed nothing";
    // The callback runs in the event loop that program() keeps turning while it waits, so the
    // count is complete once the second copy has ended.
    EXPECT_EQ(broughtForward, 1);
}

}  // namespace
