#include "app/backup.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "gui/alerts.h"
#include "system/data_dir.h"
#include "system/file_snapshot.h"
#include "system/os_error.h"
#include "table/backup.h"
#include "table/journal.h"

namespace app {
namespace {

// A view the tables outran (more written meanwhile than it keeps) is begun
// again this often before the backup gives up for the day.
constexpr int kAttempts = 3;
// How soon to look again while a user action is under way.
constexpr int kActionWaitMs = 250;

struct Outcome {
    bool done = false;
    bool changed = false;  // try again with a new view
    std::string file;
    int osError = 0;
    std::string cause;
};

struct Run {
    std::string dir;
    std::string backups;
    std::string target;
    int attempt = 0;
    std::unique_ptr<sys::FolderSnapshot> snapshot;
    std::thread worker;
};

std::unique_ptr<Run>& current() {
    static std::unique_ptr<Run> run;
    return run;
}

bool& midnightArmed() {
    static bool armed = false;
    return armed;
}

// Looks again a minute after the next midnight, for a program left open.
void armMidnight() {
    if (midnightArmed()) return;
    midnightArmed() = true;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime next(now.date().addDays(1), QTime(0, 1));
    QTimer::singleShot(std::max<qint64>(1000, now.msecsTo(next)), qApp, [] {
        midnightArmed() = false;
        startDailyBackup();
    });
}

std::string shownPath(const std::string& path, const std::string& dir) {
    const std::string prefix = dir + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

Outcome write(const Run& run) {
    Outcome outcome;
    try {
        table::writeBackup(run.dir, run.target, *run.snapshot);
        table::rotateBackups(run.backups);
        outcome.done = true;
    } catch (const table::BackupChanged&) {
        outcome.changed = true;
    } catch (const sys::ArchiveError& error) {
        outcome.file = shownPath(error.path(), run.dir);
        outcome.osError = error.osError();
        outcome.cause = error.description();
    } catch (const std::exception& error) {
        outcome.file = shownPath(run.target, run.dir);
        outcome.cause = error.what();
    }
    return outcome;
}

void begin();

void finish(const Outcome& outcome) {
    std::unique_ptr<Run>& run = current();
    if (!run) return;
    if (run->worker.joinable()) run->worker.join();
    run->snapshot.reset();
    if (outcome.changed && ++run->attempt < kAttempts) {
        QTimer::singleShot(0, qApp, &begin);
        return;
    }
    std::string alert;
    if (outcome.changed) {
        alert = backupFailedAlert(shownPath(run->target, run->dir), 0,
                                  "the tables changed faster than it could be written");
    } else if (!outcome.done) {
        alert = backupFailedAlert(outcome.file, outcome.osError, outcome.cause);
    }
    run.reset();
    armMidnight();
    if (!alert.empty()) gui::alert(alert);
}

// Begins the view between two user actions, then hands it to the thread.
void begin() {
    Run* run = current().get();
    if (run == nullptr) return;
    if (table::ActionJournal::anyUnderWay()) {
        QTimer::singleShot(kActionWaitMs, qApp, &begin);
        return;
    }
    run->snapshot = sys::FolderSnapshot::begin(table::backupFolders(run->dir));
    if (!run->snapshot) {
        QTimer::singleShot(kActionWaitMs, qApp, &begin);
        return;
    }
    run->worker = std::thread([run] {
        const Outcome outcome = write(*run);
        QMetaObject::invokeMethod(
            qApp, [outcome] { finish(outcome); }, Qt::QueuedConnection);
    });
}

}  // namespace

std::string backupFailedAlert(const std::string& file, int osError, const std::string& cause) {
    std::string words = sys::osErrorWords(osError);
    if (words.empty()) words = cause;
    return "The daily backup could not be written (" + file + ": " + words +
           ").;Your tables are as they were. The backup is tried again at the next start.";
}

bool dailyBackupRunning() { return current() != nullptr; }

void startDailyBackup() {
    if (current()) return;
    std::error_code error;
    const std::string dir = std::filesystem::absolute(sys::dataDirectory(), error).string();
    if (error || table::backupSetOf(dir).empty()) return;
    auto run = std::make_unique<Run>();
    run->dir = dir;
    run->backups = (std::filesystem::path(dir) / table::kBackupFolder).string();
    run->target = (std::filesystem::path(run->backups) / table::todaysBackupName()).string();
    struct stat info {};
    if (::lstat(run->target.c_str(), &info) == 0) {
        armMidnight();
        return;
    }
    if (::lstat(run->backups.c_str(), &info) != 0 && ::mkdir(run->backups.c_str(), 0755) != 0) {
        const int cause = errno;
        gui::alert(backupFailedAlert(table::kBackupFolder, cause, std::strerror(cause)));
        return;
    }
    current() = std::move(run);
    begin();
}

}  // namespace app
