/*
 * Gives each test a drive c of its own by pointing ORRINDEL_DRIVE_C at a temporary folder in SetUp
 * and putting the earlier environment back in TearDown. The path helpers build on that folder. The
 * settings helpers work elsewhere: they open company.dbf through file() and touch its record 1,
 * with a new table handle per call.
 */
#include "tests/app/drive_fixture.h"

#include <cstdlib>
#include <fstream>

#include "table/dbf.h"
#include "table/default_tables.h"

namespace apptest {

void DriveTest::SetUp() {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("ORRINDEL_DRIVE_C")) m_oldDrive = old;
    ::setenv("ORRINDEL_DRIVE_C", m_drive.path().c_str(), 1);
    AppTest::SetUp();
}

void DriveTest::TearDown() {
    AppTest::TearDown();
    // An empty optional means the variable was unset, which differs from set to "".
    if (m_oldDrive) {
        ::setenv("ORRINDEL_DRIVE_C", m_oldDrive->c_str(), 1);
    } else {
        ::unsetenv("ORRINDEL_DRIVE_C");
    }
}

std::filesystem::path DriveTest::drive(const std::string& relative) const {
    // Appending "" would leave a trailing separator on the root.
    return relative.empty() ? m_drive.path() : m_drive.path() / relative;
}

std::string DriveTest::makeAdministratorTable(const std::vector<table::FieldSpec>& fields) {
    std::filesystem::create_directories(drive("hmg"));
    const std::string path = drive("hmg/customers.dbf").string();
    table::Dbf::create(path, fields.empty() ? table::defaultTables()[0].fields : fields);
    return path;
}

void DriveTest::setSetting(const char* field, const std::string& value) const {
    auto dbf = table::Dbf::open(file("company.dbf"));
    // The whole record is read first, so writing it back changes this one field only.
    std::string record;
    dbf->readRecord(1, record);
    dbf->setFieldValue(record, static_cast<std::size_t>(dbf->fieldIndex(field)), value);
    dbf->writeRecord(1, record);
}

std::string DriveTest::setting(const char* field) const {
    auto dbf = table::Dbf::open(file("company.dbf"));
    std::string record;
    dbf->readRecord(1, record);
    return dbf->fieldText(record, static_cast<std::size_t>(dbf->fieldIndex(field)));
}

std::string DriveTest::readBytes(const std::string& path) {
    // A file that cannot be opened reads as "", just like an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void DriveTest::writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void DriveTest::writeScript(const std::filesystem::path& path, const std::string& body) {
    writeText(path, "#!/bin/sh\n" + body + "\n");
    // A newly created file has no execute bits; this replaces its mode with 0755.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
}

}  // namespace apptest
