#include "app/customers.h"

#include <array>
#include <string>
#include <vector>

#include "app/notes.h"
#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/notes_file.h"
#include "table/table_file.h"
#include "table/text.h"

namespace app {

namespace {

uint32_t g_cardCustomer = 0;
// The card still shows a customer that "Remove client" took away.
bool g_cardRemoved = false;

void setBox(const char* box, const std::string& text) {
    gui::SETPROPERTY("Main", box, "value", text);
}

void refreshList() { gui::DOMETHOD("Main", "clients", "refresh"); }

// Writes the boxes the user changed into the card's customer. A box is
// unchanged when it still shows what the field holds (the card's customer is
// written by nothing but this card), and its field is not written: a field
// that would not come back the same from its shown text (NUL padding, a byte
// its code page leaves undefined, a character cut by another writer) keeps
// its stored bytes. A text the customer table's code page cannot hold stops
// the save before anything is written, with an alert naming the character
// and the field.
bool writeCard() {
    table::WorkArea& wa = area();
    wa.DBGOTO(g_cardCustomer);
    std::vector<std::pair<std::string, std::string>> changed;
    for (const CardPair& pair : kCard) {
        std::string text = cardText(pair.box);
        if (text != table::text::rtrim(wa.getText(pair.field))) {
            changed.emplace_back(pair.field, text);
        }
    }
    if (!textsFit(changed)) return false;
    for (const auto& [field, text] : changed) wa.put(field, text);
    wa.flush();
    return true;
}

// Save and Remove act on the card's own customer; with none on the card they
// change nothing and say why.
bool cardCustomerReady() {
    needCustomerTable();
    if (g_cardCustomer != 0) return true;
    gui::alert(g_cardRemoved ? kCardCustomerRemoved : kNoCustomerOnCard);
    return false;
}

void setCard(uint32_t recno) {
    g_cardCustomer = recno;
    g_cardRemoved = false;
}

// A notes file's memo file: the same name with ".dbt".
std::string memoFileOf(const std::string& table) {
    return table.substr(0, table.size() - 4) + ".dbt";
}

// A character field of the customer table, for reading it in place from
// records' bytes. A table without it: TableError(NoField), as any read of it.
table::Field storedField(const char* name) {
    for (const table::Field& field : area().fields()) {
        if (table::text::equalsIgnoreCase(field.name, name)) return field;
    }
    area().fieldType(name);  // throws NoField
    return {};
}

}  // namespace

std::string cardText(const char* box) { return gui::textValue("Main", box); }

uint32_t cardCustomer() { return g_cardCustomer; }
void setCardCustomer(uint32_t recno) { setCard(recno); }

void GOTHERE() {
    gui::ProcedureScope scope("GOTHERE");
    needCustomerTable();
    table::WorkArea& wa = area();
    for (const CardPair& pair : kCard) setBox(pair.box, wa.getText(pair.field));
    setCard(wa.eof() ? 0 : wa.RECNO());
}

void ADDCLIENT() {
    gui::ProcedureScope scope("ADDCLIENT");
    needCustomerTable();
    table::WorkArea& wa = area();
    wa.DBAPPEND();
    const uint32_t added = wa.RECNO();
    // The card takes the new customer only once it is on the disk: a write
    // refused before leaves the card and its typing as they were.
    wa.ORDLISTREBUILD();
    setCard(added);
    setBox("name", "new customer");
    for (std::size_t i = 1; i < kCard.size(); ++i) setBox(kCard[i].box, "  ");
    refreshList();
    // The refresh keeps the page around the old selection; the new customer
    // must be on screen and selected wherever its blank name sorts.
    gui::SETPROPERTY("Main", "clients", "value", static_cast<int>(added));
}

void EDITCLIENT() {
    gui::ProcedureScope scope("EDITCLIENT");
    if (!cardCustomerReady() || !writeCard()) return;
    ADDNOTEFILE();
    gui::alert("Client Added!");
    refreshList();
}

void EDITCLIENT2() {
    gui::ProcedureScope scope("EDITCLIENT2");
    if (!cardCustomerReady()) return;
    const uint32_t current = area().RECNO();
    const bool saved = writeCard();
    area().DBGOTO(current);
    if (!saved) return;
    gui::alert("Client Updated!");
    refreshList();
}

void REMOVECLIENT() {
    gui::ProcedureScope scope("REMOVECLIENT");
    if (!cardCustomerReady()) return;
    const std::string notesFile = notesFileName(cardText("name"), cardText("phone1"));
    // The rule is not one-to-one, so removing one customer must not erase
    // notes another customer still owns. The pack reads every customer
    // anyway: whether one it keeps leads to the same file is asked on its pass.
    const table::NotesFileMatcher owner(notesFile, customerCodePage());
    const table::Field name = storedField("NAME");
    const table::Field phone = storedField("PHONE1");
    bool inUse = false;
    table::WorkArea& wa = area();
    wa.DBGOTO(g_cardCustomer);
    wa.DBDELETE();
    wa.DBPACK([&](std::string_view record) {
        inUse = inUse || owner.matches(record.substr(name.offset, name.width),
                                       record.substr(phone.offset, phone.width));
    });
    // The card keeps showing the removed customer's texts, but that customer
    // is gone: nothing on the card can be saved over another record now.
    g_cardCustomer = 0;
    g_cardRemoved = true;
    // The notes go only after the customer is gone; the notes themselves live
    // in its memo file.
    if (!inUse) {
        releaseNotesWindowOn(notesFile);
        needCustomerTable();
        const bool erased = sys::eraseFile(notesFile);
        if (sys::eraseFile(memoFileOf(notesFile)) || erased) {
            table::syncParentFolder(sys::resolve(notesFile));
        }
    }
    wa.DBGOTOP();
    gui::alert("Client Removed!");
    refreshList();
}

void PREVCUSTREC() {
    gui::ProcedureScope scope("PREVCUSTREC");
    needCustomerTable();
    table::WorkArea& wa = area();
    int64_t target = static_cast<int64_t>(wa.RECNO()) - 1;
    if (target < 1) target = wa.LASTREC();
    wa.DBGOTO(target);
    GOTHERE();
}

void NEXTCUSTREC() {
    gui::ProcedureScope scope("NEXTCUSTREC");
    needCustomerTable();
    table::WorkArea& wa = area();
    wa.DBSKIP(1);
    if (wa.RECNO() > wa.LASTREC()) wa.DBGOTO(1);
    GOTHERE();
}

void SEARCHITEM() {
    gui::ProcedureScope scope("SEARCHITEM");
    needCustomerTable();
    if (area().DBSEEK(cardText("findtext"))) {
        GOTHERE();
    } else {
        gui::alert("Search Failed.  Not Found!");
    }
}

void CHOOSECUSTOMER() {
    gui::ProcedureScope scope("CHOOSECUSTOMER");
    needCustomerTable();
    const gui::Value value = gui::GETPROPERTY("Main", "clients", "value");
    if (const int* recno = std::get_if<int>(&value); recno != nullptr && *recno > 0) {
        area().DBGOTO(*recno);
    }
    GOTHERE();
}

}  // namespace app
