#include "app/card.h"

#include <array>
#include <utility>

#include "app/server_mode.h"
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
    // The boxes' texts as the card was filled or last saved: what the user
    // typed since is what differs from them.
    std::array<std::string, kCard.size()> shown{};
};

std::array<std::string, kCard.size()> boxTexts() {
    std::array<std::string, kCard.size()> texts;
    for (std::size_t i = 0; i < kCard.size(); ++i) texts[i] = cardText(kCard[i].box);
    return texts;
}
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
    setCardCustomer(recno, recno != 0 ? area().recordBytes() : std::string());
}

void setCardCustomer(uint32_t recno, std::string record) {
    g_card.recno = recno;
    g_card.folder = sys::dataDirectory();
    g_card.record = std::move(record);
    g_card.removed = false;
    // Start sets no customer before the main window exists.
    g_card.shown = recno != 0 ? boxTexts() : decltype(g_card.shown){};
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
    table::Area& wa = area();
    wa.DBGOTO(g_card.recno);
    if (wa.eof() || wa.recordBytes() != g_card.record) {
        if (sharedSource()) {
            cardChangedByAnotherDesk(nothing);
            return false;
        }
        gui::alert("The customer on the card is no longer stored as it was shown: another "
                   "program changed or removed it in " + openTableName() + ".;" + nothing +
                   " Choose the customer from the list again.");
        return false;
    }
    return true;
}

void cardCustomerSaved(std::string record) {
    g_card.record = std::move(record);
    g_card.shown = boxTexts();
}

void cardChangedByAnotherDesk(const std::string& nothing) {
    table::Area& wa = area();
    const uint32_t recno = g_card.recno;
    wa.DBGOTO(recno);
    // What the user typed since the card was filled, where it is not what
    // is stored now: that would be lost.
    TypedTexts typed;
    for (std::size_t i = 0; i < kCard.size(); ++i) {
        const CardPair& pair = kCard[i];
        if (fieldOf(pair.field) == nullptr) continue;
        const std::string text = cardText(pair.box);
        if (text == g_card.shown[i] || (!wa.eof() && text == shownText(pair.field))) continue;
        typed.emplace_back(pair.caption, text);
    }
    if (wa.eof()) {
        // Nothing is stored to show: the typing stays on the card, which no
        // longer stands for a customer.
        cardCustomerRemoved();
        sayChangedByAnotherDesk("the customer on the card", true, nothing,
                                "What you typed stays on the card.", typed);
        return;
    }
    for (const CardPair& pair : kCard) {
        if (fieldOf(pair.field) != nullptr) setCardText(pair.box, shownText(pair.field));
    }
    setCardCustomer(recno);
    // The card holds what is stored: nothing on it is left to ask about.
    rememberCardShown();
    sayChangedByAnotherDesk("the customer on the card", false, nothing,
                            "The card now shows the customer as stored.", typed);
}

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
