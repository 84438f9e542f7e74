#pragma once

#include <string>
#include <string_view>

namespace app {

// The notes-file name of a customer: the name cut to its first four bytes
// (whole characters only), trimmed, then the trimmed phone, then "_notes.dbf".
// Characters no file name can hold become "_".
std::string notesFileName(std::string_view name, std::string_view phone);

// Makes sure the notes file of the customer on the card exists, creating it
// from "note_struc.dbf" when missing ("File Found!" otherwise), then opens the
// customer table again.
void ADDNOTEFILE();

}  // namespace app
