#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "table/value.h"

namespace server {

// One parameter of a statement, sent to the server as text apart from the
// statement, so no text from a user or a file is ever part of SQL. A Param
// made from std::nullopt (or the empty date) is SQL NULL.
class Param {
public:
    Param(std::nullopt_t) {}
    // Text the server cannot hold (a NUL byte, which would also end the text
    // where libpq reads it): TableError(BadArgument), so nothing is cut.
    Param(std::string text);
    Param(std::string_view text) : Param(std::string(text)) {}
    Param(const char* text) : Param(std::string(text)) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Param(T number)
        : m_text(std::to_string(number)) {}
    // "YYYY-MM-DD"; the empty date is NULL.
    Param(const table::Date& date);

    bool isNull() const { return !m_text.has_value(); }
    // The text sent; empty for NULL.
    const char* c_str() const { return m_text ? m_text->c_str() : nullptr; }

private:
    std::optional<std::string> m_text;
};

}  // namespace server
