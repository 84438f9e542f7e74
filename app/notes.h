#pragma once

#include <string>
#include <string_view>

#include "app/store.h"
#include "table/notes_file.h"

namespace app {

// The notes-file naming rule, its four bytes counted as the customer table
// stores the name: as the card's customer's NAME field holds it, when `name`
// is what that field holds (the customer table is opened for it). Where no
// file of that name exists but one of the name cut in the UTF-8 form does,
// that one (see table::NotesFileMatcher).
std::string notesFileName(std::string_view name, std::string_view phone);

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

// Before an action replaces what the notes window shows, or closes it: the
// window's question when its date or text was changed since it was last
// filled or saved (gui::askSave(), Save runs "Save Info"). True: go on. The
// window's record pointer is where it stood before the question.
bool noteMayBeReplaced();
// noteMayBeReplaced() when the notes window shows `notesFile`; true otherwise.
bool notesWindowOnMayClose(const std::string& notesFile);

// Closes the notes window when it shows `notesFile` (a bare name in the data
// directory), so the file can go with its customer.
void releaseNotesWindowOn(const std::string& notesFile);

}  // namespace app
