/*
 * Starts and drives the program from tests, one data folder for each test. SetUp() replaces the
 * boxes that would wait for a user with recorders. Tests then fill tables, start the main window,
 * and press buttons or run procedures. The results are read back from the controls or from the
 * tables. The helpers share the program's single work area, app::area(), so those that only read
 * put its record pointer back. makeCustomers() comes before startMain(), and TearDown() closes the
 * tables before the working directory changes back.
 */
#include "tests/app/app_fixture.h"

#include <QPushButton>

#include "app/shell.h"
#include "app/store.h"
#include "gui/error_report.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/text.h"
#include "table/work_area.h"

namespace apptest {

void AppTest::SetUp() {
    gui::resetForTests();
    app::registerProcedures();
    gui::setAlertSink([this](const std::string& text) { alerts.push_back(text); });
    // The sinks hold `this` and read `answer` when the question comes, so a test may change the
    // answer between two clicks. None may be called once the fixture is gone.
    gui::setAskSink([this](const std::string& text) {
        questions.push_back(text);
        return answer;
    });
    gui::setSaveSink([this](const std::string& text) {
        saveQuestions.push_back(text);
        return saveAnswer;
    });
    gui::setConfirmSink([this](const std::string& text, const std::string& action) {
        // Text "Remove Ace?" with action "Remove" is recorded as "Remove Ace? [Remove]".
        confirmations.push_back(text + " [" + action + "]");
        return confirmAnswer;
    });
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
    // m_dir is destroyed only with the fixture, after TearDown(), so the process has left the
    // folder by then.
    std::filesystem::current_path(m_oldCwd);
    sys::setDefault(m_oldCwd.string());
}

void AppTest::makeCustomers(const std::vector<Customer>& customers) {
    table::createDefaultTables();
    table::Area& wa = app::area();
    wa.DBUSEAREA("customers.dbf");
    for (const Customer& c : customers) {
        wa.DBAPPEND();
        wa.put("NAME", c.name);
        wa.put("PHONE1", c.phone1);
        wa.put("STREET", c.street);
        wa.put("EMAIL", c.email);
    }
    // Closed again so that start-up opens the table itself.
    wa.DBCLOSEAREA();
}

void AppTest::startMain() {
    // As the program starts: a report on the way ends it as a failed start.
    gui::setStarting(true);
    app::MAIN();
    gui::setStarting(false);
    // A failed ASSERT returns only from this helper; the calling test goes on.
    ASSERT_TRUE(gui::formExists("Main"));
}

bool AppTest::startIsStopped() {
    gui::setStarting(true);
    try {
        app::MAIN();
    } catch (const std::exception& error) {
        // Reported while the starting flag is still set, so that the error counts as a failed
        // start.
        gui::reportError(error);
        gui::setStarting(false);
        return true;
    }
    gui::setStarting(false);
    return false;
}

void AppTest::remakeCustomers(const std::vector<Customer>& customers) {
    app::closeAllTables();
    // makeCustomers() appends, and a table already in the folder is kept, so without this the old
    // customers would stay in front of the new ones.
    std::filesystem::remove(file("customers.dbf"));
    makeCustomers(customers);
    if (!gui::formExists("Main")) {
        startMain();
        return;
    }
    app::useCustomerTable();
    app::NAMESORGANIZE();
}

std::string AppTest::card(const char* box) const {
    const gui::Value value = gui::GETPROPERTY("Main", box, "value");
    const auto* text = std::get_if<std::string>(&value);
    // A marker instead of an exception: the comparison in the test then fails and shows it.
    return text != nullptr ? *text : std::string("<not text>");
}

void AppTest::type(const char* box, const std::string& text) const {
    gui::SETPROPERTY("Main", box, "value", text);
}

void AppTest::click(const char* procedure) const { gui::runProcedure(procedure); }

std::vector<std::vector<std::string>> AppTest::snapshot() const {
    table::Area& wa = app::area();
    const uint32_t current = wa.RECNO();
    std::vector<std::vector<std::string>> rows;
    for (uint32_t recno = 1; recno <= wa.LASTREC(); ++recno) {
        wa.DBGOTO(recno);
        std::vector<std::string> row;
        for (const table::Field& field : wa.fields()) {
            // Columns count C fields only: for appt.dbf a row is just {time}, while rowsOf() gives
            // {date, time, note}.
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
    table::Area& wa = app::area();
    const uint32_t current = wa.RECNO();
    wa.DBGOTO(recno);
    std::string name = table::text::rtrim(wa.getText("NAME"));
    wa.DBGOTO(current);
    return name;
}

namespace {

std::string shown(const table::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* date = std::get_if<table::Date>(&value)) {
        return date->isEmpty() ? std::string() : date->toDbf();
    }
    // std::to_string writes six decimals, so 2.5 is compared as "2.500000".
    if (const auto* number = std::get_if<double>(&value)) return std::to_string(*number);
    return std::get<bool>(value) ? "T" : "F";
}

}  // namespace

Rows AppTest::rowsOf(const std::string& file) const {
    table::Area& wa = app::area();
    const std::string path = sys::resolve(file);
    Rows rows;
    // Shared by both ways of reading below; `valueOf` gives the value of field i of the current
    // record.
    auto add = [&](const std::vector<table::Field>& fields, auto valueOf) {
        std::vector<std::string> row;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::string cell = shown(valueOf(i));
            if (fields[i].type == table::FieldType::Character) cell = table::text::rtrim(cell);
            row.push_back(cell);
        }
        rows.push_back(row);
    };
    if (wa.isOpen() && wa.path() == path) {
        // The open table is locked against a second open: read it through the work area.
        const uint32_t current = wa.RECNO();
        for (uint32_t recno = 1; recno <= wa.LASTREC(); ++recno) {
            wa.DBGOTO(recno);
            add(wa.fields(), [&](std::size_t i) { return wa.get(wa.fields()[i].name); });
        }
        wa.DBGOTO(current);
        return rows;
    }
    // The customer table stays locked while another table is open: read it
    // where the work area keeps it.
    std::unique_ptr<table::Dbf> opened;
    // Null when the area is no WorkArea; the file is then opened here.
    const auto* folder = dynamic_cast<const table::WorkArea*>(&wa);
    const table::Dbf* dbf = folder != nullptr ? folder->keptTable() : nullptr;
    if (dbf == nullptr || dbf->path() != path) {
        // `opened` owns the table and `dbf` only points at it, so `opened` has to live until the
        // loop ends.
        opened = table::Dbf::open(path);
        dbf = opened.get();
    }
    std::string record;
    for (uint32_t recno = 1; recno <= dbf->recordCount(); ++recno) {
        dbf->readRecord(recno, record);
        add(dbf->fields(), [&](std::size_t i) { return dbf->fieldValue(record, i); });
    }
    return rows;
}

std::map<std::string, Rows> AppTest::allTables() const {
    std::map<std::string, Rows> tables;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        const std::string name = entry.path().filename().string();
        // Subfolders are not entered, and the extension must be lower case.
        if (entry.path().extension() == ".dbf") tables[name] = rowsOf(name);
    }
    return tables;
}

void AppTest::press(const char* form, const char* button) const {
    auto* widget = qobject_cast<QPushButton*>(gui::controlWidget(form, button));
    // Null for a missing control and also for one that is not a push button.
    ASSERT_NE(widget, nullptr) << form << "." << button;
    widget->click();
}

std::string AppTest::text(const char* form, const char* control) const {
    return gui::textValue(form, control);
}

QDate AppTest::date(const char* form, const char* control) const {
    return gui::dateValue(form, control);
}

void AppTest::setDate(const char* form, const char* control, const QDate& value) const {
    gui::SETPROPERTY(form, control, "value", value);
}

}  // namespace apptest
