#pragma once

#include <string>
#include <string_view>

#include "table/code_page.h"

namespace table {

// The name of a customer's notes file: the name cut to its first four bytes
// (whole characters only), with leading blanks, tabs, CR and LF and trailing
// blanks removed; then the phone trimmed the same way; then "_notes.dbf".
// The bytes are counted as the customer table stores the name, as they were
// for the program that wrote the table and its notes files: `storedName` is
// the NAME field of the customer the name belongs to, as the table holds it
// (empty for none). When `name` is what it holds, its first four stored
// bytes are cut and then read; otherwise the name is cut as it would be
// stored there: a character a byte in a single-byte code page (and in a
// UTF-8 table whose field holds 1252), else in UTF-8. The file name itself
// is UTF-8. Characters no file name can hold (/ \ : * ? " < > | and control
// characters) become "_", so the result is always one plain file in the data
// folder. Names built from ordinary text stay exactly as the rule makes them,
// so notes files made before are found again.
std::string notesFileName(std::string_view name, std::string_view phone,
                          const CodePage& codePage = CodePage::forMark(0),
                          std::string_view storedName = {});

// Whether a customer as the table stores it leads to one notes file: the
// answer notesFileName() gives for the customer's name and phone read from a
// table of `codePage`, with or without the customer's stored name (the cut
// in the UTF-8 form named the notes files of a name a UTF-8 table holds in
// 1252 before the cut followed the stored bytes, and such a file may still be
// the customer's), found without reading every customer's fields. Plain
// printable ASCII reads the same in every code page, so a phone of it (what
// nearly every customer has) is compared in place, and most customers are
// told apart by it alone; so is a name whose first four bytes are of it.
// Any other customer is read and named in full.
class NotesFileMatcher {
public:
    NotesFileMatcher(std::string notesFile, const CodePage& codePage);
    // `storedName` and `storedPhone`: the bytes of the customer's name and
    // first phone fields (character fields) as the table holds them.
    bool matches(std::string_view storedName, std::string_view storedPhone) const;
    const std::string& notesFile() const { return m_notesFile; }

private:
    std::string m_notesFile;
    const CodePage& m_codePage;
};

}  // namespace table
