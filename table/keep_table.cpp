/*
 * Copies chosen records of one table to the end of another with the same layout, creating that
 * table first if its path is absent. The layout is compared before the first append, and the sync
 * comes after the last, so a normal return means the copies have been synced.
 */
#include "table/keep_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "table/code_page.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/table_error.h"

namespace table {

namespace {

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool sameLayout(const Dbf& a, const Dbf& b) {
    if (a.codePage().mark() != b.codePage().mark()) return false;
    const std::vector<Field>& x = a.fields();
    const std::vector<Field>& y = b.fields();
    // Given both ends, std::equal also compares the lengths, so a table with one extra field
    // differs.
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Field& f, const Field& g) {
        return f.name == g.name && f.type == g.type && f.width == g.width &&
               f.decimals == g.decimals;
    });
}

uint32_t keepRecords(const Dbf& table, const std::vector<uint32_t>& recnos,
                     const std::string& keepPath,
                     const std::function<void(std::string_view record)>& each) {
    // With nothing to keep, no file is made or opened.
    if (recnos.empty()) return 0;
    struct stat info {};
    if (::lstat(keepPath.c_str(), &info) != 0) table.copyStructure(keepPath);
    std::unique_ptr<Dbf> keep = Dbf::open(keepPath);
    if (!sameLayout(*keep, table)) {
        throw TableError(format::kSubsystem, ErrorCode::BadArgument,
                         "Argument error (" + baseName(keepPath) + ", which keeps the records " +
                             baseName(table.path()) +
                             " had marked deleted, has other fields or another code page)",
                         keepPath);
    }
    std::string record;
    for (uint32_t recno : recnos) {
        table.readRecord(recno, record);
        keep->appendCopy(table, record);
        // The view points into the buffer reused for the next record, so a callback must copy what
        // it wants to hold.
        if (each) each(record);
    }
    keep->sync();
    return static_cast<uint32_t>(recnos.size());
}

}  // namespace table
