#pragma once

namespace app {

// The path window: SOFT shows it empty, APPPATHS with the stored transfer
// folder; its save button runs PATHSEND, which stores the typed text.
void SOFT();
void APPPATHS();
void PATHSEND();

// The companion launchers: each starts its program from the folder stored for
// it in the settings record, then works on in "c:/orrindel_app".
void WORKHOURS();
void COINCOUNTER();
void CASHREGISTER();

// The main window's "Tools" menu: what no control of a window offers.
void addToolsMenu();

}  // namespace app
