/*
 * Carries out the backup and restore commands: it checks the arguments, hands the work to the
 * table layer and reports the result in plain sentences. A backup settles its target first, then
 * takes the set's lock and a snapshot, writes, and trims the older daily backups last. Refusals
 * are thrown as ToolError.
 */
#include "tools/backup_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "system/file_snapshot.h"
#include "table/backup.h"
#include "tools/commands.h"

namespace tools {
namespace {

bool endsWithZip(const std::string& name) {
    // At least one character must stand before the extension, so a bare ".zip" is refused while
    // "a.ZIP" passes.
    if (name.size() < 5) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".zip";
}

}  // namespace

void runBackup(const std::string& dir, const std::optional<std::string>& out,
               std::ostream& report) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw ToolError(dir + " is not a folder");
    }
    // Both refusals come before the backups folder is made, so a refused command does not leave an
    // empty one behind.
    if (table::backupSetOf(dir).empty()) throw ToolError(dir + " holds no tables to back up");
    if (out && !endsWithZip(*out)) throw ToolError("the backup's name must end in .zip");

    std::string target;
    // Stays empty when the caller names the target, which also switches off the rotation at the
    // end.
    std::string backups;
    if (out) {
        target = *out;
    } else {
        backups = (std::filesystem::path(dir) / table::kBackupFolder).string();
        struct stat folder {};
        if (::stat(backups.c_str(), &folder) != 0) {
            if (::mkdir(backups.c_str(), 0755) != 0) {
                throw ToolError(backups + ": " + std::strerror(errno));
            }
        } else if (!S_ISDIR(folder.st_mode)) {
            throw ToolError(backups + " is not a folder");
        }
        target = (std::filesystem::path(backups) / table::todaysBackupName()).string();
    }

    // Taken before the snapshot and held to the end of the function, so the lock covers the
    // writing and the rotation.
    const table::BackupSetLock lock(dir);
    const auto snapshot = sys::FolderSnapshot::begin(table::backupFolders(dir));
    if (!snapshot) throw ToolError("another backup is being written");
    const std::vector<table::BackupEntry> files = table::writeBackup(dir, target, *snapshot);
    report << "wrote " << target << ": " << files.size() << (files.size() == 1 ? " file" : " files")
           << ", each checked by its SHA-256\n";
    // Runs only after writeBackup() has returned; if that throws, the older backups are still
    // there.
    if (!backups.empty()) {
        for (const std::string& name : table::rotateBackups(backups)) {
            report << "removed the older backup " << name << '\n';
        }
    }
}

void runRestore(const std::string& zip, const std::string& dir, bool replace,
                std::ostream& report) {
    const table::RestoreReport done = table::restoreBackup(zip, dir, replace);
    if (!done.replacedKept.empty()) {
        report << "kept the tables it replaced in " << done.replacedKept << '\n';
    }
    for (const std::string& name : done.removed) {
        report << "removed " << name << ", which the backup does not hold\n";
    }
    report << "restored " << done.files << (done.files == 1 ? " file" : " files") << " into " << dir
           << '\n';
}

}  // namespace tools
