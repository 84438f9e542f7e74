// The header row of an imported spreadsheet: which field each column fills.

#include "tools/exchange/import_fields.h"

#include <algorithm>
#include <array>
#include <optional>

#include "table/dbf.h"
#include "table/text.h"
#include "tools/exchange/tool_error.h"

namespace tools {
namespace {

// The customer table's fields by the other names a spreadsheet's header row
// gives them, as normalized() leaves them: the program's own list headers
// ("Mail Street") and the usual words. The field's own name (PHONE1 as
// "Phone 1", M_NAME as "M Name") needs no entry.
struct FieldNames {
    // Looked up in the table at hand; where the table has no such field, fieldNamed() skips the
    // whole entry, other names included.
    const char* field;
    // Compared byte for byte with what normalized() returns, so a capital, blank or mark in one of
    // these would keep it from ever matching.
    std::vector<const char*> names;
};

// clang-format off
const FieldNames kCustomerNames[] = {
    {"NAME",       {"customer", "customername", "client", "clientname", "sitename", "servicesite"}},
    {"STREET",     {"address", "streetaddress", "address1", "sitestreet", "siteaddress"}},
    {"CITY",       {"town", "sitecity"}},
    {"PROVINCE",   {"state", "region", "prov", "siteprovince"}},
    {"POSTALCODE", {"postal", "postcode", "zip", "zipcode", "sitepostalcode"}},
    {"PHONE1",     {"phone", "telephone", "telephone1", "tel", "tel1", "phonenumber"}},
    {"PHONE2",     {"telephone2", "tel2", "mobile", "cell", "cellphone", "otherphone"}},
    {"EMAIL",      {"emailaddress"}},
    {"MEMO",       {"notes", "note", "comment", "comments", "remarks"}},
    {"M_NAME",     {"mailname", "mailingname"}},
    {"M_STREET",   {"mailstreet", "mailingstreet", "mailingaddress", "mailaddress"}},
    {"M_CITY",     {"mailcity", "mailingcity"}},
    {"M_PROVINCE", {"mailprovince", "mailingprovince", "mailstate", "mailingstate"}},
    {"M_POSTAL",   {"mailpostal", "mailpostalcode", "mailingpostal", "mailingpostalcode",
                    "mailpostcode", "mailingpostcode", "mailzip", "mailingzip"}},
};
// clang-format on

// A header as compared: lower case, without the blanks and marks people put
// between words ("Phone 1", "e-mail", "M_NAME", "Postal code:"). Any other
// character stays, so it matches nothing.
std::string normalized(std::string_view name) {
    // Lower-cases ASCII letters only and leaves other bytes alone, so the result does not depend
    // on the locale: "E-Mail" gives "email", "Postal code:" gives "postalcode".
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if (std::string_view(" -_.:").find(c) == std::string_view::npos) out += c;
    }
    return out;
}

// The field `name` stands for in `table`, by the rules of resolveHeader().
std::optional<int> fieldNamed(const table::Dbf& table, const std::string& name) {
    // The lookups run from strict to loose, so a table's own field name wins over a customer name:
    // with a field ZIP_CODE, "Zip code" goes there and not to POSTALCODE.
    if (const int exact = table.fieldIndex(name); exact >= 0) return exact;
    const std::string key = normalized(name);
    // A blank cell, or one of marks only such as "-", leaves an empty key. Stopping here keeps it
    // from matching a field whose own name is nothing but marks.
    if (key.empty()) return std::nullopt;
    const auto& fields = table.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (normalized(fields[i].name) == key) return static_cast<int>(i);
    }
    for (const FieldNames& entry : kCustomerNames) {
        const int index = table.fieldIndex(entry.field);
        if (index < 0) continue;
        for (const char* other : entry.names) {
            if (key == other) return index;
        }
    }
    return std::nullopt;
}

// One field of the list is enough. It decides only whether the error message in resolveHeader()
// adds its hint about other spellings.
bool takesCustomerNames(const table::Dbf& table) {
    return std::any_of(std::begin(kCustomerNames), std::end(kCustomerNames),
                       [&](const FieldNames& entry) { return table.fieldIndex(entry.field) >= 0; });
}

// Three cells come out as "a", "b" and "c": the last separator is " and ", the earlier ones are
// commas.
std::string quotedList(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += i + 1 == cells.size() ? " and " : ", ";
        out += shownCell(cells[i]);
    }
    return out;
}

}  // namespace

std::string shownCell(std::string_view cell) {
    constexpr std::size_t kShown = 40;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string_view head = cell.substr(0, table::text::cutLength(cell, kShown));
    // Judged for the shown part as a whole: one bad byte in it makes every byte from 0x80 up
    // appear as \xNN, the well-formed characters too.
    const bool utf8 = table::text::isUtf8(head, true);
    std::string out = "\"";
    for (char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            out += "\\x";
            // High half of the byte first, then the low: a line feed, 0x0A, is shown as \x0A.
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    // The size given is that of the whole cell, not of the part shown.
    if (head.size() < cell.size()) return out + "...\" (" + std::to_string(cell.size()) + " bytes)";
    return out + "\"";
}

// Each pass of the loop either throws or adds exactly one entry to columns.fields, so an entry's
// position is its CSV column. Unknown names and repeated fields are collected first and reported
// after the loop. Fields that no column names are accepted.
HeaderColumns resolveHeader(const table::Dbf& table, const std::string& tableName,
                            const std::vector<std::string>& header) {
    const auto& fields = table.fields();
    HeaderColumns columns;
    std::vector<std::string> unknown;
    // Indexed by field, with the header cells that chose it, so that the message about a repeated
    // field can quote them as written.
    std::vector<std::vector<std::string>> namedBy(fields.size());
    for (const std::string& cell : header) {
        const std::string name = table::text::trim(cell);
        // Only the first "*" becomes the mark column; a later one goes through the field lookup
        // like any other name.
        if (name == "*" && columns.markColumn < 0) {
            // Taken before the push_back, so the size is this column's own index: for the header
            // "Name,*" it is 1.
            columns.markColumn = static_cast<int>(columns.fields.size());
            columns.fields.push_back(-1);
            continue;
        }
        const std::optional<int> index = fieldNamed(table, name);
        if (!index) {
            unknown.push_back(name);
            columns.fields.push_back(-1);
            continue;
        }
        namedBy[static_cast<std::size_t>(*index)].push_back(name);
        columns.fields.push_back(*index);
    }
    // Throwing here means the -1 entries of unknown names never reach a caller; in a returned
    // result, -1 stands for the mark column alone.
    if (!unknown.empty()) {
        std::string known;
        for (const table::Field& field : fields) known += (known.empty() ? "" : ", ") + field.name;
        throw ToolError("row 1: " + quotedList(unknown) +
                        (unknown.size() == 1 ? " is not a field of " : " are not fields of ") +
                        tableName + "; its fields are " + known +
                        (takesCustomerNames(table)
                             ? " (headers such as \"Phone 1\", \"e-mail\" or \"Mailing street\" "
                               "are taken too)"
                             : ""));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Different spellings can meet in one field: "Phone" and "Phone 1" both give PHONE1.
        if (namedBy[i].size() > 1) {
            throw ToolError("row 1: field " + fields[i].name + " named twice (" +
                            quotedList(namedBy[i]) + ")");
        }
    }
    return columns;
}

}  // namespace tools
