#include "app/customers.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/notes.h"
#include "app/removal_archive.h"
#include "app/removed_customers.h"
#include "app/store.h"
#include "app/unsaved.h"
#include "gui/gui.h"
#include "table/dbf.h"
#include "table/notes_file.h"
#include "table/table_file.h"
#include "table/text.h"

namespace app {

namespace {

// Records another program marked deleted leave the customer table only
// through here (Area::remove()).
const char* const kKeepTable = "packed.dbf";

void refreshList() { gui::DOMETHOD("Main", "clients", "refresh"); }

// A card field of a type other than text (another program's table): what
// its box's text stores, or why it cannot.
struct Converted {
    bool blank = false;          // stores an empty field
    std::optional<table::Value> value;
    std::string refusal;         // the alert's first line when neither
};

std::string typeWords(const table::Field& field) {
    switch (field.type) {
        case table::FieldType::Numeric:
            return "a number (type N, " + std::to_string(field.width) + " characters, " +
                   (field.decimals == 0 ? std::string("no") : std::to_string(field.decimals)) +
                   " decimals)";
        case table::FieldType::Date: return "a date (type D), typed as YYYYMMDD";
        case table::FieldType::Logical: return "a logical (type L), typed as T or F";
        default: return "text";
    }
}

std::optional<table::Date> dateOf(const std::string& text) {
    std::string digits = text;
    if (digits.size() == 10 && digits[4] == '-' && digits[7] == '-') {
        digits = digits.substr(0, 4) + digits.substr(5, 2) + digits.substr(8, 2);
    }
    if (digits.size() != 8 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return table::Date::fromDbf(digits);
}

std::optional<double> numberOf(const std::string& text, const table::Field& field) {
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const std::size_t digitsFrom = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::size_t digits = i - digitsFrom;
    std::size_t decimals = 0;
    if (i < text.size() && text[i] == '.') {
        const std::size_t from = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        decimals = i - from;
        digits += decimals;
    }
    // More decimals than the field keeps would be rounded away: refused, not cut.
    if (i != text.size() || digits == 0 || decimals > field.decimals) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

Converted convert(const table::Field& field, const std::string& typed) {
    Converted out;
    const std::string text = table::text::trim(typed);
    const table::Area& wa = area();
    if (text.empty() || (field.type == table::FieldType::Logical && text == "?")) {
        out.blank = true;
        return out;
    }
    switch (field.type) {
        case table::FieldType::Numeric:
            if (auto number = numberOf(text, field)) out.value = *number;
            break;
        case table::FieldType::Date:
            if (auto date = dateOf(text)) out.value = *date;
            break;
        case table::FieldType::Logical:
            if (text.size() == 1 && std::string("TtYy").find(text[0]) != std::string::npos) {
                out.value = true;
            } else if (text.size() == 1 && std::string("FfNn").find(text[0]) != std::string::npos) {
                out.value = false;
            }
            break;
        default:
            break;
    }
    if (out.value && !wa.fits(field.name, *out.value)) out.value.reset();
    if (!out.value) {
        out.refusal = "\"" + typed + "\" cannot be stored in " + field.name + ": " + openTableName() +
                      " holds it as " + typeWords(field) + ".";
    }
    return out;
}

bool holdsText(const table::Field& field) {
    return field.type == table::FieldType::Character || field.type == table::FieldType::Memo;
}

// Writes the boxes the user changed into the card's customer, on which the
// work area stands. A box is unchanged when it still shows what the field
// holds (the card's customer is written by nothing but this card), and its
// field is not written: a field that would not come back the same from its
// shown text (NUL padding, a byte its code page leaves undefined, a
// character cut by another writer) keeps its stored bytes. A field the
// table lacks has no box to change. A text the field cannot take (a
// character its code page lacks, or no number, date or logical where the
// field holds one) stops the save before anything is written, with an alert
// naming it and the field. On true `written` holds the record's bytes as
// stored now; the card takes them only once the whole action stands, since
// a failure after this write puts the old bytes back.
bool writeCard(std::string& written) {
    table::Area& wa = area();
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, Converted>> others;
    for (const CardPair& pair : kCard) {
        const table::Field* field = fieldOf(pair.field);
        if (field == nullptr) continue;
        std::string text = cardText(pair.box);
        if (text == shownText(pair.field)) continue;
        if (holdsText(*field)) {
            texts.emplace_back(pair.field, std::move(text));
            continue;
        }
        Converted converted = convert(*field, text);
        if (!converted.refusal.empty()) {
            gui::alert(converted.refusal + ";Nothing was saved.");
            return false;
        }
        others.emplace_back(pair.field, std::move(converted));
    }
    if (!textsFit(texts)) return false;
    for (const auto& [field, text] : texts) wa.put(field, text);
    for (const auto& [field, converted] : others) {
        if (converted.blank) wa.blank(field);
        else wa.put(field, *converted.value);
    }
    wa.flush();
    written = wa.recordBytes();
    return true;
}

// writeCard(), where another desk may write the same customer between the
// card's check and the write: then nothing is written, and the card says so.
bool writeCardFirst(std::string& written) {
    try {
        return writeCard(written);
    } catch (const table::TableError& error) {
        if (error.code() != table::ErrorCode::Conflict) throw;
        cardChangedByAnotherDesk("Nothing was saved.");
        return false;
    }
}

// "Update/Save info": true when the card was saved.
bool saveCard() {
    gui::ProcedureScope scope("EDITCLIENT");
    std::string written;
    if (!cardCustomerReady("Nothing was saved.") || !writeCardFirst(written)) return false;
    ADDNOTEFILE();
    cardCustomerSaved(std::move(written));
    rememberCardShown();
    gui::alert("Client Added!");
    refreshList();
    return true;
}

}  // namespace

bool cardMayBeReplaced() {
    if (!cardChanged()) return true;
    needCustomerTable();
    const uint32_t at = area().RECNO();
    const std::string typed = table::text::trim(cardText("name"));
    const bool goOn = mayReplace(
        true, typed.empty() ? std::string("the customer on the card") : typed, &saveCard);
    // A save ends on the first customer in name order; the action goes on
    // from where the pointer stood, as if the text had been saved in place.
    needCustomerTable();
    area().DBGOTO(at);
    return goOn;
}

void GOTHERE() {
    gui::ProcedureScope scope("GOTHERE");
    needCustomerTable();
    table::Area& wa = area();
    for (const CardPair& pair : kCard) {
        // A field the table lacks keeps its box empty (and disabled).
        setCardText(pair.box,
                    fieldOf(pair.field) != nullptr ? shownText(pair.field) : std::string());
    }
    setCardCustomer(wa.eof() ? 0 : wa.RECNO());
    rememberCardShown();
}

void ADDCLIENT() {
    gui::ProcedureScope scope("ADDCLIENT");
    if (!cardMayBeReplaced()) return;
    needCustomerTable();
    table::Area& wa = area();
    wa.DBAPPEND();
    const uint32_t added = wa.RECNO();
    // Kept now: after the rebuild the current record is the first in name
    // order, which may be an older customer with a blank name.
    std::string addedRecord = wa.recordBytes();
    // The card takes the new customer only once it is on the disk: a write
    // refused before leaves the card and its typing as they were.
    wa.ORDLISTREBUILD();
    setCardText("name", "new customer");
    for (std::size_t i = 1; i < kCard.size(); ++i) setCardText(kCard[i].box, "  ");
    setCardCustomer(added, std::move(addedRecord));
    rememberCardShown();
    refreshList();
    // The refresh keeps the page around the old selection; the new customer
    // must be on screen and selected wherever its blank name sorts.
    gui::SETPROPERTY("Main", "clients", "value", static_cast<int>(added));
}

void EDITCLIENT() { saveCard(); }

void EDITCLIENT2() {
    gui::ProcedureScope scope("EDITCLIENT2");
    needCustomerTable();
    const uint32_t current = area().RECNO();
    std::string written;
    const bool saved = cardCustomerReady("Nothing was saved.") && writeCardFirst(written);
    area().DBGOTO(current);
    if (!saved) return;
    cardCustomerSaved(std::move(written));
    rememberCardShown();
    gui::alert("Client Updated!");
    refreshList();
}

namespace {

// A removal on a database server: the one row deleted (only as this desk
// showed it), the notes file's notes with it when no other customer leads
// to them. The folder's removal archive is a folder's file: here a removal
// is for good, and the question says so.
void removeFromServer(const std::string& name, const std::string& notesFile) {
    if (!gui::confirm("Remove " + (name.empty() ? std::string("this customer") : name) +
                          "?;On the database a removal cannot be undone.",
                      "Remove") ||
        !notesWindowOnMayClose(notesFile)) {
        return;
    }
    // The questions waited in their own loops, where anything may have happened.
    if (!cardCustomerReady("Nothing was removed.")) return;
    table::Area& wa = area();
    const table::TablePlace notesPlace = wa.findTable(notesFile);
    const table::NotesFileMatcher owner(notesFile, customerCodePage());
    std::optional<table::Removal> removal;
    try {
        removal = removeKeepingMarked(cardCustomer(), kKeepTable, &owner);
    } catch (const table::TableError& error) {
        if (error.code() != table::ErrorCode::Conflict) throw;
        cardChangedByAnotherDesk("Nothing was removed.");
        return;
    }
    if (!removal) return;
    cardCustomerRemoved();
    rememberCardShown();
    if (!removal->notesStillNamed) {
        releaseNotesWindowOn(notesFile);
        needCustomerTable();
        wa.eraseTable(notesPlace);
    }
    wa.DBGOTOP();
    gui::alert("Client Removed!");
    refreshList();
}

}  // namespace

void REMOVECLIENT() {
    gui::ProcedureScope scope("REMOVECLIENT");
    if (!cardCustomerReady("Nothing was removed.")) return;
    // The customer as stored, not as the card may show it typed over: its
    // name asked about, its notes file the one its stored name and phone lead to.
    const std::string name = shownText("NAME");
    const std::string notesFile =
        notesFileName(name, fieldOf("PHONE1") != nullptr ? shownText("PHONE1") : std::string());
    // The notes table and the memo file its notes live in, each found in any
    // case as the table's open finds it. A name that several files match
    // without regard to case stops the removal here, before anything changed,
    // rather than have a guess moved.
    if (sharedSource()) {
        removeFromServer(name, notesFile);
        return;
    }
    const std::string notesPath = table::resolveName(notesFile);
    table::matchName(table::Dbf::memoPath(notesPath));
    if (!gui::confirm("Remove " + (name.empty() ? std::string("this customer") : name) + "?",
                      "Remove") ||
        !notesWindowOnMayClose(notesFile)) {
        return;
    }
    // The questions waited in their own loops, where anything may have happened.
    if (!cardCustomerReady("Nothing was removed.")) return;
    RemovalArchive& archive = removalArchive();
    const std::optional<uint32_t> kept =
        archive.keep(notesPath.substr(notesPath.find_last_of('/') + 1));
    if (!kept) return;
    // The rule is not one-to-one, so removing one customer must not take
    // notes another customer still owns (one another program only marked
    // deleted included). The pack reads every customer anyway: whether one
    // it keeps leads to the same file is asked on its pass.
    const table::NotesFileMatcher owner(notesFile, customerCodePage());
    table::Area& wa = area();
    const std::optional<table::Removal> removal =
        removeKeepingMarked(cardCustomer(), kKeepTable, &owner);
    if (!removal) {
        archive.forget(*kept);
        return;
    }
    // The card keeps showing the removed customer's texts, but that customer
    // is gone: nothing on the card can be saved over another record now.
    cardCustomerRemoved();
    rememberCardShown();
    removalDone(*kept);
    std::string removed = "Client Removed!";
    // The notes go only after the customer is gone, into the archive with it.
    if (!removal->notesStillNamed) {
        releaseNotesWindowOn(notesFile);
        needCustomerTable();
        std::string why;
        if (!archive.keepNotes(*kept, why)) {
            removed += ";Its notes file " + notesFile + " stays in the data folder: " + why + ".";
        }
    }
    wa.DBGOTOP();
    if (const uint32_t moved = removal->keptAside; moved > 0) {
        removed += ";" + std::to_string(moved) +
                   (moved == 1 ? " record another program had marked deleted was"
                               : " records another program had marked deleted were") +
                   " moved from " + openTableName() + " to " + kKeepTable + ".";
    }
    gui::alert(removed);
    refreshList();
}

void PREVCUSTREC() {
    gui::ProcedureScope scope("PREVCUSTREC");
    if (!cardMayBeReplaced()) return;
    needCustomerTable();
    area().goPreviousStored(true);
    GOTHERE();
}

void NEXTCUSTREC() {
    gui::ProcedureScope scope("NEXTCUSTREC");
    if (!cardMayBeReplaced()) return;
    needCustomerTable();
    table::Area& wa = area();
    wa.DBSKIP(1);
    if (wa.eof()) wa.goFirstStored();
    GOTHERE();
}

void SEARCHITEM() {
    gui::ProcedureScope scope("SEARCHITEM");
    needCustomerTable();
    const std::string wanted = cardText("findtext");
    // A search that finds nothing leaves the card as it is: only one that
    // finds a customer asks, and it looks again after the answer, since a
    // save may have changed what matches.
    if (cardChanged()) {
        const uint32_t at = area().RECNO();
        const bool found = area().DBSEEK(wanted);
        area().DBGOTO(at);
        if (found && !cardMayBeReplaced()) return;
        needCustomerTable();
    }
    if (area().DBSEEK(wanted)) {
        GOTHERE();
    } else {
        gui::alert("Search Failed.  Not Found!");
    }
}

void CHOOSECUSTOMER() {
    gui::ProcedureScope scope("CHOOSECUSTOMER");
    needCustomerTable();
    // The row chosen, read before the question: a save refreshes the list.
    const gui::Value value = gui::GETPROPERTY("Main", "clients", "value");
    if (!cardMayBeReplaced()) return;
    needCustomerTable();
    if (const int* recno = std::get_if<int>(&value); recno != nullptr && *recno > 0) {
        area().DBGOTO(*recno);
    }
    GOTHERE();
}

}  // namespace app
