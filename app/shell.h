#pragma once

namespace app {

// Registers every procedure of the program with the window layer under its
// name, the customer list's source, and the hook that closes the tables.
void registerProcedures();

// Start-up: opens the customer table, builds the name index, shows the main
// window. Missing default tables are created first.
void MAIN();

void ABOUTKETRA();
void SOFTEXIT();

}  // namespace app
