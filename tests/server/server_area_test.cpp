// The server work area on its own, and two of them on two connections as
// two desks: the name order and its steps across the rows read ahead, the
// search, versions and conflicts, one transaction a user action, the notes
// files, the scroll bar's estimate, and a connection that breaks.

#include "server/server_area.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/schema.h"
#include "table/notes_file.h"
#include "table/table_error.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/server/sql_error_of.h"
#include "tests/server/test_database.h"

namespace {

using server::Connection;
using server::ServerArea;
using servertest::sqlErrorOf;
using servertest::TestDatabase;

// Each test gets its own TestDatabase with the schema set up in it, and an owner connection that
// fills and reads the tables by plain SQL. A test adds customers through the owner, drives one or
// two work areas made by desk(), and checks what an area shows or, through stored(), what another
// session can see, which is committed data. The tests count on ids running from 1 in the order of
// insertion, so a name's place in the list given to addCustomers is also its record number.
class ServerAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_SERVER();
        m_db = std::make_unique<TestDatabase>();
        m_owner = m_db->connect();
        // The tables must exist before addCustomers inserts or a desk opens one.
        server::init(*m_owner);
    }

    // Customers by name (phone "p" + their place), in this order.
    void addCustomers(const std::vector<std::string>& names) {
        // One insert a name, in list order, since the tests read ids off that order.
        for (std::size_t i = 0; i < names.size(); ++i) {
            m_owner->exec("INSERT INTO orrindel.customers (name, phone1) VALUES ($1, $2)",
                          {names[i], "p" + std::to_string(i + 1)});
        }
    }

    // Every call makes a separate area from the same connection string, so two desks share rows
    // but neither position nor pending puts.
    std::unique_ptr<ServerArea> desk() const {
        return std::make_unique<ServerArea>(m_db->conninfo());
    }

    // Reads through the owner's connection, so an area's uncommitted work doesn't show. The column
    // name is joined into the SQL because a parameter can stand for a value but not for an
    // identifier; pass literals only. "<gone>" tells a removed row from an empty column.
    std::string stored(int64_t id, const char* column) {
        server::Result row = m_owner->exec(
            std::string("SELECT ") + column + " FROM orrindel.customers WHERE id = $1", {id});
        return row.rows() == 0 ? "<gone>" : std::string(row.text(0, 0));
    }

    static std::string name(const ServerArea& area) {
        const std::string text = area.getText("NAME");
        // Takes off the padding. For an all-blank field find_last_not_of gives npos, and npos + 1
        // wraps to 0, so the result is the empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    // Every name from the top to the end position, and from the bottom
    // back to the first.
    static std::vector<std::string> forward(ServerArea& area) {
        std::vector<std::string> names;
        for (area.DBGOTOP(); !area.eof(); area.DBSKIP(1)) names.push_back(name(area));
        return names;
    }
    // The eof() test covers an empty table. Stepping back from the first row sets bof(), which is
    // asked before the next name is taken, so the first row isn't listed twice.
    static std::vector<std::string> backward(ServerArea& area) {
        std::vector<std::string> names;
        area.DBGOBOTTOM();
        while (!area.eof()) {
            names.push_back(name(area));
            area.DBSKIP(-1);
            if (area.bof()) break;
        }
        return names;
    }

    // Declared before the connection, so it is destroyed after it: the owner's session closes
    // while the database object still lives.
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Connection> m_owner;
};

TEST_F(ServerAreaTest, TheNameOrderIsTheNtxOrderInBothDirectionsAcrossReadAhead) {
    // Blanks pad before letters, capitals before small letters, bytes decide
    // beyond ASCII, equal names by id; and more rows than one read ahead.
    std::vector<std::string> names = {"smith", "Smithers", "Smith", "Zoë", "Zoe", "", "Smith"};
    // With the seven names above this makes 102 rows, ids 1 to 102.
    for (int i = 0; i < 95; ++i) names.push_back("M" + std::to_string(100 + i));
    addCustomers(names);
    auto area = desk();
    area->DBUSEAREA("customers.dbf");
    area->DBSETINDEX("customers.ntx");
    std::vector<std::string> expected = names;
    std::stable_sort(
        expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
            // Names are compared padded to 60 bytes, as the field holds them: "Smith" comes before
            // "Smithers" because a blank is less than "e". std::string compares bytes as unsigned,
            // so "Zoë" follows "Zoe". No name may be longer than 60, or the subtraction would
            // wrap.
            return a + std::string(60 - a.size(), ' ') < b + std::string(60 - b.size(), ' ');
        });
    EXPECT_EQ(forward(*area), expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward(*area), expected);
    // Equal names come by id: the first "Smith" added first.
    ASSERT_TRUE(area->DBSEEK("Smith "));
    // The two "Smith" stand third and seventh in the list. The lists of names above would look the
    // same with these two swapped, so the record numbers settle it.
    EXPECT_EQ(area->RECNO(), 3u);
    area->DBSKIP(1);
    EXPECT_EQ(area->RECNO(), 7u);
}

TEST_F(ServerAreaTest, SearchIsThePrefixSearchOfTheFolder) {
    addCustomers({"Smithers", "smith", "Smith", "Müller", "Mueller"});
    auto area = desk();
    area->DBUSEAREA("customers.dbf");
    EXPECT_EQ(fixtures::tableErrorOf([&] { area->DBSEEK("S"); }).code(), table::ErrorCode::NoIndex)
        << "no search without the name order";
    area->DBSETINDEX("customers.ntx");
    // The text is matched against the start of the padded name. "Smith " fits "Smith" and its
    // padding but not "Smithers"; "Smith  x" wants a letter where the padding has a blank; "mi"
    // occurs only inside names. The empty text fits every row, so the first in order wins:
    // "Mueller", since "u" is less than the first byte of "ü".
    const struct {
        const char* text;
        bool found;
        const char* name;
    } kCases[] = {
        {"Smi", true, "Smith"}, {"Smith ", true, "Smith"}, {"Smithe", true, "Smithers"},
        {"smi", true, "smith"}, {"mi", false, ""},         {"", true, "Mueller"},
        {"Mü", true, "Müller"}, {"Smith  x", false, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(area->DBSEEK(c.text), c.found);
        EXPECT_EQ(area->FOUND(), c.found);
        // A miss leaves the area at the end position, not on the nearest name.
        EXPECT_EQ(area->eof(), !c.found);
        if (c.found) {
            EXPECT_EQ(name(*area), c.name);
        }
    }
}

TEST_F(ServerAreaTest, AWriteOfARowAnotherDeskChangedChangesNothing) {
    addCustomers({"Ace", "Bo"});
    auto a = desk();
    auto b = desk();
    for (ServerArea* area : {a.get(), b.get()}) {
        area->DBUSEAREA("customers.dbf");
        // Both desks read row 1 in the same version before either writes; the conflict below rests
        // on that.
        area->DBGOTO(1);
    }
    const std::string shown = a->recordBytes();
    b->put("STREET", std::string("B's street"));
    b->flush();
    EXPECT_EQ(a->recordBytes(), shown) << "what A read stays what A shows";
    a->put("STREET", std::string("A's street"));
    // The put alone raises nothing. The flush compares the version A read with the stored one,
    // which B's flush has moved on.
    EXPECT_EQ(sqlErrorOf([&] { a->flush(); })->code(), table::ErrorCode::Conflict);
    EXPECT_EQ(stored(1, "street"), "B's street");
    // Reading the row again takes up its new version, without which the second flush would
    // conflict like the first.
    a->DBGOTO(1);
    EXPECT_NE(a->recordBytes(), shown) << "the version tells the change";
    a->put("STREET", std::string("A's street"));
    a->flush();
    EXPECT_EQ(stored(1, "street"), "A's street");

    // Writing back the same text is a change too: the version moves.
    b->DBGOTO(2);
    // B's bytes are taken before A writes, and B must read the row again afterwards to see the
    // moved version.
    const std::string before = b->recordBytes();
    a->DBGOTO(2);
    a->put("NAME", std::string("Bo"));
    a->flush();
    b->DBGOTO(2);
    EXPECT_NE(b->recordBytes(), before);
}

TEST_F(ServerAreaTest, RemovalsTakeOneRowOnlyAsItWasReadAndAddsNeverCollide) {
    addCustomers({"Ace", "Bo", "Cy"});
    auto a = desk();
    auto b = desk();
    a->DBUSEAREA("customers.dbf");
    b->DBUSEAREA("customers.dbf");
    a->DBGOTO(2);
    b->DBGOTO(2);
    b->put("CITY", std::string("Oslo"));
    b->flush();
    // A still holds the version from before B's change of the city, so the removal is refused and
    // the row stays.
    EXPECT_EQ(sqlErrorOf([&] { a->remove(2, "packed.dbf", nullptr); })->code(),
              table::ErrorCode::Conflict);
    EXPECT_EQ(stored(2, "city"), "Oslo");
    a->DBGOTO(2);
    a->remove(2, "packed.dbf", nullptr);
    EXPECT_EQ(stored(2, "name"), "<gone>");
    EXPECT_EQ(stored(3, "name"), "Cy") << "nothing is renumbered";
    // LASTREC is the number of rows, not the highest id: ids 1 and 3 are left.
    EXPECT_EQ(a->LASTREC(), 2u);
    // B stands on a row that no longer exists, and that is reported as a conflict too, not passed
    // over as already done.
    EXPECT_EQ(sqlErrorOf([&] { b->remove(2, "packed.dbf", nullptr); })->code(),
              table::ErrorCode::Conflict);

    a->DBAPPEND();
    b->DBAPPEND();
    // Both adds are open at once on two connections, and each must still get its own id.
    EXPECT_NE(a->RECNO(), b->RECNO());
    EXPECT_GT(std::min(a->RECNO(), b->RECNO()), 3u) << "a removed id is not taken again";
}

TEST_F(ServerAreaTest, AUserActionIsOneTransaction) {
    addCustomers({"Ace"});
    auto area = desk();
    area->DBUSEAREA("customers.dbf");
    {
        auto action = area->beginUserAction();
        area->DBGOTO(1);
        area->put("CITY", std::string("Oslo"));
        // The added row gives undo() two kinds of work to take back: a changed field and a new
        // record. The count below shows that the second went too.
        area->DBAPPEND();
        EXPECT_EQ(stored(1, "city"), "") << "not seen by another desk before the commit";
        action->undo();
        EXPECT_FALSE(action->passedNoReturn());
    }
    EXPECT_EQ(stored(1, "city"), "");
    EXPECT_EQ(m_owner->exec("SELECT count(*) FROM orrindel.customers").integer(0, 0), 1);
    {
        // A message in the middle: what was done so far stands from there.
        auto action = area->beginUserAction();
        area->DBUSEAREA("customers.dbf");
        area->DBGOTO(1);
        area->put("CITY", std::string("Oslo"));
        // No flush comes before this, so the call itself must send the pending city and commit it.
        // A transaction isn't left open while the user reads a message.
        area->beforeUserWaits();
        EXPECT_EQ(stored(1, "city"), "Oslo");
        area->DBGOTO(1);
        area->put("STREET", std::string("Elm St"));
        area->flush();
        // Takes back the street alone. The city was committed at the wait, and passedNoReturn()
        // tells the caller that the undo couldn't cover the whole action.
        action->undo();
        EXPECT_TRUE(action->passedNoReturn());
    }
    EXPECT_EQ(stored(1, "city"), "Oslo");
    EXPECT_EQ(stored(1, "street"), "");
    {
        auto action = area->beginUserAction();
        area->DBUSEAREA("customers.dbf");
        area->DBGOTO(1);
        area->put("STREET", std::string("Elm St"));
        // The street was put but not flushed: commit() sends pending fields before it ends the
        // transaction.
        action->commit();
    }
    EXPECT_EQ(stored(1, "street"), "Elm St");
}

TEST_F(ServerAreaTest, TextIsCutAtTheFieldsWidthOnACharacterBoundary) {
    addCustomers({"Ace"});
    auto area = desk();
    area->DBUSEAREA("customers.dbf");
    area->DBGOTO(1);
    // 59 bytes, then a two-byte character that would end at byte 61.
    const std::string name = std::string(59, 'x') + "é and more";
    area->put("NAME", name);
    area->put("CITY", std::string("  Oslo  "));
    area->flush();
    // The field holds 60 bytes. A plain cut there would keep the first half of "é", so the whole
    // character is dropped and 59 bytes remain.
    EXPECT_EQ(stored(1, "name"), std::string(59, 'x'));
    EXPECT_EQ(stored(1, "city"), "  Oslo") << "leading blanks are text, trailing ones padding";
    // CITY is 40 bytes wide: six of text, then 34 blanks of padding.
    EXPECT_EQ(area->getText("CITY"), "  Oslo" + std::string(34, ' '));
    // The length 3 is given because a string made from the literal alone would end at the zero
    // byte.
    EXPECT_EQ(area->unfitCharacter("NAME", std::string("a\0b", 3)), std::string(1, '\0'));
    EXPECT_EQ(fixtures::tableErrorOf([&] { area->put("NAME", 1.0); }).code(),
              table::ErrorCode::DataType);
    EXPECT_EQ(fixtures::tableErrorOf([&] { area->get("NOSUCH"); }).code(),
              table::ErrorCode::NoField);
    // The open table is customers, so a field named through the alias APPT has no area to come
    // from.
    EXPECT_EQ(fixtures::tableErrorOf([&] { area->get("APPT->NAME"); }).code(),
              table::ErrorCode::NoAlias);
}

TEST_F(ServerAreaTest, NotesFilesAreMadeFromTheTemplateFoundInAnyCaseAndErasedWithTheirNotes) {
    auto area = desk();
    EXPECT_FALSE(area->tableExists("Ace1_notes.dbf"));
    area->DBUSEAREA("note_struc.dbf");
    EXPECT_TRUE(area->eof());
    ASSERT_EQ(area->fields().size(), 2u);
    EXPECT_EQ(area->fields()[0].name, "VDATE");
    area->DBCOPYSTRUCT("Ace1_notes.dbf");
    EXPECT_EQ(area->path(), "note_struc.dbf") << "the template stays open";
    EXPECT_EQ(fixtures::tableErrorOf([&] { area->DBCOPYSTRUCT("Ace1_notes.dbf"); }).code(),
              table::ErrorCode::Create);
    EXPECT_TRUE(area->tableExists("ACE1_NOTES.DBF"));
    // The lookup ignores case, but the answer keeps the spelling the file was made with.
    EXPECT_EQ(area->pathOf("ace1_notes.dbf"), "Ace1_notes.dbf");

    area->DBUSEAREA("ace1_notes.dbf");
    EXPECT_EQ(area->alias(), "ACE1_NOTES");
    area->DBAPPEND();
    area->put("VNOTE", std::string("roof"));
    area->put("VDATE", table::Date{2026, 3, 9});
    area->DBCOPYSTRUCT("Bo2_notes.dbf");
    // No flush was called for the Ace note. Opening another table must write the pending fields
    // first, or the note read back below would be lost.
    area->DBUSEAREA("Bo2_notes.dbf");
    EXPECT_EQ(area->LASTREC(), 0u) << "each notes file has its own notes";
    area->DBUSEAREA("Ace1_notes.dbf");
    ASSERT_EQ(area->LASTREC(), 1u);
    EXPECT_EQ(area->getText("VNOTE"), "roof");
    EXPECT_EQ(std::get<table::Date>(area->get("VDATE")), (table::Date{2026, 3, 9}));

    area->DBCLOSEAREA();
    area->eraseTable(area->findTable("ACE1_notes.dbf"));
    EXPECT_FALSE(area->tableExists("Ace1_notes.dbf"));
    // The notes of all files lie in one table, so erasing a file has to delete its rows as well as
    // its name. Bo2 has none, which makes the expected count 0.
    EXPECT_EQ(m_owner->exec("SELECT count(*) FROM orrindel.notes").integer(0, 0), 0);
    EXPECT_EQ(fixtures::tableErrorOf([&] { area->DBUSEAREA("Ace1_notes.dbf"); }).code(),
              table::ErrorCode::Open);
}

TEST_F(ServerAreaTest, ARemovalFindsTheCustomersThatStillLeadToItsNotesFile) {
    // The phone as the rule takes it: trimmed, unfit characters as "_".
    addCustomers({"Adams", "Adamson", "Bo"});
    m_owner->exec("UPDATE orrindel.customers SET phone1 = $1 WHERE id = 1", {" 5/6"});
    m_owner->exec("UPDATE orrindel.customers SET phone1 = $1 WHERE id = 2", {"5:6"});
    m_owner->exec("UPDATE orrindel.customers SET phone1 = $1 WHERE id = 3", {"5_6"});
    auto area = desk();
    area->DBUSEAREA("customers.dbf");
    // The file name is the first four bytes of the customer's name, then the phone. "Adams" with "
    // 5/6" and "Adamson" with "5:6" both come to Adam5_6_notes.dbf.
    const table::NotesFileMatcher shared("Adam5_6_notes.dbf", table::CodePage::forMark(0));
    area->DBGOTO(1);
    EXPECT_TRUE(area->remove(1, "packed.dbf", &shared).notesStillNamed) << "Adamson, 5:6";
    area->DBGOTO(2);
    EXPECT_FALSE(area->remove(2, "packed.dbf", &shared).notesStillNamed)
        << "Bo's 5_6 makes Bo5_6_notes.dbf, not Adam's";
    // A name whose first bytes hold a character of two: the notes-file name
    // cut inside it is no text, and no phone; the removal goes on.
    addCustomers({"M\xC3\xBCller", "M\xC3\xBClheim"});
    // The ids go on from 4 although rows 1 and 2 are gone. Both new names begin with the same four
    // bytes, M, C3, BC and l, so with phone 5 they share one notes file.
    m_owner->exec("UPDATE orrindel.customers SET phone1 = '5' WHERE id > 3");
    const table::NotesFileMatcher mul("M\xC3\xBCl5_notes.dbf", table::CodePage::forMark(0));
    area->DBGOTO(4);
    EXPECT_TRUE(area->remove(4, "packed.dbf", &mul).notesStillNamed) << "M\xC3\xBClheim, 5";
    // The phone index can answer it: no pass over every customer is needed.
    m_owner->exec("SET enable_seqscan = off");
    // On a table this small the planner would choose a sequential scan by cost. With that switched
    // off, the index shows up in the plan if its expression fits the query's, which is what is
    // tested.
    server::Result plan = m_owner->exec(
        "EXPLAIN SELECT name FROM orrindel.customers WHERE orrindel.notes_phone(phone1) IN ($1)",
        {"5_6"});
    std::string text;
    for (int r = 0; r < plan.rows(); ++r) text += std::string(plan.text(r, 0)) + "\n";
    EXPECT_NE(text.find("customers_notes_phone"), std::string::npos) << text;
}

TEST_F(ServerAreaTest, TheScrollBarsPlaceIsCountedOnASmallTableAndEstimatedOnALargeOne) {
    addCustomers({"Ace", "Bo", "Cy", "Di", "Ed"});
    auto area = desk();
    area->DBUSEAREA("customers.dbf");
    area->DBSETINDEX("customers.ntx");
    area->DBSEEK("Cy");
    // The place is the number of rows before this one over the rows less one: 2 / 4 for "Cy". The
    // other way, 0.25 * 4 gives row 1 counted from 0, "Bo".
    EXPECT_DOUBLE_EQ(area->position(), 0.5);
    area->goPosition(1.0);
    EXPECT_EQ(name(*area), "Ed");
    area->goPosition(0.25);
    EXPECT_EQ(name(*area), "Bo");

    // 40000 customers "N00000" ..., their statistics read by ANALYZE.
    m_owner->exec(
        "INSERT INTO orrindel.customers (name) SELECT 'N' || lpad(g::text, 5, '0')"
        " FROM generate_series(0, 39999) g");
    m_owner->exec("ANALYZE orrindel.customers");
    // A new area, opened once the rows and their statistics are in place.
    auto large = desk();
    large->DBUSEAREA("customers.dbf");
    large->DBSETINDEX("customers.ntx");
    for (const int at : {4000, 20000, 36000}) {
        SCOPED_TRACE(at);
        char wanted[8];
        std::snprintf(wanted, sizeof wanted, "N%05d", at);
        ASSERT_TRUE(large->DBSEEK(wanted));
        // The five short names sort before every "N" name, and there are 40005 rows. "N04000"
        // therefore has 4005 rows before it, and its place is 4005 / 40004, about 0.1001.
        const double exact = (5.0 + at) / 40004.0;
        EXPECT_NEAR(large->position(), exact, 0.03);
        // Starts from the exact place, not the estimate just checked, so the two errors don't add
        // up. The 1600 rows allowed below are about 4 percent of the table.
        large->goPosition(exact);
        const int landed = std::stoi(name(*large).substr(1));
        EXPECT_NEAR(landed, at, 1600);
    }
}

TEST_F(ServerAreaTest, AnotherDesksChangeIsAnnouncedWithinASecond) {
    addCustomers({"Ace"});
    auto a = desk();
    auto b = desk();
    // Takes whatever was gathered so far, so that the flags seen later come from B's write.
    a->takeChanges();
    b->DBUSEAREA("appt.dbf");
    b->DBAPPEND();
    b->put("APTTIME", std::string("9:00"));
    b->flush();
    ServerArea::Changes seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!seen.appointments && std::chrono::steady_clock::now() < until) {
        const ServerArea::Changes now = a->takeChanges();
        // Flags are collected over all the polls, because a change told in one call needn't be
        // told again in the next.
        seen.appointments = seen.appointments || now.appointments;
        seen.customers = seen.customers || now.customers;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen.appointments);
    EXPECT_FALSE(seen.customers);
}

TEST_F(ServerAreaTest, AConnectionThatBreaksFailsTheActionAtOnceAndTheNextOneConnectsAgain) {
    addCustomers({"Ace"});
    auto area = desk();
    area->DBUSEAREA("customers.dbf");
    int sockets = 0;
    area->setSocketWatcher([&](int) { ++sockets; });
    // Counted after the watcher is set, so a call made while setting it isn't taken for a
    // reconnect.
    const int before = sockets;
    // Ends every other session on this database and spares the owner's own, which is still needed
    // to run the statement.
    m_owner->exec(
        "SELECT pg_catalog.pg_terminate_backend(pid) FROM pg_catalog.pg_stat_activity"
        " WHERE datname = pg_catalog.current_database() AND pid <> pg_catalog.pg_backend_pid()");
    {
        auto action = area->beginUserAction();
        const auto lost = sqlErrorOf([&] { area->DBGOTO(1); });
        ASSERT_TRUE(lost);
        EXPECT_TRUE(lost->connectionLost());
        EXPECT_EQ(lost->operand(), area->describe()) << "the server, never the connection string";
        // Connecting again here would let the rest of the action run without the part that was
        // lost with the old transaction.
        const auto again = sqlErrorOf([&] { area->DBUSEAREA("customers.dbf"); });
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->connectionLost()) << "no second try within the action";
        // The undo has to go through with no live connection behind it.
        action->undo();
    }
    {
        auto action = area->beginUserAction();
        // The new action connects by itself; the table is opened again before any row is read.
        area->DBUSEAREA("customers.dbf");
        area->DBGOTO(1);
        EXPECT_EQ(name(*area), "Ace");
        action->commit();
    }
    EXPECT_GT(sockets, before) << "the live view learns the new socket";
}

}  // namespace
