/*
 * Turns file names into host paths and runs existence checks and deletions on them. A bare name is
 * joined to the default folder and, when missing as written, looked up there by folded comparison,
 * while a name with a folder part only goes through drive mapping. Existence checks and deletion
 * share that one resolving step, so both settle on a name in the same way. The default folder is
 * shared state behind one mutex and is read again at each lookup, so changing it affects later
 * calls.
 */
#include "system/data_dir.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "system/file_snapshot.h"

namespace sys {
namespace {

std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

// Unset means setDefault() has not run, which differs from a stored empty string: that one is
// returned as it is. Hold stateMutex() while touching it.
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
    // Without HOME the result is relative, ".local/share/orrindel/drive_c" for drive c.
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr) home = value;
    return joinPath(home, std::string(".local/share/orrindel/drive_") + letter);
}

// Letters of every script fold through the C library's UTF-8 case tables;
// without that locale only ASCII letters fold.
locale_t utf8Ctype() {
    // Built once and kept for the life of the process, leaving the global locale alone. A failed
    // newlocale() gives a null handle, which foldedUtf8() tests before use.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// The code points of `s` lower-cased, or nullopt when `s` is not UTF-8.
std::optional<std::u32string> foldedUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    const locale_t locale = utf8Ctype();
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        char32_t c = lead;
        std::size_t length = 1;
        if (lead >= 0x80) {
            // C0 and C1 could only begin overlong forms, so refusing them here spares two-byte
            // sequences the range check below. Bytes C3 89 give 3, then (3 << 6) | 9 = C9, which
            // folds to E9.
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
                c = lead & 0x1F;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                c = lead & 0x0F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                c = lead & 0x07;
            } else {
                return std::nullopt;
            }
            // Checked before the loop so that a sequence cut short at the end is never read past
            // the view.
            if (i + length > s.size()) return std::nullopt;
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(s[i + k]);
                if ((next & 0xC0) != 0x80) return std::nullopt;
                c = (c << 6) | (next & 0x3F);
            }
            // Overlong forms and surrogates are no characters.
            if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                (c >= 0xD800 && c <= 0xDFFF)) {
                return std::nullopt;
            }
        }
        if (c < 0x80) {
            c = static_cast<char32_t>(std::tolower(static_cast<int>(c)));
        } else if (locale != static_cast<locale_t>(0)) {
            // Folding maps one code point to one code point, so names that differ in their number
            // of letters never match.
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

bool sameAsciiIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so a prefix is not equal. The casts matter
    // because tolower() is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string describeMatches(const std::string& name, const std::vector<std::string>& paths) {
    std::string text = std::to_string(paths.size()) + " files match the name \"" + name +
                       "\" without regard to case: ";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text += i + 1 == paths.size() ? " and " : ", ";
        text += paths[i];
    }
    return text;
}

}  // namespace

// The base is initialised before the member, so the message is built while `paths` still holds its
// entries.
AmbiguousName::AmbiguousName(const std::string& name, std::vector<std::string> paths)
    : std::runtime_error(describeMatches(name, paths)), m_paths(std::move(paths)) {}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto foldedA = foldedUtf8(a);
    const auto foldedB = foldedUtf8(b);
    // One undecodable name is enough to send both to the bytewise comparison, where non-ASCII
    // bytes must be identical.
    if (foldedA && foldedB) return *foldedA == *foldedB;
    return sameAsciiIgnoringCase(a, b);
}

std::string matchCase(const std::string& path) {
    struct stat info {};
    // An exact name wins at once, even beside other spellings. lstat() does not follow links, so a
    // dangling link counts as present.
    if (::lstat(path.c_str(), &info) == 0) return path;
    const std::size_t slash = path.find_last_of('/');
    // The folder keeps its slash so that entries can be appended directly: "/d/a.dbf" splits into
    // "/d/" and "a.dbf". Only the last part is matched loosely; the folder must exist as spelled.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty()) return path;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return path;
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        if (sameNameIgnoringCase(entryName, leaf)) {
            matches.push_back(slash == std::string::npos ? std::string(entryName)
                                                         : folder + std::string(entryName));
        }
    }
    ::closedir(dir);
    if (matches.empty()) return path;
    if (matches.size() > 1) {
        // readdir() promises no order, so sorting keeps the message and paths() stable.
        std::sort(matches.begin(), matches.end());
        throw AmbiguousName(leaf, std::move(matches));
    }
    return matches.front();
}

std::string workingDirectory() {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

void setDefault(const std::string& dir) {
    std::string mapped = mapDrive(dir);
    // A relative folder is fixed to the present working directory, so a later chdir() does not
    // move it: "data" set in /home becomes /home/data. An empty one stays empty.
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
    // Both "c:\hmg\a.dbf" and "c:hmg\a.dbf" end as "hmg/a.dbf" below the drive folder.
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
    return matchCase(dataPath(name));
}

std::string dataPath(const std::string& name) { return joinPath(dataDirectory(), name); }

bool isOrdinaryFile(const std::string& path) {
    struct stat info {};
    // stat() follows links, so a link to an ordinary file counts as one.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool fileExists(const std::string& name) {
    if (name.empty()) return false;
    return isOrdinaryFile(resolve(name));
}

bool eraseFile(const std::string& name) {
    // An empty name would otherwise resolve to the data directory itself.
    if (name.empty()) return false;
    // unlink() never removes a folder.
    const std::string path = resolve(name);
    // Must come before unlink(): an open snapshot opens the file here, to keep its contents
    // readable once the name is gone.
    snapshot::beforeNameChange(path);
    return ::unlink(path.c_str()) == 0;
}

std::string hostPath(const std::string& path) {
    if (startsWithDrive(path)) return mapDrive(path);
    // All leading separators are dropped by mapDrive(), so "\\x\y" lands in x/y on drive c.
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
