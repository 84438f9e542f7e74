#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// The program's own folder on drive c: where the companion launchers move the data
// directory, and the home folder of a copy started from the desktop.
inline constexpr const char* kAppFolder = "c:/orrindel_app";

// A name that is missing as written while two or more files of its folder
// match it without regard to case: which one is meant cannot be told, so
// nothing guesses.
class AmbiguousName : public std::runtime_error {
public:
    AmbiguousName(const std::string& name, std::vector<std::string> paths);
    const std::vector<std::string>& paths() const { return m_paths; }

private:
    std::vector<std::string> m_paths;
};

// The folder where bare file names are found (SET DEFAULT). Until setDefault()
// is called it is the process's working directory.
void setDefault(const std::string& dir);
std::string dataDirectory();

// The process's working directory ("" when the OS cannot tell).
std::string workingDirectory();

// True when `name` starts with a drive letter and a colon ("c:", "D:\x").
bool hasDriveLetter(const std::string& name);

// True when `name` names a folder: it holds a '/' or starts with a drive letter.
bool hasFolderPart(const std::string& name);

// A path with a drive letter ("c:\hmg\customers.dbf", "C:/orrindel_app") mapped
// to a host folder: drive c goes to $ORRINDEL_DRIVE_C when set, otherwise to
// ~/.local/share/orrindel/drive_c (other letters alike, with their own letter).
// Backslashes in such a path are separators. Any other path comes back unchanged.
std::string mapDrive(const std::string& path);

// Folders copied from DOS and Windows hold CUSTOMERS.DBF where the program asks
// for customers.dbf. `path` when something of that name exists; otherwise the
// one entry of its folder whose name equals the last part of `path` without
// regard to case; otherwise `path` unchanged (nothing of that name exists in
// any case, so a file created there keeps the name as written). Two or more
// such entries: AmbiguousName.
std::string matchCase(const std::string& path);

// File names equal without regard to case: letters of every script when both
// are UTF-8, ASCII letters otherwise.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// A bare name resolves in the data directory, matched without regard to case
// (matchCase); a name with a folder part is used as is, after drive-letter
// mapping. AmbiguousName as matchCase.
std::string resolve(const std::string& name);

// The bare `name` joined to the data directory, as written.
std::string dataPath(const std::string& name);

// True when `path` names an existing ordinary file (a folder does not count).
bool isOrdinaryFile(const std::string& path);

// FILE: an ordinary file of that name exists (bare name in the data directory,
// matched like resolve(), AmbiguousName included).
bool fileExists(const std::string& name);

// FERASE: deletes the file, a bare name resolved in the data directory like every
// other table access (AmbiguousName included: nothing is erased on a guess). A
// missing file is no error. Returns true when a file was removed. Never
// removes a folder.
bool eraseFile(const std::string& name);

// A folder or file path typed for Windows as a path of this host: one with a
// drive letter maps as mapDrive() does ("c:\apps" is $ORRINDEL_DRIVE_C/apps),
// one starting with a backslash is on drive c ("\apps" likewise), and in any
// other backslashes are separators too ("apps\x" is apps/x, relative still).
// A path starting with '/' is this host's own.
std::string hostPath(const std::string& path);

// `name` inside `folder`, with a separator supplied when the folder text does
// not end with one ('/' or a backslash). An empty folder gives `name` alone.
std::string joinFolder(const std::string& folder, const std::string& name);

}  // namespace sys
