/*
 * Checks backups of a data folder end to end: writing, verifying, restoring and thinning out old
 * ones. Folders are laid from maps of name to bytes and read back by filesOf into the same kind of
 * map, so a whole folder is compared with one ==. backUp begins a snapshot and hands it to
 * writeBackup; the zip then goes to verifyBackup or restoreBackup, whole or damaged on purpose.
 * The rotation tests run rotateBackups on a real folder and backupsToRemove on lists of names.
 */
#include "table/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "system/file_snapshot.h"
#include "system/sha256.h"
#include "system/zip_archive.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

using Files = std::map<std::string, std::string>;  // name in the folder -> bytes

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes the folders in between, so names such as "removed/Ace_notes.dbf" can be laid directly. The
// stream is a temporary: it closes at the end of the statement, and the bytes can be read back
// once this returns.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every ordinary file under `dir`, by its path there, "backups" left out.
Files filesOf(const fs::path& dir, bool withBackups = false) {
    Files files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        // A test for the prefix: it leaves out the folder, what lies in it and any other name that
        // starts with "backups".
        if (!withBackups && name.rfind("backups", 0) == 0) continue;
        if (entry.is_regular_file()) files[name] = readAll(entry.path());
    }
    return files;
}

// The same size and seed give the same bytes on every call; the tests rely on it when they call
// sampleFolder() again to compare. About one byte in seven is random and the rest are spaces.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 7 == 0 ? random() : ' ');
    return bytes;
}

// A data folder: the tables by their names (the backup copies bytes, it
// parses nothing), a notes file of a non-ASCII name, the removal archive and
// a moved-aside notes file, and files that are no part of a backup.
Files sampleFolder() {
    return {
        {"customers.dbf", noise(300000, 1)},
        {"customers.dbt", noise(5000, 2)},
        {"customers.ntx", noise(4096, 3)},
        {"company.dbf", noise(1200, 4)},
        {"appt.dbf", noise(800, 5)},
        {"appt.dbt", noise(1024, 6)},
        {"note_struc.dbf", noise(98, 7)},
        {"note_struc.dbt", noise(512, 8)},
        {"Zo\xc3\xab(613) 555-0199_notes.dbf", noise(700, 9)},
        {"Zo\xc3\xab(613) 555-0199_notes.dbt", noise(1536, 10)},
        {"SMIT(416)_NOTES.DBF", noise(300, 11)},
        {"packed.dbf", noise(600, 12)},
        {"removed.dbf", noise(900, 13)},
        {"removed.dbt", std::string()},
        {"removed/Ace_notes.dbf", noise(400, 14)},
        {"removed/Ace_notes.dbt", noise(512, 15)},
    };
}

const Files kNotInBackups = {
    {"ErrorLog.Htm", "<html>"},
    {"clients2.ico", "icon"},
    {"customers.dbf.new", "a temporary"},
    {"other.dbf", "a table of another program"},
    {"removed/readme.txt", "not a table"},
};

void lay(const fs::path& dir, const Files& files) {
    for (const auto& [name, bytes] : files) writeFile(dir / name, bytes);
}

std::vector<table::BackupEntry> backUp(const fs::path& dir, const fs::path& out) {
    auto view = sys::FolderSnapshot::begin(table::backupFolders(dir.string()));
    EXPECT_TRUE(view);
    return table::writeBackup(dir.string(), out.string(), *view);
}

TEST(BackupTest, RoundTripsEveryFileByteForByteAndNothingElse) {
    TempDir place;
    const fs::path dir = place.path() / "data";
    lay(dir, sampleFolder());
    lay(dir, kNotInBackups);
    writeFile(dir / "backups" / "orrindel-2020-01-01.zip", "an older backup");
    const fs::path zip = place.path() / "b.zip";

    const std::vector<table::BackupEntry> written = backUp(dir, zip);
    // The 16 sample files and nothing more: neither those of kNotInBackups nor the older zip in
    // "backups".
    EXPECT_EQ(written.size(), sampleFolder().size());
    EXPECT_FALSE(fs::exists(zip.string() + ".new"));
    for (const table::BackupEntry& entry : written) {
        EXPECT_EQ(entry.sha256, sys::sha256Hex(sampleFolder().at(entry.name))) << entry.name;
    }
    EXPECT_EQ(table::verifyBackup(zip.string()).size(), written.size());

    const fs::path restored = place.path() / "restored";
    const table::RestoreReport report =
        table::restoreBackup(zip.string(), restored.string(), false);
    EXPECT_EQ(report.files, sampleFolder().size());
    EXPECT_TRUE(report.replacedKept.empty());
    // With "backups" counted too: a restore into a new folder replaces nothing and so keeps no zip
    // there.
    EXPECT_TRUE(filesOf(restored, true) == sampleFolder());
}

// A name belongs by its base name and extension, in any mix of upper and lower case. "x_notes.dbf"
// belongs but "_notes.dbf" does not, as nothing stands before the ending; "customers.cdx" fails by
// its extension and "customers.dbf.new" by what follows it.
TEST(BackupTest, TheSetIsTheTablesOfTheFolderFoundInAnyCase) {
    for (const char* name : {"customers.dbf", "CUSTOMERS.NTX", "Appt.Dbt", "x_notes.dbf",
                             "packed.dbt", "appt_packed.dbf", "removed.dbf"}) {
        EXPECT_TRUE(table::inBackupSet(name)) << name;
    }
    for (const char* name : {"ErrorLog.Htm", "_notes.dbf", "other.dbf", "customers.dbf.new",
                             "backups", "customers.cdx"}) {
        EXPECT_FALSE(table::inBackupSet(name)) << name;
    }
}

// Damage of every kind a backup can come to: each is refused by restore,
// and neither an empty folder nor one with tables gets a byte written.
TEST(BackupTest, ACorruptedBackupIsRefusedAndNothingIsWritten) {
    TempDir place;
    const fs::path dir = place.path() / "data";
    lay(dir, sampleFolder());
    const fs::path good = place.path() / "good.zip";
    backUp(dir, good);
    const std::string bytes = readAll(good);

    // A zip written by our own writer with a manifest of our choosing, or
    // none when it is null.
    auto withManifest = [&](const Files& files, const char* manifest) {
        // The inner function runs only in the loop below, so it holds its own copy of files. Of
        // the manifest it holds just the pointer: the strings one, two, parent, script and sub
        // must therefore live, unchanged, until the loop is done.
        return [files, manifest](const fs::path& path) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            sys::ZipWriter zip(fd, path.string());
            for (const auto& [name, content] : files) {
                zip.beginFile(name, content.size(), 0, 0644);
                zip.write(content);
            }
            if (manifest != nullptr) {
                zip.beginFile(table::kManifestName, std::strlen(manifest), 0, 0644);
                zip.write(manifest);
            }
            zip.finish();
            // Sealed after finish like a real backup, so that a refusal is due to the manifest or
            // the names and not to a missing seal.
            sys::sealZip(fd, path.string());
            ::close(fd);
        };
    };
    // A manifest line is the digest in hex, two spaces, the name and a line break. The crafted
    // files hold "x", which this digest fits, except the one with "y" that must not match.
    const std::string sum = sys::sha256Hex("x");
    const std::string one = sum + "  customers.dbf\n";
    const std::string two = one + sum + "  appt.dbf\n";
    const std::string parent = sum + "  ../customers.dbf\n";
    const std::string script = sum + "  run.sh\n";
    const std::string sub = sum + "  sub/customers.dbf\n";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool damagedZip = true;  // else a sound zip that holds no backup restore puts back
    } kDamages[] = {
        {"a flipped byte early in the data",
         [&](const fs::path& p) {
             std::string b = bytes;
             b[b.size() / 10] ^= 0x20;
             writeFile(p, b);
         }},
        {"a flipped byte in the middle",
         [&](const fs::path& p) {
             std::string b = bytes;
             b[b.size() / 2] ^= 0x01;
             writeFile(p, b);
         }},
        {"cut to half",
         [&](const fs::path& p) { writeFile(p, bytes.substr(0, bytes.size() / 2)); }},
        {"one byte short",
         [&](const fs::path& p) { writeFile(p, bytes.substr(0, bytes.size() - 1)); }},
        {"empty", [&](const fs::path& p) { writeFile(p, ""); }},
        {"not a zip", [&](const fs::path& p) { writeFile(p, noise(5000, 99)); }},
        {"a digest that does not match", withManifest({{"customers.dbf", "y"}}, one.c_str())},
        {"a file the manifest does not list",
         withManifest({{"customers.dbf", "x"}, {"appt.dbf", "x"}}, one.c_str())},
        {"a file listed but missing", withManifest({{"customers.dbf", "x"}}, two.c_str())},
        {"no manifest", withManifest({{"customers.dbf", "x"}}, nullptr)},
        {"a manifest line of another form",
         withManifest({{"customers.dbf", "x"}}, "x customers.dbf\n")},
        {"a manifest naming a parent folder",
         withManifest({{"customers.dbf", "x"}}, parent.c_str())},
        {"a file that is no table", withManifest({{"run.sh", "x"}}, script.c_str()), false},
        {"a table in a folder of its own", withManifest({{"sub/customers.dbf", "x"}}, sub.c_str()),
         false},
    };
    for (const auto& damage : kDamages) {
        SCOPED_TRACE(damage.what);
        const fs::path zip = place.path() / "bad.zip";
        damage.make(zip);
        // In the last two cases the digests match and only the names are wrong for a data folder,
        // so refusal is asked of restore alone.
        if (damage.damagedZip) {
            EXPECT_THROW(table::verifyBackup(zip.string()), sys::ArchiveError);
        }

        const fs::path empty = place.path() / "empty";
        fs::create_directory(empty);
        EXPECT_THROW(table::restoreBackup(zip.string(), empty.string(), false), sys::ArchiveError);
        EXPECT_TRUE(fs::is_empty(empty));
        // Replacing is allowed here, so only the check of the zip can stop the restore. Counting
        // "backups" as well shows that not even a zip of the replaced tables was left.
        EXPECT_THROW(table::restoreBackup(zip.string(), dir.string(), true), sys::ArchiveError);
        EXPECT_TRUE(filesOf(dir, true) == sampleFolder());
        fs::remove_all(empty);
    }
}

// Whichever byte a flip hits (an entry, a header, a data descriptor that no
// reader of the central directory looks at, the seal itself), restore
// refuses the backup.
TEST(BackupTest, EveryFlippedByteIsRefused) {
    TempDir place;
    const fs::path dir = place.path() / "data";
    // Small files, since the loop writes and verifies the whole zip once for each of its bytes.
    lay(dir, {{"customers.dbf", noise(3000, 1)},
              {"customers.dbt", noise(600, 2)},
              {"x_notes.dbf", noise(300, 3)}});
    const fs::path good = place.path() / "good.zip";
    backUp(dir, good);
    const std::string bytes = readAll(good);
    const fs::path zip = place.path() / "flipped.zip";
    int accepted = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string flipped = bytes;
        // One bit for each byte, moving on with the position: byte 0 has bit 0 flipped, byte 9 bit
        // 1, byte 15 bit 7.
        flipped[at] ^= static_cast<char>(1 << (at % 8));
        writeFile(zip, flipped);
        try {
            table::verifyBackup(zip.string());
            ++accepted;
            ADD_FAILURE() << "a flip at byte " << at << " of " << bytes.size() << " passed";
        } catch (const sys::ArchiveError&) {
        }
        // Stops at the fourth flip that passes; a check that is broken altogether would otherwise
        // report a failure for nearly every byte.
        if (accepted > 3) break;
    }
}

TEST(BackupTest, RestoreKeepsTheTablesItReplacesAndOnlyWithReplace) {
    TempDir place;
    const fs::path source = place.path() / "source";
    lay(source, sampleFolder());
    const fs::path zip = place.path() / "b.zip";
    backUp(source, zip);

    const fs::path dir = place.path() / "data";
    // One file for each outcome of a replacing restore: customers.dbf is in the backup and gets
    // its bytes, Late_notes.dbf is a table the backup lacks and is removed, ErrorLog.Htm is no
    // table and stays.
    const Files before = {
        {"customers.dbf", "newer"}, {"Late_notes.dbf", "made after"}, {"ErrorLog.Htm", "log"}};
    lay(dir, before);
    EXPECT_THROW(table::restoreBackup(zip.string(), dir.string(), false), sys::ArchiveError);
    EXPECT_TRUE(filesOf(dir, true) == before);

    const table::RestoreReport report = table::restoreBackup(zip.string(), dir.string(), true);
    EXPECT_EQ(report.removed, std::vector<std::string>{"Late_notes.dbf"});
    Files expected = sampleFolder();
    expected["ErrorLog.Htm"] = "log";
    // "backups" is left out here because the restore has put its zip of the replaced tables there.
    EXPECT_TRUE(filesOf(dir) == expected);

    // The replaced tables, in a checked zip of their own.
    ASSERT_FALSE(report.replacedKept.empty());
    EXPECT_EQ(fs::path(report.replacedKept).parent_path(), dir / "backups");
    const fs::path back = place.path() / "back";
    table::restoreBackup(report.replacedKept, back.string(), false);
    EXPECT_TRUE(filesOf(back) ==
                (Files{{"customers.dbf", "newer"}, {"Late_notes.dbf", "made after"}}));
}

// A "removed" linked to a folder elsewhere: what is there is not backed up
// as this folder's, and a restore removes nothing out there.
TEST(BackupTest, ARemovedFolderThatIsALinkIsLeftAlone) {
    TempDir place;
    const fs::path source = place.path() / "source";
    lay(source, {{"customers.dbf", "c"}});
    const fs::path zip = place.path() / "b.zip";
    backUp(source, zip);

    const fs::path dir = place.path() / "data";
    const fs::path elsewhere = place.path() / "elsewhere";
    lay(dir, {{"customers.dbf", "old"}});
    lay(elsewhere, {{"Ace_notes.dbf", "another folder's notes"}});
    fs::create_directory_symlink(elsewhere, dir / "removed");
    // In a real folder "removed" the notes file would belong to the set, as in sampleFolder.
    EXPECT_EQ(table::backupSetOf(dir.string()), std::vector<std::string>{"customers.dbf"});

    const table::RestoreReport report = table::restoreBackup(zip.string(), dir.string(), true);
    // A restore that followed the link would count Ace_notes.dbf as a table the backup lacks and
    // remove it, as it does with Late_notes.dbf in the test above.
    EXPECT_TRUE(report.removed.empty());
    EXPECT_EQ(readAll(dir / "customers.dbf"), "c");
    EXPECT_TRUE(filesOf(elsewhere) == (Files{{"Ace_notes.dbf", "another folder's notes"}}));
    EXPECT_EQ(table::verifyBackup(report.replacedKept).size(), 1u);
}

TEST(BackupTest, AFullDiskLeavesNoBackupAndTheOneBeforeAsItWas) {
    TempDir place;
    const fs::path dir = place.path() / "data";
    lay(dir, sampleFolder());
    // Room for none of it, for part of it, for all but its last byte.
    backUp(dir, place.path() / "sound.zip");
    // Size of a sound backup of the same files, from which the limits below are taken; with whole
    // - 1 the failure comes only at the very end, when nearly all has been written.
    const uint64_t whole = fs::file_size(place.path() / "sound.zip");
    const fs::path zip = dir / "backups" / "orrindel-2026-03-02.zip";
    // Stands under the name the new backup is to get; its text must survive, as the new zip is
    // written under another name first.
    writeFile(zip, "the backup written earlier today");
    for (const uint64_t room : {uint64_t{0}, uint64_t{100}, whole / 2, whole - 1}) {
        SCOPED_TRACE(room);
        sys::failArchiveWritesAfter(room);
        try {
            backUp(dir, zip);
            ADD_FAILURE() << "no error";
        } catch (const sys::ArchiveError& error) {
            EXPECT_EQ(error.osError(), ENOSPC);
            EXPECT_EQ(error.path(), zip.string() + ".new");
        }
        sys::stopFailingArchiveWrites();
        // The data folder is checked without "backups", then "backups" alone, where a .new left
        // over would show up.
        EXPECT_TRUE(filesOf(dir) == sampleFolder());
        EXPECT_TRUE(filesOf(dir / "backups", true) ==
                    (Files{{"orrindel-2026-03-02.zip", "the backup written earlier today"}}));
    }
}

std::string dayName(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd(day);
    return table::dailyBackupName(static_cast<int>(ymd.year()),
                                  static_cast<int>(unsigned(ymd.month())),
                                  static_cast<int>(unsigned(ymd.day())));
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order. The dates are written year first with leading zeros,
    // so sorting by text sorts by day.
    std::sort(names.begin(), names.end());
    return names;
}

// One start a day for 40 days, from Thursday 2026-01-01 to Monday
// 2026-02-09, each writing the day's backup and then the rotation.
TEST(BackupTest, RotationOverFortyDaysKeepsSevenDailyAndFourWeekly) {
    using namespace std::chrono;
    TempDir place;
    const fs::path dir = place.path() / "data";
    lay(dir, {{"customers.dbf", "c"}});
    const fs::path backups = dir / "backups";
    fs::create_directory(backups);
    // Two names the rotation must tell apart: the zip kept by a restore is still there after 40
    // days, while the unfinished .new is gone, although backupsToRemove itself names no such file.
    writeFile(backups / "replaced-2025-12-01-101010.zip", "kept by a restore");
    writeFile(backups / "orrindel-2025-12-31.zip.new", "left by a backup cut short");
    const sys_days first = sys_days(2026y / January / 1);
    for (int n = 0; n < 40; ++n) {
        const sys_days day = first + days(n);
        backUp(dir, backups / dayName(day));
        table::rotateBackups(backups.string());
        const std::vector<std::string> names = namesIn(backups);
        // At most seven daily zips, four weekly ones and the zip of the restore: 12 files after
        // each day.
        EXPECT_LE(names.size(), 7u + 4u + 1u) << dayName(day);
        EXPECT_TRUE(std::count(names.begin(), names.end(), dayName(day)) == 1) << dayName(day);
    }
    // Monday 2026-02-09: weeks 7 and 6 are the daily ones' weeks.
    EXPECT_EQ(namesIn(backups), (std::vector<std::string>{
                                    "orrindel-2026-01-11.zip",  // week 2's newest
                                    "orrindel-2026-01-18.zip",  // week 3's
                                    "orrindel-2026-01-25.zip",  // week 4's
                                    "orrindel-2026-02-01.zip",  // week 5's
                                    "orrindel-2026-02-03.zip",  // the 7 newest
                                    "orrindel-2026-02-04.zip",
                                    "orrindel-2026-02-05.zip",
                                    "orrindel-2026-02-06.zip",
                                    "orrindel-2026-02-07.zip",
                                    "orrindel-2026-02-08.zip",
                                    "orrindel-2026-02-09.zip",
                                    "replaced-2025-12-01-101010.zip",
                                }));
}

// Kept are the seven newest and then, among the older ones, the newest of each of the last four
// weeks that hold a backup and have none among the seven. Weeks without a backup are not counted,
// so gaps push the weekly ones further back.
TEST(BackupTest, RotationCountsWeeksThatHoldABackupAcrossTheYear) {
    // In the week 53 case the seven newest run from 2027-01-08 back to 2027-01-01. Week 53,
    // 2026-12-28 to 2027-01-03, is already covered by them, so the zip of 12-28 goes. Of week 52
    // the one of 12-27 stays and 12-26 goes; 12-20 stays as week 51's newest.
    const struct {
        const char* what;
        std::vector<std::string> names;
        // In the case with gaps, 2025-11-03 and 2025-11-04 fall in one week and only the later
        // stays; 2025-10-01 is alone in its week and stays too.
        std::vector<std::string> removed;
    } kCases[] = {
        {"seven or fewer: none goes", {"orrindel-2026-01-01.zip", "orrindel-2026-03-01.zip"}, {}},
        {"gaps of weeks: the weekly ones reach back as far as backups go",
         {"orrindel-2025-10-01.zip", "orrindel-2025-11-03.zip", "orrindel-2025-11-04.zip",
          "orrindel-2025-12-01.zip", "orrindel-2026-01-05.zip", "orrindel-2026-01-06.zip",
          "orrindel-2026-01-07.zip", "orrindel-2026-01-08.zip", "orrindel-2026-01-09.zip",
          "orrindel-2026-01-10.zip"},
         {"orrindel-2025-11-03.zip"}},
        {"ISO week 1 of 2027 starts on Monday 2027-01-04; 2026 has a week 53",
         {"orrindel-2026-12-20.zip", "orrindel-2026-12-26.zip", "orrindel-2026-12-27.zip",
          "orrindel-2026-12-28.zip", "orrindel-2027-01-01.zip", "orrindel-2027-01-03.zip",
          "orrindel-2027-01-04.zip", "orrindel-2027-01-05.zip", "orrindel-2027-01-06.zip",
          "orrindel-2027-01-07.zip", "orrindel-2027-01-08.zip"},
         {"orrindel-2026-12-26.zip", "orrindel-2026-12-28.zip"}},
        {"a backup a week: four weekly ones past the seven newest",
         {"orrindel-2026-01-05.zip", "orrindel-2026-01-12.zip", "orrindel-2026-01-19.zip",
          "orrindel-2026-01-26.zip", "orrindel-2026-02-02.zip", "orrindel-2026-02-09.zip",
          "orrindel-2026-02-16.zip", "orrindel-2026-02-23.zip", "orrindel-2026-03-02.zip",
          "orrindel-2026-03-09.zip", "orrindel-2026-03-16.zip", "orrindel-2026-03-23.zip"},
         {"orrindel-2026-01-05.zip"}},
        {"other names are left alone",
         {"orrindel-2026-02-30.zip", "orrindel-26-01-01.zip", "notes.zip",
          "orrindel-2026-01-01.zip.new"},
         {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> removed = table::backupsToRemove(c.names);
        // The order of the result is not part of the check; the expected lists are in ascending
        // order.
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(removed, c.removed);
    }
}

}  // namespace
