#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "table/value.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/temp_dir.h"

namespace apptest {

// AppTest with drive c: mapped to a folder of its own (ORRINDEL_DRIVE_C).
class DriveTest : public AppTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A path on drive c, "" for its root.
    std::filesystem::path drive(const std::string& relative = {}) const;
    // Creates c:\hmg\customers.dbf with these fields (default: the customer
    // table's) and returns its host path.
    std::string makeAdministratorTable(const std::vector<table::FieldSpec>& fields = {});
    // The settings record of company.dbf, which must not be open in the work area.
    void setSetting(const char* field, const std::string& value) const;
    std::string setting(const char* field) const;

    static std::string readBytes(const std::string& path);
    static void writeText(const std::filesystem::path& path, const std::string& text);
    // An executable shell script at `path` with `body` after "#!/bin/sh".
    static void writeScript(const std::filesystem::path& path, const std::string& body);

private:
    fixtures::TempDir m_drive;
    std::optional<std::string> m_oldDrive;
};

}  // namespace apptest
