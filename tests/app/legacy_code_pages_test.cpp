// Customer tables in a code page other than UTF-8, as DOS and Windows
// programs wrote them: text they cannot hold is refused, names sort and are
// found in their bytes, notes files named from those bytes are found, and a
// mark this program does not know is asked about once.

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "app/store.h"
#include "gui/gui.h"
#include "table/default_tables.h"
#include "tests/app/app_fixture.h"
#include "tests/app/legacy_support.h"
#include "tests/fixtures/dbf_builder.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;
using apptest::customer;
using apptest::writeByBytes;
using fixtures::readFile;

TEST_F(AppTest, ACharacterTheCodePageLacksIsRefusedAndNothingIsSaved) {
    writeByBytes(file("customers.dbf"), 0x03, {customer("M\xFCller", "555 0100")});  // 1252
    startMain();
    const std::string before = readFile(file("customers.dbf"));
    app::area().DBGOTO(1);
    click("GOTHERE");
    ASSERT_EQ(card("name"), "Müller");
    type("phone2", "555 0101");  // a field that would fit, before and after the one that does not
    type("name", "Łukasz Müller");
    type("m_city", "Köln");
    click("EDITCLIENT");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, alerts[0].find('\n')),
              "\"Ł\" cannot be stored in NAME: customers.dbf uses code page 1252, which has no "
              "such character.");
    app::closeAllTables();
    EXPECT_TRUE(readFile(file("customers.dbf")) == before) << "the table changed";
    EXPECT_FALSE(exists("Łuka555 0100_notes.dbf"));
}

TEST_F(AppTest, ACodePageTablesNamesFollowItsBytesAndAreFoundAsTyped) {
    // Code page 850: é is 0x82, Ä 0x8E, ü 0x81.
    writeByBytes(file("customers.dbf"), 0x02,
                 {customer("M\x81ller"), customer("\x8Erger"), customer("\x82t\x82"),
                  customer("Zorn")});
    startMain();
    type("findtext", "été");
    click("SEARCHITEM");
    EXPECT_EQ(card("name"), "été");
    // Next in the table's byte order is Ärger (in UTF-8 it would sort before été).
    click("NEXTCUSTREC");
    EXPECT_EQ(card("name"), "Ärger");
    type("findtext", "Mü");
    click("SEARCHITEM");
    EXPECT_EQ(card("name"), "Müller");
    EXPECT_TRUE(alerts.empty());
}

// A notes file made for a customer of a table marked 0 that holds 1252: by
// the program that wrote the table, named from four stored bytes ("Bäck"),
// or by this program when it cut the UTF-8 form ("Bäc"). Either is found and
// its notes shown, and it goes with its customer; no empty file is made
// beside it.
class NotesNamedFrom1252 : public AppTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotesNamedFrom1252, AreFoundShownAndRemovedWithTheirCustomer) {
    const std::string named = GetParam();
    writeByBytes(file("customers.dbf"), 0x00, {customer("B\xE4" "ckerei Nord", "(514) 555-0402")});
    table::createDefaultTables();
    fixtures::DbfBuilder().field("VDATE", 'D', 8).field("VNOTE", 'M', 10)
        .record({"20240105", fixtures::memoPointer(1)})
        .write(file(named + "_notes.dbf"));
    fixtures::writeFile(file(named + "_notes.dbt"), fixtures::dbtBytes({"old note"}));
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");
    ASSERT_EQ(card("name"), "Bäckerei Nord");
    press("Main", "Button_5");
    ASSERT_TRUE(gui::formExists("noteform"));
    EXPECT_EQ(alerts, std::vector<std::string>{"File Found!"});
    EXPECT_EQ(text("noteform", "custnote"), "old note");
    press("noteform", "Button_1");
    std::vector<std::string> notesFiles;
    for (const auto& entry : fs::directory_iterator(file("."))) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("_notes.dbf")) notesFiles.push_back(name);
    }
    EXPECT_EQ(notesFiles, std::vector<std::string>{named + "_notes.dbf"});
    click("REMOVECLIENT");
    EXPECT_FALSE(exists(named + "_notes.dbf"));
    EXPECT_TRUE(stopBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(ByEitherCut, NotesNamedFrom1252,
                         ::testing::Values("Bäck(514) 555-0402", "Bäc(514) 555-0402"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return param.index == 0 ? std::string("StoredBytes")
                                                     : std::string("Utf8Form");
                         });

// A code-page mark this program does not know (0x69, Mazovia): the start
// says which mark and how its text is shown, and asks once whether text may
// be stored as 1252; until then only ASCII is saved, refused otherwise with
// the code-page alert.
TEST_F(AppTest, AnUnknownCodePageIsNamedAtStartAndTakesOnlyAsciiUntilAgreed) {
    writeByBytes(file("customers.dbf"), 0x69, {customer("Zo\xEB", "555")});
    startMain();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              "customers.dbf is marked as written in code page 0x69, which this program does "
              "not know, so its text is shown as Windows 1252.\nStore text in tables of that mark "
              "as Windows 1252 too, for as long as the program runs? Until you choose Yes, only "
              "plain ASCII text is saved in them.");
    app::area().DBGOTO(1);
    click("GOTHERE");
    EXPECT_EQ(card("name"), "Zoë");
    const std::string before = readFile(file("customers.dbf"));
    type("name", "Chloë");
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "\"ë\" cannot be stored in NAME: customers.dbf uses an unknown code "
                          "page (mark 0x69), so only plain ASCII text is saved in it.\nNothing "
                          "was saved."});
    EXPECT_EQ(readFile(file("customers.dbf")), before);
    alerts.clear();
    type("name", "Chloe");
    click("EDITCLIENT2");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Updated!"});
    // Reopened after another table: asked no more.
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    gui::DOMETHOD("apptscr", "release");
    click("NEXTCUSTREC");
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(AppTest, AnUnknownCodePageAgreedToTakesText1252) {
    writeByBytes(file("customers.dbf"), 0x69, {customer("Zo\xEB", "555")});
    answer = true;
    startMain();
    ASSERT_EQ(questions.size(), 1u);
    app::area().DBGOTO(1);
    click("GOTHERE");
    type("name", "Chloë");
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    EXPECT_TRUE(exists("Chlo555_notes.dbf"));  // four stored bytes, as the table's program counts
    type("name", "Łukasz");
    click("EDITCLIENT2");
    EXPECT_EQ(alerts.back(), "\"Ł\" cannot be stored in NAME: customers.dbf uses code page 1252 "
                             "(for mark 0x69), which has no such character.\nNothing was saved.");
    app::closeAllTables();
    EXPECT_EQ(rowsOf("customers.dbf")[0][0], "Chloë");
    EXPECT_NE(readFile(file("customers.dbf")).find("Chlo\xEB "), std::string::npos);
}

}  // namespace
