#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tools/demo_data.h"

namespace bench {

// A demo data folder of `count` customers under the system temporary folder,
// made by the same code as "orrindel-db init --demo", removed at exit.
class DemoFolder {
public:
    explicit DemoFolder(uint32_t count) : m_count(count) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orrindel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_dir = pattern;
        tools::initDataFolder(m_dir, count);
    }
    ~DemoFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string customers() const { return m_dir + "/customers.dbf"; }
    std::string index() const { return m_dir + "/customers.ntx"; }
    uint32_t count() const { return m_count; }

private:
    std::string m_dir;
    uint32_t m_count;
};

// One folder per size for the whole run: a million customers take seconds to make.
inline DemoFolder& demoFolder(uint32_t count) {
    static std::map<uint32_t, std::unique_ptr<DemoFolder>> folders;
    auto& slot = folders[count];
    if (!slot) slot = std::make_unique<DemoFolder>(count);
    return *slot;
}

}  // namespace bench
