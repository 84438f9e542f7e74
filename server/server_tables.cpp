/*
 * Builds the descriptions of the server's tables out of the folder's default tables. Each getter
 * makes its table on the first call through describe(), which finds the default table by file name
 * and turns its fields into columns in the same order. The result then stays for the life of the
 * program, so references and column pointers taken from it stay valid.
 */
#include "server/server_tables.h"

#include <stdexcept>

#include "table/dbf_format.h"
#include "table/text.h"

namespace server {
namespace {

const table::DefaultTable& folderTable(const char* fileName) {
    for (const table::DefaultTable& table : table::defaultTables()) {
        if (table.fileName == fileName) return table;
    }
    // An unknown name is a mistake in the program, not in the data, as the names passed here are
    // constants.
    throw std::logic_error(std::string("no default table ") + fileName);
}

std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        // Changes ASCII letters only, so the column names do not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

ServerTable describe(const char* name, const char* fileName) {
    ServerTable table{name, &folderTable(fileName), {}};
    for (const table::FieldSpec& field : table.folder->fields) {
        // Starts out as text of the field's width; dates and memos then correct it.
        Column column{lower(field.name), field.name, ColumnKind::Text, field.width, false};
        if (field.type == table::FieldType::Date) {
            column.kind = ColumnKind::Date;
            column.maxBytes = 0;
        } else if (field.type == table::FieldType::Memo) {
            column.memo = true;
            column.maxBytes = table::format::kMaxMemoBytes;
        }
        table.columns.push_back(column);
    }
    return table;
}

}  // namespace

std::string ServerTable::columnList() const {
    std::string list;
    for (const Column& column : columns) {
        if (!list.empty()) list += ", ";
        list += column.name;
    }
    return list;
}

const Column* ServerTable::columnOfField(const std::string& field) const {
    for (const Column& column : columns) {
        if (table::text::equalsIgnoreCase(column.field, field)) return &column;
    }
    return nullptr;
}

const ServerTable& customerRows() {
    static const ServerTable kTable = describe("orrindel.customers", table::kCustomerTable);
    return kTable;
}

const ServerTable& settingsRow() {
    static const ServerTable kTable = describe("orrindel.settings", table::kSettingsTable);
    return kTable;
}

const ServerTable& appointmentRows() {
    static const ServerTable kTable = describe("orrindel.appointments", table::kAppointmentTable);
    return kTable;
}

const ServerTable& noteRows() {
    static const ServerTable kTable = describe("orrindel.notes", table::kNotesTemplate);
    return kTable;
}

}  // namespace server
