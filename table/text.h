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

// Whether `s` is UTF-8 (no overlong forms, no surrogates). With `cutAtEnd`, an
// incomplete character at the very end, as a byte cut leaves it, is allowed.
bool isUtf8(std::string_view s, bool cutAtEnd = false);

// The length of the UTF-8 character that starts at `s[at]` (1 for a byte that
// starts none), never past the end of `s`.
std::size_t charLength(std::string_view s, std::size_t at);

// `s` without an incomplete UTF-8 character at its end.
std::string_view withoutCutCharacter(std::string_view s);

// `s` without trailing blanks.
std::string rtrim(std::string_view s);

// `s` without leading and trailing blanks; blanks inside stay.
std::string trim(std::string_view s);

// ASCII upper case; bytes >= 0x80 stay as they are.
std::string upper(std::string_view s);

// Case-insensitive (ASCII) equality.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace table::text
