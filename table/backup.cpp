/*
 * Backs up a data folder's tables into one zip, checks such zips and thins out old ones.
 * writeBackup() takes the files from a folder snapshot, streams them through a SHA-256 into a
 * temporary zip, adds a manifest of the digests as the last entry, then seals and syncs it.
 * verifyBackup() reads that zip back, and its final name is given once the result matches what was
 * read from the folder. Rotation goes by the date in a backup's name, not by file times.
 * BackupSetLock holds locks on the live files for as long as the object lives.
 */
#include "table/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "system/file_snapshot.h"
#include "system/fresh_file.h"
#include "system/replacement.h"
#include "system/sha256.h"

namespace table {
namespace {

// The tables of a data folder by name, each with its memo file; the index.
constexpr std::string_view kSetNames[] = {
    "customers.dbf", "customers.dbt",   "customers.ntx",   "company.dbf",    "company.dbt",
    "appt.dbf",      "appt.dbt",        "note_struc.dbf",  "note_struc.dbt", "packed.dbf",
    "packed.dbt",    "appt_packed.dbf", "appt_packed.dbt", "removed.dbf",    "removed.dbt",
};
// dailyBackupName() builds names from this prefix and suffix, and dailyDate() and rotateBackups()
// recognise them by it. Backups already on disk under another spelling would no longer be rotated.
constexpr std::string_view kDailyPrefix = "orrindel-";
constexpr std::string_view kZipSuffix = ".zip";
// A manifest lists file names and digests; more than this is no manifest.
constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of a UTF-8 name can be where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The size test has to come first: with a shorter `text` the subtraction would wrap and substr()
// would throw.
bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// `name` has to be relative: std::filesystem's operator/ drops `folder` when the right side is
// absolute.
std::string join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

std::string osText(int error) { return std::strerror(error); }

// The days of a daily backup's name, or nullopt for any other name.
std::optional<std::chrono::sys_days> dailyDate(std::string_view name) {
    // The exact length (9 + 10 + 4 = 23 characters) is tested first, so the fixed positions read
    // below lie inside the name. A name such as the same one with ".new" appended fails here.
    if (name.size() != kDailyPrefix.size() + 10 + kZipSuffix.size() ||
        name.substr(0, kDailyPrefix.size()) != kDailyPrefix || !endsWith(name, kZipSuffix)) {
        return std::nullopt;
    }
    const std::string_view date = name.substr(kDailyPrefix.size(), 10);
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    // For "2024-03-09" the hyphens stand at 4 and 7, and the digits at 0-3, 5-6 and 8-9, which
    // `starts` and `lengths` describe.
    if (date[4] != '-' || date[7] != '-') return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            const char c = date[starts[i] + k];
            if (c < '0' || c > '9') return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const std::chrono::year_month_day day{std::chrono::year(parts[0]),
                                          std::chrono::month(static_cast<unsigned>(parts[1])),
                                          std::chrono::day(static_cast<unsigned>(parts[2]))};
    // Digits alone do not make a date: 2023-02-30 would otherwise convert silently to 2 March and
    // be sorted under that day.
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days(day);
}

// The ISO week of a day, as one number: the year of its Thursday times 100
// plus the week's number in that year.
int isoWeek(std::chrono::sys_days day) {
    using namespace std::chrono;
    const unsigned fromMonday = weekday(day).iso_encoding() - 1;
    // The Thursday decides which year a week belongs to. Monday 2024-12-30 has Thursday
    // 2025-01-02, one day after 1 January, so the result is 1 / 7 + 1 = week 1 of 2025, or 202501.
    const sys_days thursday = day - days(fromMonday) + days(3);
    const year_month_day ymd(thursday);
    const sys_days firstOfYear = sys_days(ymd.year() / January / 1);
    const int week = static_cast<int>((thursday - firstOfYear).count() / 7) + 1;
    return static_cast<int>(ymd.year()) * 100 + week;
}

// Gives the names of the plain files in `folder`, sorted because readdir() promises no order. A
// folder that cannot be opened gives an empty list, so a missing "removed" folder counts as an
// empty one.
std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const struct dirent* entry = ::readdir(dir)) {
        struct stat info {};
        // With AT_SYMLINK_NOFOLLOW a link is judged as a link, not by its target, so it fails
        // S_ISREG and stays out of the list.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads one entry of `reader` through, into `sum` and, when `text` is
// given, into it too (up to kMaxManifestBytes).
uint64_t readEntry(sys::ZipReader& reader, sys::Sha256& sum, std::string* text,
                   const std::string& path) {
    std::string buffer(kReadPiece, '\0');
    uint64_t total = 0;
    while (const std::size_t n = reader.read(buffer.data(), buffer.size())) {
        sum.update(buffer.data(), n);
        total += n;
        if (text != nullptr) {
            // Tested before appending, and on the bytes really unpacked rather than the size the
            // entry claims, so `text` cannot grow past the limit.
            if (text->size() + n > kMaxManifestBytes) {
                throw sys::ArchiveError(path, 0, std::string(kManifestName) + " is too large");
            }
            text->append(buffer.data(), n);
        }
    }
    return total;
}

// Digests are later compared as plain text, so one spelling is accepted and upper-case digits are
// refused.
bool isHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Turns the manifest's lines into entries in their order. The manifest holds no sizes;
// verifyBackup() fills those in from the bytes it counts.
std::vector<BackupEntry> parseManifest(const std::string& text, const std::string& path) {
    std::vector<BackupEntry> entries;
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is still read, and a final newline adds no empty line. An
        // empty line in between is refused by the length test below.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto bad = [&](const std::string& why) {
            return sys::ArchiveError(path, 0, std::string(kManifestName) + " " + why);
        };
        // 67 is 64 digits, two blanks and at least one character of name, which also makes
        // entry.name.back() below valid.
        if (line.size() < 67 || !isHexDigest(std::string_view(line).substr(0, 64)) ||
            line.compare(64, 2, "  ") != 0) {
            throw bad("has a line that is not \"<SHA-256>  <name>\"");
        }
        BackupEntry entry;
        entry.sha256 = line.substr(0, 64);
        entry.name = line.substr(66);
        if (!sys::safeEntryName(entry.name) || entry.name.back() == '/') {
            throw bad("names a file that could leave the folder: \"" + entry.name + "\"");
        }
        if (!seen.insert(entry.name).second) throw bad("lists " + entry.name + " twice");
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A "removed" that is no folder but a link leads out of the data folder:
// its files are none of this folder's, to back up or to remove on a restore.
bool removedIsALink(const std::string& dir) {
    // lstat() looks at the link itself where stat() would follow it. When nothing is there the
    // answer is false, and the folder then lists as empty.
    struct stat info {};
    return ::lstat(join(dir, kRemovedFolder).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool inBackupSet(std::string_view name) {
    const std::string key = lower(name);
    if (std::find(std::begin(kSetNames), std::end(kSetNames), key) != std::end(kSetNames)) {
        return true;
    }
    // The suffix is 10 characters long, so something must stand before it: "smith_notes.dbf"
    // belongs to the set, a bare "_notes.dbf" does not.
    return key.size() > 10 && (endsWith(key, "_notes.dbf") || endsWith(key, "_notes.dbt"));
}

// Wider than inBackupSet(): whatever its name, a table or memo file counts, unless it starts with
// a dot. The length test comes first so that front() is not called on an empty string.
bool inRemovedSet(std::string_view name) {
    const std::string key = lower(name);
    return key.size() > 4 && key.front() != '.' && (endsWith(key, ".dbf") || endsWith(key, ".dbt"));
}

// The positions matter: writeBackup() uses them as the snapshot's folder numbers and takes 0 for
// the data folder and anything else for "removed".
std::vector<std::string> backupFolders(const std::string& dir) {
    if (removedIsALink(dir)) return {dir};
    return {dir, join(dir, kRemovedFolder)};
}

// Names are relative to `dir`, those of the second folder with its name in front, so join(dir,
// name) leads to the file. This looks at the live folder, while writeBackup() lists the snapshot.
std::vector<std::string> backupSetOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& name : listFolder(dir)) {
        if (inBackupSet(name)) names.push_back(name);
    }
    if (removedIsALink(dir)) return names;
    for (const std::string& name : listFolder(join(dir, kRemovedFolder))) {
        if (inRemovedSet(name)) names.push_back(std::string(kRemovedFolder) + "/" + name);
    }
    return names;
}

std::vector<BackupEntry> writeBackup(const std::string& dir, const std::string& out,
                                     const sys::FolderSnapshot& snapshot) {
    struct Source {
        std::size_t folder;
        std::string name;     // in its folder
        std::string zipName;  // in the zip
    };
    std::vector<Source> sources;
    const std::vector<std::string> folders = backupFolders(dir);
    for (std::size_t folder = 0; folder < folders.size(); ++folder) {
        std::vector<std::string> names;
        // The choice of files is made from the snapshot's listing, not the live folder, so the
        // names and the bytes read later come from the same source.
        if (const int error = snapshot.list(folder, names); error != 0) {
            if (error == ESTALE) throw BackupChanged(folders[folder], error, "replaced meanwhile");
            throw sys::ArchiveError(folders[folder], error, osText(error));
        }
        for (const std::string& name : names) {
            if (folder == 0 ? inBackupSet(name) : inRemovedSet(name)) {
                sources.push_back(
                    {folder, name, folder == 0 ? name : std::string(kRemovedFolder) + "/" + name});
            }
        }
    }

    // The temporary name lies in the same folder as `out`, so the rename stays within one folder.
    // rotateBackups() looks for this ".new" ending on daily names.
    const std::string temporary = out + ".new";
    sys::Replacement replacement;
    if (const int error = replacement.prepare(out, temporary); error != 0) {
        throw sys::ArchiveError(temporary, error, osText(error));
    }
    std::vector<BackupEntry> written;
    {
        // The enclosing block ends the writer's life before sealZip() works on the same
        // descriptor.
        sys::ZipWriter zip(replacement.fd(), temporary);
        std::string manifest;
        for (const Source& source : sources) {
            BackupEntry entry;
            entry.name = source.zipName;
            sys::Sha256 sum;
            // The first callback opens the zip entry with the size the snapshot reports, so it has
            // to run before any piece arrives. The digest and the zip are fed the same pieces, so
            // the file is read once for both.
            const int error = snapshot.read(
                source.folder, source.name,
                [&](const sys::FolderSnapshot::FileInfo& info) {
                    entry.size = info.size;
                    zip.beginFile(source.zipName, info.size, info.modified, info.mode);
                    return true;
                },
                [&](std::string_view piece) {
                    sum.update(piece);
                    zip.write(piece);
                    return true;
                });
            const std::string path = join(folders[source.folder], source.name);
            // These codes are reported as a change in the folder, under a type of its own, rather
            // than as a failing read. The unfinished zip has not been given the name `out` by
            // then.
            if (error == EOVERFLOW || error == ESTALE || error == ENOENT) {
                throw BackupChanged(path, error, "changed in a way the backup could not follow");
            }
            if (error != 0) throw sys::ArchiveError(path, error, osText(error));
            entry.sha256 = sum.hex();
            manifest += entry.sha256 + "  " + entry.name + "\n";
            written.push_back(std::move(entry));
        }
        // The manifest comes last because its digests are known only after the files' bytes have
        // passed. It does not list itself, and with no tables at all it is still written, empty.
        zip.beginFile(kManifestName, manifest.size(), std::time(nullptr), 0644);
        zip.write(manifest);
        zip.finish();
    }
    // The seal covers what precedes the zip's comment, so it needs the finished zip. It comes
    // before fdatasync() so that the seal is synced too.
    sys::sealZip(replacement.fd(), temporary);
    if (::fdatasync(replacement.fd()) != 0) {
        throw sys::ArchiveError(temporary, errno, osText(errno));
    }

    // What counts is what can be read back: every file's bytes, by their
    // digest, against those read from the folder.
    const std::vector<BackupEntry> readBack = verifyBackup(temporary);
    // verifyBackup() shows that the zip agrees with its own manifest; this compares it with the
    // sizes and digests taken while reading the folder. Order and number of entries count as well.
    const bool same =
        std::equal(readBack.begin(), readBack.end(), written.begin(), written.end(),
                   [](const BackupEntry& a, const BackupEntry& b) {
                       return a.name == b.name && a.size == b.size && a.sha256 == b.sha256;
                   });
    if (!same) throw sys::ArchiveError(temporary, EIO, "read back, it differs from the tables");
    // The rename puts the checked zip in place and the folder sync makes that name last. If the
    // sync fails, this throws although the new zip already stands under `out`.
    if (const int error = replacement.rename(); error != 0) {
        throw sys::ArchiveError(out, error, osText(error));
    }
    if (const int error = replacement.syncFolder(); error != 0) {
        throw sys::ArchiveError(out, error, osText(error));
    }
    return written;
}

std::vector<BackupEntry> verifyBackup(const std::string& path) {
    sys::checkZipSeal(path);
    sys::ZipReader reader(path);
    std::map<std::string, std::pair<uint64_t, std::string>> files;  // size, digest
    std::set<std::string> names;
    std::string manifest;
    bool haveManifest = false;
    sys::ZipReader::Entry entry;
    while (reader.next(entry)) {
        // Folders and the manifest are included in this check. Without it a second entry of the
        // same name would replace the first in `files` unnoticed.
        if (!names.insert(entry.name).second) {
            throw sys::ArchiveError(path, 0, "holds " + entry.name + " twice");
        }
        if (entry.folder) continue;
        sys::Sha256 sum;
        const bool isManifest = entry.name == kManifestName;
        const uint64_t size = readEntry(reader, sum, isManifest ? &manifest : nullptr, path);
        if (isManifest) {
            haveManifest = true;
        } else {
            files[entry.name] = {size, sum.hex()};
        }
    }
    if (!haveManifest) {
        throw sys::ArchiveError(path, 0,
                                std::string("holds no ") + kManifestName + ": not a backup");
    }
    std::vector<BackupEntry> listed = parseManifest(manifest, path);
    for (BackupEntry& item : listed) {
        // Matched files are erased from the map, so what is left after the loop is in the zip but
        // not in the manifest. With a and b in the zip and only a listed, b remains and the zip is
        // refused.
        auto it = files.find(item.name);
        if (it == files.end()) {
            throw sys::ArchiveError(path, 0, item.name + " is listed but missing");
        }
        if (it->second.second != item.sha256) {
            throw sys::ArchiveError(path, 0, "the SHA-256 of " + item.name + " differs");
        }
        item.size = it->second.first;
        files.erase(it);
    }
    if (!files.empty()) {
        throw sys::ArchiveError(path, 0,
                                files.begin()->first + " is not listed in " + kManifestName);
    }
    return listed;
}

std::string dailyBackupName(int year, int month, int day) {
    char text[32];
    // The zero padding gives the fixed width dailyDate() relies on: 2024, 3, 9 becomes
    // "2024-03-09".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return std::string(kDailyPrefix) + text + std::string(kZipSuffix);
}

std::string todaysBackupName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // std::tm counts years from 1900 and months from 0. The day is the local one, so a backup made
    // just after midnight gets the new date.
    return dailyBackupName(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::vector<std::string> backupsToRemove(const std::vector<std::string>& names) {
    std::vector<std::pair<std::chrono::sys_days, std::string>> dated;
    for (const std::string& name : names) {
        // A name that is no daily backup's is dropped here and so cannot be chosen for removal,
        // such as a zip the user named.
        if (auto day = dailyDate(name)) dated.emplace_back(*day, name);
    }
    std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a > b; });
    // Newest first: the first one of a week met is its newest. A week whose
    // newest is one of the daily ones is kept already, and counts for none of
    // the weekly ones: those reach back past the days.
    std::vector<std::string> remove;
    std::optional<int> lastWeek;
    int weekly = 0;
    for (std::size_t i = 0; i < dated.size(); ++i) {
        const int week = isoWeek(dated[i].first);
        // `lastWeek` starts empty, so the first backup counts as the newest of its week. It is
        // updated before the skip below, so weeks met among the first seven are known afterwards.
        const bool newestOfItsWeek = week != lastWeek;
        lastWeek = week;
        // The seven newest files stay, however many days they span. With one a day up to Wednesday
        // 2024-06-12, 12 to 6 June stay; 5 to 3 June go, their week being met already; the Sundays
        // 2 June, 26, 19 and 12 May fill the four weekly places, and older ones go.
        if (i < 7) continue;
        if (newestOfItsWeek && weekly < 4) {
            ++weekly;
            continue;
        }
        remove.push_back(dated[i].second);
    }
    return remove;
}

std::vector<std::string> rotateBackups(const std::string& backups) {
    std::vector<std::string> removed;
    const std::vector<std::string> names = listFolder(backups);
    for (const std::string& name : names) {
        // What a backup cut short by the program's end left; one still
        // being written is locked and stays.
        if (name.rfind(kDailyPrefix, 0) == 0 && endsWith(name, std::string(kZipSuffix) + ".new")) {
            sys::removeLeftover(join(backups, name));
        }
    }
    for (const std::string& name : backupsToRemove(names)) {
        const std::string path = join(backups, name);
        sys::snapshot::beforeNameChange(path);
        // A file that cannot be deleted is left out of the result without an error; it still has
        // its name, so a later rotation can choose it again.
        if (::unlink(path.c_str()) == 0) removed.push_back(name);
    }
    // One sync is enough, since the deleted files were all in this folder; any of their names
    // leads to it.
    if (!removed.empty()) sys::syncFolderOf(join(backups, removed.front()));
    return removed;
}

// Locks the files present now: one created later is not covered, and an empty set locks nothing.
// Either the whole list is gone through or the constructor throws with no lock kept.
BackupSetLock::BackupSetLock(const std::string& dir, bool exclusive) {
    for (const std::string& name : backupSetOf(dir)) {
        const std::string path = join(dir, name);
        // Read access is enough for flock(), even an exclusive one. O_NOFOLLOW refuses a link put
        // in a file's place since the listing, O_NONBLOCK keeps open() from waiting on a FIFO, and
        // O_CLOEXEC keeps a program started from here from holding the lock on.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // The file went away after the listing, so there is nothing left to lock.
            if (errno == ENOENT) continue;
            const int error = errno;
            // A constructor that throws gets no destructor call, so the descriptors gathered so
            // far are closed here. `error` is saved first because close() may change errno.
            closeAll();
            throw sys::ArchiveError(path, error, osText(error));
        }
        // Stored before flock() is tried, so that closeAll() also closes this descriptor when the
        // lock is refused.
        m_fds.push_back(fd);
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting. Shared locks
        // can be held side by side; an exclusive one needs the file free of other locks.
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            const int error = errno;
            closeAll();
            throw sys::ArchiveError(path, error,
                                    error == EWOULDBLOCK
                                        ? "in use by another program (close Orrindel on this "
                                          "folder first)"
                                        : osText(error));
        }
    }
}

BackupSetLock::~BackupSetLock() { closeAll(); }

// Closing a descriptor releases its flock(). Clearing the list keeps a second call from closing
// numbers that may by then belong to other files.
void BackupSetLock::closeAll() {
    for (int fd : m_fds) ::close(fd);
    m_fds.clear();
}

}  // namespace table
