#include "tests/app/app_fixture.h"

#include "app/shell.h"
#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/default_tables.h"
#include "table/text.h"

namespace apptest {

void AppTest::SetUp() {
    gui::resetForTests();
    app::registerProcedures();
    gui::setAlertSink([this](const std::string& text) { alerts.push_back(text); });
    gui::setStopBoxSink([this](const std::string& title, const std::string& text) {
        stopBoxes.push_back(title + "\n" + text);
    });
    gui::setExitHandler([this](int code) { exitCodes.push_back(code); });
    m_oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.path());
    sys::setDefault(m_dir.path().string());
}

void AppTest::TearDown() {
    app::closeAllTables();
    gui::resetForTests();
    std::filesystem::current_path(m_oldCwd);
    sys::setDefault(m_oldCwd.string());
}

void AppTest::makeCustomers(const std::vector<Customer>& customers) {
    table::createDefaultTables();
    table::WorkArea& wa = app::area();
    wa.DBUSEAREA("customers.dbf");
    for (const Customer& c : customers) {
        wa.DBAPPEND();
        wa.put("NAME", c.name);
        wa.put("PHONE1", c.phone1);
        wa.put("STREET", c.street);
        wa.put("EMAIL", c.email);
    }
    wa.DBCLOSEAREA();
}

void AppTest::startMain() {
    app::MAIN();
    ASSERT_TRUE(gui::formExists("Main"));
}

std::string AppTest::card(const char* box) const {
    const gui::Value value = gui::GETPROPERTY("Main", box, "value");
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string("<not text>");
}

void AppTest::type(const char* box, const std::string& text) const {
    gui::SETPROPERTY("Main", box, "value", text);
}

void AppTest::click(const char* procedure) const { gui::runProcedure(procedure); }

std::vector<std::vector<std::string>> AppTest::snapshot() const {
    table::WorkArea& wa = app::area();
    const uint32_t current = wa.RECNO();
    std::vector<std::vector<std::string>> rows;
    for (uint32_t recno = 1; recno <= wa.LASTREC(); ++recno) {
        wa.DBGOTO(recno);
        std::vector<std::string> row;
        for (const table::Field& field : wa.fields()) {
            if (field.type == table::FieldType::Character) {
                row.push_back(table::text::rtrim(wa.getText(field.name)));
            }
        }
        rows.push_back(row);
    }
    wa.DBGOTO(current);
    return rows;
}

std::string AppTest::nameOf(uint32_t recno) const {
    table::WorkArea& wa = app::area();
    const uint32_t current = wa.RECNO();
    wa.DBGOTO(recno);
    std::string name = table::text::rtrim(wa.getText("NAME"));
    wa.DBGOTO(current);
    return name;
}

}  // namespace apptest
