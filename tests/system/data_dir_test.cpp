/*
 * Pins down how file names turn into paths: a bare name is looked up in the data directory without
 * regard to case, a drive letter maps to a folder, and other paths pass through as written. The
 * fixture points drive C at a temporary folder through the environment, and tests that need a data
 * directory set it with setDefault. Both settings are shared by the whole process, so the fixture
 * saves them before each test and puts them back afterwards.
 */
#include "system/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void touch(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fclose(file);
}

// Every test leaves the data directory and the drive variable as it found them.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedDir = sys::dataDirectory();
        // An empty m_savedDrive stands for a variable that was not set, and TearDown then unsets
        // it.
        if (const char* drive = std::getenv("ORRINDEL_DRIVE_C")) m_savedDrive = drive;
        ::setenv("ORRINDEL_DRIVE_C", m_drive.path().c_str(), 1);
    }
    void TearDown() override {
        sys::setDefault(m_savedDir);
        if (m_savedDrive.empty()) ::unsetenv("ORRINDEL_DRIVE_C");
        else ::setenv("ORRINDEL_DRIVE_C", m_savedDrive.c_str(), 1);
    }

    fixtures::TempDir m_data;
    fixtures::TempDir m_drive;
    std::string m_savedDir;
    std::string m_savedDrive;
};

TEST_F(DataDirTest, StartsAsTheWorkingDirectory) {
    // Checked in a child: this process's data directory may already be set.
    EXPECT_EXIT(
        {
            std::exit(sys::dataDirectory() == fs::current_path().string() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DataDirTest, BareNameResolvesInTheDataDirectory) {
    sys::setDefault(m_data.path().string());
    // Resolved before the file exists: a missing bare name still gives its path in the data
    // directory.
    EXPECT_EQ(sys::resolve("customers.dbf"), m_data.file("customers.dbf"));
    touch(m_data.file("customers.dbf"));
    EXPECT_TRUE(sys::fileExists("customers.dbf"));
    EXPECT_FALSE(sys::fileExists("appt.dbf"));
}

TEST_F(DataDirTest, BareNamesAreFoundWithoutRegardToCase) {
    sys::setDefault(m_data.path().string());
    // Needs a case-sensitive file system, where appt.dbf and Appt.DBF are two files.
    touch(m_data.file("CUSTOMERS.DBF"));
    touch(m_data.file("ZOË555_NOTES.DBF"));
    touch(m_data.file("appt.dbf"));
    touch(m_data.file("Appt.DBF"));
    const struct {
        const char* name;
        std::string expected;
    } kCases[] = {
        {"customers.dbf", m_data.file("CUSTOMERS.DBF")},
        {"Customers.Dbf", m_data.file("CUSTOMERS.DBF")},
        {"Zoë555_notes.dbf", m_data.file("ZOË555_NOTES.DBF")},  // letters beyond ASCII fold too
        {"appt.dbf", m_data.file("appt.dbf")},                  // as written wins
        {"company.dbf", m_data.file("company.dbf")},            // missing: as written
        {"customers.db", m_data.file("customers.db")},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(sys::resolve(test.name), test.expected);
    }
    EXPECT_TRUE(sys::fileExists("customers.DBF"));
    EXPECT_TRUE(sys::eraseFile("zoë555_notes.dbf"));
    EXPECT_FALSE(fs::exists(m_data.file("ZOË555_NOTES.DBF")));

    // Missing as written and matched twice: no guess, both named.
    try {
        // APPT.dbf differs from both files in case, so neither wins as the exact name.
        sys::resolve("APPT.dbf");
        ADD_FAILURE() << "two matches resolved";
    } catch (const sys::AmbiguousName& error) {
        // The paths are expected in byte order, capital A before small a, whatever order the
        // folder lists them in.
        EXPECT_EQ(error.paths(),
                  (std::vector<std::string>{m_data.file("Appt.DBF"), m_data.file("appt.dbf")}));
        EXPECT_NE(std::string(error.what()).find(m_data.file("Appt.DBF") + " and " +
                                                 m_data.file("appt.dbf")),
                  std::string::npos);
    }
    // An ambiguous erase throws before it removes anything, so both files are still there.
    EXPECT_THROW(sys::eraseFile("APPT.DBF"), sys::AmbiguousName);
    EXPECT_TRUE(fs::exists(m_data.file("appt.dbf")));
    EXPECT_TRUE(fs::exists(m_data.file("Appt.DBF")));
}

TEST_F(DataDirTest, DriveLettersMapToTheDriveFolder) {
    const std::string c = m_drive.path().string();
    const struct {
        const char* name;
        std::string expected;
    } kCases[] = {
        {"c:\\hmg\\customers.dbf", c + "/hmg/customers.dbf"},
        {"C:\\HMG\\customers.dbf", c + "/HMG/customers.dbf"},
        {"c:/orrindel_app", c + "/orrindel_app"},
        {"c:/orrindel_app/", c + "/orrindel_app/"},
        {"c:", c},
        {"c:\\", c},
        {"/abs/path.dbf", "/abs/path.dbf"},
        {"sub/notes.dbf", "sub/notes.dbf"},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(sys::resolve(test.name), test.expected);
    }
}

TEST_F(DataDirTest, DriveFallsBackToTheHomeFolder) {
    ::unsetenv("ORRINDEL_DRIVE_C");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Only strings are compared, so the folder need not exist.
    EXPECT_EQ(sys::mapDrive("c:\\hmg\\customers.dbf"),
              std::string(home) + "/.local/share/orrindel/drive_c/hmg/customers.dbf");
}

TEST_F(DataDirTest, SetDefaultWithDriveLetterMovesBareNames) {
    fs::create_directory(m_drive.path() / "orrindel_app");
    sys::setDefault("c:/orrindel_app");
    // The directory reads back as the mapped path, not in the c:/ form that was passed in.
    EXPECT_EQ(sys::dataDirectory(), m_drive.path().string() + "/orrindel_app");
    touch((m_drive.path() / "orrindel_app" / "customers.dbf").string());
    EXPECT_TRUE(sys::fileExists("customers.dbf"));
}

TEST_F(DataDirTest, FolderIsNoOrdinaryFile) {
    fs::create_directory(m_data.path() / "notes.dbf");
    sys::setDefault(m_data.path().string());
    EXPECT_FALSE(sys::isOrdinaryFile(m_data.file("notes.dbf")));
    EXPECT_FALSE(sys::fileExists("notes.dbf"));
    // A folder under the name counts as no file: erasing returns false and leaves it in place.
    EXPECT_FALSE(sys::eraseFile("notes.dbf"));
    EXPECT_TRUE(fs::is_directory(m_data.path() / "notes.dbf"));
    EXPECT_FALSE(sys::fileExists(""));
}

TEST_F(DataDirTest, EraseResolvesInTheDataDirectory) {
    sys::setDefault(m_data.path().string());
    touch(m_data.file("Lake555_notes.dbf"));
    // The result tells whether a file was removed, hence true here and false for the second call
    // below.
    EXPECT_TRUE(sys::eraseFile("Lake555_notes.dbf"));
    EXPECT_FALSE(fs::exists(m_data.file("Lake555_notes.dbf")));
    // A missing file is no error.
    EXPECT_FALSE(sys::eraseFile("Lake555_notes.dbf"));
}

}  // namespace
