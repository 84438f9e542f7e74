/*
 * Defines the fields the removal archive adds after the customer table's, and checks an archive
 * against the customers' present fields followed by those. The check builds on the same list, so
 * both agree on the layout.
 */
#include "table/removed_table.h"

#include "table/code_page.h"
#include "table/dbf.h"

namespace table {

std::vector<FieldSpec> removedTableTail() {
    return {{kRemovedOn, FieldType::Date, 8, 0},
            {kRemovedNotes, FieldType::Character, kRemovedNameWidth, 0},
            {kRemovedNotesKept, FieldType::Character, kRemovedNameWidth, 0}};
}

bool isRemovalArchiveOf(const Dbf& archive, const Dbf& customers) {
    if (archive.codePage().mark() != customers.codePage().mark()) return false;
    std::vector<FieldSpec> wanted(customers.fields().begin(), customers.fields().end());
    for (const FieldSpec& field : removedTableTail()) wanted.push_back(field);
    const std::vector<Field>& have = archive.fields();
    // Equal lengths come first, as the loop indexes both lists with one counter.
    if (have.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < have.size(); ++i) {
        if (have[i].name != wanted[i].name || have[i].type != wanted[i].type ||
            have[i].width != wanted[i].width || have[i].decimals != wanted[i].decimals) {
            return false;
        }
    }
    return true;
}

}  // namespace table
