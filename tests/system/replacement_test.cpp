#include "system/replacement.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "system/fresh_file.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fixtures::readFile;

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

void put(int fd, const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

// The target holds the old file until the rename and the whole new one
// after it; a replacement let go at any step before the rename leaves the
// target as it was and nothing beside it.
TEST(ReplacementTest, TheTargetChangesOnlyAtTheRename) {
    fixtures::TempDir dir;
    const std::string target = dir.file("t.dbf");
    fixtures::writeFile(target, "old");
    for (bool handedOn : {false, true}) {
        SCOPED_TRACE(handedOn ? "file handed to another owner" : "file held");
        sys::FreshFile owned;
        {
            sys::Replacement replacement;
            ASSERT_EQ(replacement.prepare(target, target + ".pack"), 0);
            put(replacement.fd(), "half");
            if (handedOn) owned = replacement.release();
            EXPECT_EQ(readFile(target), "old");
        }
        if (owned.fd >= 0) ::close(owned.fd);
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(entries(dir.path()), 1u);
    }
    sys::Replacement replacement;
    ASSERT_EQ(replacement.prepare(target, target + ".pack"), 0);
    put(replacement.fd(), "new");
    ASSERT_EQ(replacement.rename(), 0);
    EXPECT_EQ(replacement.syncFolder(), 0);
    EXPECT_EQ(replacement.close(), 0);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A file that must be new is linked under its name and never replaces one.
TEST(ReplacementTest, ALinkNeverReplacesAFile) {
    fixtures::TempDir dir;
    const std::string target = dir.file("t.dbf");
    const struct {
        const char* what;
        const char* bytes;
        int error;
    } cases[] = {
        {"no file there: linked", "first", 0},
        {"a file there: refused", "second", EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            sys::Replacement replacement;
            ASSERT_EQ(replacement.prepare(target, target + ".new"), 0);
            put(replacement.fd(), c.bytes);
            EXPECT_EQ(replacement.link(), c.error);
            EXPECT_EQ(replacement.renamed(), c.error == 0);
        }
        EXPECT_EQ(readFile(target), "first");
        EXPECT_EQ(entries(dir.path()), 1u);
    }
}

// A temporary another run holds is its own: not taken over, not removed.
TEST(ReplacementTest, ATemporaryAnotherRunHoldsIsLeftAlone) {
    fixtures::TempDir dir;
    const std::string target = dir.file("t.ntx");
    sys::Replacement other;
    ASSERT_EQ(other.prepare(target, target + ".tmp"), 0);
    put(other.fd(), "being written");
    {
        sys::Replacement second;
        EXPECT_EQ(second.prepare(target, target + ".tmp"), EWOULDBLOCK);
        EXPECT_FALSE(second.prepared());
    }
    EXPECT_EQ(readFile(target + ".tmp"), "being written");
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
