#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace table {

class Dbf;

// How a field is named, by a work-area call and by an index's key
// expression alike: "NAME" or "ALIAS->NAME" (CUSTOMERS->NAME). The parts are
// split at the first "->"; blanks around either part do not count.
struct FieldReference {
    std::string alias;  // "" when there is no "->"
    std::string field;
};
FieldReference splitFieldReference(std::string_view reference);

// The field of `table` an index key expression names: a character field,
// whose width is the key size of an existing index (`keySize`; 0 for an
// index yet to be built, which takes the field's width). `field` is its
// index, or -1 and `problem` says why not: "key expression "X" names no
// field of T", "key field X is not a character field", "key size K does not
// match the width W of field X". The alias part is not looked at: an index
// file keeps the alias its program used, whatever the table is called now.
struct KeyField {
    int field = -1;
    std::string problem;
};
KeyField keyFieldOf(const Dbf& table, std::string_view expression, uint16_t keySize = 0);

}  // namespace table
