#pragma once

#include <string>
#include <vector>

namespace table {

class Dbf;
class Ntx;

// The whole read that `orrindel-db check` makes of a table and its index,
// for any caller that must know a table is sound before it trusts it. Each
// returns the first fault it finds as one line that names the file (a
// TableError met on the way gives its message), or "" when there is none.

// Reads every record and every memo of `table`: the fault of a table cut
// short, of a memo file whose next free block lies past its end, of a
// deletion flag neither blank nor "*", or of a field that does not read
// (naming record and field).
std::string checkRecords(const Dbf& table);

// What the open of `table` read past (Dbf::tolerated()), one line each
// naming the file.
std::vector<std::string> toleratedNotes(const Dbf& table);

// `index` against `table`: its key expression names a character field of
// the key size (keyFieldOf()), and the index is a sound tree holding exactly
// one entry per record, with that record's key (Ntx::verifyAgainst()).
std::string checkIndex(const Dbf& table, const Ntx& index);

}  // namespace table
