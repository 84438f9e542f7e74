/*
 * Checks calendar dates and converts them to and from the eight digits, year, month and day, that
 * a table stores. Both directions rely on isValid(), so an impossible date is neither written nor
 * read. An empty date is a value of its own, stored as blanks.
 */
#include "table/value.h"

#include <cstdio>
#include <ctime>

namespace table {
namespace {

// 2000 and 2024 are leap years, 1900 is not.
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool Date::isValid() const {
    // The month is tested before daysInMonth() uses it to index its table.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

Date Date::today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string Date::toDbf() const {
    // An invalid date is written as blanks without an error. The year limit of 9999 keeps the text
    // at eight digits.
    if (isEmpty() || !isValid()) return std::string(8, ' ');
    char text[9];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    return std::string(text, 8);
}

std::optional<Date> Date::fromDbf(std::string_view bytes) {
    if (bytes.size() != 8) return std::nullopt;
    if (bytes == "        " || bytes == "00000000") return Date{};
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        char c = bytes[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return std::nullopt;
        digits[i] = c - '0';
    }
    Date date{digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3],
              digits[4] * 10 + digits[5], digits[6] * 10 + digits[7]};
    // "20240229" passes, while "20230229" has good digits but no such day and gives nullopt.
    if (!date.isValid()) return std::nullopt;
    return date;
}

}  // namespace table
