#include <gtest/gtest.h>

#include <fstream>

#include "app/notes.h"
#include "app/shared.h"
#include "app/store.h"
#include "tests/app/app_fixture.h"

namespace {

using apptest::AppTest;

TEST_F(AppTest, AddNoteFileCreatesOnceThenSaysFileFound) {
    makeCustomers({{"Lakeside Bakery", "555 0100"}});
    startMain();
    type("name", "Lakeside Bakery");
    type("phone1", "555 0100");

    app::ADDNOTEFILE();
    EXPECT_TRUE(exists("Lake555 0100_notes.dbf"));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(*app::shared().FLNOTE, "Lake555 0100_notes.dbf");
    EXPECT_TRUE(app::customerTableOpen());
    EXPECT_TRUE(app::area().indexActive());

    // A note written into the file must survive the second call untouched.
    app::useTable("Lake555 0100_notes.dbf");
    app::area().DBAPPEND();
    app::area().put("VNOTE", std::string("roof leak"));
    app::openCustomerTable();
    std::ifstream before(file("Lake555 0100_notes.dbf"), std::ios::binary);
    const std::string bytesBefore((std::istreambuf_iterator<char>(before)), {});

    app::ADDNOTEFILE();
    EXPECT_EQ(alerts, std::vector<std::string>{"File Found!"});
    std::ifstream after(file("Lake555 0100_notes.dbf"), std::ios::binary);
    const std::string bytesAfter((std::istreambuf_iterator<char>(after)), {});
    EXPECT_EQ(bytesBefore, bytesAfter);
    EXPECT_TRUE(app::customerTableOpen());
}

TEST_F(AppTest, NotesFileGetsTheTemplatesFields) {
    makeCustomers({});
    startMain();
    type("name", "Ace");
    app::ADDNOTEFILE();
    app::useTable("Ace_notes.dbf");
    ASSERT_EQ(app::area().fields().size(), 2u);
    EXPECT_EQ(app::area().fields()[0].name, "VDATE");
    EXPECT_EQ(app::area().fields()[1].name, "VNOTE");
    EXPECT_EQ(app::area().LASTREC(), 0u);
}

TEST_F(AppTest, UnsafeNameStaysInTheDataFolder) {
    makeCustomers({});
    startMain();
    type("name", "../x");
    type("phone1", "/etc");
    app::ADDNOTEFILE();
    EXPECT_TRUE(exists(".._x_etc_notes.dbf"));
}

}  // namespace
