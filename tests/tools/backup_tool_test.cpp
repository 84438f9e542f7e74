// orrindel-db backup and restore run as a program: a round trip, a folder
// Orrindel holds refused, a damaged backup and a folder with tables refused
// with one line and nothing written.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "table/backup.h"
#include "tests/tools/run_process.h"
#include "tests/tools/tool_fixture.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using Folder = std::map<std::string, std::string>;

// Maps each file name to its bytes, so two folders compare equal only with the same names and
// contents. Subfolders are not entered, which keeps the backups folder inside the data folder out
// of the comparison.
Folder tablesOf(const fs::path& dir) {
    Folder files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = readFile(entry.path().string());
        }
    }
    return files;
}

TEST_F(ToolTest, BackupAndRestoreRoundTripTheDemoFolder) {
    const std::string dir = m_dir.file("data");
    ASSERT_EQ(runTool({"init", dir, "--demo", "300"}).exitCode, 0);
    // Taken before the backup runs. It is the reference for each later comparison, and its size is
    // the file count expected in the messages.
    const Folder before = tablesOf(dir);

    const auto backup = runTool({"backup", dir});
    ASSERT_EQ(backup.exitCode, 0) << backup.err;
    // With no zip named on the command line, the backup goes into the backups folder under the
    // data folder.
    const std::string zip = dir + "/backups/" + table::todaysBackupName();
    // The count covers the data files only; the SHA256SUMS manifest is in the zip too but is not
    // counted.
    EXPECT_EQ(backup.out, "wrote " + zip + ": " + std::to_string(before.size()) +
                              " files, each checked by its SHA-256\n");
    EXPECT_EQ(runProcess({"unzip", "-tq", zip}).exitCode, 0);
    // Checked by hand as the README says: unzipped, the manifest holds.
    const std::string unzipped = m_dir.file("unzipped");
    ASSERT_EQ(runProcess({"unzip", "-q", zip, "-d", unzipped}).exitCode, 0);
    // The folder is passed as $0, so its path needs no quoting inside the script. The cd comes
    // first because the manifest's names are relative to the folder.
    const auto sums = runProcess({"sh", "-c", "cd \"$0\" && sha256sum --quiet -c SHA256SUMS",
                                  unzipped});
    EXPECT_EQ(sums.exitCode, 0) << sums.out << sums.err;
    // The source folder has no manifest, so it has to go before the two folders can be equal.
    fs::remove(fs::path(unzipped) / "SHA256SUMS");
    EXPECT_TRUE(tablesOf(unzipped) == before);

    const std::string copy = m_dir.file("copy");
    const auto restore = runTool({"restore", zip, copy});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_EQ(restore.out,
              "restored " + std::to_string(before.size()) + " files into " + copy + "\n");
    // Nothing is removed here first, so this also shows that restore does not leave the manifest
    // among the tables.
    EXPECT_TRUE(tablesOf(copy) == before);

    // A folder with tables: refused, then replaced with --replace.
    const auto refused = runTool({"restore", zip, dir});
    EXPECT_EQ(refused.exitCode, 1);
    // rfind with position 0 can only match at the start, so this checks the beginning of the
    // message and leaves its ending open.
    EXPECT_EQ(refused.err.rfind("orrindel-db: " + dir + ": holds tables already", 0), 0u)
        << refused.err;
    const auto replaced = runTool({"restore", zip, dir, "--replace"});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.out.rfind("kept the tables it replaced in " + dir + "/backups/replaced-", 0),
              0u);
    // The replaced tables are kept under backups/replaced-, a subfolder tablesOf does not enter,
    // so the top level must match the first state exactly.
    EXPECT_TRUE(tablesOf(dir) == before);
}

TEST_F(ToolTest, BackupRefusesAFolderAProgramHoldsAndRestoreADamagedZip) {
    const std::string dir = m_dir.file("data");
    ASSERT_EQ(runTool({"init", dir, "--demo", "20"}).exitCode, 0);
    {
        // As Orrindel holds its customer table all run.
        const int fd = ::open((dir + "/customers.dbf").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // The lock belongs to this descriptor, so the tool, which opens the file itself, runs into
        // it. LOCK_NB makes a lock already held fail the test at once instead of hanging it. The
        // close at the end of the block releases the lock for the next backup.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const auto held = runTool({"backup", dir, m_dir.file("b.zip")});
        EXPECT_EQ(held.exitCode, 1);
        EXPECT_EQ(held.err, "orrindel-db: " + dir +
                                "/customers.dbf: in use by another program (close Orrindel on "
                                "this folder first)\n");
        EXPECT_FALSE(fs::exists(m_dir.file("b.zip")));
        ::close(fd);
    }
    ASSERT_EQ(runTool({"backup", dir, m_dir.file("b.zip")}).exitCode, 0);
    std::string bytes = readFile(m_dir.file("b.zip"));
    // Flips one bit a third of the way in. XOR with a nonzero mask always changes the byte, for
    // example 0x41 to 0x51, and the zip keeps its size, so only its content can give the damage
    // away.
    bytes[bytes.size() / 3] ^= 0x10;
    patchFile(m_dir.file("b.zip"), static_cast<long>(bytes.size() / 3),
              std::string(1, bytes[bytes.size() / 3]));
    const auto damaged = runTool({"restore", m_dir.file("b.zip"), m_dir.file("copy")});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.err.rfind("orrindel-db: " + m_dir.file("b.zip") + ": ", 0), 0u)
        << damaged.err;
    // The target folder must not even exist: the damage has to be found before restore creates
    // anything.
    EXPECT_FALSE(fs::exists(m_dir.file("copy")));

    EXPECT_EQ(runTool({"backup", dir, m_dir.file("b.tar")}).err,
              "orrindel-db: the backup's name must end in .zip\n");
    EXPECT_EQ(runTool({"backup", m_dir.file("none")}).err,
              "orrindel-db: " + m_dir.file("none") + " is not a folder\n");
}

}  // namespace
}  // namespace tooltest
