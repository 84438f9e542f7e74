// The secondary windows that keep a table of their own (notes, appointments, path settings),
// opened while another program holds that table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/store.h"
#include "gui/gui.h"
#include "table/dbf.h"
#include "tests/app/app_fixture.h"

namespace {

using apptest::AppTest;

// The window stays closed, an alert names the table, and the program goes on on the customer
// table with every table as it was; once the other program lets go, the window opens.
TEST_F(AppTest, AWindowWhoseTableAnotherProgramHoldsStaysClosedAndSaysSo) {
    makeCustomers({{"Ace", "555"}});
    startMain();
    type("name", "Ace");
    type("phone1", "555");
    click("ADDNOTEFILE");
    ASSERT_TRUE(exists("Ace555_notes.dbf"));
    const struct {
        const char* procedure;
        const char* table;
        const char* form;
        std::vector<std::string> alerts;
    } cases[] = {
        {"NOTEDEPT", "Ace555_notes.dbf", "noteform",
         {"File Found!", "The notes file Ace555_notes.dbf is in use by another program."}},
        {"APPT", "appt.dbf", "apptscr",
         {"The appointment book appt.dbf is in use by another program."}},
        {"APPPATHS", "company.dbf", "pathentry",
         {"The settings table company.dbf is in use by another program."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.procedure);
        const auto before = allTables();
        alerts.clear();
        {
            const auto held = table::Dbf::open(file(c.table));  // another program's open
            click(c.procedure);
        }
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
        EXPECT_FALSE(gui::formExists(c.form));
        EXPECT_TRUE(app::customerTableOpen());
        EXPECT_TRUE(app::area().indexActive());
        EXPECT_EQ(allTables(), before);

        click(c.procedure);
        EXPECT_TRUE(gui::formExists(c.form));
        EXPECT_EQ(app::openTableName(), c.table);
        gui::DOMETHOD(c.form, "release");
        EXPECT_TRUE(app::customerTableOpen()) << "the closing returns to the customer table";
        EXPECT_TRUE(app::area().indexActive());
    }
}

}  // namespace
