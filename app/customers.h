#pragma once

#include "app/card.h"

// The customer card's procedures: showing, adding, saving, removing, stepping and searching.
namespace app {

void GOTHERE();
void ADDCLIENT();
void EDITCLIENT();
void EDITCLIENT2();
void REMOVECLIENT();
void PREVCUSTREC();
void NEXTCUSTREC();
void SEARCHITEM();
// Double click or Enter on the customer list: the selected row's customer
// becomes current and fills the card.
void CHOOSECUSTOMER();

// Before an action fills the card anew: the card's question when a box was
// changed since the card was last filled or saved (gui::askSave(), Save runs
// "Update/Save info"). True: go on. The customer table's record pointer is
// then where it stood before the question, whatever the save did.
bool cardMayBeReplaced();

}  // namespace app
