// The daily backup: written on a thread of its own once a day, while the
// window goes on working; a failure is one alert and touches nothing.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <QCoreApplication>
#include <QTest>

#include "app/backup.h"
#include "app/store.h"
#include "system/data_dir.h"
#include "system/zip_archive.h"
#include "table/backup.h"
#include "table/default_tables.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/read_only_folder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;
using Folder = std::map<std::string, std::string>;

// The folder's files but its backups.
Folder folderBytes(const fs::path& dir) {
    Folder files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file()) files[name] = fixtures::readFile(entry.path().string());
    }
    return files;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The program's event loop runs until the backup has ended.
void waitForBackup() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app::dailyBackupRunning() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(app::dailyBackupRunning());
}

// What a backup holds, by name.
Folder backupBytes(const fs::path& zip) {
    fixtures::TempDir out;
    table::restoreBackup(zip.string(), out.path().string(), false);
    return folderBytes(out.path());
}

class DailyBackupTest : public AppTest {
protected:
    fs::path today() const { return fs::current_path() / "backups" / table::todaysBackupName(); }
};

TEST_F(DailyBackupTest, TheFirstStartOfADayWritesAVerifiedBackupAndLaterStartsNone) {
    makeCustomers({{"Smith", "555-0100"}, {"Jones", "555-0101"}});
    startMain();
    const Folder tables = folderBytes(fs::current_path());
    app::startDailyBackup();
    waitForBackup();
    EXPECT_TRUE(alerts.empty());
    ASSERT_TRUE(fs::exists(today()));
    EXPECT_EQ(namesIn(fs::current_path() / "backups"),
              std::vector<std::string>{table::todaysBackupName()});
    EXPECT_EQ(backupBytes(today()), tables);

    const auto written = fs::last_write_time(today());
    app::startDailyBackup();
    EXPECT_FALSE(app::dailyBackupRunning());
    EXPECT_EQ(fs::last_write_time(today()), written);
}

// The backup begins before the click: the save is in the table at once and
// not in the backup at all.
TEST_F(DailyBackupTest, TheCardSavesWhileTheBackupRunsAndTheSaveIsNotHalfInIt) {
    makeCustomers({{"Smith", "555-0100"}, {"Jones", "555-0101"}});
    startMain();
    const Folder before = folderBytes(fs::current_path());
    click("NEXTCUSTREC");
    app::startDailyBackup();
    ASSERT_TRUE(app::dailyBackupRunning());
    type("street", "12 New Street");
    click("EDITCLIENT");
    bool stored = false;
    for (const auto& row : rowsOf("customers.dbf")) stored = stored || row[1] == "12 New Street";
    EXPECT_TRUE(stored);
    waitForBackup();
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    const Folder backedUp = backupBytes(today());
    EXPECT_EQ(backedUp.at("customers.dbf"), before.at("customers.dbf"));
    EXPECT_EQ(backedUp, before);
}

TEST_F(DailyBackupTest, AFullDiskIsOneAlertAndLeavesTheFolderAsItWas) {
    makeCustomers({{"Smith", "555-0100"}});
    startMain();
    const Folder before = folderBytes(fs::current_path());
    sys::failArchiveWritesAfter(300);
    app::startDailyBackup();
    waitForBackup();
    sys::stopFailingArchiveWrites();
    // As the alert shows it, each ";" a line break.
    std::string expected =
        app::backupFailedAlert("backups/" + table::todaysBackupName() + ".new", ENOSPC, "");
    std::replace(expected.begin(), expected.end(), ';', '\n');
    EXPECT_EQ(alerts, std::vector<std::string>{expected});
    EXPECT_EQ(expected.rfind("The daily backup could not be written (backups/orrindel-", 0), 0u);
    EXPECT_NE(expected.find(".zip.new: the disk is full).\nYour tables are as they were."),
              std::string::npos);
    EXPECT_EQ(folderBytes(fs::current_path()), before);
    EXPECT_TRUE(namesIn(fs::current_path() / "backups").empty());

    // The window goes on as before, and the next start writes the backup.
    type("street", "1 Main Street");
    click("EDITCLIENT");
    alerts.clear();
    app::startDailyBackup();
    waitForBackup();
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(fs::exists(today()));
}

// "backups" taken by a file: one alert that names it, nothing written.
TEST_F(DailyBackupTest, ABackupsThatIsNoFolderIsOneAlertNamingIt) {
    makeCustomers({{"Smith", "555-0100"}});
    startMain();
    std::ofstream(fs::current_path() / "backups") << "a file";
    const Folder before = folderBytes(fs::current_path());
    app::startDailyBackup();
    waitForBackup();
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "The daily backup could not be written (backups: not a folder).\n"
                          "Your tables are as they were. The backup is tried again at the "
                          "next start."});
    EXPECT_EQ(folderBytes(fs::current_path()), before);
}

// Left open over midnight, the program writes the new day's backup by
// itself, of the tables as the evening's work left them, and only one.
TEST_F(DailyBackupTest, AProgramLeftOpenPastMidnightWritesTheNewDaysBackup) {
    using namespace std::chrono;
    makeCustomers({{"Smith", "555-0100"}, {"Jones", "555-0101"}});
    startMain();
    year_month_day day = year(2026) / December / 31;
    struct BackToTheClock {
        ~BackToTheClock() { app::setBackupClockForTests({}, 10 * 60 * 1000); }
    } backToTheClock;
    app::setBackupClockForTests([&] { return day; }, 5);
    const fs::path backups = fs::current_path() / "backups";
    app::startDailyBackup();
    waitForBackup();
    EXPECT_EQ(namesIn(backups), std::vector<std::string>{"orrindel-2026-12-31.zip"});

    click("NEXTCUSTREC");
    type("street", "12 New Street");
    click("EDITCLIENT");
    const Folder evening = folderBytes(fs::current_path());
    // Still the same day: the program looks, and writes nothing more.
    QTest::qWait(50);
    EXPECT_FALSE(app::dailyBackupRunning());
    EXPECT_EQ(namesIn(backups).size(), 1u);

    day = year(2027) / January / 1;
    const auto end = steady_clock::now() + seconds(20);
    while (!fs::exists(backups / "orrindel-2027-01-01.zip") && steady_clock::now() < end) {
        QTest::qWait(5);
    }
    waitForBackup();
    std::vector<std::string> names = namesIn(backups);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"orrindel-2026-12-31.zip", "orrindel-2027-01-01.zip"}));
    EXPECT_EQ(backupBytes(backups / "orrindel-2027-01-01.zip"), evening);
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    QTest::qWait(50);
    EXPECT_EQ(namesIn(backups).size(), 2u);
}

// A folder the program may only read: the card file is used read-only, so
// nothing of this run needs a backup, and its backups could not be written.
TEST_F(DailyBackupTest, ACardFileUsedReadOnlyGetsNoBackupAndNoAlert) {
    makeCustomers({{"Smith", "555-0100"}});
    const fs::path dir = fs::current_path();
    const Folder before = folderBytes(dir);
    {
        fixtures::ReadOnlyFolder readOnly(dir);
        if (!readOnly.made()) GTEST_SKIP() << "no folder can be made read-only here";
        startMain();
        app::startDailyBackup();
        EXPECT_FALSE(app::dailyBackupRunning());
        waitForBackup();
        EXPECT_TRUE(alerts.empty()) << alerts[0];
        EXPECT_FALSE(fs::exists(dir / "backups"));
        EXPECT_EQ(folderBytes(dir), before);
        app::closeAllTables();
    }
}

// A notes file this user may not read (another user's, copied in): one
// alert naming it, no zip, the folder as it was. Run as root, the backup
// runs as nobody for the while, whom no override lets read it.
TEST_F(DailyBackupTest, AFileThatCannotBeReadIsOneAlertAndNoZip) {
    makeCustomers({{"Smith", "555-0100"}});
    startMain();
    const fs::path dir = fs::current_path();
    const fs::path notes = dir / "Smit555_notes.dbf";
    std::ofstream(notes, std::ios::binary) << "another user's notes";
    fs::permissions(notes, fs::perms::none);
    fs::permissions(dir, fs::perms::all);
    fs::create_directory(dir / "backups");
    fs::permissions(dir / "backups", fs::perms::all);
    struct AsNobody {
        bool switched = ::geteuid() == 0 && ::seteuid(65534) == 0;
        ~AsNobody() {
            if (switched && ::seteuid(0) != 0) std::abort();
        }
    };
    Folder before;
    {
        fs::permissions(notes, fs::perms::owner_read, fs::perm_options::add);
        before = folderBytes(dir);
        fs::permissions(notes, fs::perms::none);
        const AsNobody nobody;
        if (std::ifstream(notes).good()) GTEST_SKIP() << "every file can be read here";
        app::startDailyBackup();
        waitForBackup();
    }
    std::string expected = app::backupFailedAlert("Smit555_notes.dbf", EACCES, "");
    std::replace(expected.begin(), expected.end(), ';', '\n');
    EXPECT_EQ(alerts, std::vector<std::string>{expected});
    EXPECT_TRUE(namesIn(dir / "backups").empty());
    fs::permissions(notes, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(folderBytes(dir), before);
}

// A real disk that fills up: the file system itself refuses the zip.
TEST_F(DailyBackupTest, ARealFullDiskLeavesNoPartOfTheZip) {
    const fs::path disk = fs::current_path() / "disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0) {
        GTEST_SKIP() << "no small file system to fill here (mounting one needs root)";
    }
    struct Unmount {
        fs::path disk, back;
        ~Unmount() {
            fs::current_path(back);
            sys::setDefault(back.string());
            ::umount2(disk.c_str(), MNT_DETACH);
        }
    } unmount{disk, fs::current_path()};
    fs::current_path(disk);
    sys::setDefault(disk.string());
    table::createDefaultTables();
    // A notes file no deflate makes smaller, then the disk full to a little
    // more than a third of it.
    std::mt19937 random(7);
    std::string notes(200 * 1024, '\0');
    for (char& c : notes) c = static_cast<char>(random());
    std::ofstream(disk / "Smit555_notes.dbt", std::ios::binary) << notes;
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string page(4096, 'f');
        while (filler.write(page.data(), page.size())) filler.flush();
    }
    fs::resize_file(disk / "filler", fs::file_size(disk / "filler") - 80 * 1024);
    const Folder before = folderBytes(disk);

    app::startDailyBackup();
    waitForBackup();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find(": the disk is full)"), std::string::npos) << alerts[0];
    EXPECT_EQ(folderBytes(disk), before);
    EXPECT_TRUE(namesIn(disk / "backups").empty());
}

}  // namespace
