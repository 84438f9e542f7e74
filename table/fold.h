#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text as Find compares it, whatever its case and accents.
namespace table::text {

// Appends `utf8` folded for searching: each character in its compatibility
// decomposition (Unicode NFKD) without the combining marks, in case-folded
// form, and the letters that have no decomposition in their usual Latin
// spelling (ł l, ø o, đ d, ð d, ß ss, æ ae, œ oe, ı i, þ th, ħ h, ŧ t). So
// "Müller", "MÜLLER" and "Muller" fold alike, "Łódź" to "lodz", "ﬁ" to "fi".
// The table covers Latin, Greek, Cyrillic, Armenian, Hebrew and Arabic, the
// punctuation, letterlike and number forms, ligatures and full-width forms;
// any other character stands for itself, and so does a byte that starts no
// UTF-8 character.
void appendSearchFold(std::string_view utf8, std::string& out);
std::string searchFold(std::string_view utf8);

// Appends the run of ASCII that begins `text`, in lower case (what folding
// makes of ASCII), and returns its length.
std::size_t appendLowerAscii(std::string_view text, std::string& out);

}  // namespace table::text
