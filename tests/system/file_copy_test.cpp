/*
 * Checks that a group of files is copied as a whole or not at all, and that a prepared copy stays
 * apart from its target until it is renamed. The fixture builds a source folder with a table and
 * its memo beside an empty target folder, both inside a temporary directory. Tests then damage one
 * side, run the copy and compare the reported error, the file contents and the number of entries
 * left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "system/file_copy.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Counts files and folders directly inside `dir`, which is how a leftover temporary shows up.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class CopyFilesReplacing : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(from());
        fs::create_directory(to());
        std::string big(200 * 1024, '\0');
        // i * 7 alone repeats every 256 bytes, so i / 251 is added to shift the pattern: byte 0 is
        // 0, but byte 256 is 1793, which wraps to 1. A block written at the wrong offset therefore
        // shows.
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
        writeFile(from() / "t.dbf", big);
        writeFile(from() / "t.dbt", "memo blocks");
    }
    fs::path from() const { return m_dir.path() / "from"; }
    fs::path to() const { return m_dir.path() / "to"; }
    bool copy(sys::CopyFailure& failure) const {
        // The memo goes first, so when the table fails, a memo that had already been replaced
        // would be noticed.
        return sys::copyFilesReplacing({{(from() / "t.dbt").string(), (to() / "t.dbt").string()},
                                        {(from() / "t.dbf").string(), (to() / "t.dbf").string()}},
                                       failure);
    }

private:
    fixtures::TempDir m_dir;
};

TEST_F(CopyFilesReplacing, WritesExactCopiesOverOlderOnes) {
    writeFile(to() / "t.dbf", "older table, longer than nothing");
    sys::CopyFailure failure;
    ASSERT_TRUE(copy(failure)) << failure.path;
    EXPECT_EQ(readFile(to() / "t.dbf"), readFile(from() / "t.dbf"));
    EXPECT_EQ(readFile(to() / "t.dbt"), "memo blocks");
    EXPECT_EQ(entries(to()), 2u);
}

TEST_F(CopyFilesReplacing, AFailureLeavesEveryTargetAsItWas) {
    writeFile(to() / "t.dbt", "older memo");
    // A folder in the table's place cannot be replaced by a file, and the failure names the
    // target.
    fs::create_directory(to() / "t.dbf");
    sys::CopyFailure failure;
    EXPECT_FALSE(copy(failure));
    EXPECT_EQ(failure.osError, EISDIR);
    EXPECT_EQ(failure.path, (to() / "t.dbf").string());
    EXPECT_EQ(readFile(to() / "t.dbt"), "older memo");
    EXPECT_EQ(entries(to()), 2u);

    fs::remove(to() / "t.dbf");
    // Now the source is missing, so the failure names the source instead.
    fs::remove(from() / "t.dbf");
    EXPECT_FALSE(copy(failure));
    EXPECT_EQ(failure.osError, ENOENT);
    EXPECT_EQ(failure.path, (from() / "t.dbf").string());
    EXPECT_EQ(readFile(to() / "t.dbt"), "older memo");
    EXPECT_EQ(entries(to()), 1u);  // no temporary left behind

    // The table's source is still missing here, yet the missing target folder is what gets
    // reported.
    fs::remove_all(to());
    EXPECT_FALSE(copy(failure));
    EXPECT_EQ(failure.osError, ENOENT);
    EXPECT_EQ(failure.path, to().string());
}

// The copy an import fills: a link planted under its name is replaced, not
// written through, the copy keeps the original's rights, and a copy let go
// before its rename leaves nothing.
TEST_F(CopyFilesReplacing, APreparedCopyNeverWritesThroughALink) {
    writeFile(to() / "outside", "not ours");
    fs::create_symlink(to() / "outside", from() / "t.dbf~import.dbf");
    // Rights other than the usual 0644 show that they were copied and not just defaulted.
    fs::permissions(from() / "t.dbf", fs::perms(0640));
    const std::string table = readFile(from() / "t.dbf");
    sys::CopyFailure failure;
    {
        // Never renamed, so the end of this block must remove the temporary and leave the original
        // alone.
        sys::Replacement copy;
        ASSERT_TRUE(sys::prepareCopy((from() / "t.dbf").string(), (from() / "t.dbf").string(),
                                     (from() / "t.dbf~import.dbf").string(), copy, failure))
            << failure.path;
        EXPECT_EQ(readFile(to() / "outside"), "not ours");
        EXPECT_FALSE(fs::is_symlink(from() / "t.dbf~import.dbf"));
        EXPECT_EQ(readFile(from() / "t.dbf~import.dbf"), table);
        EXPECT_EQ(fs::status(from() / "t.dbf~import.dbf").permissions(), fs::perms(0640));
    }
    EXPECT_FALSE(fs::exists(from() / "t.dbf~import.dbf"));
    EXPECT_EQ(readFile(from() / "t.dbf"), table);

    fs::remove(from() / "t.dbt");
    sys::Replacement copy;
    EXPECT_FALSE(sys::prepareCopy((from() / "t.dbt").string(), (from() / "t.dbt").string(),
                                  (from() / "copy").string(), copy, failure));
    EXPECT_EQ(failure.osError, ENOENT);
    EXPECT_FALSE(fs::exists(from() / "copy"));
}

}  // namespace
