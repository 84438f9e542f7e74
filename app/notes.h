#pragma once

#include <string>
#include <string_view>

#include "table/notes_file.h"

namespace app {

using table::notesFileName;

// Makes sure the notes file of the customer on the card exists, creating it
// from "note_struc.dbf" when missing ("File Found!" otherwise), then opens the
// customer table again.
void ADDNOTEFILE();

// The notes window ("Customer's Notes") and its buttons.
void NOTEDEPT();
void STONOTE();
void DISPREC();
void NEWREC();
void PREVREC();
void NEXTREC();

// Closes the notes window when it shows `notesFile` (a bare name in the data
// directory), so the file can go with its customer.
void releaseNotesWindowOn(const std::string& notesFile);

}  // namespace app
