// The server work area's fields: reads, the buffered writes and their
// version check, appends and removals.
#include <utility>

#include "server/server_area.h"
#include "server/server_area_impl.h"
#include "table/field_reference.h"
#include "table/notes_file.h"
#include "table/text.h"

namespace server {

namespace {

// True for the two types whose value is a string. Every other type but Date has no form here:
// typeFits() refuses it, so put() answers it with a data type error.
bool holdsText(table::FieldType type) {
    return type == table::FieldType::Character || type == table::FieldType::Memo;
}

// kept(), storedForm() and paramOf() take the value apart with std::get, which throws on the wrong
// alternative. put() therefore runs this test before it buffers anything.
bool typeFits(table::FieldType type, const table::Value& value) {
    if (holdsText(type)) return std::holds_alternative<std::string>(value);
    if (type == table::FieldType::Date) return std::holds_alternative<table::Date>(value);
    return false;
}

// A value as the server keeps it: a C field's text cut to its width at a
// character boundary, without the blanks that would pad it.
table::Value kept(const table::Field& field, const table::Value& value) {
    // Dates and memo text pass unchanged; only C text is cut and trimmed. Text that is too long is
    // shortened without an error.
    if (field.type != table::FieldType::Character) return value;
    const std::string& text = std::get<std::string>(value);
    return table::text::rtrim(
        std::string_view(text).substr(0, table::text::cutLength(text, field.width)));
}

// A value as a data folder's record would show it: C fields padded to
// their width.
table::Value shown(const table::Field& field, const table::Value& value) {
    if (field.type != table::FieldType::Character) return value;
    return table::text::fitToWidth(std::get<std::string>(value), field.width);
}

// Bytes as a DBF record would hold them: a date in its DBF form, C text at full width, memo text
// as it is. Text that get() has already padded may be passed in too.
std::string storedForm(const table::Field& field, const table::Value& value) {
    if (field.type == table::FieldType::Date) return std::get<table::Date>(value).toDbf();
    if (field.type == table::FieldType::Character) {
        return table::text::fitToWidth(std::get<std::string>(value), field.width);
    }
    return std::get<std::string>(value);
}

// The string is left unpadded, as kept() leaves it; shown() adds the blanks when the field is
// read.
table::Value blankOf(const table::Field& field) {
    if (field.type == table::FieldType::Date) return table::Date{};
    return std::string();
}

Param paramOf(const table::Value& value) {
    if (const auto* date = std::get_if<table::Date>(&value)) return Param(*date);
    return Param(std::get<std::string>(value));
}

// Candidates for a notes file's name: the phone part of the name is the
// name without its first 0 to 4 bytes (the name part the rule cuts is at
// most 4 bytes). The rule decides on each candidate in the end.
std::vector<std::string> phoneParts(const std::string& notesFile) {
    // "ADAM222_notes.dbf" has 17 bytes, so the base is the first 7, "ADAM222", and the candidates
    // are "ADAM222", "DAM222", "AM222", "M222" and "222".
    constexpr std::size_t kSuffix = 10;  // "_notes.dbf"
    const std::string base = notesFile.substr(0, notesFile.size() - kSuffix);
    std::vector<std::string> parts;
    // The second bound keeps substr() inside a short base. For "22" the cuts are 0, 1 and 2, and
    // the last leaves an empty part, which stands for a customer without a phone.
    for (std::size_t cut = 0; cut <= 4 && cut <= base.size(); ++cut) {
        // A cut inside a character of the name leaves no text a phone
        // stored on the server could be, nor one the server takes as text.
        std::string part = base.substr(cut);
        if (table::text::isUtf8(part)) parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

// Turns a field reference, with or without an alias, into the index used for the table's fields,
// the server columns and a row's values alike, so these three must stay in the same order. Case is
// ignored, and an alias other than the open table's is an error.
std::size_t ServerArea::Impl::fieldOf(const std::string& reference, const char* operation) const {
    const OpenTable& t = open(operation);
    const table::FieldReference named = table::splitFieldReference(reference);
    if (!named.alias.empty() && !table::text::equalsIgnoreCase(named.alias, t.alias)) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::NoAlias, "Alias does not exist",
                                named.alias);
    }
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
        if (table::text::equalsIgnoreCase(t.fields[i].name, named.field)) return i;
    }
    throw table::TableError(kSqlSubsystem, table::ErrorCode::NoField, "Variable does not exist",
                            named.field);
}

void ServerArea::Impl::writePending() {
    // Returning here, before writing(), means that moving the pointer off an unchanged row sends
    // nothing and begins no transaction.
    if (pending.empty()) return;
    // Buffered values belong to the current row. With no row to send them to, they are dropped so
    // that they cannot reach another one.
    if (!table || atEnd()) {
        pending.clear();
        return;
    }
    const Row& row = current();
    Query query;
    std::string sets;
    // The map yields fields in index order, one entry each, so a field put twice is sent once with
    // its last value. With name and city waiting, name being the earlier field, this gives "name =
    // $1, city = $2"; the id and version parameters follow.
    for (const auto& [index, value] : pending) {
        if (!sets.empty()) sets += ", ";
        sets += table->rows->columns[index].name + " = " + query.add(paramOf(value));
    }
    query.sql = "UPDATE " + table->rows->name + " SET " + sets +
                where(query, "id = " + query.add(row.id) + " AND version = " + query.add(row.version));
    // The row comes back as the server now holds it, with its version, so the next write of this
    // row is checked against the state this one left.
    query.sql += " RETURNING " + selectList();
    // Emptied before the statement runs; the query has its own copy of the values. If the write
    // fails or conflicts, the next pointer move or flush() does not send the same values again.
    pending.clear();
    writing();
    Result result = run(query);
    // No row came back, so none has both this id and this version: it was changed or removed since
    // it was read. conflict() throws, and the window keeps the row as it was.
    if (result.rows() == 0) conflict("record " + std::to_string(row.id) + " of " + table->name);
    // A new name moves the row in the name order: the rows read ahead of
    // it are no longer its neighbours.
    show(rowOf(result, 0));
}

table::Value ServerArea::get(const std::string& field) const {
    const Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "get");
    const table::Field& spec = d.table->fields[index];
    // The end position reads as a blank record: an empty date, an empty memo, or blanks to the
    // width of a C field.
    if (d.atEnd()) return shown(spec, blankOf(spec));
    // A buffered write takes precedence over the row as read, so callers see their own put()
    // before it is sent.
    const auto waiting = d.pending.find(index);
    return shown(spec, waiting != d.pending.end() ? waiting->second : d.current().values[index]);
}

std::string ServerArea::getText(const std::string& field) const {
    const Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "getText");
    const table::Field& spec = d.table->fields[index];
    if (!holdsText(spec.type)) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::DataType, "Data type error",
                                spec.name);
    }
    return std::get<std::string>(get(field));
}

void ServerArea::put(const std::string& field, const table::Value& value) {
    Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "put");
    const table::Field& spec = d.table->fields[index];
    if (!typeFits(spec.type, value)) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::DataType, "Data type error",
                                spec.name);
    }
    // Writing at the end position does nothing and raises no error, though a wrong field name or
    // type has already been reported above.
    if (d.atEnd()) return;
    if (const auto* text = std::get_if<std::string>(&value)) {
        const std::string unfit = unfitCharacter(field, *text);
        if (!unfit.empty()) {
            throw table::TableError(kSqlSubsystem, table::ErrorCode::BadArgument,
                                    "Argument error (a character the server cannot store)",
                                    spec.name);
        }
    }
    // Only the buffer changes; the row in the window keeps its old value until writePending()
    // replaces it with the server's answer.
    d.pending[index] = kept(spec, value);
}

// An empty answer means the text can be kept, and put() and fits() test for just that. A NUL is
// returned as a string of length one, so it still counts as unfit.
std::string ServerArea::unfitCharacter(const std::string& field, const std::string& text) const {
    const Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "unfitCharacter");
    const table::Field& spec = d.table->fields[index];
    // PostgreSQL text holds no NUL; a memo's text never holds the memo end
    // mark, so a copy back to a folder keeps it whole.
    if (text.find('\0') != std::string::npos) return std::string(1, '\0');
    if (spec.type == table::FieldType::Memo && text.find('\x1A') != std::string::npos) {
        return "\x1A";
    }
    if (!table::text::isUtf8(text)) return text.substr(0, 1);
    return {};
}

std::string ServerArea::storedBytes(const std::string& field) const {
    const Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "storedBytes");
    const table::Field& spec = d.table->fields[index];
    return storedForm(spec, get(field));
}

std::string ServerArea::storedBytes(uint32_t recno, const std::string& field) const {
    Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "storedBytes");
    const table::Field& spec = d.table->fields[index];
    // The current row goes through get(), so writes not yet sent are included. Any other row is
    // fetched from the server, and a number without a row gives an empty string.
    if (!d.atEnd() && d.current().id == recno) return storedBytes(field);
    if (recno == 0) return {};
    const std::optional<Row> row = d.fetchById(recno);
    if (!row) return {};
    return storedForm(spec, shown(spec, row->values[index]));
}

// A reference with another table's alias also gives false, since fieldOf() throws for it as it
// does for an unknown field.
bool ServerArea::hasField(const std::string& name) const {
    const Impl& d = *m_impl;
    if (!d.table) return false;
    try {
        d.fieldOf(name, "hasField");
    } catch (const table::TableError&) {
        return false;
    }
    return true;
}

const std::vector<table::Field>& ServerArea::fields() const {
    // The empty list is static so that a reference can be returned with no table open. Otherwise
    // the reference points into the open table and must not be kept beyond it.
    static const std::vector<table::Field> kNone;
    return m_impl->table ? m_impl->table->fields : kNone;
}

table::FieldType ServerArea::fieldType(const std::string& field) const {
    const Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "fieldType");
    return d.table->fields[index].type;
}

std::string ServerArea::recordBytes() const {
    const Impl& d = *m_impl;
    if (!d.table) return {};
    if (d.atEnd()) return "end";
    // The version tells a row another desk wrote, even back to the same text.
    const Row& row = d.current();
    // Row 7 at version 3 starts with "7v3"; each field follows after a separator byte. Values come
    // through get(), so a buffered write changes the result before the version does.
    std::string bytes = std::to_string(row.id) + "v" + std::to_string(row.version);
    for (const table::Field& field : d.table->fields) {
        bytes += '\x1E';
        bytes += storedForm(field, get(field.name));
    }
    return bytes;
}

bool ServerArea::fits(const std::string& field, const table::Value& value) const {
    const Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "fits");
    const table::Field& spec = d.table->fields[index];
    if (!typeFits(spec.type, value)) return false;
    // An empty date fits, being what blank() writes. For text the length is not tested, as put()
    // cuts it to the width.
    if (const auto* date = std::get_if<table::Date>(&value)) {
        return date->isEmpty() || date->isValid();
    }
    return unfitCharacter(field, std::get<std::string>(value)).empty();
}

void ServerArea::blank(const std::string& field) {
    Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "blank");
    if (d.atEnd()) return;
    // Waits in the same buffer as put(), replacing any value waiting for this field.
    d.pending[index] = blankOf(d.table->fields[index]);
}

void ServerArea::flush() {
    Impl& d = *m_impl;
    if (!d.table) return;
    d.writePending();
}

void ServerArea::DBAPPEND() {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("DBAPPEND");
    // Must come before show() puts the new row in place, since the buffer belongs to the row being
    // left. A conflict here throws before anything is inserted.
    d.writePending();
    Query query;
    switch (t.kind) {
        case TableKind::Customers:
        case TableKind::Appointments:
            query.sql = "INSERT INTO " + t.rows->name + " DEFAULT VALUES";
            break;
        case TableKind::Notes:
            // A notes row needs its file name from the start, because reads of an open notes file
            // select on it.
            query.sql =
                "INSERT INTO " + t.rows->name + " (file) VALUES (" + query.add(t.name) + ")";
            break;
        case TableKind::Settings:
        case TableKind::Template:
            throw table::TableError(kSqlSubsystem, table::ErrorCode::BadArgument,
                                    "Argument error (no record can be added to this table)",
                                    t.name);
    }
    query.sql += " RETURNING " + d.selectList();
    d.writing();
    Result result = d.run(query);
    // The new row becomes the current one with the id, version and default values the server gave
    // it, so field writes can follow at once.
    d.show(d.rowOf(result, 0));
    d.bof = false;
    d.found = false;
    d.shape.reset();
}

table::Removal ServerArea::remove(uint32_t recno, const std::string& /*keepFile*/,
                                  const table::NotesFileMatcher* notes,
                                  const std::function<void()>& /*passed*/) {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("remove");
    // Sent first, so that the current row carries the version its own update produced when the
    // DELETE below checks it.
    d.writePending();
    if (t.kind == TableKind::Settings || t.kind == TableKind::Template) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::BadArgument,
                                "Argument error (no record can be removed from this table)",
                                t.name);
    }
    table::Removal removal;
    // Removed only as this desk last read it.
    std::optional<Row> row;
    // The current row is checked against the version this desk has been showing. Another row is
    // fetched now, so only a change between this fetch and the DELETE conflicts.
    if (!d.atEnd() && d.current().id == recno)
        row = d.current();
    else if (recno != 0)
        row = d.fetchById(recno);
    if (!row) {
        // Number 0 is the end position: nothing is removed, and the pointer goes to the top. Any
        // other number without a row means the record is already gone, which is a conflict.
        if (recno == 0) {
            d.goTop();
            return removal;
        }
        d.conflict("record " + std::to_string(recno) + " of " + t.name);
    }
    Query query;
    query.sql = "DELETE FROM " + t.rows->name +
                d.where(query, "id = " + query.add(row->id) +
                                   " AND version = " + query.add(row->version));
    d.writing();
    if (d.run(query).affected() == 0)
        d.conflict("record " + std::to_string(recno) + " of " + t.name);
    // Asked after the DELETE, so the removed customer is not among the rows found and only the
    // remaining ones can still claim the notes file.
    if (notes != nullptr && t.kind == TableKind::Customers) {
        // Only customers whose phone can make that name are read, through
        // the index on the phone as the rule trims it.
        Query owners;
        std::string in;
        for (const std::string& part : phoneParts(notes->notesFile())) {
            in += (in.empty() ? "" : ", ") + owners.add(part);
        }
        // SQL does not allow an empty IN list; IN (NULL) is valid and matches no row.
        if (in.empty()) in = "NULL";
        owners.sql =
            "SELECT name, phone1 FROM orrindel.customers WHERE "
            "orrindel.notes_phone(phone1) IN (" +
            in + ")";
        Result found = d.run(owners);
        const table::Field& nameField = t.fields[d.fieldOf("NAME", "remove")];
        const table::Field& phoneField = t.fields[d.fieldOf("PHONE1", "remove")];
        for (int r = 0; r < found.rows() && !removal.notesStillNamed; ++r) {
            // The matcher is given name and phone padded to their field widths, as a folder's
            // record holds them, because the server keeps them without the blanks. The loop ends
            // at the first match.
            removal.notesStillNamed =
                notes->matches(table::text::fitToWidth(found.text(r, 0), nameField.width),
                               table::text::fitToWidth(found.text(r, 1), phoneField.width));
        }
    }
    // The row count has changed, so the estimate made for the scroll bar is dropped before the
    // pointer moves to the top.
    d.shape.reset();
    d.goTop();
    return removal;
}

}  // namespace server
