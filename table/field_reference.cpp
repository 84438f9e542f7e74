/*
 * Splits field references at the arrow and checks an index's key field against the table's own
 * fields, returning a mismatch as text instead of throwing it.
 */
#include "table/field_reference.h"

#include "table/dbf.h"

namespace table {
namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(' ');
    // Empty or all-blank text must leave here: substr() throws when its start is npos.
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

}  // namespace

FieldReference splitFieldReference(std::string_view reference) {
    // Only the first arrow splits: "A->B->C" gives alias "A" and field "B->C".
    const std::size_t arrow = reference.find("->");
    if (arrow == std::string_view::npos) return {std::string(), std::string(trimmed(reference))};
    return {std::string(trimmed(reference.substr(0, arrow))),
            std::string(trimmed(reference.substr(arrow + 2)))};
}

KeyField keyFieldOf(const Dbf& table, std::string_view expression, uint16_t keySize) {
    KeyField key;
    const int index = table.fieldIndex(splitFieldReference(expression).field);
    if (index < 0) {
        key.problem =
            "key expression \"" + std::string(expression) + "\" names no field of " + table.path();
        return key;
    }
    const Field& field = table.fields()[static_cast<std::size_t>(index)];
    // Type comes before width: a date field 8 wide is refused even for key size 8.
    if (field.type != FieldType::Character) {
        key.problem = "key field " + field.name + " is not a character field";
    } else if (keySize != 0 && field.width != keySize) {
        key.problem = "key size " + std::to_string(keySize) + " does not match the width " +
                      std::to_string(field.width) + " of field " + field.name;
    } else {
        // The one path that sets the index, so `problem` is empty exactly when `field` is not -1.
        key.field = index;
    }
    return key;
}

}  // namespace table
