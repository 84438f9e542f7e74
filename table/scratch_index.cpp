#include "table/scratch_index.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "table/dbf_format.h"
#include "table/table_error.h"

namespace table {

ScratchIndexes::~ScratchIndexes() {
    if (m_folder.empty()) return;
    // Files still open stay readable until they are closed; only their
    // names go.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string ScratchIndexes::find(const std::string& path) const {
    auto it = m_files.find(path);
    return it == m_files.end() ? std::string() : it->second;
}

std::string ScratchIndexes::place(const std::string& path) {
    if (m_folder.empty()) {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) base = "/tmp";
        std::string name = (base / "orrindel-index-XXXXXX").string();
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        // mkdtemp makes it 0700: the keys of the customers are nobody else's.
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw TableError(format::kSubsystem, ErrorCode::Create, "Create error", name, errno);
        }
        m_folder = buffer.data();
    }
    std::string file = m_folder + "/" + std::to_string(m_files.size() + 1) + ".ntx";
    m_files[path] = file;
    return file;
}

}  // namespace table
