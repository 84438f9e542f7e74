#include "system/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "system/os_error.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What another program (or an attacker) left under the temporary's name.
struct Planted {
    const char* what;
    // Plants it at `name`; `outside` is a file outside the data folder.
    std::function<void(const std::string& name, const std::string& outside)> plant;
    int error;  // what createFresh() gives: 0 when it makes the file
};

const std::string kOutside = "outside bytes";

// A temporary is made anew whatever lies under its name: never written
// through a link, never into a file already there, never waiting on a FIFO.
TEST(FreshFileTest, TheNameIsTakenAnewWhateverLiesThere) {
    using Name = const std::string&;
    const Planted cases[] = {
        {"nothing", [](Name, Name) {}, 0},
        {"a leftover of a run cut short",
         [](Name name, Name) { fixtures::writeFile(name, "half"); }, 0},
        {"a link to a file outside the folder",
         [](Name name, Name outside) { fs::create_symlink(outside, name); }, 0},
        {"a dangling link",
         [](Name name, Name outside) { fs::create_symlink(outside + ".no", name); }, 0},
        {"a link to a folder", [](Name name, Name) { fs::create_symlink("/", name); }, 0},
        {"a FIFO", [](Name name, Name) { ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); }, 0},
        {"a folder", [](Name name, Name) { fs::create_directory(name); }, EISDIR},
    };
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir outsideDir, data;
        const std::string outside = outsideDir.file("outside");
        fixtures::writeFile(outside, kOutside);
        const std::string name = data.file("t.dbf.pack");
        c.plant(name, outside);
        sys::FreshFile fresh = sys::createFresh(name);
        EXPECT_EQ(fresh.error, c.error);
        EXPECT_EQ(fixtures::readFile(outside), kOutside);
        if (c.error != 0) continue;
        ASSERT_GE(fresh.fd, 0);
        EXPECT_TRUE(fresh.lock.acquired());
        struct stat info {};
        ASSERT_EQ(::lstat(name.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        ASSERT_EQ(::write(fresh.fd, "new", 3), 3);
        EXPECT_EQ(fixtures::readFile(name), "new");
        EXPECT_EQ(fixtures::readFile(outside), kOutside);
        fresh.lock.release();
        ::close(fresh.fd);
    }
}

// A file another run holds locked under the name is being written now: it
// is neither removed nor written into.
TEST(FreshFileTest, AFileAnotherRunHoldsIsLeftAlone) {
    fixtures::TempDir dir;
    const std::string name = dir.file("customers.ntx.tmp");
    sys::FreshFile first = sys::createFresh(name);
    ASSERT_GE(first.fd, 0);
    ASSERT_EQ(::write(first.fd, "building", 8), 8);

    sys::FreshFile second = sys::createFresh(name);
    EXPECT_LT(second.fd, 0);
    EXPECT_EQ(second.error, EWOULDBLOCK);
    EXPECT_EQ(sys::removeLeftover(name), EWOULDBLOCK);
    EXPECT_EQ(fixtures::readFile(name), "building");

    // Once its run is gone (killed), the same file is a leftover.
    first.lock.release();
    ::close(first.fd);
    EXPECT_EQ(sys::removeLeftover(name), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
}

TEST(FreshFileTest, RemovingALeftoverLinkKeepsWhatItPointsTo) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("outside"), kOutside);
    fs::create_symlink(dir.file("outside"), dir.file("customers.dbf~import.dbf"));
    EXPECT_EQ(sys::removeLeftover(dir.file("customers.dbf~import.dbf")), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("customers.dbf~import.dbf"))));
    EXPECT_EQ(fixtures::readFile(dir.file("outside")), kOutside);
    EXPECT_EQ(sys::removeLeftover(dir.file("never-there")), 0);
}

TEST(OsErrorTest, TheErrorsAUserCanMendAreSaidInWords) {
    const struct {
        int error;
        const char* words;
        bool writeRefusal;
    } cases[] = {
        {ENOSPC, "the disk is full", true},
        {EROFS, "the folder is read-only", true},
        {EPERM, "permission denied", true},
        {EACCES, "permission denied", true},
        {EDQUOT, "the disk quota is used up", true},
        {EIO, "the disk reported an input/output error", true},
        {EWOULDBLOCK, "in use by another program", false},
        {ENOENT, "", false},
        {0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(sys::osErrorWords(c.error), c.words);
        EXPECT_EQ(sys::isWriteRefusal(c.error), c.writeRefusal);
    }
}

}  // namespace
