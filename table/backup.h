#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/zip_archive.h"
#include "table/removed_table.h"

namespace sys {
class FolderSnapshot;
}

// Backups of a data folder: one zip of its tables, checked against the
// tables before it counts, kept in the folder's "backups" folder by a
// rotation; and the restore of such a zip.
//
// A backup holds, under their names in the folder, the customer table with
// its memo file and name index, the settings, appointment and notes-template
// tables, every notes file, the keep tables of packs (packed.dbf,
// appt_packed.dbf), the removal archive (removed.dbf) and the files of the
// folder "removed", each with its memo file; and last a manifest,
// "SHA256SUMS", one line per file as sha256sum prints it ("<hex>  <name>"),
// so that a restore can check every byte before it writes one.
namespace table {

inline constexpr const char* kBackupFolder = "backups";
// kRemovedFolder, the removal archive's folder: removed_table.h.
inline constexpr const char* kManifestName = "SHA256SUMS";

// Whether a file named `name` in a data folder belongs in its backup (names
// matched without regard to case, as the program finds its tables).
bool inBackupSet(std::string_view name);
// The same for a file of the folder "removed": tables and memo files.
bool inRemovedSet(std::string_view name);

// The folders a backup of `dir` reads, in the order a FolderSnapshot of them
// is begun: the data folder, then its "removed".
std::vector<std::string> backupFolders(const std::string& dir);

// The view changed in a way it could not keep (too much written while the
// backup ran, or a file moved by something that tells no view): begin a new
// one and write the backup again.
class BackupChanged : public sys::ArchiveError {
public:
    using sys::ArchiveError::ArchiveError;
};

struct BackupEntry {
    std::string name;  // in the zip: "customers.dbf", "removed/x_notes.dbf"
    uint64_t size = 0;
    std::string sha256;
};

// Writes a backup of the data folder `dir` as the zip `out`: first under
// the name `out` + ".new", then read back, every file's SHA-256 compared
// with that of the bytes read from the folder, and only then renamed to
// `out` (replacing a file of that name) and synced. The files are read
// through `snapshot`, a view of backupFolders(dir) begun by the caller, so
// a save made meanwhile is in it wholly or not at all. Any failure (a full
// disk, a file that cannot be read) leaves no `out`.new and `out` as it
// was, and throws sys::ArchiveError naming the file (BackupChanged: try
// again with a new view). Returns the files written.
std::vector<BackupEntry> writeBackup(const std::string& dir, const std::string& out,
                                     const sys::FolderSnapshot& snapshot);

// Reads the zip `path` through and checks it: every entry's CRC, names that
// stay inside a folder, no links, a manifest that lists exactly the files
// there with their SHA-256. Returns the files as the manifest lists them;
// sys::ArchiveError saying what is wrong otherwise.
std::vector<BackupEntry> verifyBackup(const std::string& path);

// "orrindel-YYYY-MM-DD.zip", the name of the daily backup of that date.
std::string dailyBackupName(int year, int month, int day);
// Today's (local time) daily backup name.
std::string todaysBackupName();

// Of the daily backup names in `names` (others are left alone), those the
// rotation removes. It keeps the 7 newest (the daily ones), and the newest
// of each of the 4 newest ISO weeks (Monday to Sunday) whose newest is not
// a daily one already (the weekly ones): with a backup a day, 11 backups
// reaching four weeks back past the last seven days.
std::vector<std::string> backupsToRemove(const std::vector<std::string>& names);
// Removes them from the folder `backups`. Returns what was removed.
std::vector<std::string> rotateBackups(const std::string& backups);

// The files of `dir` (and its "removed") that a backup would hold, as names
// in the zip; empty when it holds none.
std::vector<std::string> backupSetOf(const std::string& dir);

struct RestoreReport {
    std::size_t files = 0;
    // The zip the replaced files were kept in first; "" when none were.
    std::string replacedKept;
    // Table files of the folder that the backup did not hold, removed after
    // they were kept.
    std::vector<std::string> removed;
};

// Puts the files of the backup `zip` into the data folder `dir` (made when
// missing). The zip is checked through first (verifyBackup(), and only
// names of the backup set), so a damaged one writes nothing. A folder that
// holds tables is refused unless `replace`; then its tables are first kept
// as a verified zip of their own in its "backups" folder, the files are
// written beside their targets and checked again, then renamed into place,
// and tables the backup did not hold are removed. A table another program
// holds open refuses the restore. Failures: sys::ArchiveError.
RestoreReport restoreBackup(const std::string& zip, const std::string& dir, bool replace);

// Holds a shared lock on every file of the backup set of `dir` while it
// lives, so that no program changes one meanwhile; a file another program
// holds (Orrindel, working on the folder) is an ArchiveError naming it.
class BackupSetLock {
public:
    explicit BackupSetLock(const std::string& dir, bool exclusive = false);
    ~BackupSetLock();
    BackupSetLock(const BackupSetLock&) = delete;
    BackupSetLock& operator=(const BackupSetLock&) = delete;

private:
    void closeAll();

    std::vector<int> m_fds;
};

}  // namespace table
