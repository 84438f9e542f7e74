#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QDate>

#include "gui/alerts.h"
#include "tests/fixtures/temp_dir.h"

namespace apptest {

// A table's records, every field as text: C fields without trailing blanks,
// memos as stored, dates as YYYYMMDD ("" when empty).
using Rows = std::vector<std::vector<std::string>>;

struct Customer {
    std::string name;
    std::string phone1;
    std::string street = {};
    std::string email = {};
};

// Runs each test in a fresh data folder that is also the working directory,
// with alerts, the stop box and the program's exit recorded instead of shown.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the default tables and appends these customers in this order.
    void makeCustomers(const std::vector<Customer>& customers);
    // Runs start-up: the main window is defined and shown.
    void startMain();
    // Runs start-up where it must stop: true when it did, its error handed to
    // the error report as the program's own start hands it.
    bool startIsStopped();
    // The customer table made anew with these customers and shown in the
    // main window's list, which is started when it is not yet open: for a
    // table of cases that each want their own customers.
    void remakeCustomers(const std::vector<Customer>& customers);

    // The card's text box `box`.
    std::string card(const char* box) const;
    void type(const char* box, const std::string& text) const;
    void click(const char* procedure) const;

    // Every record's character fields, trailing blanks dropped, in record
    // order; the record pointer is put back.
    std::vector<std::vector<std::string>> snapshot() const;
    std::string nameOf(uint32_t recno) const;
    // Any table of the data folder, read without moving the work area.
    Rows rowsOf(const std::string& file) const;
    // Every table of the data folder by file name.
    std::map<std::string, Rows> allTables() const;

    // A window's button clicked as a user clicks it (its closing included).
    void press(const char* form, const char* button) const;
    std::string text(const char* form, const char* control) const;
    QDate date(const char* form, const char* control) const;
    void setDate(const char* form, const char* control, const QDate& value) const;

    std::string file(const std::string& name) const { return m_dir.file(name); }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(m_dir.path() / name);
    }

    std::vector<std::string> alerts;
    // Yes/No questions asked, each answered with `answer`.
    std::vector<std::string> questions;
    bool answer = false;
    // "Save changes to ...?" questions asked, each answered with
    // `saveAnswer`; and "Remove ...?" ones with their action, each answered
    // with `confirmAnswer`. By default the action goes on, as before either
    // question was asked.
    std::vector<std::string> saveQuestions;
    gui::SaveAnswer saveAnswer = gui::SaveAnswer::Discard;
    std::vector<std::string> confirmations;
    bool confirmAnswer = true;
    std::vector<std::string> stopBoxes;
    std::vector<int> exitCodes;

private:
    fixtures::TempDir m_dir;
    std::filesystem::path m_oldCwd;
};

}  // namespace apptest
