#pragma once

#include <string>
#include <string_view>

namespace table {

// The name of a customer's notes file: the name cut to its first four bytes
// (whole characters only), with leading blanks, tabs, CR and LF and trailing
// blanks removed; then the phone trimmed the same way; then "_notes.dbf".
// Characters no file name can hold (/ \ : * ? " < > | and control
// characters) become "_", so the result is always one plain file in the data
// folder. Names built from ordinary text stay exactly as the rule makes them,
// so notes files made before are found again.
std::string notesFileName(std::string_view name, std::string_view phone);

}  // namespace table
