/*
 * Turns text and dates into the form a statement parameter is sent in, refusing text the server
 * could not hold.
 */
#include "server/param.h"

#include <cstdio>

#include "server/sql_error.h"

namespace server {

Param::Param(std::string text) {
    if (text.find('\0') != std::string::npos) {
        throw SqlError(table::ErrorCode::BadArgument,
                       "Argument error (the text holds a NUL byte, which the server cannot store)",
                       "a statement parameter", "22021");
    }
    m_text = std::move(text);
}

Param::Param(const table::Date& date) {
    // m_text stays unset, so c_str() gives nullptr, not an empty string.
    if (date.isEmpty()) return;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    m_text = text;
}

}  // namespace server
