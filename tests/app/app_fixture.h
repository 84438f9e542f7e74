#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/temp_dir.h"

namespace apptest {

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

    // The card's text box `box`.
    std::string card(const char* box) const;
    void type(const char* box, const std::string& text) const;
    void click(const char* procedure) const;

    // Every record's character fields, trailing blanks dropped, in record
    // order; the record pointer is put back.
    std::vector<std::vector<std::string>> snapshot() const;
    std::string nameOf(uint32_t recno) const;

    std::string file(const std::string& name) const { return m_dir.file(name); }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(m_dir.path() / name);
    }

    std::vector<std::string> alerts;
    std::vector<std::string> stopBoxes;
    std::vector<int> exitCodes;

private:
    fixtures::TempDir m_dir;
    std::filesystem::path m_oldCwd;
};

}  // namespace apptest
