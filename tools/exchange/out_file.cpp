/*
 * Writes an export into a temporary file in the target's folder and renames it over the target at
 * the end. The constructor refuses table and index names and prepares the temporary; write() can
 * then be called repeatedly, and commit() comes once, last. Their system errors become ToolError
 * through fail().
 */
#include "tools/exchange/out_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "table/text.h"
#include "tools/exchange/tool_error.h"

namespace exchange {

bool OutFile::isTableFile(const std::string& target) {
    const std::string extension = std::filesystem::path(target).extension().string();
    for (const char* table : {".dbf", ".dbt", ".ntx"}) {
        if (table::text::equalsIgnoreCase(extension, table)) return true;
    }
    return false;
}

OutFile::OutFile(const std::string& target) : m_target(target) {
    if (isTableFile(target)) {
        throw tools::ToolError(target + ": an export is not written over a table or an index " +
                               "(.dbf, .dbt, .ntx); choose another name");
    }
    const std::filesystem::path path(target);
    // Kept in the target's folder because a rename cannot cross file systems: "out/list.csv" is
    // made as "out/.list.csv~export".
    const std::string temporary =
        (path.parent_path() / ("." + path.filename().string() + "~export")).string();
    if (const int error = m_file.prepare(target, temporary); error != 0) {
        fail(error, "cannot be written");
    }
}

void OutFile::write(std::string_view bytes) {
    // One call may take only some of the bytes, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_file.fd(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot be written");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void OutFile::commit() {
    // Must come before the rename, or a crash could leave the target's name on incomplete data.
    if (::fsync(m_file.fd()) != 0) fail(errno, "cannot be written");
    if (const int error = m_file.rename(); error != 0) fail(error, "cannot take its name");
    m_file.syncFolder();
    m_file.close();
}

void OutFile::fail(int error, const char* what) const {
    throw tools::ToolError(m_target + ": " + what + " (" + std::strerror(error) +
                           "); nothing was written under that name");
}

}  // namespace exchange
