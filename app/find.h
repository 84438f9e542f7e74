#pragma once

#include <cstdint>
#include <vector>

// Find: the customers whose name, either address, a phone number or the
// e-mail address holds what the user types, in a window of their own.
// "Search Client" stays the name prefix search it is.
namespace app {

// "Find..." (menu and Ctrl+Shift+F): opens the Find window, or brings it
// to the front with what it found.
void FINDCUSTOMER();
// The text in the Find window changed: a new search replaces the running one.
void FINDSEARCH();
// Enter, a double click or "Show on Card": the selected customer on the card,
// as a double click on the customer list shows it.
void FINDCHOOSE();

// The customers found, as the File menu prints or exports every customer:
// an address list, address labels, vCards. A search still running ends first.
void FINDPRINTLIST();
void FINDPRINTLABELS();
void FINDEXPORTVCARD();

// The procedures, the list's rows, the menu item and its key.
void registerFindProcedures();
void addFindMenu();

// The customers the Find window lists, in name order, when its search is
// complete and still holds for the customer table; empty otherwise. Record
// numbers, as area().DBGOTO() takes them.
std::vector<uint32_t> findResults();

}  // namespace app
