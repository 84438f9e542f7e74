#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

struct archive;
struct archive_entry;

namespace sys {

// Why an archive could not be written or read: the file, the OS error when
// there was one (ENOSPC for a full disk), and what went wrong in words.
class ArchiveError : public std::runtime_error {
public:
    ArchiveError(std::string path, int osError, const std::string& description);
    const std::string& path() const { return m_path; }
    int osError() const { return m_osError; }
    const std::string& description() const { return m_description; }

private:
    std::string m_path;
    int m_osError;
    std::string m_description;
};

// A zip file written entry by entry into an open file (deflated, names in
// UTF-8, Zip64 where a size needs it), through libarchive. Syncing and
// naming the file are the caller's. Every failure is an ArchiveError naming
// `path`.
class ZipWriter {
public:
    ZipWriter(int fd, std::string path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // The next entry: a file of exactly `size` bytes, given to write() next.
    void beginFile(const std::string& name, uint64_t size, time_t modified, mode_t mode);
    void write(std::string_view bytes);
    // The central directory; nothing can be added after it.
    void finish();

private:
    [[noreturn]] void fail(const char* what);

    struct archive* m_archive = nullptr;
    int m_fd;
    std::string m_path;
    uint64_t m_written = 0;
    int m_osError = 0;
};

// A zip file read entry by entry, checking each entry's CRC as its bytes are
// read. Only plain files and folders are given; an entry that is a link or
// whose name could leave the folder it is unpacked into (absolute, a drive
// letter, "..", a backslash, an empty part) is refused, as is every damage
// libarchive finds: each an ArchiveError naming `path`.
class ZipReader {
public:
    explicit ZipReader(std::string path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    struct Entry {
        std::string name;  // UTF-8, '/' between parts; a folder's ends with '/'
        bool folder = false;
        uint64_t size = 0;
        time_t modified = 0;
    };
    // The next entry; false after the last.
    bool next(Entry& entry);
    // The next bytes of the current file entry into `data`; 0 at its end.
    std::size_t read(char* data, std::size_t size);

private:
    [[noreturn]] void fail(const std::string& what);

    struct archive* m_archive = nullptr;
    std::string m_path;
    bool m_folder = false;
};

// A zip's seal: its comment holds the SHA-256 of every byte before the
// comment ("orrindel-sha256:" and 64 hex digits), so that a byte changed
// anywhere (in an entry, a header, a data descriptor the central directory
// repeats, the central directory itself) is found, even one no reader looks
// at. sealZip() adds it to the zip just finished in `fd`; checkZipSeal()
// refuses a zip without one or whose bytes differ: ArchiveError.
void sealZip(int fd, const std::string& path);
void checkZipSeal(const std::string& path);

// True for a name a zip entry may have: relative, parts separated by '/',
// none empty, "." or "..", no backslash, no drive letter, no control byte.
bool safeEntryName(std::string_view name);

// For tests, a disk that fills up at a chosen byte: once `bytes` more bytes
// were written into zip files, every write fails with `osError`.
void failArchiveWritesAfter(uint64_t bytes, int osError = ENOSPC);
void stopFailingArchiveWrites();

}  // namespace sys
