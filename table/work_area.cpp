/*
 * Moves a record pointer through one open table and edits the record under it. Moves go through
 * load(), which writes the pending buffer, reads the new record and notes the key it is indexed
 * under; DBAPPEND instead takes over the blank record it has just added. With an index, its cursor
 * picks the entry and loadFromIndex() loads the record it names. Edits change the buffer and set
 * dirty, and writeBuffer() later carries them to the table and, when the key changed, to the
 * index. Walks therefore write the buffer before they move the cursor, since a changed key gives
 * the record another place in the order.
 */
#include "table/work_area.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "table/code_page.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/field_reference.h"
#include "table/ntx.h"
#include "table/table_error.h"
#include "table/text.h"
#include "table/work_area_impl.h"

namespace table {

// Turns "NAME" or "ALIAS->NAME" into an index into fields(). The checks run in order: open table,
// alias, then name, so a wrong alias is reported even when the field does not exist either.
std::size_t WorkArea::Impl::fieldOf(const std::string& reference, const char* operation) const {
    requireOpen(operation);
    const FieldReference named = splitFieldReference(reference);
    if (!named.alias.empty() && !text::equalsIgnoreCase(named.alias, alias)) {
        failArea(ErrorCode::NoAlias, "Alias does not exist", named.alias);
    }
    int index = dbf->fieldIndex(named.field);
    if (index < 0) failArea(ErrorCode::NoField, "Variable does not exist", named.field);
    return static_cast<std::size_t>(index);
}

// Compares the key of the buffer with indexedKey, the key the record's entry was made with. When
// they are equal the entry still holds and the table alone is written; otherwise the entry is
// replaced in the same changeIndexed() step as the record.
void WorkArea::Impl::writeBuffer() {
    if (!dirty || !dbf || atEnd()) {
        dirty = false;
        return;
    }
    indexLeftBehind();
    const std::string key = ntx ? keyOf(record) : std::string();
    if (!ntx || key == indexedKey) {
        dbf->writeRecord(recno, record);
        dirty = false;
        return;
    }
    changeIndexed([&] {
        dbf->writeRecord(recno, record);
        dirty = false;
        // The old entry can be found only under the old key, so indexedKey is updated last. From
        // then on seekCurrentInIndex() looks for the new entry.
        ntx->remove(indexedKey, recno);
        ntx->insert(key, recno);
        indexedKey = key;
    });
}

// Needs an open table. The buffer goes first so that the sync covers it, and the index is flushed
// after the table it describes. An index marked suspect is not flushed.
void WorkArea::Impl::commit() {
    writeBuffer();
    dbf->sync();
    if (ntx && !indexSuspect) ntx->flush();
}

// Any number outside 1..count gives the end position: with 5 records, load(0) and load(9) both set
// recno to 6. The parameter is 64 bits wide so that a caller's sum past the 32-bit range arrives
// as too large instead of wrapping to a real record.
void WorkArea::Impl::load(uint64_t r) {
    // The pending change belongs to the old recno and record, which the lines below overwrite.
    writeBuffer();
    if (r < 1 || r > count()) {
        recno = count() + 1;
        record.clear();
        indexedKey.clear();
        return;
    }
    recno = static_cast<uint32_t>(r);
    dbf->readRecord(recno, record);
    if (ntx) indexedKey = keyOf(record);
}

// Needs the cursor on an entry. An entry that names a record outside the table is reported as
// corruption, because load() would quietly take it for the end position.
void WorkArea::Impl::loadFromIndex() {
    uint32_t r = ntx->recno();
    if (r < 1 || r > count()) {
        failArea(ErrorCode::Corrupt, "Corruption detected (index names record " +
                                     std::to_string(r) + ", table has " +
                                     std::to_string(count()) + ")",
             ntx->path());
    }
    load(r);
}

// Every record has exactly one entry, so a cursor already on this record
// number is on it: stepping through the list then costs no search per step.
void WorkArea::Impl::seekCurrentInIndex() {
    if (ntx->valid() && ntx->recno() == recno) return;
    // Sought by indexedKey and not by the key of the buffer: position() comes here without writing
    // first, so the buffer may hold a changed key that the index does not have yet.
    if (!ntx->seekExact(indexedKey, recno)) {
        failArea(ErrorCode::Corrupt,
             "Corruption detected (record " + std::to_string(recno) + " missing from index)",
             ntx->path());
    }
}

void WorkArea::Impl::goTop() {
    writeBuffer();
    found = false;
    if (ntx) {
        if (ntx->first()) loadFromIndex();
        else load(0);
    } else {
        // In an empty table record 1 is past the count, so this too gives the end position.
        load(1);
    }
    if (hidden()) forwardShown();
    bof = count() == 0 || (hideDeleted && atEnd());
}

// Takes at least one step, then goes on until a record is not hidden. When none is left it returns
// false with the pointer at the end position.
bool WorkArea::Impl::forwardShown() {
    if (atEnd()) return false;
    if (ntx) {
        seekCurrentInIndex();
        do {
            if (!ntx->next()) {
                load(0);
                return false;
            }
            loadFromIndex();
        } while (hidden());
        return true;
    }
    // A 64-bit copy, so that counting past the largest 32-bit record number cannot wrap to 0.
    uint64_t r = recno;
    do {
        if (++r > count()) {
            load(0);
            return false;
        }
        load(r);
    } while (hidden());
    return true;
}

// The mirror of forwardShown(), except on failure: the pointer goes back to where it started, be
// that a record or the end position. The index cursor does not go back with it;
// seekCurrentInIndex() finds the entry again on the next walk.
bool WorkArea::Impl::backwardShown() {
    const bool fromEnd = atEnd();
    const uint32_t from = recno;
    if (ntx) {
        bool onEntry = false;
        if (fromEnd) {
            onEntry = ntx->last();
        } else {
            seekCurrentInIndex();
            onEntry = ntx->prev();
        }
        for (; onEntry; onEntry = ntx->prev()) {
            loadFromIndex();
            if (!hidden()) return true;
        }
    } else {
        // From record 3 this tries 2 and 1, and stops when r reaches 0. From record 1 it starts at
        // 0 and tries nothing.
        for (uint32_t r = fromEnd ? count() : from - 1; r >= 1; --r) {
            load(r);
            if (!hidden()) return true;
        }
    }
    load(fromEnd ? 0 : from);
    return false;
}

// Needs the cursor on a matching entry. Keys with the same prefix stand together in the order, so
// the first key that differs ends the search. On false the pointer may be left on a hidden record,
// which the caller must move away from.
bool WorkArea::Impl::shownMatch(std::string_view prefix) {
    for (;;) {
        loadFromIndex();
        if (!hidden()) return true;
        if (!ntx->next() || ntx->key().substr(0, prefix.size()) != prefix) return false;
    }
}

void WorkArea::DBGOTO(int64_t recno) {
    Impl& d = *m_impl;
    d.requireOpen("DBGOTO");
    d.found = false;
    // Hidden records are not passed over here, so a record marked deleted can still be reached by
    // its number.
    d.load(recno < 0 ? 0 : static_cast<uint64_t>(recno));
    d.bof = d.count() == 0;
}

void WorkArea::DBSKIP(int64_t n) {
    Impl& d = *m_impl;
    d.requireOpen("DBSKIP");
    d.writeBuffer();
    d.found = false;
    d.bof = false;
    if (n == 0) {
        // Reads the current record again from the table, after its pending change was written. At
        // the end position recno is past the count, so it stays there.
        d.load(d.recno);
        return;
    }
    uint32_t count = d.count();
    if (count == 0) {
        d.load(0);
        d.bof = n < 0;
        return;
    }
    // Only shown records count as steps, so the distance cannot be worked out from record numbers
    // and each step is walked.
    if (d.hideDeleted) {
        if (n > 0) {
            for (int64_t i = 0; i < n; ++i) {
                if (!d.forwardShown()) break;
            }
        } else {
            for (int64_t i = 0; i < -n; ++i) {
                if (!d.backwardShown()) {
                    d.bof = true;
                    break;
                }
            }
        }
        return;
    }
    if (!d.ntx) {
        if (n > 0) {
            if (!d.atEnd()) d.load(static_cast<uint64_t>(d.recno) + static_cast<uint64_t>(n));
            return;
        }
        // The end position counts as count + 1, so with 5 records a skip of -2 from there goes 6 -
        // 2 = 4. From record 2, -1 gives record 1 with bof false, while -2 gives target 0, which
        // stays on record 1 with bof true.
        int64_t target = static_cast<int64_t>(d.recno) + n;
        if (target < 1) {
            d.load(1);
            d.bof = true;
        } else {
            d.load(static_cast<uint64_t>(target));
        }
        return;
    }
    if (n > 0) {
        if (d.atEnd()) return;
        d.seekCurrentInIndex();
        // Just the cursor steps here; the table is read once, for the entry it stops on.
        for (int64_t i = 0; i < n; ++i) {
            if (!d.ntx->next()) {
                d.load(0);
                return;
            }
        }
        d.loadFromIndex();
        return;
    }
    int64_t steps = -n;
    if (d.atEnd()) {
        if (!d.ntx->last()) {
            d.load(0);
            d.bof = true;
            return;
        }
        // Reaching the last entry from the end position was the first step, so a skip of -3 leaves
        // two calls of prev().
        --steps;
    } else {
        d.seekCurrentInIndex();
    }
    for (int64_t i = 0; i < steps; ++i) {
        if (!d.ntx->prev()) {
            // Puts the cursor on an entry again, which loadFromIndex() below needs.
            d.ntx->first();
            d.bof = true;
            break;
        }
    }
    d.loadFromIndex();
}

void WorkArea::DBGOTOP() {
    m_impl->requireOpen("DBGOTOP");
    m_impl->goTop();
}

void WorkArea::DBGOBOTTOM() {
    Impl& d = *m_impl;
    d.requireOpen("DBGOBOTTOM");
    d.writeBuffer();
    d.found = false;
    if (d.ntx) {
        if (d.ntx->last()) d.loadFromIndex();
        else d.load(0);
    } else {
        d.load(d.count() == 0 ? 0 : d.count());
    }
    // When nothing is shown, backwardShown() returns to the hidden record it came from, so the end
    // position has to be set here.
    if (d.hidden() && !d.backwardShown()) d.load(0);
    d.bof = d.count() == 0 || (d.hideDeleted && d.atEnd());
}

bool WorkArea::DBSEEK(const std::string& text) {
    Impl& d = *m_impl;
    d.requireOpen("DBSEEK");
    if (!d.ntx) failArea(ErrorCode::NoIndex, "No controlling index", "DBSEEK");
    d.writeBuffer();
    d.bof = false;
    d.found = false;
    // Keys are the stored bytes, so the text is sought in the table's code
    // page (in a UTF-8 table also in 1252, as fields read that way hold it).
    for (const std::string& form : d.dbf->codePage().keyForms(text)) {
        // A longer text could equal no key, so only as much as a key holds is compared.
        const std::string_view prefix = std::string_view(form).substr(0, d.ntx->keySize());
        if (d.ntx->seek(prefix) && d.shownMatch(prefix)) {
            d.found = true;
            break;
        }
    }
    // Also leaves a hidden record that shownMatch() may have stopped on.
    if (!d.found) d.load(0);
    return d.found;
}

bool WorkArea::FOUND() const { return m_impl->found; }
bool WorkArea::eof() const { return !m_impl->dbf || m_impl->atEnd(); }
bool WorkArea::bof() const { return !m_impl->dbf || m_impl->bof; }
uint32_t WorkArea::RECNO() const { return m_impl->dbf ? m_impl->recno : 0; }
uint32_t WorkArea::LASTREC() const { return m_impl->count(); }
uint32_t WorkArea::claimedRecordCount() const {
    return m_impl->dbf ? m_impl->dbf->claimedRecordCount() : 0;
}

// The blank record gets its index entry at once, under its blank key, which keeps one entry for
// each record. A later put() to the key field replaces that entry when the buffer is written.
void WorkArea::DBAPPEND() {
    Impl& d = *m_impl;
    d.requireOpen("DBAPPEND");
    d.requireWritable();
    d.writeBuffer();
    d.indexLeftBehind();
    std::string blank = d.dbf->blankRecord();
    uint32_t r = 0;
    if (d.ntx) {
        d.changeIndexed([&] {
            r = d.dbf->append(blank);
            d.ntx->insert(d.keyOf(blank), r);
        });
    } else {
        r = d.dbf->append(blank);
    }
    // Set after the append, so an exception from it leaves recno and record as they were. The
    // buffer equals what was stored, so dirty stays false.
    d.recno = r;
    d.record = std::move(blank);
    d.indexedKey = d.ntx ? d.keyOf(d.record) : std::string();
    d.bof = false;
    d.found = false;
}

void WorkArea::DBDELETE() {
    Impl& d = *m_impl;
    d.requireOpen("DBDELETE");
    // Tested before requireWritable(), so at the end position even a table opened to be read gives
    // no error.
    if (d.atEnd()) return;
    d.requireWritable();
    // Marks the buffer alone; the flag reaches the file with the next writeBuffer().
    d.record[0] = format::kDeletedFlag;
    d.dirty = true;
}

Value WorkArea::get(const std::string& field) const {
    const Impl& d = *m_impl;
    std::size_t index = d.fieldOf(field, "get");
    const Field& fieldSpec = d.dbf->fields()[index];
    // The buffer is empty at the end position, so there are no bytes to decode and each type gets
    // its empty value here.
    if (d.atEnd()) {
        switch (fieldSpec.type) {
            case FieldType::Character: return std::string(fieldSpec.width, ' ');
            case FieldType::Memo: return std::string();
            case FieldType::Date: return Date{};
            case FieldType::Numeric: return 0.0;
            case FieldType::Logical: return false;
        }
    }
    return d.dbf->fieldValue(d.record, index);
}

std::string WorkArea::getText(const std::string& field) const {
    const Impl& d = *m_impl;
    std::size_t index = d.fieldOf(field, "getText");
    const Field& fieldSpec = d.dbf->fields()[index];
    if (fieldSpec.type != FieldType::Character && fieldSpec.type != FieldType::Memo) {
        failArea(ErrorCode::DataType, "Data type error", fieldSpec.name);
    }
    if (d.atEnd()) return fieldSpec.type == FieldType::Character ? std::string(fieldSpec.width, ' ') : "";
    return d.dbf->fieldText(d.record, index);
}

// The type must match exactly, with no conversion: a double for a C field is refused. This is
// checked before the end position, so a wrong type throws there too, while a right one is ignored.
void WorkArea::put(const std::string& field, const Value& value) {
    Impl& d = *m_impl;
    std::size_t index = d.fieldOf(field, "put");
    const Field& fieldSpec = d.dbf->fields()[index];
    bool typeOk = false;
    switch (fieldSpec.type) {
        case FieldType::Character:
        case FieldType::Memo: typeOk = std::holds_alternative<std::string>(value); break;
        case FieldType::Date: typeOk = std::holds_alternative<Date>(value); break;
        case FieldType::Numeric: typeOk = std::holds_alternative<double>(value); break;
        case FieldType::Logical: typeOk = std::holds_alternative<bool>(value); break;
    }
    if (!typeOk) failArea(ErrorCode::DataType, "Data type error", fieldSpec.name);
    if (d.atEnd()) return;
    d.requireWritable();
    // Convert into a copy first: a refused value leaves the buffer untouched.
    std::string updated = d.record;
    d.dbf->setFieldValue(updated, index, value);
    d.record = std::move(updated);
    d.dirty = true;
}

std::string WorkArea::unfitCharacter(const std::string& field, const std::string& text) const {
    const Impl& d = *m_impl;
    std::size_t index = d.fieldOf(field, "unfitCharacter");
    // A blank record stands in at the end position, where the buffer is empty.
    const std::string& record = d.atEnd() ? d.dbf->blankRecord() : d.record;
    return d.dbf->unfitCharacter(record, index, text);
}

std::string WorkArea::recordBytes() const {
    const Impl& d = *m_impl;
    if (!d.dbf) return {};
    return d.atEnd() ? d.dbf->blankRecord() : d.record;
}

std::string WorkArea::storedBytes(const std::string& field) const {
    const Impl& d = *m_impl;
    const Field& fieldSpec = d.dbf->fields()[d.fieldOf(field, "storedBytes")];
    return recordBytes().substr(fieldSpec.offset, fieldSpec.width);
}

bool WorkArea::fits(const std::string& field, const Value& value) const {
    const Impl& d = *m_impl;
    const std::size_t index = d.fieldOf(field, "fits");
    // A memo is judged by its type and characters alone, without the trial store used below.
    if (d.dbf->fields()[index].type == FieldType::Memo) {
        const auto* text = std::get_if<std::string>(&value);
        return text != nullptr && unfitCharacter(field, *text).empty();
    }
    // Tries the value on a copy, so the buffer and dirty stay as they are. A TableError means no;
    // other exceptions pass through.
    std::string copy = recordBytes();
    try {
        d.dbf->setFieldValue(copy, index, value);
    } catch (const TableError&) {
        return false;
    }
    return true;
}

void WorkArea::blank(const std::string& field) {
    Impl& d = *m_impl;
    const Field& fieldSpec = d.dbf->fields()[d.fieldOf(field, "blank")];
    if (d.atEnd()) return;
    d.requireWritable();
    // Replaces exactly the field's width, so the record keeps its length and the offsets of the
    // other fields hold.
    d.record.replace(fieldSpec.offset, fieldSpec.width, std::string(fieldSpec.width, ' '));
    d.dirty = true;
}

const CodePage* WorkArea::codePage() const {
    return m_impl->dbf ? &m_impl->dbf->codePage() : nullptr;
}

void WorkArea::writeTextAs1252() {
    m_impl->requireOpen("writeTextAs1252");
    m_impl->dbf->writeTextAs1252();
}

std::string WorkArea::storedBytes(uint32_t recno, const std::string& field) const {
    const Impl& d = *m_impl;
    const Field& spec = d.dbf->fields()[d.fieldOf(field, "storedBytes")];
    if (recno < 1 || recno > d.count()) return {};
    // The buffer may hold a change the file does not have yet. Other records are read into a local
    // string, which leaves the buffer and the pointer alone.
    if (recno == d.recno) return d.record.substr(spec.offset, spec.width);
    std::string record;
    d.dbf->readRecord(recno, record);
    return record.substr(spec.offset, spec.width);
}

// Applies the same alias and name rules as fieldOf(), but answers false where that throws.
bool WorkArea::hasField(const std::string& name) const {
    const Impl& d = *m_impl;
    if (!d.dbf) return false;
    const FieldReference named = splitFieldReference(name);
    if (!named.alias.empty() && !text::equalsIgnoreCase(named.alias, d.alias)) return false;
    return d.dbf->fieldIndex(named.field) >= 0;
}

const std::vector<Field>& WorkArea::fields() const {
    // Static, so that the returned reference stays valid when no table is open.
    static const std::vector<Field> kNone;
    return m_impl->dbf ? m_impl->dbf->fields() : kNone;
}

FieldType WorkArea::fieldType(const std::string& field) const {
    const Impl& d = *m_impl;
    return d.dbf->fields()[d.fieldOf(field, "fieldType")].type;
}

double WorkArea::position() const {
    Impl& d = *m_impl;  // the index cursor moves; the record pointer does not
    uint32_t count = d.count();
    if (!d.dbf || count == 0) return 0.0;
    if (d.atEnd()) return 1.0;
    if (d.ntx) {
        d.seekCurrentInIndex();
        return d.ntx->position();
    }
    // Record 3 of 5 gives 2 / 4 = 0.5. A single record is handled apart because count - 1 would
    // divide by zero.
    return count == 1 ? 0.0 : static_cast<double>(d.recno - 1) / (count - 1);
}

void WorkArea::goPosition(double fraction) {
    Impl& d = *m_impl;
    d.requireOpen("goPosition");
    d.writeBuffer();
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 as well.
    if (!(fraction >= 0.0)) fraction = 0.0;
    fraction = std::min(fraction, 1.0);
    d.found = false;
    d.bof = false;
    uint32_t count = d.count();
    if (count == 0) {
        d.load(0);
        return;
    }
    if (d.ntx) {
        if (d.ntx->gotoPosition(fraction)) d.loadFromIndex();
        else d.load(0);
    } else {
        // The inverse of position(): with 5 records, 0.5 gives 1 + 0.5 * 4 = record 3, and 1.0
        // gives record 5.
        d.load(1 + static_cast<uint64_t>(std::llround(fraction * (count - 1))));
    }
    // A failed forwardShown() leaves the end position, so backwardShown() then searches from the
    // last record. With nothing shown, the pointer stays at the end position.
    if (d.hidden() && !d.forwardShown()) d.backwardShown();
}

void WorkArea::flush() {
    Impl& d = *m_impl;
    if (!d.dbf) return;
    d.commit();
}

}  // namespace table
