#pragma once

#include <string>
#include <string_view>

#include "table/table_error.h"

// Whether the card file may be written. One on a CD, on a share mounted
// read-only or in a folder the user may not write is used read-only: its
// tables are opened to be read (table::WorkArea), the main window's title
// says so, and a command that would change it says so in one alert instead,
// nothing changed.
namespace app {

// The customer table at `tablePath` was opened, to be read only or not
// (table::WorkArea::readOnly()); the title follows. Called whenever the
// customer table is opened anew, in whichever data folder.
void noteCardFileAccess(const std::string& tablePath, bool readOnly);

// What keeps the card file of the data folder read-only: that folder when it
// may not be written, else its customer table; "" when the card file may be
// written (or no customer table of this data folder was opened yet).
std::string cardFileReadOnly();

// True for the procedures that change the card file when they run (a
// customer, a note, an appointment, the settings record).
bool writesCardFile(std::string_view procedure);

// For a command that would write: when the card file is read-only, one alert
// says so and true is returned; the command then does nothing.
bool refusedAsReadOnly();

// The alert for `error`, a write refused inside the data folder while the
// card file is read-only (a notes file that cannot be made there); "" for
// any other error.
std::string readOnlyRefusal(const table::TableError& error);

// The main window's title: the program's name, with " (read-only)" while the
// card file is. Nothing when there is no main window yet.
void showCardFileAccess();

}  // namespace app
