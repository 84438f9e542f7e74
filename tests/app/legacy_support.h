#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gui {
class Browse;
}

// Customer tables as other programs leave them, built byte by byte: the
// default customer fields or some of them typed otherwise, in a code page,
// with records marked deleted.
namespace apptest {

// The customer fields in table order: the thirteen card fields and MEMO.
inline constexpr const char* kFields[] = {
    "NAME",  "STREET", "CITY",   "PROVINCE", "POSTALCODE", "PHONE1",     "PHONE2",
    "EMAIL", "MEMO",   "M_NAME", "M_STREET", "M_CITY",     "M_PROVINCE", "M_POSTAL"};
inline constexpr int kWidths[] = {60, 60, 40, 30, 12, 30, 30, 80, 10, 60, 60, 40, 30, 12};
inline constexpr std::size_t kMemoField = 8;

// Each row holds the fields above, as the program should show them (or as
// they are stored).
using Row = std::vector<std::string>;

struct FieldRow {
    std::string name;
    char type;
    uint8_t width;
    uint8_t decimals;
};

// The customer table's fields with `field` given another type (0: left out).
std::vector<FieldRow> customerFields(const std::string& field = "", char type = 'C',
                                     uint8_t width = 0, uint8_t decimals = 0);

// A customer table written byte by byte: each record maps field names to
// stored bytes (blank-padded to the width); a record holding "*" under the
// name "" is marked deleted. MEMO texts go to the memo file beside it.
void writeCustomers(const std::string& path, const std::vector<FieldRow>& fields,
                    const std::vector<std::map<std::string, std::string>>& records,
                    uint8_t codePageMark = 0);

// The same with the default fields: `rows` hold the stored bytes of each
// field, padded to the width with `pad`.
void writeByBytes(const std::string& path, uint8_t codePageMark, const std::vector<Row>& rows,
                  char pad = ' ');

// A row of stored bytes with only the name and first phone filled.
Row customer(const std::string& name, const std::string& phone1 = "");

// Offset and width of a field in a table file's records.
std::pair<std::size_t, std::size_t> fieldRange(const std::string& bytes, const std::string& name);

// The main window's customer list.
gui::Browse* customerList();

}  // namespace apptest
