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

}  // namespace app
