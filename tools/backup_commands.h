#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace tools {

// A verified backup of the data folder `dir`: to `out` when given (a name
// ending in .zip), else to today's daily backup in its backups folder, which
// the rotation then trims. The folder's tables are held with shared locks
// meanwhile, so a folder Orrindel works on is refused.
void runBackup(const std::string& dir, const std::optional<std::string>& out, std::ostream& report);

// Puts a backup back into `dir` (table::restoreBackup()).
void runRestore(const std::string& zip, const std::string& dir, bool replace, std::ostream& report);

}  // namespace tools
