#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace table {

// How a table or index file is opened: for changes (locked exclusively, as
// the program works), or only to be read (with a shared lock, so read-only
// files can be looked at and nothing can be written by mistake).
enum class Access { ReadWrite, ReadOnly };

// A calendar date as a date field holds it; all zero is the empty date.
struct Date {
    int year = 0, month = 0, day = 0;

    bool isEmpty() const { return year == 0 && month == 0 && day == 0; }
    // A real calendar date, years 1..9999.
    bool isValid() const;
    static Date today();
    // "YYYYMMDD", or 8 blanks for the empty date.
    std::string toDbf() const;
    // Parses the 8 stored bytes: blanks or all zeros give the empty date;
    // anything that is not a real date gives nullopt.
    static std::optional<Date> fromDbf(std::string_view bytes);

    bool operator==(const Date&) const = default;
};

// What a field holds: C and M fields text, D a Date, N a number, L a logical.
using Value = std::variant<std::string, Date, double, bool>;

enum class FieldType : char {
    Character = 'C',
    Numeric = 'N',
    Date = 'D',
    Logical = 'L',
    Memo = 'M',
};

// A field as a table defines it. For D, L and M the width is implied
// (8, 1 and 10) and whatever is given is ignored when a table is created.
struct FieldSpec {
    std::string name;
    FieldType type = FieldType::Character;
    uint8_t width = 0;
    uint8_t decimals = 0;
};

// A field of an open table, with its byte offset in the record
// (the deletion flag is byte 0, so the first field starts at 1).
struct Field : FieldSpec {
    uint32_t offset = 0;
};

}  // namespace table
