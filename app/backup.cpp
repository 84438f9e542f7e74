#include "app/backup.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/access.h"
#include "app/store.h"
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

struct Clock {
    std::function<std::chrono::year_month_day()> today;  // the local date when unset
    int checkMs = 10 * 60 * 1000;
};

Clock& backupClock() {
    static Clock c;
    return c;
}

std::chrono::year_month_day today() {
    if (backupClock().today) return backupClock().today();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return std::chrono::year(local.tm_year + 1900) /
           std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
           std::chrono::day(static_cast<unsigned>(local.tm_mday));
}

std::string todaysName() {
    const std::chrono::year_month_day day = today();
    return table::dailyBackupName(static_cast<int>(day.year()),
                                  static_cast<int>(static_cast<unsigned>(day.month())),
                                  static_cast<int>(static_cast<unsigned>(day.day())));
}

// The day the daily backup was last looked for.
std::optional<std::chrono::year_month_day>& lastLooked() {
    static std::optional<std::chrono::year_month_day> day;
    return day;
}

// A program left open looks every few minutes whether the day has changed
// (past midnight, or after a night suspended, or a clock set anew), and then
// writes that day's backup. A timer of one long wait to midnight would not
// do: its clock stands still while the machine sleeps.
QTimer*& dayWatch() {
    static QTimer* timer = nullptr;
    return timer;
}

void watchTheDay() {
    if (dayWatch() == nullptr) {
        dayWatch() = new QTimer(qApp);
        QObject::connect(dayWatch(), &QTimer::timeout, dayWatch(), [] {
            if (!current() && lastLooked() != today()) startDailyBackup();
        });
    }
    dayWatch()->setInterval(backupClock().checkMs);
    if (!dayWatch()->isActive()) dayWatch()->start();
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

std::string todaysBackupName() { return todaysName(); }

void setBackupClockForTests(std::function<std::chrono::year_month_day()> day, int checkEveryMs) {
    backupClock() = Clock{std::move(day), checkEveryMs};
    // The day looked for goes by the new clock: no backup is due at once.
    if (lastLooked()) lastLooked() = today();
    if (dayWatch() != nullptr) dayWatch()->setInterval(checkEveryMs);
}

void startDailyBackup() {
    // A database is backed up by its server's administrator (pg_dump): the
    // folder a desk starts in holds none of its data.
    if (sharedSource()) return;
    if (current()) return;
    watchTheDay();
    lastLooked() = today();
    // A card file used read-only is written by nobody here, and a folder we
    // may not write cannot hold its backups: nothing to do, nothing to say.
    // Looked at again the next day, as the folder may be writable by then.
    if (!cardFileReadOnly().empty()) return;
    std::error_code error;
    const std::string dir = std::filesystem::absolute(sys::dataDirectory(), error).string();
    if (error || table::backupSetOf(dir).empty()) return;
    auto run = std::make_unique<Run>();
    run->dir = dir;
    run->backups = (std::filesystem::path(dir) / table::kBackupFolder).string();
    run->target = (std::filesystem::path(run->backups) / todaysName()).string();
    struct stat info {};
    if (::lstat(run->target.c_str(), &info) == 0) return;
    // Followed if a link: the backups may live on another disk.
    if (::stat(run->backups.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            gui::alert(backupFailedAlert(table::kBackupFolder, 0, "not a folder"));
            return;
        }
    } else if (::mkdir(run->backups.c_str(), 0755) != 0) {
        const int cause = errno;
        gui::alert(backupFailedAlert(table::kBackupFolder, cause, std::strerror(cause)));
        return;
    }
    current() = std::move(run);
    begin();
}

}  // namespace app
