/*
 * Owns one libpq result and reads its cells out of the server's text. The getters pass through
 * requireCell first, so a row or column outside the result throws instead of reaching libpq;
 * integer() and date() then parse strictly and report what does not fit through badValue. A
 * default or moved-from Result has no handle and counts zero rows and columns, so any cell asked
 * of it throws.
 */
#include "server/result.h"

#include <charconv>
#include <libpq-fe.h>
#include <utility>

#include "server/sql_error.h"

namespace server {
namespace {

[[noreturn]] void badValue(const PGresult* result, int column, const std::string& what) {
    const char* name = PQfname(result, column);
    throw SqlError(table::ErrorCode::Corrupt, "Corruption detected (" + what + ")",
                   std::string("column ") + (name != nullptr ? name : "?"), "XX000");
}

// The whole text must be the number: for "12a" from_chars succeeds with 12 but stops before the
// end, so it is refused. A leading blank or "+" and a value beyond int64_t fail as well.
bool parseNumber(std::string_view text, int64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

}  // namespace

Result::~Result() {
    if (m_result != nullptr) PQclear(m_result);
}

Result::Result(Result&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}

Result& Result::operator=(Result&& other) noexcept {
    // Without this test, assigning a Result to itself would free the handle it goes on using.
    if (this != &other) {
        if (m_result != nullptr) PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

int Result::rows() const { return m_result != nullptr ? PQntuples(m_result) : 0; }

int Result::columns() const { return m_result != nullptr ? PQnfields(m_result) : 0; }

int64_t Result::affected() const {
    if (m_result == nullptr) return 0;
    int64_t count = 0;
    // Commands that report no row count give an empty string here, which parseNumber refuses,
    // hence 0.
    return parseNumber(PQcmdTuples(m_result), count) ? count : 0;
}

std::string_view Result::commandStatus() const {
    if (m_result == nullptr) return {};
    return PQcmdStatus(m_result);
}

void Result::requireCell(int row, int column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= columns()) {
        throw SqlError(table::ErrorCode::BadArgument,
                       "Argument error (no row " + std::to_string(row) + ", column " +
                           std::to_string(column) + " in the result)",
                       "a statement result", "");
    }
}

bool Result::isNull(int row, int column) const {
    requireCell(row, column);
    return PQgetisnull(m_result, row, column) != 0;
}

std::string_view Result::text(int row, int column) const {
    requireCell(row, column);
    return std::string_view(PQgetvalue(m_result, row, column),
                            static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

int64_t Result::integer(int row, int column) const {
    if (isNull(row, column)) badValue(m_result, column, "a number is NULL");
    int64_t value = 0;
    if (!parseNumber(text(row, column), value)) {
        badValue(m_result, column, "\"" + std::string(text(row, column)) + "\" is not a number");
    }
    return value;
}

table::Date Result::date(int row, int column) const {
    if (isNull(row, column)) return {};
    const std::string_view value = text(row, column);
    int64_t year = 0, month = 0, day = 0;
    // The length is tested first, so the indexing and substr never run past a short text such as
    // "infinity". A year of five digits or a "BC" suffix makes the text longer than 10 and is
    // refused too.
    const bool parsed = value.size() == 10 && value[4] == '-' && value[7] == '-' &&
                        parseNumber(value.substr(0, 4), year) &&
                        parseNumber(value.substr(5, 2), month) &&
                        parseNumber(value.substr(8, 2), day);
    table::Date date{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
    if (!parsed || !date.isValid()) {
        badValue(m_result, column, "\"" + std::string(value) + "\" is no date a table can hold");
    }
    return date;
}

bool Result::boolean(int row, int column) const {
    return !isNull(row, column) && text(row, column) == "t";
}

}  // namespace server
