// Files the program must not replace or cannot write: an index another
// program holds locked, an index that may not be written, tables opened only
// to be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "system/data_dir.h"
#include "system/file_lock.h"
#include "table/dbf.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/work_area.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/read_only_folder.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::DbfBuilder;
using fixtures::readFile;
using table::Access;
using table::Dbf;
using table::ErrorCode;
using table::Ntx;
using table::TableError;
using table::WorkArea;

class ReadOnlyTest : public fixtures::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        DbfBuilder()
            .field("NAME", 'C', 10)
            .record({"Cy"})
            .record({"Al"})
            .record({"Bo"})
            .write(file("customers.dbf"));
        WorkArea area;
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "Name");
    }
    void TearDown() override {
        DataDirTest::TearDown();
        std::system(("chattr -i " + file("customers.ntx") + " 2>/dev/null").c_str());
    }
    const fs::path& folder() const { return m_dir.path(); }
};

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Another program holding the index is using it: the start neither keeps
// nor replaces it behind that program's back, sound or not, and says so.
TEST_F(ReadOnlyTest, AnIndexAnotherProgramHoldsIsNeverReplaced) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        if (damaged) fixtures::writeFile(file("customers.ntx"), std::string(2048, 'x'));
        const std::string before = readFile(file("customers.ntx"));
        const ino_t inode = inodeOf(file("customers.ntx"));
        // A second open of a file in one process conflicts like another
        // process's: this one stands for the other program.
        const int otherFd = ::open(file("customers.ntx").c_str(), O_RDONLY);
        sys::FileLock other = sys::FileLock::tryAcquire(otherFd);
        ASSERT_TRUE(other.acquired());
        WorkArea area;
        area.DBUSEAREA("customers");
        const TableError error =
            fixtures::tableErrorOf([&] { area.DBCREATEINDEX("customers", "Name"); });
        EXPECT_EQ(error.code(), ErrorCode::Lock);
        EXPECT_NE(error.message().find("in use by another program"), std::string::npos)
            << error.message();
        EXPECT_EQ(readFile(file("customers.ntx")), before);
        EXPECT_EQ(inodeOf(file("customers.ntx")), inode);
        EXPECT_FALSE(fs::exists(file("customers.ntx.tmp")));
        other.release();
        ::close(otherFd);
    }
}

// The checks a process makes on an index it may only read; 0 when all hold,
// else the number of the first that failed.
int useReadOnlyIndex() {
    WorkArea area;
    area.DBUSEAREA("customers");
    const std::string table = readFile(area.path());
    area.DBCREATEINDEX("customers", "Name");  // kept: it is sound
    if (!area.DBSEEK("Bo") || area.RECNO() != 3) return 2;
    area.DBGOTOP();
    if (area.RECNO() != 2) return 3;
    // A change that would need the index is refused before the table is touched.
    try {
        area.DBAPPEND();
        return 4;
    } catch (const TableError& error) {
        if (error.code() != ErrorCode::Write) return 5;
        if (error.osError() != EACCES && error.osError() != EPERM) return 6;
    }
    if (area.LASTREC() != 3 || readFile(area.path()) != table) return 7;
    try {
        area.DBGOTO(1);
        area.DBDELETE();
        area.DBPACK();
        return 8;
    } catch (const TableError& error) {
        if (error.code() != ErrorCode::Write) return 9;
    }
    area.abandon();
    if (readFile(sys::resolve("customers.dbf")) != table) return 10;
    // Tables themselves open for reading where they cannot be written.
    auto reader = Dbf::open(sys::resolve("customers.dbf"), Access::ReadOnly);
    if (reader->recordCount() != 3) return 11;
    return 0;
}

// A sound index that may not be written (a read-only file in a folder it
// cannot be replaced in, or an immutable file) serves every search, and
// every change that would need it is refused with the OS's reason.
TEST_F(ReadOnlyTest, AnIndexThatMayNotBeWrittenIsUsedReadOnly) {
    // A read-only file, for a user other than its owner.
    if (::geteuid() == 0) {
        fs::permissions(folder(), fs::perms(0755));
        fs::permissions(file("customers.dbf"), fs::perms(0666));
        fs::permissions(file("customers.ntx"), fs::perms(0644));
        const int status = fixtures::exitStatusOfChild([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 98;
            return useReadOnlyIndex();
        });
        EXPECT_EQ(status, 0);
    } else {
        fs::permissions(folder(), fs::perms(0555));
        fs::permissions(file("customers.ntx"), fs::perms(0444));
        EXPECT_EQ(useReadOnlyIndex(), 0);
        fs::permissions(folder(), fs::perms(0755));
    }
    // An immutable file, which not even root may write or replace.
    if (::geteuid() != 0 ||
        std::system(("chattr +i " + file("customers.ntx") + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no immutable files here (needs root and a file system with chattr +i)";
    }
    EXPECT_EQ(useReadOnlyIndex(), 0);
    // Once unsound it cannot be kept, nor replaced: the start says why.
    WorkArea area;
    area.DBUSEAREA("customers");
    area.DBGOTO(1);
    area.abandon();
    std::system(("chattr -i " + file("customers.ntx")).c_str());
    std::string damaged = readFile(file("customers.ntx"));
    damaged[1024 + 2] ^= 1;
    fixtures::writeFile(file("customers.ntx"), damaged);
    std::system(("chattr +i " + file("customers.ntx")).c_str());
    area.DBUSEAREA("customers");
    const TableError error =
        fixtures::tableErrorOf([&] { area.DBCREATEINDEX("customers", "Name"); });
    EXPECT_EQ(error.code(), ErrorCode::Create);
    EXPECT_NE(error.message().find("permission denied"), std::string::npos) << error.message();
    EXPECT_EQ(readFile(file("customers.ntx")), damaged);
}

// Opened to be read, tables share their lock with other readers, keep out
// a writer, and refuse every write.
TEST_F(ReadOnlyTest, ATableOpenedToBeReadSharesItsLockAndRefusesWrites) {
    auto first = Dbf::open(file("customers.dbf"), Access::ReadOnly);
    auto second = Dbf::open(file("customers.dbf"), Access::ReadOnly);
    EXPECT_EQ(second->recordCount(), 3u);
    EXPECT_EQ(fixtures::tableErrorOf([&] { Dbf::open(file("customers.dbf")); }).code(),
              ErrorCode::Lock);
    EXPECT_EQ(fixtures::tableErrorOf([&] { first->append(first->blankRecord()); }).code(),
              ErrorCode::BadArgument);
    auto index = Ntx::open(file("customers.ntx"), Access::ReadOnly);
    EXPECT_TRUE(index->readOnly());
    EXPECT_TRUE(index->seek("Al"));
    EXPECT_EQ(fixtures::tableErrorOf([&] { index->insert("Zed", 4); }).code(), ErrorCode::Write);
    first.reset();
    second.reset();
    auto writer = Dbf::open(file("customers.dbf"));
    EXPECT_EQ(fixtures::tableErrorOf([&] { Dbf::open(file("customers.dbf"), Access::ReadOnly); })
                  .code(),
              ErrorCode::Lock);
}

// A folder that may not be written (a CD, a read-only share): its tables are
// read in place, every change is refused before anything is written, and
// the name index, when the one there cannot serve, is built in a scratch
// folder elsewhere that goes with the work area. The folder stays as it was,
// byte for byte.
TEST_F(ReadOnlyTest, ATableInAFolderThatMayNotBeWrittenIsReadAndItsIndexBuiltElsewhere) {
    DbfBuilder().field("NOTE", 'C', 10).record({"x"}).write(file("other.dbf"));
    const std::string soundIndex = readFile(file("customers.ntx"));
    // clang-format off
    const struct {
        const char* what;
        std::function<void()> index;  // what customers.ntx is before the folder turns read-only
        bool builtElsewhere;
    } cases[] = {
        {"a sound index",   [&] { fixtures::writeFile(file("customers.ntx"), soundIndex); }, false},
        {"no index",        [&] { fs::remove(file("customers.ntx")); },                     true},
        {"a damaged index", [&] { fixtures::writeFile(file("customers.ntx"), std::string(2048, 'x')); }, true},
        {"a stale index",   [&] {
             fixtures::writeFile(file("customers.ntx"), soundIndex);
             Ntx::open(file("customers.ntx"))->markChanging();
         }, true},
        {"an index of another table", [&] {
             DbfBuilder().field("NAME", 'C', 10).record({"Zed"}).write(file("one.dbf"));
             WorkArea area;
             area.DBUSEAREA("one");
             area.DBCREATEINDEX("customers", "Name");
             fs::remove(file("one.dbf"));
         }, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.index();
        const auto before = fixtures::folderContents(folder());
        fixtures::TempDir temporary;
        fixtures::ScopedEnv redirected("TMPDIR", temporary.path().string());
        fixtures::ReadOnlyFolder readOnly(folder());
        if (!readOnly.made()) GTEST_SKIP() << "no folder can be made read-only here";
        {
            WorkArea area;
            area.DBUSEAREA("customers");
            EXPECT_TRUE(area.readOnly());
            area.DBCREATEINDEX("customers", "Name");
            EXPECT_EQ(fs::is_empty(temporary.path()), !c.builtElsewhere);
            EXPECT_EQ(area.RECNO(), 2u) << "first in name order: Al";
            EXPECT_TRUE(area.DBSEEK("Bo"));
            EXPECT_EQ(area.RECNO(), 3u);

            const std::function<void()> changes[] = {
                [&] { area.put("NAME", std::string("Di")); },
                [&] { area.blank("NAME"); },
                [&] { area.DBAPPEND(); },
                [&] { area.DBDELETE(); },
                [&] { area.DBPACK(); },
                [&] { area.removeRecord(1, "packed.dbf"); },
            };
            for (const auto& change : changes) {
                const TableError error = fixtures::tableErrorOf(change);
                EXPECT_EQ(error.code(), ErrorCode::Write) << error.message();
                EXPECT_EQ(error.osError(), readOnly.writeError()) << error.message();
            }
            EXPECT_EQ(area.getText("NAME"), "Bo        ") << "the record as it was";
            EXPECT_EQ(area.LASTREC(), 3u);

            // Parked while another table has the slot, and back with its index.
            area.keepOpen(area.path());
            area.DBUSEAREA("other");
            EXPECT_TRUE(area.readOnly());
            area.DBUSEAREA("customers");
            area.DBSETINDEX("customers");
            EXPECT_TRUE(area.DBSEEK("Cy"));
            EXPECT_EQ(area.RECNO(), 1u);
            // Opened afresh (as after an action undone), the index built elsewhere serves again.
            area.abandon();
            area.DBUSEAREA("customers");
            area.DBSETINDEX("customers");
            EXPECT_TRUE(area.DBSEEK("Al"));
            EXPECT_EQ(area.RECNO(), 2u);
            area.DBCLOSEAREA();
            EXPECT_TRUE(fs::is_empty(temporary.path())) << "the scratch index is gone with the area";
        }
        EXPECT_EQ(fixtures::folderContents(folder()), before);
    }
}

// The index of a table opened to be read found stale by DBSETINDEX (no
// DBCREATEINDEX before) is built elsewhere too, and the file stays stale.
TEST_F(ReadOnlyTest, AStaleIndexOfATableOnlyReadIsBuiltElsewhere) {
    Ntx::open(file("customers.ntx"))->markChanging();
    const std::string stale = readFile(file("customers.ntx"));
    fixtures::TempDir temporary;
    fixtures::ScopedEnv redirected("TMPDIR", temporary.path().string());
    fixtures::ReadOnlyFolder readOnly(folder());
    if (!readOnly.made()) GTEST_SKIP() << "no folder can be made read-only here";
    WorkArea area;
    area.DBUSEAREA("customers");
    area.DBSETINDEX("customers");
    EXPECT_FALSE(fs::is_empty(temporary.path()));
    EXPECT_EQ(area.RECNO(), 2u);
    area.DBSKIP(1);
    EXPECT_EQ(area.RECNO(), 3u);
    EXPECT_EQ(readFile(file("customers.ntx")), stale);
}

}  // namespace
