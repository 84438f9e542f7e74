#include "system/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

namespace sys {
namespace {

std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& defaultDir() {
    static std::optional<std::string> dir;
    return dir;
}

bool startsWithDrive(const std::string& name) {
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) &&
           name[1] == ':';
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Where drive `letter` (lower case) lives on this host.
std::string driveFolder(char letter) {
    std::string variable = "ORRINDEL_DRIVE_";
    variable += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0') {
        return value;
    }
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr) home = value;
    return joinPath(home, std::string(".local/share/orrindel/drive_") + letter);
}

}  // namespace

std::string workingDirectory() {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

void setDefault(const std::string& dir) {
    std::string mapped = mapDrive(dir);
    if (!mapped.empty() && mapped.front() != '/') mapped = joinPath(workingDirectory(), mapped);
    std::lock_guard lock(stateMutex());
    defaultDir() = mapped;
}

std::string dataDirectory() {
    {
        std::lock_guard lock(stateMutex());
        if (defaultDir()) return *defaultDir();
    }
    return workingDirectory();
}

bool hasDriveLetter(const std::string& name) { return startsWithDrive(name); }

bool hasFolderPart(const std::string& name) {
    return startsWithDrive(name) || name.find('/') != std::string::npos;
}

std::string mapDrive(const std::string& path) {
    if (!startsWithDrive(path)) return path;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    std::string rest = path.substr(2);
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    // "c:name" is relative to the drive's current folder; the root is the only
    // one we know.
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    std::string root = driveFolder(letter);
    return rest.empty() ? root : joinPath(root, rest);
}

std::string resolve(const std::string& name) {
    if (hasFolderPart(name)) return mapDrive(name);
    return joinPath(dataDirectory(), name);
}

bool isOrdinaryFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool fileExists(const std::string& name) {
    if (name.empty()) return false;
    return isOrdinaryFile(resolve(name));
}

bool eraseFile(const std::string& name) {
    if (name.empty()) return false;
    // unlink() never removes a folder.
    return ::unlink(resolve(name).c_str()) == 0;
}

std::string hostPath(const std::string& path) {
    if (startsWithDrive(path)) return mapDrive(path);
    if (!path.empty() && path.front() == '\\') return mapDrive("c:" + path);
    std::string host = path;
    for (char& c : host) {
        if (c == '\\') c = '/';
    }
    return host;
}

std::string joinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
    return folder + "/" + name;
}

}  // namespace sys
