#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The customer card: the thirteen text boxes of the main window that show one customer, not
// bound to the table, and which customer that is.
namespace app {

struct CardPair {
    const char* box;
    const char* field;
    const char* caption;  // how a message names the box
};

// The card's text boxes and the customer fields they show, in the order every
// procedure handles them. The first kSiteBlock of them are the service-site
// block, what a send to the service administrator copies.
inline constexpr std::array<CardPair, 13> kCard{{
    {"name", "NAME", "Name"},
    {"street", "STREET", "Street"},
    {"city", "CITY", "City"},
    {"province", "PROVINCE", "Province"},
    {"postalcode", "POSTALCODE", "Postal Code"},
    {"phone1", "PHONE1", "Phone 1"},
    {"phone2", "PHONE2", "Phone 2"},
    {"email", "EMAIL", "Email"},
    {"m_name", "M_NAME", "Mailing name"},
    {"m_street", "M_STREET", "Mailing street"},
    {"m_city", "M_CITY", "Mailing city"},
    {"m_province", "M_PROVINCE", "Mailing province"},
    {"m_postal", "M_POSTAL", "Mailing postal code"},
}};
inline constexpr std::size_t kSiteBlock = 7;

// The text of one of the main window's text boxes, as typed.
std::string cardText(const char* box);
void setCardText(const char* box, const std::string& text);

// The customer card's own customer: the record number of the customer the card
// shows, 0 when it shows none. Saving and removing act on this record, never on
// wherever the record pointer was moved meanwhile, and only while it holds
// what the card was filled from, in the data folder it was shown from.
uint32_t cardCustomer();
// The card shows `recno`, the current record of the customer table (0: none).
void setCardCustomer(uint32_t recno);
// The card shows `recno`, which holds `record` (Area::recordBytes()) and
// need not be the current record.
void setCardCustomer(uint32_t recno, std::string record);

// Save and Remove act on the card's own customer, and only while it is there
// as the card was filled from it; otherwise they change nothing and say why
// (`nothing`: "Nothing was saved."). On true the work area stands on it.
bool cardCustomerReady(const std::string& nothing);
// The card's customer now holds `record`, written from the card.
void cardCustomerSaved(std::string record);
// Another desk changed or removed the card's customer since the card was
// filled, and `nothing` ("Nothing was saved.") was done: the card shows the
// customer as stored now (or keeps the typing when it is gone), and the
// boxes whose typed text is not what is stored are named and kept on the
// clipboard. The work area stands on the customer, or on the end position.
void cardChangedByAnotherDesk(const std::string& nothing);
// "Remove client" took the card's customer away. The card keeps showing its
// texts, but nothing on it can be saved over another record; Save and Remove
// say so until another customer is shown.
void cardCustomerRemoved();

// What the card's boxes show now is what was last shown or saved: after GOTHERE, "Add
// client", a save, a removal, and at start.
void rememberCardShown();
// Whether a box holds text that differs from what was last shown or saved there, which an
// action that fills the card anew would drop.
bool cardChanged();

// A card field the customer table lacks leaves its box empty and disabled;
// the others are enabled. Fields of another type than text are shown and
// stored as their text converts (a number, a date as YYYYMMDD, T or F).
void showCardFields();

// Message shown when Save or Remove is asked with no customer on the card.
inline constexpr const char* kNoCustomerOnCard =
    "No customer is on the card: choose one from the list, or click \"Add client\" first.";
// ... and when the card still shows a customer that was just removed.
inline constexpr const char* kCardCustomerRemoved =
    "The customer on the card has been removed: choose another from the list, or click "
    "\"Add client\" first.";

}  // namespace app
