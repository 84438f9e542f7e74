/*
 * Puts the files of a backup zip into a data folder. The zip is verified first; tables already
 * there are refused or, when replacing, saved to a new zip in the backups folder. Each file is
 * then written under a temporary name and its SHA-256 compared, and only when all have passed are
 * they renamed into place. Tables the backup does not hold are deleted after that, and the folders
 * are synced at the end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "system/file_snapshot.h"
#include "system/fresh_file.h"
#include "system/replacement.h"
#include "system/sha256.h"
#include "table/backup.h"

namespace table {
namespace {

std::string join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// Only the files a backup holds are put back: a table of the folder by its
// name, or one in its "removed".
bool restorable(const std::string& name) {
    // Any further slash is refused, so a name from the zip cannot lead out of the folder or deeper
    // into it: "removed/a/b" fails because the rest, "a/b", still has one.
    const std::string prefix = std::string(kRemovedFolder) + "/";
    if (name.compare(0, prefix.size(), prefix) == 0) {
        const std::string rest = name.substr(prefix.size());
        return rest.find('/') == std::string::npos && inRemovedSet(rest);
    }
    return name.find('/') == std::string::npos && inBackupSet(name);
}

// A folder made when missing; anything else under its name refuses. The
// backups may be a link to a folder on another disk; "removed" may not.
void needFolder(const std::string& path, bool linkAllowed) {
    struct stat info {};
    // stat follows a link and judges the folder behind it; lstat sees the link itself, which is
    // then no folder.
    if ((linkAllowed ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        throw sys::ArchiveError(path, ENOTDIR, "is not a folder");
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        throw sys::ArchiveError(path, errno, std::strerror(errno));
    }
}

// Memo files take their names before their tables, tables before the index:
// an order in which no table ever points past its memo file.
int renameRank(const std::string& name) {
    // The last four characters decide: "CUST.DBT" ranks 0 and "cust.dbf" 1. Shorter names are
    // compared whole and fall to 2.
    const std::string end = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    if (end == ".dbt" || end == ".DBT") return 0;
    if (end == ".dbf" || end == ".DBF") return 1;
    return 2;
}

// Names the zip that keeps the replaced tables after the local time, to the second. If that name
// is taken, as by a second restore within the same second, "-2" is added, then "-3" and so on.
std::string keptName(const std::string& backups) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    std::string name = std::string("replaced-") + stamp + ".zip";
    for (int n = 2; std::filesystem::exists(join(backups, name)); ++n) {
        name = std::string("replaced-") + stamp + "-" + std::to_string(n) + ".zip";
    }
    return name;
}

// Repeats short and interrupted writes until everything is out. A write of 0 bytes is reported as
// a full disk, since repeating it might not end.
void writeAllTo(int fd, const char* data, std::size_t size, const std::string& path) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            throw sys::ArchiveError(path, error, std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Without `replace`, a folder that holds tables is refused before any file in it changes. The
// report tells how many files were restored, where the old tables were kept and which were
// deleted.
RestoreReport restoreBackup(const std::string& zip, const std::string& dir, bool replace) {
    // Everything is checked before anything is written.
    const std::vector<BackupEntry> entries = verifyBackup(zip);
    // The expected SHA-256 of each file by name. The copy loop strikes names off, so it also shows
    // which are still to come.
    std::map<std::string, std::string> digests;
    bool anyRemoved = false;
    for (const BackupEntry& entry : entries) {
        if (!restorable(entry.name)) {
            throw sys::ArchiveError(zip, 0,
                                    "holds " + entry.name + ", which is no table of a data folder");
        }
        anyRemoved = anyRemoved || entry.name.find('/') != std::string::npos;
        digests[entry.name] = entry.sha256;
    }

    std::filesystem::create_directories(dir);
    const std::vector<std::string> existing = backupSetOf(dir);
    if (!existing.empty() && !replace) {
        std::string names;
        // Names at most three tables; with five, the message lists three and then "...".
        for (std::size_t i = 0; i < existing.size() && i < 3; ++i) {
            names += (i == 0 ? "" : ", ") + existing[i];
        }
        if (existing.size() > 3) names += ", ...";
        throw sys::ArchiveError(dir, 0,
                                "holds tables already (" + names +
                                    "); restore with --replace to replace them (they are kept "
                                    "in its backups folder first)");
    }
    // No program works on the tables while they are replaced.
    const BackupSetLock lock(dir, true);

    RestoreReport report;
    // The old tables are saved while they are still in place. An exception here ends the restore
    // before any of them is replaced.
    if (!existing.empty()) {
        const std::string backups = join(dir, kBackupFolder);
        needFolder(backups, true);
        const std::string kept = join(backups, keptName(backups));
        const auto snapshot = sys::FolderSnapshot::begin(backupFolders(dir));
        if (!snapshot) throw sys::ArchiveError(dir, EBUSY, "another backup is being written");
        writeBackup(dir, kept, *snapshot);
        report.replacedKept = kept;
    }
    if (anyRemoved) needFolder(join(dir, kRemovedFolder), false);

    // Each file is written beside its target and checked again (the zip
    // could have changed since it was checked); only then do they take
    // their names.
    std::vector<std::pair<std::string, std::unique_ptr<sys::Replacement>>> written;
    sys::ZipReader reader(zip);
    sys::ZipReader::Entry entry;
    std::string buffer(std::size_t{1} << 20, '\0');
    while (reader.next(entry)) {
        // Folders and the manifest are not restored and must be skipped, as they would fail the
        // lookup below.
        if (entry.folder || entry.name == kManifestName) continue;
        auto digest = digests.find(entry.name);
        // An unknown name ends the restore, and so does one that comes twice, because its digest
        // was struck off the first time.
        if (digest == digests.end()) throw sys::ArchiveError(zip, 0, "changed while read");
        const std::string target = join(dir, entry.name);
        auto replacement = std::make_unique<sys::Replacement>();
        if (const int error = replacement->prepare(target, target + ".new"); error != 0) {
            throw sys::ArchiveError(target + ".new", error, std::strerror(error));
        }
        sys::Sha256 sum;
        while (const std::size_t n = reader.read(buffer.data(), buffer.size())) {
            sum.update(buffer.data(), n);
            writeAllTo(replacement->fd(), buffer.data(), n, replacement->temporary());
        }
        // The data must be on the disk before the rename, or a power cut could leave the table's
        // name on an incomplete file.
        if (::fdatasync(replacement->fd()) != 0 || replacement->close() != 0) {
            throw sys::ArchiveError(replacement->temporary(), errno, std::strerror(errno));
        }
        // Computed over the bytes just written, so it covers this second reading of the zip and
        // not only the earlier verification.
        if (sum.hex() != digest->second) {
            throw sys::ArchiveError(zip, 0, "the SHA-256 of " + entry.name + " differs");
        }
        digests.erase(digest);
        written.emplace_back(entry.name, std::move(replacement));
    }
    // Names left over were verified but not met on this reading.
    if (!digests.empty()) throw sys::ArchiveError(zip, 0, "changed while read");

    // Files of equal rank keep their order in the zip.
    std::stable_sort(written.begin(), written.end(), [](const auto& a, const auto& b) {
        return renameRank(a.first) < renameRank(b.first);
    });
    std::set<std::string> restored;
    // The renames are done one by one, so a failure leaves the earlier ones in force; the message
    // gives the count, such as "2 of 5 files restored".
    for (auto& [name, replacement] : written) {
        if (const int error = replacement->rename(); error != 0) {
            throw sys::ArchiveError(replacement->target(), error,
                                    std::string(std::strerror(error)) + " (" +
                                        std::to_string(restored.size()) + " of " +
                                        std::to_string(written.size()) + " files restored)");
        }
        restored.insert(name);
    }
    // Tables from before that the backup lacks, for instance an index made later, would not match
    // the restored files. They go only after all renames succeeded, and a name is reported only if
    // its deletion did.
    for (const std::string& name : existing) {
        if (restored.count(name) != 0) continue;
        const std::string path = join(dir, name);
        sys::snapshot::beforeNameChange(path);
        if (::unlink(path.c_str()) == 0) report.removed.push_back(name);
    }
    // Renames and deletions are changes to the folders, so these are synced as well; "x" merely
    // forms a path inside each one.
    for (const std::string& folder : backupFolders(dir)) {
        if (const int error = sys::syncFolderOf(join(folder, "x")); error != 0) {
            throw sys::ArchiveError(folder, error, std::strerror(error));
        }
    }
    report.files = written.size();
    return report;
}

}  // namespace table
