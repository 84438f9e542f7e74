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

// What keeps the card file read-only: the data folder when it may not be
// written, else the customer table when that may not be; "" when the card
// file may be written. Asked of the OS each time, so a folder mounted
// writable meanwhile counts as such.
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
