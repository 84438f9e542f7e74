#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text is UTF-8 everywhere; field widths count bytes.
namespace table::text {

// Length in bytes of the longest prefix of `s` that is at most `maxBytes` long
// and does not end inside a multi-byte character.
std::size_t cutLength(std::string_view s, std::size_t maxBytes);

// `s` cut to `width` bytes at a character boundary, then padded with blanks
// to exactly `width` bytes.
std::string fitToWidth(std::string_view s, std::size_t width);

// `s` without trailing blanks.
std::string rtrim(std::string_view s);

// ASCII upper case; bytes >= 0x80 stay as they are.
std::string upper(std::string_view s);

// Case-insensitive (ASCII) equality.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace table::text
