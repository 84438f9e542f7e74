#pragma once

#include <map>
#include <string>

namespace table {

// Name indexes for tables that may only be read (a CD, a share mounted
// read-only), when the index beside the table cannot serve: missing, stale,
// damaged, or not its table's. Such an index is built here instead, in a
// folder of the program's own under the system's temporary folder, never
// beside the table; the folder goes, with everything in it, when this does.
class ScratchIndexes {
public:
    ScratchIndexes() = default;
    ~ScratchIndexes();
    ScratchIndexes(const ScratchIndexes&) = delete;
    ScratchIndexes& operator=(const ScratchIndexes&) = delete;

    // The file built in place of the index at `path`; "" when none was.
    std::string find(const std::string& path) const;
    // A fresh name for the file to build in place of the index at `path`,
    // which find() gives from now on. The folder is made at the first call
    // (TableError(Create) naming it when it cannot be).
    std::string place(const std::string& path);

private:
    std::string m_folder;
    std::map<std::string, std::string> m_files;
};

}  // namespace table
