#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "system/data_dir.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "demo/demo_data.h"

namespace bench {

// A demo data folder of `count` customers under the system temporary folder,
// made by the same code as "orrindel-db init --demo", removed at exit. With a
// code-page mark, the customer table is made in that code page (the same
// customers, no demo notes or appointments) and the other tables empty.
class DemoFolder {
public:
    explicit DemoFolder(uint32_t count, std::optional<uint8_t> codePageMark = std::nullopt)
        : m_count(count) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orrindel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_dir = pattern;
        if (!codePageMark) {
            demo::initDataFolder(m_dir, count);
            return;
        }
        sys::setDefault(m_dir);
        table::Dbf::create(customers(), table::defaultTables().front().fields, *codePageMark);
        demo::appendDemoCustomers(customers(), count);
        table::createDefaultTables();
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

// One folder per size (and code page) for the whole run: a million customers
// take seconds to make.
inline DemoFolder& demoFolder(uint32_t count, std::optional<uint8_t> codePageMark = std::nullopt) {
    static std::map<std::pair<uint32_t, int>, std::unique_ptr<DemoFolder>> folders;
    auto& slot = folders[{count, codePageMark ? *codePageMark : -1}];
    if (!slot) slot = std::make_unique<DemoFolder>(count, codePageMark);
    return *slot;
}

}  // namespace bench
