#include "app/card.h"

#include <utility>

#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"

namespace app {

namespace {

// The customer on the card: its record number (0: none), the data folder it
// was shown from, and its record's bytes as the card was filled from them.
// Saving and removing act on this record, and only while it still holds
// those bytes, so a record that another program rewrote or moved into that
// number meanwhile is never written over.
struct Card {
    uint32_t recno = 0;
    std::string folder;
    std::string record;
    // The card still shows a customer that "Remove client" took away.
    bool removed = false;
};
Card g_card;

// The boxes' texts as last shown or saved (rememberCardShown()).
std::array<std::string, kCard.size()>& cardShown() {
    static std::array<std::string, kCard.size()> shown;
    return shown;
}

}  // namespace

std::string cardText(const char* box) { return gui::textValue("Main", box); }

void setCardText(const char* box, const std::string& text) {
    gui::SETPROPERTY("Main", box, "value", text);
}

uint32_t cardCustomer() { return g_card.recno; }

void setCardCustomer(uint32_t recno) {
    g_card.recno = recno;
    g_card.folder = sys::dataDirectory();
    g_card.record = recno != 0 ? area().recordBytes() : std::string();
    g_card.removed = false;
}

bool cardCustomerReady(const std::string& nothing) {
    needCustomerTable();
    if (g_card.recno == 0) {
        gui::alert(g_card.removed ? kCardCustomerRemoved : kNoCustomerOnCard);
        return false;
    }
    if (g_card.folder != sys::dataDirectory()) {
        gui::alert("The data folder is now " + sys::dataDirectory() +
                   ", and the card shows a customer of the folder left behind (" + g_card.folder +
                   ").;" + nothing + " Choose a customer from the list, or click \"Add client\".");
        return false;
    }
    table::WorkArea& wa = area();
    wa.DBGOTO(g_card.recno);
    if (wa.eof() || wa.recordBytes() != g_card.record) {
        gui::alert("The customer on the card is no longer stored as it was shown: another "
                   "program changed or removed it in " + openTableName() + ".;" + nothing +
                   " Choose the customer from the list again.");
        return false;
    }
    return true;
}

void cardCustomerSaved(std::string record) { g_card.record = std::move(record); }

void cardCustomerRemoved() {
    g_card = Card{};
    g_card.removed = true;
}

void rememberCardShown() {
    for (std::size_t i = 0; i < kCard.size(); ++i) cardShown()[i] = cardText(kCard[i].box);
}

bool cardChanged() {
    for (std::size_t i = 0; i < kCard.size(); ++i) {
        if (cardText(kCard[i].box) != cardShown()[i]) return true;
    }
    return false;
}

void showCardFields() {
    for (const CardPair& pair : kCard) {
        const bool present = fieldOf(pair.field) != nullptr;
        if (!present) setCardText(pair.box, std::string());
        gui::SETPROPERTY("Main", pair.box, "enabled", present ? 1 : 0);
    }
}

}  // namespace app
