#pragma once

#include <cstdint>

// Bringing removed customers back: "Undo remove" and the "Removed customers"
// window over the removal archive (app/removal_archive.h).
namespace app {

// "Remove client" kept the customer as archive entry `id`: the next "Undo
// remove" brings it back.
void removalDone(uint32_t id);
// A new start: no removal of this run is left to undo.
void forgetRemovals();

// "Undo remove" (Edit menu, Ctrl+Z): brings back the customer removed last in
// this run and not restored since; the one before it next time.
void UNDOREMOVE();
// "Removed customers...": the window listing every customer the archive
// keeps, the latest last.
void REMOVEDLIST();
// Its "Restore": brings the chosen customer back.
void RESTORECLIENT();

}  // namespace app
