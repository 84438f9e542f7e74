/*
 * Checks which entry names may be unpacked, that the zip reader refuses bad entries, that what the
 * writer writes is read back unchanged, and how a failed write is reported. Bad zips are made by
 * writeCrafted with libarchive directly and read by readNames. The round trip goes through
 * ZipWriter on a descriptor the test opened, then ZipReader on the path. The last test covers the
 * SHA-256 digests, whole and in pieces.
 */
#include "system/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/sha256.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::TempDir;

// A name passes when it is relative and none of its parts is empty, "." or ".."; one trailing
// slash, as in "removed/", is allowed. Drive letters, backslashes and line breaks are refused too,
// while UTF-8 bytes, spaces and brackets pass.
TEST(SafeEntryNameTest, KeepsEveryEntryInsideItsFolder) {
    const struct {
        const char* name;
        bool safe;
    } kCases[] = {
        {"customers.dbf", true},
        {"removed/Ace_notes.dbf", true},
        {"removed/", true},
        {"Zo\xc3\xab(613) 555-0199_notes.dbf", true},
        {"", false},
        {"/etc/passwd", false},
        {"../customers.dbf", false},
        {"removed/../../x", false},
        {"a/./b", false},
        {"..", false},
        {"a//b", false},
        {"/", false},
        {"c:customers.dbf", false},
        {"C:/x", false},
        {"a\\..\\b", false},
        {"line\nbreak", false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(sys::safeEntryName(c.name), c.safe) << c.name;
    }
}

// A zip made by libarchive itself, as an attacker or a damaged tool could
// make it: the entries' names and kinds as given.
struct Crafted {
    std::string name;
    mode_t type = AE_IFREG;
    std::string bytes;
    // Target of a symbolic link; left empty for ordinary files, and writeCrafted then sets none.
    std::string link;
};

void writeCrafted(const std::string& path, const std::vector<Crafted>& entries) {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Crafted& c : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, c.name.c_str());
        archive_entry_set_filetype(e, c.type);
        archive_entry_set_perm(e, 0644);
        if (!c.link.empty()) archive_entry_set_symlink(e, c.link.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(c.bytes.size()));
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        if (!c.bytes.empty()) archive_write_data(a, c.bytes.data(), c.bytes.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Reads each entry to its end, so an error that shows only in the data also reaches the caller.
std::vector<std::string> readNames(const std::string& path) {
    sys::ZipReader reader(path);
    std::vector<std::string> names;
    sys::ZipReader::Entry entry;
    char buffer[4096];
    while (reader.next(entry)) {
        names.push_back(entry.name);
        while (reader.read(buffer, sizeof buffer) != 0) {
        }
    }
    return names;
}

TEST(ZipReaderTest, RefusesLinksAndNamesThatLeaveTheFolder) {
    const struct {
        const char* what;
        Crafted entry;
    } kCases[] = {
        {"a parent folder", {"../customers.dbf", AE_IFREG, "x", ""}},
        {"an absolute path", {"/srv/orrindel/customers.dbf", AE_IFREG, "x", ""}},
        {"a parent folder inside", {"removed/../../x.dbf", AE_IFREG, "x", ""}},
        {"a backslash", {"..\\customers.dbf", AE_IFREG, "x", ""}},
        {"a symbolic link", {"customers.dbf", AE_IFLNK, "", "/etc/passwd"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string zip = dir.file("evil.zip");
        // The sound entry comes first: a reader that checked only the entry it starts with would
        // not throw.
        writeCrafted(zip, {{"company.dbf", AE_IFREG, "fine", ""}, c.entry});
        EXPECT_THROW(readNames(zip), sys::ArchiveError);
    }
}

TEST(ZipWriterTest, WritesWhatItsReaderReadsBack) {
    TempDir dir;
    const std::string path = dir.file("t.zip");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    // 3 << 20 is 3,145,728 bytes; the 65,536-byte buffer below needs at least 48 reads for it, so
    // its pieces must join up.
    const std::string big(3 << 20, 'b');
    {
        // The writer is given the test's descriptor, which is closed only after the writer is
        // gone.
        sys::ZipWriter zip(fd, path);
        zip.beginFile("Zo\xc3\xab_notes.dbf", 5, 0, 0644);
        zip.write("hello");
        // An entry of size 0 gets no write; the next beginFile follows directly.
        zip.beginFile("empty.dbt", 0, 0, 0644);
        zip.beginFile("big.dbf", big.size(), 0, 0644);
        zip.write(big);
        zip.finish();
    }
    ::close(fd);
    sys::ZipReader reader(path);
    sys::ZipReader::Entry entry;
    std::vector<std::pair<std::string, std::string>> got;
    std::string buffer(1 << 16, '\0');
    while (reader.next(entry)) {
        std::string bytes;
        while (const std::size_t n = reader.read(buffer.data(), buffer.size())) {
            bytes.append(buffer.data(), n);
        }
        got.emplace_back(entry.name, bytes);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(std::string("Zo\xc3\xab_notes.dbf"), std::string("hello")));
    EXPECT_EQ(got[1], std::make_pair(std::string("empty.dbt"), std::string()));
    // Compared with == inside EXPECT_TRUE, so that a failure does not print megabytes.
    EXPECT_TRUE(got[2].second == big);
}

TEST(ZipWriterTest, AFullDiskIsAnErrorNamingTheFile) {
    TempDir dir;
    const std::string path = dir.file("t.zip");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    // The limit is set apart from the writer and has to be lifted again; that is done after the
    // catch, whether or not an error came.
    sys::failArchiveWritesAfter(1000);
    try {
        sys::ZipWriter zip(fd, path);
        const std::string bytes(3 << 20, 'x');
        zip.beginFile("x.dbf", bytes.size(), 0, 0644);
        zip.write(bytes);
        zip.finish();
        ADD_FAILURE() << "no error";
    } catch (const sys::ArchiveError& error) {
        EXPECT_EQ(error.osError(), ENOSPC);
        EXPECT_EQ(error.path(), path);
    }
    sys::stopFailingArchiveWrites();
    ::close(fd);
}

TEST(Sha256Test, GivesTheKnownDigests) {
    EXPECT_EQ(sys::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    sys::Sha256 pieces;
    // Fed as "a" and "bc", the digest is that of "abc": where the input is split makes no
    // difference.
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
