/*
 * Checks that a folder snapshot keeps giving files as they were when it began, while they are
 * written, cut, replaced or removed. Writers call a hook before they touch a file, which lets the
 * view keep the old bytes; a read then joins those with what is still unchanged on disk. The
 * helpers make such changes, and readView collects a file through the view. One view may exist at
 * a time in the process, so each must end before the next begins.
 */
#include "system/file_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "system/data_dir.h"
#include "system/replacement.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::TempDir;

// Empties and rewrites the file without calling a hook. The tests therefore use it before a view
// begins, after it ends, or in a folder that was not there when the view began.
void writeAllNew(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A write as the table layer makes it: the hook first, then the bytes.
void hookedWrite(const std::string& path, uint64_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Has to come before the write, while the old bytes can still be read from the file.
    sys::snapshot::beforeWrite(fd, offset, bytes.size());
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void hookedTruncate(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The bytes about to be cut off can be kept only while the file still has them.
    sys::snapshot::beforeTruncate(fd, size);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// Writes the new bytes to a file beside `path` and renames it over the old one, so the name passes
// to another file and the old one is never written to.
void replaceWith(const std::string& path, const std::string& bytes) {
    sys::Replacement replacement;
    ASSERT_EQ(replacement.prepare(path, path + ".new"), 0);
    ASSERT_EQ(::write(replacement.fd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(replacement.rename(), 0);
}

// Used only where the name is free: for a new file, or after the old one was removed.
void linkNew(const std::string& path, const std::string& bytes) {
    sys::Replacement replacement;
    ASSERT_EQ(replacement.prepare(path, path + ".new"), 0);
    ASSERT_EQ(::write(replacement.fd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(replacement.link(), 0);
}

// A pattern that shows which byte went where.
std::string pattern(std::size_t size, unsigned seed) {
    // The fixed seed gives the same bytes in each run, and different seeds keep the files apart.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The view announces the size first and then hands over the bytes in pieces, which must add up to
// that size. After an error the size goes unchecked and `bytes` may hold only part of the file.
int readView(const sys::FolderSnapshot& view, std::size_t folder, const std::string& name,
             std::string& bytes) {
    bytes.clear();
    uint64_t size = 0;
    const int error = view.read(
        folder, name,
        [&](const sys::FolderSnapshot::FileInfo& info) {
            size = info.size;
            return true;
        },
        [&](std::string_view piece) {
            bytes.append(piece);
            return true;
        });
    if (error == 0) {
        EXPECT_EQ(bytes.size(), size) << name;
    }
    return error;
}

struct Change {
    const char* what;
    std::function<void(const TempDir&)> make;
};

// Each change after the view began, and the view still gives every file as
// it was and names the files that were there.
TEST(FolderSnapshotTest, ReadsTheFilesAsTheyWereWhateverChangesSince) {
    // 12305 bytes: three stretches of 4096 and a tail of 17, so the file does not end on a block
    // boundary.
    const std::string a = pattern(3 * 4096 + 17, 1);
    const std::string b = pattern(2 << 20, 2);  // more than one piece of a read
    const Change kChanges[] = {
        {"nothing", [](const TempDir&) {}},
        {"a record written in place",
         [](const TempDir& d) { hookedWrite(d.file("a.dbf"), 4000, std::string(200, 'x')); }},
        {"the same block twice",
         [](const TempDir& d) {
             // The first write changes bytes 10 to 14 and the second 12 to 17. Keeping the block
             // anew at the second would pass off the changed bytes as the original.
             hookedWrite(d.file("a.dbf"), 10, "first");
             hookedWrite(d.file("a.dbf"), 12, "second");
         }},
        {"an append past the end",
         [](const TempDir& d) {
             // Starts at 12304, the last byte of the file, so it both overwrites old data and
             // grows the file to 21304 bytes; the view must still end at 12305.
             hookedWrite(d.file("a.dbf"), 3 * 4096 + 16, std::string(9000, 'y'));
         }},
        {"cut short, then grown again",
         [](const TempDir& d) {
             // The file ends up 5100 bytes long with new data from byte 100 on, so the rest of the
             // original has to come from what the truncation hook kept.
             hookedTruncate(d.file("b.dbt"), 100);
             hookedWrite(d.file("b.dbt"), 100, std::string(5000, 'z'));
         }},
        {"replaced by a rename", [](const TempDir& d) { replaceWith(d.file("b.dbt"), "new"); }},
        {"removed", [](const TempDir& d) { sys::eraseFile(d.file("a.dbf")); }},
        {"removed, then made anew",
         [](const TempDir& d) {
             sys::eraseFile(d.file("a.dbf"));
             linkNew(d.file("a.dbf"), "other");
         }},
        {"a new file beside them", [](const TempDir& d) { linkNew(d.file("c.dbf"), "new"); }},
        {"writes all over a file",
         [](const TempDir& d) {
             // Makes 30 writes with gaps between them, each starting 369 bytes further into a
             // 4096-byte block than the last, so a read has to mix kept and untouched parts.
             for (uint64_t at = 0; at < (2u << 20); at += 70001) {
                 hookedWrite(d.file("b.dbt"), at, std::string(5000, 'w'));
             }
         }},
    };
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.what);
        TempDir dir;
        writeAllNew(dir.file("a.dbf"), a);
        writeAllNew(dir.file("b.dbt"), b);
        // Declared after `dir`, so the view ends before its folder is removed, and before the next
        // round begins one.
        auto view = sys::FolderSnapshot::begin({dir.path().string()});
        ASSERT_TRUE(view);
        change.make(dir);

        std::vector<std::string> names;
        ASSERT_EQ(view->list(0, names), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"a.dbf", "b.dbt"}));
        std::string bytes;
        ASSERT_EQ(readView(*view, 0, "a.dbf", bytes), 0);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
        EXPECT_TRUE(bytes == a);
        ASSERT_EQ(readView(*view, 0, "b.dbt", bytes), 0);
        EXPECT_TRUE(bytes == b);
        // Not found even in the rounds where c.dbf now exists, because it came after the view.
        EXPECT_EQ(readView(*view, 0, "c.dbf", bytes), ENOENT);
    }
}

TEST(FolderSnapshotTest, OneViewAtATimeAndAFolderMadeSinceIsEmpty) {
    TempDir dir;
    const std::string later = dir.file("later");
    auto view = sys::FolderSnapshot::begin({dir.path().string(), later});
    ASSERT_TRUE(view);
    EXPECT_FALSE(sys::FolderSnapshot::begin({dir.path().string()}));
    std::filesystem::create_directory(later);
    writeAllNew(later + "/x.dbf", "x");
    // Filled beforehand to show that list() clears what it is given.
    std::vector<std::string> names{"left over"};
    EXPECT_EQ(view->list(1, names), 0);
    EXPECT_TRUE(names.empty());
    view.reset();
    EXPECT_TRUE(sys::FolderSnapshot::begin({dir.path().string()}));
}

TEST(FolderSnapshotTest, ACutNoHookSawIsRefusedNotFilledIn) {
    TempDir dir;
    writeAllNew(dir.file("a.dbf"), pattern(10000, 3));
    auto view = sys::FolderSnapshot::begin({dir.path().string()});
    ASSERT_TRUE(view);
    std::string bytes;
    // No hook saw the cut, so 9990 of the 10000 bytes are gone and nothing was kept to replace
    // them; the read must fail instead of making them up.
    const int error = view->read(
        0, "a.dbf",
        [&](const sys::FolderSnapshot::FileInfo&) {
            // Between the size and the bytes, as another program would.
            std::filesystem::resize_file(dir.file("a.dbf"), 10);
            return true;
        },
        [&](std::string_view) { return true; });
    EXPECT_EQ(error, ESTALE);
}

TEST(FolderSnapshotTest, KeepsNoMoreThanItsLimitThenSaysSo) {
    TempDir dir;
    const std::string path = dir.file("big.dbf");
    writeAllNew(path, "");
    // Holes: room on no disk, bytes all the same.
    std::filesystem::resize_file(path, sys::FolderSnapshot::kMaxKeptBytes + (1 << 20));
    auto view = sys::FolderSnapshot::begin({dir.path().string()});
    ASSERT_TRUE(view);
    // The cut would require keeping 1 MiB more than the limit. It still goes ahead, and the view
    // gives up the file instead of blocking the writer.
    hookedTruncate(path, 0);
    EXPECT_TRUE(view->overflowed());
    std::string bytes;
    EXPECT_EQ(readView(*view, 0, "big.dbf", bytes), EOVERFLOW);
}

// A reader on its own thread while this one writes: every piece it reads is
// put together from the file and the kept blocks under one lock.
TEST(FolderSnapshotTest, AReaderOnAnotherThreadNeverSeesAWriteMadeMeanwhile) {
    TempDir dir;
    const std::string original = pattern(5 << 20, 4);
    writeAllNew(dir.file("t.dbf"), original);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto view = sys::FolderSnapshot::begin({dir.path().string()});
        ASSERT_TRUE(view);
        std::string read;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            // EXPECT and not ASSERT, which would return before `done` is set and leave the writing
            // loop running forever.
            EXPECT_EQ(readView(*view, 0, "t.dbf", read), 0);
            done = true;
        });
        std::mt19937 random(static_cast<unsigned>(round));
        const int fd = ::open(dir.file("t.dbf").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        while (!done) {
            // May fall up to 599 bytes short of fitting, so some writes also grow the file; the
            // view must keep to the original length.
            const uint64_t at = random() % original.size();
            const std::string bytes(600, static_cast<char>(random()));
            sys::snapshot::beforeWrite(fd, at, bytes.size());
            ASSERT_GT(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), 0);
        }
        ::close(fd);
        // `read` belongs to the reader thread until this join, so it is compared only afterwards.
        reader.join();
        EXPECT_TRUE(read == original);
        // The view has to end first, since the restoring write below calls no hook.
        view.reset();
        writeAllNew(dir.file("t.dbf"), original);
    }
}

}  // namespace
