#pragma once

namespace app {

// Registers every procedure of the program with the window layer under its
// name, the customer list's source, and the hook that closes the tables.
void registerProcedures();

// Start-up: opens the customer table, builds the name index, shows the main
// window. Missing default tables are created first.
void MAIN();

void ABOUTKETRA();
// Ends the program, once each window's unsaved text was asked about
// (everyWindowMayClose()).
void SOFTEXIT();
// Closing the main window ends the program: the card's, the notes window's
// and the appointment window's questions first. True: it may end.
bool everyWindowMayClose();

}  // namespace app
