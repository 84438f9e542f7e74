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

}  // namespace app
