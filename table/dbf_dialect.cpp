// What a table is made of: the dialect its version byte names (which ones
// this program reads and writes, and what it says of the others), and the
// name of its memo file.

#include <cstdio>
#include <string>

#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_impl.h"
#include "table/table_error.h"
#include "table/table_file.h"

namespace table {

namespace {

struct OtherDialect {
    uint8_t version;
    const char* what;
};

// Tables of other dialects, not damaged but laid out otherwise (other field
// descriptors, memo files of another kind, catalogs of their own). FoxPro
// tables without memos (0x03) share the dBase III layout and open as such.
constexpr OtherDialect kOtherDialects[] = {
    {0x02, "a FoxBASE table"},
    {0xFB, "a FoxBASE table"},
    {0xF5, "a FoxPro table"},
    {0x30, "a Visual FoxPro table"},
    {0x31, "a Visual FoxPro table"},
    {0x32, "a Visual FoxPro table"},
    {0x43, "a dBase IV SQL table"},
    {0x63, "a dBase IV SQL table"},
    {0x7B, "a dBase IV SQL table"},
    {0x8E, "a dBase IV SQL table"},
    {0xCB, "a dBase IV SQL table"},
    {0x04, "a dBase 7 table"},
    {0x8C, "a dBase 7 table"},
};

std::string hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

}  // namespace

std::string Dbf::memoPath(const std::string& tablePath) {
    std::size_t slash = tablePath.find_last_of('/');
    std::size_t dot = tablePath.find_last_of('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string base = hasExtension ? tablePath.substr(0, dot) : tablePath;
    std::string extension = hasExtension ? tablePath.substr(dot) : std::string();
    bool upperCase = extension.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos &&
                     extension.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
    return base + (upperCase ? ".DBT" : ".dbt");
}

bool checkVersion(const std::string& path, uint8_t version) {
    switch (version) {
        case format::kVersionPlain:
        case format::kVersionMemo:
            return false;
        case format::kVersionDBase4Memo:
            return true;
        default:
            break;
    }
    for (const OtherDialect& other : kOtherDialects) {
        if (other.version != version) continue;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        throw TableError(format::kSubsystem, ErrorCode::Open,
                         "Open error (" + name + " is " + other.what + " (version byte " +
                             hex(version) +
                             "), not a damaged one; save it as dBase III or IV)",
                         path);
    }
    throwCorrupt(path, "unknown version byte " + hex(version));
}

}  // namespace table
