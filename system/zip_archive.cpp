/*
 * Writes and reads zip files through libarchive and closes a finished zip with a digest of itself.
 * ZipWriter takes a descriptor, and each entry is a beginFile() followed by write() calls;
 * libarchive passes its blocks to writeBlock(), which records the errno that fail() later reports.
 * After finish(), sealZip() appends the digest as the zip's comment, and checkZipSeal() verifies
 * it by path. ZipReader goes through the entries with next() and read(), refusing names and types
 * that could reach outside the folder. Failures reach the caller as ArchiveError; a process-wide
 * byte budget lets tests make writes fail.
 */
#include "system/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "system/sha256.h"

namespace sys {
namespace {

constexpr int kBlockBytes = 1 << 20;

// The test hook: bytes a zip write may still put down, or -1 for any.
std::atomic<int64_t> g_bytesLeft{-1};
std::atomic<int> g_faultError{ENOSPC};

// Written bytes are sent to the disk in steps of this size as the zip grows,
// so that no more than this waits in the page cache: a save's sync meanwhile
// would otherwise wait for all of it on a file system that commits in order.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

// osError points at the ZipWriter's m_osError, so the writer must stay at its address while the
// archive is open. written and sent are byte totals: what was written, and how much of it was
// pushed to the disk.
struct WriteTarget {
    int fd;
    int* osError;
    uint64_t written = 0;
    uint64_t sent = 0;
};

// Writes the whole block or fails; a short count is never returned. With 100 bytes left in the
// budget and a block of 300, allowed becomes 100, those are written, and the next turn of the loop
// fails with the fault error. A budget equal to the block lets it through and leaves 0 for the
// next one.
la_ssize_t writeBlock(struct archive* a, void* data, const void* buffer, size_t length) {
    auto* target = static_cast<WriteTarget*>(data);
    const char* bytes = static_cast<const char*>(buffer);
    size_t allowed = length;
    int fault = 0;
    if (int64_t left = g_bytesLeft.load(); left >= 0) {
        if (static_cast<uint64_t>(left) < length) {
            allowed = static_cast<size_t>(left);
            fault = g_faultError.load();
        }
        g_bytesLeft.store(left - static_cast<int64_t>(allowed));
    }
    size_t done = 0;
    while (done < length) {
        if (done == allowed) {
            *target->osError = fault;
            archive_set_error(a, fault, "%s", std::strerror(fault));
            return -1;
        }
        const ssize_t n = ::write(target->fd, bytes + done, allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            *target->osError = error;
            archive_set_error(a, error, "%s", std::strerror(error));
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    target->written += length;
    // With blocks of 1 MiB the eighth one reaches the step, and the call waits until those 8 MiB
    // are written out.
    if (target->written - target->sent >= kWritebackStep) {
        // Best effort: a file system that cannot is synced at the end anyway.
        ::sync_file_range(
            target->fd, static_cast<off_t>(target->sent),
            static_cast<off_t>(target->written - target->sent),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        target->sent = target->written;
    }
    return static_cast<la_ssize_t>(length);
}

std::string describe(struct archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr && *text != '\0' ? text : fallback;
}

// libarchive converts names through the locale's character set, and a
// program in the C locale could not name "Zoë_notes.dbf". Each call into it
// runs with UTF-8 as this thread's own character set, which changes nothing
// for the rest of the program.
class Utf8Names {
public:
    Utf8Names() {
        // Made once and shared by all threads. If the system has no such locale, m_previous stays
        // zero and nothing is changed or restored.
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        if (utf8 != locale_t{}) m_previous = ::uselocale(utf8);
    }
    ~Utf8Names() {
        if (m_previous != locale_t{}) ::uselocale(m_previous);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t m_previous{};
};

// The end of central directory record without its comment, and the seal.
constexpr std::size_t kEndRecord = 22;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr std::string_view kSealPrefix = "orrindel-sha256:";
// The prefix's 16 characters and the 64 hex digits make 80 bytes; a change of the prefix's length
// must change this too.
constexpr std::size_t kSealBytes = 16 + 64;

// Uses pread(), so the descriptor's own position stays where it was. The end of the file before
// size bytes is a failure like a read error, but sets no errno.
bool readExactly(int fd, char* data, std::size_t size, uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
}

// The SHA-256 of the first `size` bytes of the file open as `fd`.
bool digestOf(int fd, uint64_t size, std::string& digest) {
    Sha256 sum;
    std::string buffer(std::size_t{1} << 20, '\0');
    for (uint64_t at = 0; at < size;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), size - at));
        if (!readExactly(fd, buffer.data(), n, at)) return false;
        sum.update(buffer.data(), n);
        at += n;
    }
    digest = sum.hex();
    return true;
}

}  // namespace

// Turns the end record's empty comment into one of 80 bytes holding the seal. The zip must be
// complete and fd open for reading and writing. For a zip of 1000 bytes, bytes 998 and 999 become
// 80 and 0, the digest covers bytes 0 to 999, and the seal fills 1000 to 1079.
void sealZip(int fd, const std::string& path) {
    struct stat info {};
    char end[kEndRecord];
    if (::fstat(fd, &info) != 0) throw ArchiveError(path, errno, std::strerror(errno));
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size < kEndRecord || !readExactly(fd, end, kEndRecord, size - kEndRecord) ||
        le32(end) != kEndSignature || end[20] != 0 || end[21] != 0) {
        throw ArchiveError(path, 0, "the zip just written has no end record to seal");
    }
    const char length[2] = {static_cast<char>(kSealBytes & 0xFF),
                            static_cast<char>(kSealBytes >> 8)};
    std::string digest;
    // The length goes in before the digest is taken, because checkZipSeal() hashes the file with
    // the length already set.
    if (::pwrite(fd, length, 2, static_cast<off_t>(size - 2)) != 2 || !digestOf(fd, size, digest)) {
        const int error = errno != 0 ? errno : EIO;
        throw ArchiveError(path, error, std::strerror(error));
    }
    const std::string seal = std::string(kSealPrefix) + digest;
    // The budget is tested for the whole seal, so a fault here writes none of it.
    if (g_bytesLeft.load() >= 0 && static_cast<uint64_t>(g_bytesLeft.load()) < seal.size()) {
        throw ArchiveError(path, g_faultError.load(), std::strerror(g_faultError.load()));
    }
    if (::pwrite(fd, seal.data(), seal.size(), static_cast<off_t>(size)) !=
        static_cast<ssize_t>(seal.size())) {
        const int error = errno != 0 ? errno : ENOSPC;
        throw ArchiveError(path, error, std::strerror(error));
    }
}

// Reads the last 102 bytes: the 22 of the end record, the 16 of the prefix, then the digest. In a
// sealed file of 1080 bytes they begin at 978, and the first 1000 bytes are hashed. A seal that is
// absent or does not match gives an osError of 0.
void checkZipSeal(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ArchiveError(path, errno, std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw ArchiveError(path, errno, std::strerror(errno));
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    std::string tail(kEndRecord + kSealBytes, '\0');
    if (size < tail.size() || !readExactly(fd, tail.data(), tail.size(), size - tail.size()) ||
        le32(tail.data()) != kEndSignature ||
        static_cast<unsigned char>(tail[20]) != (kSealBytes & 0xFF) || tail[21] != 0 ||
        tail.compare(kEndRecord, kSealPrefix.size(), kSealPrefix) != 0) {
        throw ArchiveError(path, 0, "no backup's seal at its end: cut short, or not a backup");
    }
    std::string digest;
    if (!digestOf(fd, size - kSealBytes, digest)) {
        throw ArchiveError(path, errno != 0 ? errno : EIO, "cannot be read through");
    }
    if (tail.compare(kEndRecord + kSealPrefix.size(), 64, digest) != 0) {
        throw ArchiveError(path, 0, "damaged: its bytes differ from its seal");
    }
}

ArchiveError::ArchiveError(std::string path, int osError, const std::string& description)
    : std::runtime_error(path + ": " + description),
      m_path(std::move(path)),
      m_osError(osError),
      m_description(description) {}

// The error is stored before the count, so a writer that sees the budget finds the error to go
// with it.
void failArchiveWritesAfter(uint64_t bytes, int osError) {
    g_faultError.store(osError);
    g_bytesLeft.store(static_cast<int64_t>(bytes));
}

void stopFailingArchiveWrites() { g_bytesLeft.store(-1); }

// Accepts relative names of plain parts joined by '/'. "a/b/" passes as a folder, its empty last
// part starting at 4; "a//b", "../a" and "/a" do not. Bytes from 0x80 up pass, so UTF-8 names are
// accepted.
bool safeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        // A folder entry ends with '/': its last part is the empty one.
        const bool last = end == name.size();
        if ((part.empty() && !(last && start != 0)) || part == "." || part == "..") return false;
        // As a signed char, a UTF-8 byte would be negative and count as below 0x20.
        for (unsigned char c : part) {
            if (c < 0x20 || c == 0x7F || c == '\\') return false;
        }
        start = end + 1;
    }
    return true;
}

ZipWriter::ZipWriter(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {
    const Utf8Names names;
    m_archive = archive_write_new();
    if (m_archive == nullptr) throw ArchiveError(m_path, ENOMEM, "out of memory");
    // A last block size of 1 means no padding, so the end record stays at the very end, where
    // sealZip() looks for it.
    if (archive_write_set_format_zip(m_archive) != ARCHIVE_OK ||
        archive_write_set_options(m_archive, "zip:compression=deflate,zip:hdrcharset=UTF-8") !=
            ARCHIVE_OK ||
        archive_write_set_bytes_per_block(m_archive, kBlockBytes) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(m_archive, 1) != ARCHIVE_OK) {
        fail("cannot set up the zip writer");
    }
    // The target lives as long as the archive: the callback's data.
    auto* target = new WriteTarget{m_fd, &m_osError, 0, 0};
    if (archive_write_open2(m_archive, target, nullptr, &writeBlock, nullptr,
                            [](struct archive*, void* data) {
                                delete static_cast<WriteTarget*>(data);
                                return ARCHIVE_OK;
                            }) != ARCHIVE_OK) {
        fail("cannot start the zip file");
    }
}

ZipWriter::~ZipWriter() {
    const Utf8Names names;
    // Written out only by finish(); a writer given up leaves the rest to
    // the caller, who removes the file.
    if (m_archive != nullptr) archive_write_free(m_archive);
}

// A write error noted by writeBlock() comes before libarchive's own account. libarchive's codes
// can be negative, with no errno behind them; those become 0.
void ZipWriter::fail(const char* what) {
    const int error = m_osError != 0 ? m_osError : archive_errno(m_archive);
    const std::string cause =
        m_osError != 0 ? std::string(std::strerror(m_osError)) : describe(m_archive, what);
    throw ArchiveError(m_path, error > 0 ? error : 0, cause);
}

void ZipWriter::beginFile(const std::string& name, uint64_t size, time_t modified, mode_t mode) {
    const Utf8Names names;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, mode & 0777);
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry, modified, 0);
    const int status = archive_write_header(m_archive, entry);
    archive_entry_free(entry);
    if (status != ARCHIVE_OK) fail("cannot write an entry's header");
}

void ZipWriter::write(std::string_view bytes) {
    const Utf8Names names;
    while (!bytes.empty()) {
        const la_ssize_t n = archive_write_data(m_archive, bytes.data(), bytes.size());
        // A return of 0 must fail as well, or the loop would never end.
        if (n <= 0) fail("cannot write an entry");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes the central directory through writeBlock(), so a full disk can still show up here.
void ZipWriter::finish() {
    const Utf8Names names;
    if (archive_write_close(m_archive) != ARCHIVE_OK) fail("cannot finish the zip file");
}

ZipReader::ZipReader(std::string path) : m_path(std::move(path)) {
    const Utf8Names names;
    m_archive = archive_read_new();
    if (m_archive == nullptr) throw ArchiveError(m_path, ENOMEM, "out of memory");
    // The seekable reader starts from the central directory, so a zip cut
    // short is refused before any entry is read.
    archive_read_support_format_zip_seekable(m_archive);
    archive_read_set_options(m_archive, "zip:hdrcharset=UTF-8");
    if (archive_read_open_filename(m_archive, m_path.c_str(), kBlockBytes) != ARCHIVE_OK) {
        // Error and text are taken before the archive that holds them is freed.
        const int error = archive_errno(m_archive);
        const std::string cause = describe(m_archive, "not a zip file");
        archive_read_free(m_archive);
        m_archive = nullptr;
        throw ArchiveError(m_path, error > 0 ? error : 0, cause);
    }
}

ZipReader::~ZipReader() {
    const Utf8Names names;
    if (m_archive != nullptr) archive_read_free(m_archive);
}

void ZipReader::fail(const std::string& what) {
    const int error = archive_errno(m_archive);
    throw ArchiveError(m_path, error > 0 ? error : 0, describe(m_archive, what.c_str()));
}

// Moves to the next entry and checks its name and type before the caller can act on it. False
// means the end; any other status but ARCHIVE_OK throws, libarchive's warnings included.
bool ZipReader::next(Entry& out) {
    const Utf8Names names;
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(m_archive, &entry);
    if (status == ARCHIVE_EOF) return false;
    if (status != ARCHIVE_OK) fail("damaged zip file");
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    out.name = name != nullptr ? name : "";
    if (!safeEntryName(out.name)) {
        throw ArchiveError(m_path, 0,
                           "an entry's name could leave the folder: \"" + out.name + "\"");
    }
    const mode_t type = archive_entry_filetype(entry);
    // A hard link can carry the type of a regular file, so it is asked for separately.
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
        throw ArchiveError(m_path, 0, "an entry is a link or a special file: \"" + out.name + "\"");
    }
    // Kept for read(), which gives a folder no bytes.
    m_folder = type == AE_IFDIR;
    out.folder = m_folder;
    out.size =
        archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    out.modified = archive_entry_mtime(entry);
    return true;
}

// Returns up to size bytes, and 0 at the end of the entry, so callers read until 0.
std::size_t ZipReader::read(char* data, std::size_t size) {
    const Utf8Names names;
    if (m_folder) return 0;
    const la_ssize_t n = archive_read_data(m_archive, data, size);
    if (n < 0) fail("damaged zip entry");
    return static_cast<std::size_t>(n);
}

}  // namespace sys
