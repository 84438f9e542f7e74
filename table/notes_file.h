#pragma once

#include <string>
#include <string_view>

#include "table/code_page.h"

namespace table {

// The name of a customer's notes file: the name cut to its first four bytes
// (whole characters only), with leading blanks, tabs, CR and LF and trailing
// blanks removed; then the phone trimmed the same way; then "_notes.dbf".
// The bytes are counted as the customer table stores the name: in a table of
// a single-byte code page every character is one byte, as it was for the
// program that wrote the table and its notes files; otherwise in UTF-8. The
// file name itself is UTF-8. Characters no file name can hold
// (/ \ : * ? " < > | and control characters) become "_", so the result is
// always one plain file in the data folder. Names built from ordinary text
// stay exactly as the rule makes them, so notes files made before are found
// again.
std::string notesFileName(std::string_view name, std::string_view phone,
                          const CodePage& codePage = CodePage::forMark(0));

}  // namespace table
