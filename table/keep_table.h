#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace table {

class Dbf;

// Whether two tables have the same fields (names, types, widths, decimals, in
// order) and the same code-page mark, so that a record of one is a record of
// the other, byte for byte.
bool sameLayout(const Dbf& a, const Dbf& b);

// Appends records `recnos` of `table` to the keep table at `keepPath`,
// made with the table's fields and code-page mark when missing: each record's
// bytes as they are, its memos copied into the keep table's memo file. The
// keep table is synced before this returns, so a pack may drop the records
// next. A keep table of other fields or another code page:
// TableError(BadArgument) naming it, nothing appended. `each` sees every
// record copied. Returns how many were.
uint32_t keepRecords(const Dbf& table, const std::vector<uint32_t>& recnos,
                     const std::string& keepPath,
                     const std::function<void(std::string_view record)>& each = {});

}  // namespace table
