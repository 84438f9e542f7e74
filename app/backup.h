#pragma once

#include <chrono>
#include <functional>
#include <string>

// The daily backup of the data folder (table::writeBackup()), written on a
// thread of its own while the user works on.
namespace app {

// Starts today's backup of the data folder into its "backups" folder unless
// one of today is there or one is being written; after it, the rotation
// trims the older ones. While the program stays open it looks every ten
// minutes whether the day has changed, and then writes that day's backup. It waits for no user action: it begins between two of
// them (none half done), and from then on reads every file as it stood at
// that moment, while saves made meanwhile go to the tables as usual. A
// backup that fails (a full disk, a file that cannot be read) leaves the
// folder as it was, no half-written zip beside the backups, and says so in
// one alert. A card file used read-only (app/access.h) gets no backup and no
// alert. A server data source has no folder to back up: its backup is the
// server's, and this is not called for it.
void startDailyBackup();

// True while a backup is being written (or waits for a user action to end).
bool dailyBackupRunning();

// The name of today's daily backup, "orrindel-YYYY-MM-DD.zip" (local time).
std::string todaysBackupName();

// For tests: the day it goes by instead of the local date (an empty function
// for that again), and how often a program left open looks for a new day.
void setBackupClockForTests(std::function<std::chrono::year_month_day()> day, int checkEveryMs);

// The alert for a backup that failed: the file, the cause in words.
std::string backupFailedAlert(const std::string& file, int osError, const std::string& cause);

}  // namespace app
