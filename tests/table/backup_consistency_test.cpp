// A backup read while the program saves: it holds every file as it was when
// the backup began, whatever the saves meanwhile write, append, pack or
// index anew.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "system/file_snapshot.h"
#include "table/backup.h"
#include "table/default_tables.h"
#include "table/work_area.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Maps each ordinary file directly in the folder to its bytes, so comparing two maps compares the
// names and the contents at once. Subfolders are not entered.
Files filesOf(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        files[entry.path().filename().string()] = out.str();
    }
    return files;
}

class BackupConsistencyTest : public fixtures::DataDirTest {
protected:
    BackupConsistencyTest() : DataDirTest(fixtures::inMemoryBase()) {}

    // The customer table with its memo file and name index, `count` customers.
    void customers(table::WorkArea& area, int count) {
        table::createDefaultTables();
        area.DBUSEAREA("customers");
        for (int i = 0; i < count; ++i) {
            area.DBAPPEND();
            // Names count down while records count up: of 20000, record 1 is "Customer 20000", so
            // the name index has an order other than the records'.
            area.put("NAME", std::string("Customer " + std::to_string(count - i)));
            area.put("PHONE1", std::string(std::to_string(i)));
            if (i % 50 == 0) area.put("MEMO", std::string(std::string(600, 'm')));
        }
        area.DBCREATEINDEX("customers", "Name");
        area.flush();
    }

    // Saves as the card makes them, then additions, a removal with its
    // pack, and the index written anew.
    static void saveMeanwhile(table::WorkArea& area, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            // Record numbers start at 1, hence the 1 + in front of the remainder. With 20000
            // records the first rounds change records 1, 7920, 15839 and, as round 0 added a
            // record, 3757.
            area.DBGOTO(1 + (i * 7919) % area.LASTREC());
            area.put("NAME", std::string("Changed " + std::to_string(i)));
            // Longer than the 600 characters laid at first, and one longer each round.
            area.put("MEMO", std::string(std::string(700 + i, 'c')));
            area.flush();
            if (i % 10 == 0) {
                area.DBAPPEND();
                area.put("NAME", std::string("Added " + std::to_string(i)));
                area.flush();
            }
        }
        area.removeRecord(2, "packed.dbf");
        area.DBCREATEINDEX("customers", "Name");
        area.flush();
    }
};

TEST_F(BackupConsistencyTest, ASaveMadeMeanwhileIsNeverInTheBackup) {
    const struct {
        const char* when;
        bool onAnotherThread;
    } kCases[] = {{"between the start and the reading", false}, {"while it reads", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.when);
        table::WorkArea area;
        customers(area, 20000);
        // Taken after customers() has flushed and before the snapshot begins: this is the state
        // the restored backup must show, index included.
        const Files before = filesOf(m_dir.path());
        auto view = sys::FolderSnapshot::begin(table::backupFolders(m_dir.path().string()));
        ASSERT_TRUE(view);
        fixtures::TempDir out;
        const std::string zip = out.file("b.zip");
        if (c.onAnotherThread) {
            // The view is used by reference on the other thread, so join has to come before
            // view.reset().
            std::thread backup([&] { table::writeBackup(m_dir.path().string(), zip, *view); });
            saveMeanwhile(area, 300);
            backup.join();
        } else {
            saveMeanwhile(area, 300);
            table::writeBackup(m_dir.path().string(), zip, *view);
        }
        view.reset();
        // Without a change on disk the comparison below would prove nothing about the snapshot.
        ASSERT_NE(filesOf(m_dir.path()), before);
        const fs::path restored = out.path() / "restored";
        table::restoreBackup(zip, restored.string(), false);
        EXPECT_TRUE(filesOf(restored) == before);
        area.DBCLOSEAREA();
        // The cases share the fixture's folder, so it is emptied, with the tables closed, before
        // customers() lays it anew.
        for (const auto& entry : fs::directory_iterator(m_dir.path())) fs::remove_all(entry);
    }
}

}  // namespace
