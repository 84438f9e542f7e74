#include "app/notes.h"

#include <optional>

#include "app/card.h"
#include "app/server_mode.h"
#include "app/shared.h"
#include "app/store.h"
#include "app/table_window.h"
#include "app/unsaved.h"
#include "forms/forms.h"
#include "gui/gui.h"
#include "table/default_tables.h"

namespace app {

namespace {

const char* const kNoteForm = "noteform";

// The notes file the open notes window belongs to. The window keeps its own
// file: FLNOTE is shared, and a save in the main window meanwhile points it at
// another customer's notes.
TableWindow& notesWindow() {
    static TableWindow window(kNoteForm);
    return window;
}

// What the open notes window shows.
struct NotesState {
    std::string fileName;  // the bare name, as the save message shows it
    // The note the controls were last loaded from (or saved to), with its
    // text as the rich edit box gives it back and its stored date: what a
    // save compares with, so an unchanged note is not written again (which
    // would turn its CR LF line breaks into CR and add a copy of the memo).
    struct Note {
        uint32_t recno;
        std::string text;
        QDate date;
        // On a server: the row as shown, version included.
        std::string record = {};
    };
    std::optional<Note> shown = {};
    // What the date picker and the text box showed when they were last
    // filled or saved, as they give it back: typing that differs from it is
    // asked about before anything replaces it.
    struct Controls {
        std::string text;
        QDate date;
    };
    Controls controls = {};
};

std::optional<NotesState>& notesState() {
    static std::optional<NotesState> state;
    return state;
}

// The notes window's own file in the work area, at the note it last stood on.
table::Area& notesTable() { return notesWindow().table(); }

// The name the naming rule makes from the card now, kept in the shared
// variables as every caller of the rule does.
std::string cardNotesFile() {
    SharedVariables& vars = shared();
    vars.STO_NAM = cardText("name");
    vars.STO_PH = cardText("phone1");
    vars.FLNOTE = notesFileName(*vars.STO_NAM, *vars.STO_PH);
    return *vars.FLNOTE;
}

void rememberNoteShown() {
    notesState()->controls = {gui::textValue(kNoteForm, "custnote"),
                              gui::dateValue(kNoteForm, "visitdate")};
}

bool noteChanged() {
    if (!notesState() || !gui::formExists(kNoteForm)) return false;
    const NotesState::Controls& shown = notesState()->controls;
    return gui::textValue(kNoteForm, "custnote") != shown.text ||
           gui::dateValue(kNoteForm, "visitdate") != shown.date;
}

// Another desk changed or removed the note shown, and nothing was saved:
// the window shows it as stored now (the first note when it is gone), and
// what was typed is named.
void noteChangedByAnotherDesk(uint32_t recno, const std::string& note, const QDate& date);

// "Save Info": true when the note was written.
bool saveNote() {
    gui::ProcedureScope scope("STONOTE");
    table::Area& wa = notesTable();
    const std::string note = gui::textValue(kNoteForm, "custnote");
    const QDate date = gui::dateValue(kNoteForm, "visitdate");
    // Only what differs from the note as it was shown is written.
    const auto& shown = notesState()->shown;
    const bool same = !wa.eof() && shown && shown->recno == wa.RECNO();
    const bool textChanged = !same || note != shown->text;
    const bool dateChanged = !same || date != shown->date;
    if (textChanged && !textsFit({{"VNOTE", note}})) return false;
    // On a server the note is written only as it was shown.
    if (sharedSource() && same) {
        const uint32_t recno = shown->recno;
        wa.DBGOTO(recno);
        if (wa.recordBytes() != shown->record) {
            noteChangedByAnotherDesk(recno, note, date);
            return false;
        }
    }
    // With no current note (no notes yet, or after the last one) the text goes
    // into a new note rather than nowhere.
    if (wa.eof()) wa.DBAPPEND();
    const uint32_t writing = wa.RECNO();
    try {
        if (textChanged) wa.put("VNOTE", note);
        if (dateChanged) wa.put("VDATE", fromQDate(date));
        wa.flush();
    } catch (const table::TableError& error) {
        if (error.code() != table::ErrorCode::Conflict) throw;
        noteChangedByAnotherDesk(writing, note, date);
        return false;
    }
    notesState()->shown =
        NotesState::Note{wa.RECNO(), note, date, sharedSource() ? wa.recordBytes() : std::string()};
    rememberNoteShown();
    gui::alert("Note Saved!!  in " + notesState()->fileName);
    return true;
}

}  // namespace

bool noteMayBeReplaced() {
    if (!noteChanged()) return true;
    const uint32_t at = notesTable().RECNO();
    const bool goOn = mayReplace(true, notesState()->fileName, &saveNote);
    // The question waited in its own loop, where the window may have closed.
    if (gui::formExists(kNoteForm) && notesWindow().path()) notesTable().DBGOTO(at);
    return goOn;
}

std::string notesFileName(std::string_view name, std::string_view phone) {
    // The program that wrote the table named the notes files from the bytes it
    // stored, so the card's customer's own bytes decide where the cut falls.
    std::string storedName;
    if (const uint32_t customer = cardCustomer(); customer != 0) {
        needCustomerTable();
        if (area().hasField("NAME")) storedName = area().storedBytes(customer, "NAME");
    }
    const std::string named = table::notesFileName(name, phone, customerCodePage(), storedName);
    // A name a UTF-8 table holds in 1252 was cut in its UTF-8 form before
    // the cut followed the stored bytes: a notes file named so is still this
    // customer's, as long as none of the stored bytes' name exists.
    if (!storedName.empty() && !area().tableExists(named)) {
        const std::string before = table::notesFileName(name, phone, customerCodePage());
        if (before != named && area().tableExists(before)) return before;
    }
    return named;
}

void ADDNOTEFILE() {
    gui::ProcedureScope scope("ADDNOTEFILE");
    const std::string notesFile = cardNotesFile();
    if (!area().tableExists(notesFile)) {
        useTable(table::kNotesTemplate);
        area().DBCOPYSTRUCT(notesFile);
    } else {
        gui::alert("File Found!");
    }
    openCustomerTable();
}

void NOTEDEPT() {
    gui::ProcedureScope scope("NOTEDEPT");
    if (gui::formExists(kNoteForm)) {
        // The same customer's notes are already open: show them. Another
        // customer's window closes, so no window ever shows one customer's
        // notes while saving into another's file.
        const std::string wanted =
            area().pathOf(notesFileName(cardText("name"), cardText("phone1")));
        if (notesWindow().path() == wanted) {
            gui::bringToFront(kNoteForm);
            return;
        }
        if (!noteMayBeReplaced()) return;
        gui::DOMETHOD(kNoteForm, "release");
    }

    ADDNOTEFILE();
    const std::string notesFile = cardNotesFile();
    if (!useTableOrSay(notesFile, "The notes file " + notesFile)) return;
    area().goFirstStored();
    notesState() = NotesState{notesFile};
    notesWindow().show(
        forms::noteForm(),
        [] {
            // The first note is shown at once, so "Save Info" can never
            // overwrite a note the user has not seen. With no notes the window
            // opens on today's date and an empty text.
            if (!area().eof()) DISPREC();
            rememberNoteShown();
        },
        [] { notesState().reset(); });
    gui::setCloseQuestion(kNoteForm, closeQuestion(&noteMayBeReplaced));
}

void DISPREC() {
    gui::ProcedureScope scope("DISPREC");
    table::Area& wa = notesTable();
    gui::SETPROPERTY(kNoteForm, "custnote", "value", wa.getText("VNOTE"));
    gui::SETPROPERTY(kNoteForm, "visitdate", "value", dateField("VDATE"));
    notesState()->shown =
        NotesState::Note{wa.RECNO(), gui::textValue(kNoteForm, "custnote"), dateField("VDATE"),
                         sharedSource() ? wa.recordBytes() : std::string()};
    rememberNoteShown();
}

namespace {

void noteChangedByAnotherDesk(uint32_t recno, const std::string& note, const QDate& date) {
    table::Area& wa = notesTable();
    wa.DBGOTO(recno);
    const bool removed = wa.eof();
    TypedTexts typed;
    if (removed || note != wa.getText("VNOTE")) typed.emplace_back("Note", note);
    if (!removed && date != dateField("VDATE")) {
        typed.emplace_back("Date", date.toString("yyyy-MM-dd").toStdString());
    }
    if (removed) wa.goFirstStored();
    if (!wa.eof()) DISPREC();
    sayChangedByAnotherDesk("the note shown", removed, "Nothing was saved.",
                            removed ? std::string() : "The window now shows it as stored.", typed);
}

}  // namespace

void STONOTE() { saveNote(); }

void NEWREC() {
    gui::ProcedureScope scope("NEWREC");
    if (!noteMayBeReplaced()) return;
    table::Area& wa = notesTable();
    wa.DBAPPEND();
    wa.flush();
    notesState()->shown.reset();
    gui::SETPROPERTY(kNoteForm, "visitdate", "value", QDate::currentDate());
    gui::SETPROPERTY(kNoteForm, "custnote", "value", std::string("new note"));
    rememberNoteShown();
}

void PREVREC() {
    gui::ProcedureScope scope("PREVREC");
    if (!noteMayBeReplaced()) return;
    table::Area& wa = notesTable();
    wa.goPreviousStored(true);
    DISPREC();
}

void NEXTREC() {
    gui::ProcedureScope scope("NEXTREC");
    if (!noteMayBeReplaced()) return;
    table::Area& wa = notesTable();
    wa.DBSKIP(1);
    if (wa.eof()) wa.goFirstStored();
    DISPREC();
}

bool notesWindowOnMayClose(const std::string& notesFile) {
    if (notesWindow().path() != area().pathOf(notesFile) || !gui::formExists(kNoteForm)) return true;
    return noteMayBeReplaced();
}

void releaseNotesWindowOn(const std::string& notesFile) {
    if (notesWindow().path() == area().pathOf(notesFile) && gui::formExists(kNoteForm)) {
        gui::DOMETHOD(kNoteForm, "release");
    }
}

}  // namespace app
