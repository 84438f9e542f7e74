#include "table/work_area.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "table/code_page.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/keep_table.h"
#include "table/ntx.h"
#include "table/ntx_format.h"
#include "table/table_error.h"
#include "table/table_file.h"
#include "table/text.h"

namespace table {

namespace {

[[noreturn]] void fail(ErrorCode code, const std::string& description, const std::string& operand) {
    throw TableError(format::kSubsystem, code, description, operand);
}

// `name` resolved like every table access (a bare name matched without
// regard to case), with `extension` added first when the file name has none.
std::string resolveWithExtension(const std::string& name, const char* extension,
                                 const char* operation) {
    if (name.empty()) fail(ErrorCode::BadArgument, "No file name", operation);
    std::size_t slash = name.find_last_of("/\\");
    std::size_t dot = name.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return resolveName(hasExtension ? name : name + extension);
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string baseNameUpper(const std::string& path) {
    std::string name = baseName(path);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return text::upper(name);
}

// "NAME" from "NAME" or "ALIAS->NAME"; the alias part goes to `alias`.
std::string splitAlias(const std::string& reference, std::string* alias) {
    std::size_t arrow = reference.find("->");
    if (arrow == std::string::npos) {
        if (alias) alias->clear();
        return text::rtrim(reference);
    }
    if (alias) *alias = text::rtrim(reference.substr(0, arrow));
    std::string field = reference.substr(arrow + 2);
    field.erase(0, field.find_first_not_of(' '));
    return text::rtrim(field);
}

}  // namespace

struct WorkArea::Impl {
    std::unique_ptr<Dbf> dbf;
    std::unique_ptr<Ntx> ntx;
    int keyField = -1;
    std::string alias;
    bool failedOpen = false;
    uint32_t recno = 0;  // 1..count, count + 1 = the end position
    bool bof = false;
    bool found = false;
    std::string record;       // the current record's bytes (when not at the end)
    bool dirty = false;
    std::string indexedKey;   // the current record's key as the index holds it
    // A change of table and index failed half way: the index keeps its
    // "changing" mark (it may disagree with the table) until it is replaced.
    bool indexSuspect = false;
    // The index a parked table had, until DBSETINDEX takes it back.
    std::unique_ptr<Ntx> spare;
    bool hideDeleted = false;

    uint32_t count() const { return dbf ? dbf->recordCount() : 0; }
    bool atEnd() const { return recno > count(); }

    void requireOpen(const char* operation) const {
        if (!dbf) fail(ErrorCode::NotInUse, "Work area not in use", operation);
    }

    bool hidden() const {
        return hideDeleted && !atEnd() && !record.empty() && record[0] == format::kDeletedFlag;
    }

    // The table is about to change while its index lies unattached: the index
    // is marked, so whoever opens it next builds it anew instead of trusting it.
    void indexLeftBehind() {
        if (!spare) return;
        spare->markChanging();
        spare.reset();
    }

    // The field a reference ("NAME" or "ALIAS->NAME") names in the open table.
    std::size_t fieldOf(const std::string& reference, const char* operation) const {
        requireOpen(operation);
        std::string aliasPart;
        std::string name = splitAlias(reference, &aliasPart);
        if (!aliasPart.empty() && !text::equalsIgnoreCase(aliasPart, alias)) {
            fail(ErrorCode::NoAlias, "Alias does not exist", aliasPart);
        }
        int index = dbf->fieldIndex(name);
        if (index < 0) fail(ErrorCode::NoField, "Variable does not exist", name);
        return static_cast<std::size_t>(index);
    }

    std::string keyOf(const std::string& bytes) const {
        const Field& field = dbf->fields()[static_cast<std::size_t>(keyField)];
        return bytes.substr(field.offset, field.width);
    }

    // A change that makes table and index disagree until both are written:
    // the index is marked as changing before the table is touched, and the
    // mark is cleared by commit() once both are on the disk. A kill or a
    // failure in between leaves the mark, so the index is never trusted.
    template <typename F>
    void changeIndexed(F&& change) {
        try {
            ntx->markChanging();
            change();
        } catch (...) {
            indexSuspect = true;
            throw;
        }
    }

    // Writes the record buffer, then replaces its index entry when the key changed.
    void writeBuffer() {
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
            ntx->remove(indexedKey, recno);
            ntx->insert(key, recno);
            indexedKey = key;
        });
    }

    // Everything written so far reaches the disk: the record buffer, the table
    // and memo files, then the index, whose mark is cleared last.
    void commit() {
        writeBuffer();
        dbf->sync();
        if (ntx && !indexSuspect) ntx->flush();
    }

    // Makes `r` current (the end position when outside 1..count).
    void load(uint64_t r) {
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

    // The record the index cursor is on, checked against the table.
    void loadFromIndex() {
        uint32_t r = ntx->recno();
        if (r < 1 || r > count()) {
            fail(ErrorCode::Corrupt, "Corruption detected (index names record " +
                                         std::to_string(r) + ", table has " +
                                         std::to_string(count()) + ")",
                 ntx->path());
        }
        load(r);
    }

    // Puts the index cursor on the current record's entry. Every record has
    // exactly one entry, so a cursor already on this record number is on it;
    // stepping through the list then costs no search per step.
    void seekCurrentInIndex() {
        if (ntx->valid() && ntx->recno() == recno) return;
        if (!ntx->seekExact(indexedKey, recno)) {
            fail(ErrorCode::Corrupt,
                 "Corruption detected (record " + std::to_string(recno) + " missing from index)",
                 ntx->path());
        }
    }

    void goTop() {
        writeBuffer();
        found = false;
        if (ntx) {
            if (ntx->first()) loadFromIndex();
            else load(0);
        } else {
            load(1);
        }
        if (hidden()) forwardShown();
        bof = count() == 0 || (hideDeleted && atEnd());
    }

    // From the current record to the next one not hidden in the controlling
    // order; none: the end position and false.
    bool forwardShown() {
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

    // From the current position (a record or the end) to the previous record
    // not hidden; none: back where it started, and false.
    bool backwardShown() {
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
            for (uint32_t r = fromEnd ? count() : from - 1; r >= 1; --r) {
                load(r);
                if (!hidden()) return true;
            }
        }
        load(fromEnd ? 0 : from);
        return false;
    }

    // With the index cursor on an entry that starts with `prefix`: the first
    // such entry from there whose record is not hidden becomes current.
    bool shownMatch(std::string_view prefix) {
        for (;;) {
            loadFromIndex();
            if (!hidden()) return true;
            if (!ntx->next() || ntx->key().substr(0, prefix.size()) != prefix) return false;
        }
    }

    // The field an index's key expression names; it must be a C field whose
    // width is the key size.
    int keyFieldOf(const Ntx& index) const {
        std::string expression = splitAlias(index.keyExpression(), nullptr);
        int field = dbf->fieldIndex(expression);
        if (field < 0 || dbf->fields()[static_cast<std::size_t>(field)].type !=
                             FieldType::Character ||
            dbf->fields()[static_cast<std::size_t>(field)].width != index.keySize()) {
            fail(ErrorCode::Corrupt,
                 "Corruption detected (key \"" + index.keyExpression() +
                     "\" does not fit a character field of " + dbf->path() + ")",
                 index.path());
        }
        return field;
    }

    void attachIndex(std::unique_ptr<Ntx> index) {
        const int field = keyFieldOf(*index);
        ntx = std::move(index);
        keyField = field;
        indexSuspect = false;
    }

    // Lets the table go with nothing written; callers commit() first where
    // its changes are to stay.
    void release() noexcept {
        ntx.reset();
        spare.reset();
        keyField = -1;
        dbf.reset();
        alias.clear();
        recno = 0;
        record.clear();
        indexedKey.clear();
        dirty = false;
        bof = false;
        found = false;
        indexSuspect = false;
    }

    // Callers commit() first where the index is to be left sound.
    void closeIndex() {
        ntx.reset();
        keyField = -1;
        indexSuspect = false;
    }

    // Writes the index at `path` anew from `old`, the table's index before a
    // pack that removed `removed` (ascending) of `before` records: its
    // entries in order, the removed records' dropped, each other record's
    // number lowered by the removed records before it, which keeps the
    // order. No sort, and the file a build over the packed table writes. It
    // takes the name only after `commitPack` gave the packed table its own.
    // `old` must hold exactly one entry for each record before the pack;
    // where it does not (or a page of it is damaged) TableError is raised
    // and the file at `path` is left as it was.
    static void followPack(const Ntx& old, const std::string& path,
                           const std::vector<uint32_t>& removed, uint32_t before,
                           const std::function<void()>& commitPack) {
        std::vector<bool> seen(static_cast<std::size_t>(before) + 1, false);
        const auto renumber = [&](const Ntx::EntrySink& add) {
            old.forEachEntry([&](std::string_view key, uint32_t r) {
                if (r < 1 || r > before || seen[r]) {
                    fail(ErrorCode::Corrupt,
                         "Corruption detected (index names record " + std::to_string(r) +
                             " twice or outside the table)",
                         old.path());
                }
                seen[r] = true;
                const auto below = std::lower_bound(removed.begin(), removed.end(), r);
                if (below != removed.end() && *below == r) return;
                add(key, r - static_cast<uint32_t>(below - removed.begin()));
            });
        };
        // An entry short is caught by the count; one too many by the range
        // and repeat checks above.
        Ntx::writeInOrder(path, old.keyExpression(), old.keySize(),
                          before - static_cast<uint32_t>(removed.size()), renumber, commitPack);
    }

    using Visit = std::function<void(std::string_view record)>;

    // Packs the table: drops the records marked deleted and `alsoRemove`
    // (0: none), which is never marked. With a `keepPath`, the marked ones
    // are appended there first. The index follows; a failure
    // before the packed table takes the name puts everything back.
    uint32_t pack(uint32_t alsoRemove, const std::string& keepPath, const Visit& eachOther) {
        indexLeftBehind();
        std::string indexPath, expression;
        const int field = keyField;
        const uint32_t current = recno;
        // A sound index is kept open through the pack, to be renumbered after it.
        std::unique_ptr<Ntx> old;
        if (ntx) {
            indexPath = ntx->path();
            expression = ntx->keyExpression();
            const bool sound = !indexSuspect;
            // Records are renumbered: until the new index replaces it, this one
            // is wrong, and marked so. Marked first, pending writes after: an
            // index that may not be changed refuses the pack before the table
            // is touched.
            changeIndexed([] {});
            writeBuffer();
            if (sound) old = std::move(ntx);
        } else {
            writeBuffer();
        }
        closeIndex();
        record.clear();
        recno = 0;
        const uint32_t before = count();
        bool followed = false;
        bool committed = false;
        uint32_t kept = 0;
        try {
            dbf->pack(
                eachOther,
                [&](const std::vector<uint32_t>& removed, const std::function<void()>& commit) {
                    if (!keepPath.empty()) {
                        std::vector<uint32_t> marked;
                        for (uint32_t r : removed) {
                            if (r != alsoRemove) marked.push_back(r);
                        }
                        kept = keepRecords(*dbf, marked, keepPath, eachOther);
                    }
                    if (!old) return;
                    const auto commitOnce = [&] {
                        commit();
                        committed = true;
                    };
                    try {
                        followPack(*old, indexPath, removed, before, commitOnce);
                        followed = true;
                    } catch (const TableError& error) {
                        // Not one entry for each record: made anew from the table below.
                        // (Had the pack's own commit failed, the pack raises it again.)
                        // A disk that refuses the new index before the pack took effect
                        // refuses the pack: a build from the table would meet it too.
                        const bool unsound = error.code() == ErrorCode::Corrupt ||
                                             error.code() == ErrorCode::BadArgument;
                        if (!committed && !unsound) throw;
                    }
                    if (committed) old.reset();
                },
                alsoRemove);
        } catch (...) {
            // Not committed: the table is as it was, and so is the index,
            // whose mark comes off again.
            if (!committed) {
                if (old) {
                    ntx = std::move(old);
                    keyField = field;
                    ntx->flush();
                }
                load(current);
            }
            throw;
        }
        old.reset();
        if (!indexPath.empty()) {
            if (!followed) buildIndex(indexPath, expression, field);
            attachIndex(Ntx::open(indexPath));
        }
        goTop();
        return kept;
    }

    void buildIndex(const std::string& path, const std::string& expression, int field) {
        const Field& key = dbf->fields()[static_cast<std::size_t>(field)];
        Ntx::build(path, expression, key.width, dbf->readColumn(static_cast<std::size_t>(field)));
    }

    // The index at `path` when it holds exactly what a build from the table
    // writes, in the same order; otherwise it is built anew. Whatever the
    // check meets (no file, a stale or damaged one, an entry that differs
    // from its record, a read error) only means a build: reading the file
    // and checking it costs a fraction of sorting the keys, and a build
    // repairs every fault the check can find.
    std::unique_ptr<Ntx> keepOrBuildIndex(const std::string& path, const std::string& expression,
                                          int field) {
        const Field& key = dbf->fields()[static_cast<std::size_t>(field)];
        std::vector<char> keys = dbf->readColumn(static_cast<std::size_t>(field));
        try {
            std::unique_ptr<Ntx> index = Ntx::open(path);
            index->verifyAgainst(expression, key.width, keys);
            return index;
        } catch (const TableError& error) {
            // An index another program holds open is its to change: never
            // replaced under it.
            if (error.code() == ErrorCode::Lock) throw;
            // Built anew below.
        } catch (const std::exception&) {
            // Built anew below.
        }
        Ntx::build(path, expression, key.width, std::move(keys));
        return Ntx::open(path);
    }
};

WorkArea::WorkArea() : m_impl(std::make_unique<Impl>()) {}

WorkArea::~WorkArea() {
    try {
        DBCLOSEAREA();
    } catch (...) {
        // A destructor cannot report; callers who care close explicitly.
    }
}

void WorkArea::DBUSEAREA(const std::string& file) {
    closeOrPark();
    Impl& d = *m_impl;
    d.failedOpen = false;
    std::string path = resolveWithExtension(file, ".dbf", "DBUSEAREA");
    if (m_parked && m_parked->dbf->path() == path) {
        const bool hide = d.hideDeleted;
        m_impl = std::move(m_parked);
        Impl& back = *m_impl;
        back.hideDeleted = hide;
        back.failedOpen = false;
        // An index whose last change failed keeps its mark and is opened
        // (and rebuilt) afresh; a sound one waits for DBSETINDEX.
        if (!back.indexSuspect) back.spare = std::move(back.ntx);
        back.closeIndex();
        back.found = false;
        back.load(1);
        back.bof = back.count() == 0;
        return;
    }
    try {
        d.dbf = Dbf::open(path);
    } catch (const TableError& error) {
        if (error.code() != ErrorCode::Lock) throw;
        d.failedOpen = true;
        return;
    }
    d.alias = baseNameUpper(path);
    d.found = false;
    d.load(1);
    d.bof = d.count() == 0;
}

bool WorkArea::failedOpen() const { return m_impl->failedOpen; }

void WorkArea::keepOpen(const std::string& path) {
    m_keepPath = path;
    if (m_parked && m_parked->dbf->path() != path) m_parked.reset();
}

const Dbf* WorkArea::keptTable() const { return m_parked ? m_parked->dbf.get() : nullptr; }

void WorkArea::hideDeleted(bool hide) { m_impl->hideDeleted = hide; }

bool WorkArea::deleted() const {
    const Impl& d = *m_impl;
    return d.dbf && !d.atEnd() && !d.record.empty() && d.record[0] == format::kDeletedFlag;
}

void WorkArea::closeOrPark() {
    Impl& d = *m_impl;
    if (!d.dbf || m_parked || m_keepPath.empty() || d.dbf->path() != m_keepPath) {
        closeOpen();
        return;
    }
    try {
        d.commit();
    } catch (...) {
        closeOpen();
        throw;
    }
    auto empty = std::make_unique<Impl>();
    empty->hideDeleted = d.hideDeleted;
    m_parked = std::exchange(m_impl, std::move(empty));
}

void WorkArea::DBCLOSEAREA() {
    m_keepPath.clear();
    // Everything a parked table wrote was synced when it was parked.
    m_parked.reset();
    closeOpen();
}

void WorkArea::closeOpen() {
    Impl& d = *m_impl;
    if (!d.dbf) return;
    // The table is released even when the last write fails; the error still
    // reaches the caller.
    struct Release {
        Impl& d;
        ~Release() { d.release(); }
    } release{d};
    d.commit();
}

void WorkArea::abandon() noexcept {
    // A parked table goes too: the undo puts its files back under it, and
    // what it holds in memory (index pages, the record count) would no
    // longer match them. The path to keep stays, so the next open parks
    // the table again.
    if (m_parked) m_parked->release();
    m_parked.reset();
    m_impl->release();
}

bool WorkArea::isOpen() const { return m_impl->dbf != nullptr; }
std::string WorkArea::alias() const { return m_impl->alias; }
std::string WorkArea::path() const { return m_impl->dbf ? m_impl->dbf->path() : std::string(); }

void WorkArea::DBSETINDEX(const std::string& ntxFile) {
    Impl& d = *m_impl;
    d.requireOpen("DBSETINDEX");
    std::string path = resolveWithExtension(ntxFile, ".ntx", "DBSETINDEX");
    d.commit();
    d.closeIndex();
    if (d.spare && d.spare->path() == path) {
        // The table was parked with this index and nothing could change either since.
        d.attachIndex(std::move(d.spare));
        d.goTop();
        return;
    }
    d.spare.reset();
    std::unique_ptr<Ntx> index = Ntx::open(path);
    const int field = d.keyFieldOf(*index);
    if (index->stale()) {
        // A change was cut short (the program killed, the power gone): the
        // table holds every change that completed, so the index is made anew
        // from it.
        const std::string expression = index->keyExpression();
        index.reset();
        d.buildIndex(path, expression, field);
        index = Ntx::open(path);
    }
    d.attachIndex(std::move(index));
    d.goTop();
}

void WorkArea::DBCREATEINDEX(const std::string& ntxFile, const std::string& keyExpression) {
    Impl& d = *m_impl;
    d.requireOpen("DBCREATEINDEX");
    std::string path = resolveWithExtension(ntxFile, ".ntx", "DBCREATEINDEX");
    std::string fieldName = splitAlias(keyExpression, nullptr);
    int field = d.dbf->fieldIndex(fieldName);
    if (field < 0) fail(ErrorCode::NoField, "Variable does not exist", fieldName);
    const Field& key = d.dbf->fields()[static_cast<std::size_t>(field)];
    if (key.type != FieldType::Character) {
        fail(ErrorCode::DataType, "Data type error (index key must be a character field)",
             key.name);
    }
    if (key.width > ntx_format::kMaxKeySize) {
        fail(ErrorCode::BadArgument,
             "Argument error (the index key field " + key.name + " of " +
                 baseName(d.dbf->path()) + " is " + std::to_string(key.width) +
                 " bytes wide; an index key holds at most " +
                 std::to_string(ntx_format::kMaxKeySize) + ")",
             d.dbf->path());
    }
    d.commit();
    d.closeIndex();  // the file may be the one being replaced
    d.spare.reset();
    d.attachIndex(d.keepOrBuildIndex(path, keyExpression, field));
    d.goTop();
}

void WorkArea::ORDLISTREBUILD() {
    Impl& d = *m_impl;
    d.requireOpen("ORDLISTREBUILD");
    d.commit();
    d.goTop();
}

bool WorkArea::indexActive() const { return m_impl->ntx != nullptr; }

void WorkArea::DBGOTO(int64_t recno) {
    Impl& d = *m_impl;
    d.requireOpen("DBGOTO");
    d.found = false;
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
        d.load(d.recno);
        return;
    }
    uint32_t count = d.count();
    if (count == 0) {
        d.load(0);
        d.bof = n < 0;
        return;
    }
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
        --steps;
    } else {
        d.seekCurrentInIndex();
    }
    for (int64_t i = 0; i < steps; ++i) {
        if (!d.ntx->prev()) {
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
    if (d.hidden() && !d.backwardShown()) d.load(0);
    d.bof = d.count() == 0 || (d.hideDeleted && d.atEnd());
}

bool WorkArea::DBSEEK(const std::string& text) {
    Impl& d = *m_impl;
    d.requireOpen("DBSEEK");
    if (!d.ntx) fail(ErrorCode::NoIndex, "No controlling index", "DBSEEK");
    d.writeBuffer();
    d.bof = false;
    d.found = false;
    // Keys are the stored bytes, so the text is sought in the table's code
    // page (in a UTF-8 table also in 1252, as fields read that way hold it).
    for (const std::string& form : d.dbf->codePage().keyForms(text)) {
        const std::string_view prefix = std::string_view(form).substr(0, d.ntx->keySize());
        if (d.ntx->seek(prefix) && d.shownMatch(prefix)) {
            d.found = true;
            break;
        }
    }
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

void WorkArea::DBAPPEND() {
    Impl& d = *m_impl;
    d.requireOpen("DBAPPEND");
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
    d.recno = r;
    d.record = std::move(blank);
    d.indexedKey = d.ntx ? d.keyOf(d.record) : std::string();
    d.bof = false;
    d.found = false;
}

void WorkArea::DBDELETE() {
    Impl& d = *m_impl;
    d.requireOpen("DBDELETE");
    if (d.atEnd()) return;
    d.record[0] = format::kDeletedFlag;
    d.dirty = true;
}

void WorkArea::DBPACK(const std::function<void(std::string_view record)>& eachKept) {
    m_impl->requireOpen("DBPACK");
    m_impl->pack(0, std::string(), eachKept);
}

uint32_t WorkArea::removeRecord(uint32_t recno, const std::string& keepFile,
                                const std::function<void(std::string_view record)>& eachOther) {
    Impl& d = *m_impl;
    d.requireOpen("removeRecord");
    if (keepFile.empty()) fail(ErrorCode::BadArgument, "No file name", "removeRecord");
    const std::string path = d.dbf->path();
    const std::string keepPath =
        matchName(path.substr(0, path.find_last_of('/') + 1) + keepFile);
    return d.pack(recno <= d.count() ? recno : 0, keepPath, eachOther);
}

void WorkArea::DBCOPYSTRUCT(const std::string& newFile) {
    Impl& d = *m_impl;
    d.requireOpen("DBCOPYSTRUCT");
    d.dbf->copyStructure(resolveWithExtension(newFile, ".dbf", "DBCOPYSTRUCT"));
}

Value WorkArea::get(const std::string& field) const {
    const Impl& d = *m_impl;
    std::size_t index = d.fieldOf(field, "get");
    const Field& fieldSpec = d.dbf->fields()[index];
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
        fail(ErrorCode::DataType, "Data type error", fieldSpec.name);
    }
    if (d.atEnd()) return fieldSpec.type == FieldType::Character ? std::string(fieldSpec.width, ' ') : "";
    return d.dbf->fieldText(d.record, index);
}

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
    if (!typeOk) fail(ErrorCode::DataType, "Data type error", fieldSpec.name);
    if (d.atEnd()) return;
    // Convert into a copy first: a refused value leaves the buffer untouched.
    std::string updated = d.record;
    d.dbf->setFieldValue(updated, index, value);
    d.record = std::move(updated);
    d.dirty = true;
}

std::string WorkArea::unfitCharacter(const std::string& field, const std::string& text) const {
    const Impl& d = *m_impl;
    std::size_t index = d.fieldOf(field, "unfitCharacter");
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
    if (d.dbf->fields()[index].type == FieldType::Memo) {
        const auto* text = std::get_if<std::string>(&value);
        return text != nullptr && unfitCharacter(field, *text).empty();
    }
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
    if (recno == d.recno) return d.record.substr(spec.offset, spec.width);
    std::string record;
    d.dbf->readRecord(recno, record);
    return record.substr(spec.offset, spec.width);
}

bool WorkArea::hasField(const std::string& name) const {
    const Impl& d = *m_impl;
    if (!d.dbf) return false;
    std::string alias;
    std::string field = splitAlias(name, &alias);
    if (!alias.empty() && !text::equalsIgnoreCase(alias, d.alias)) return false;
    return d.dbf->fieldIndex(field) >= 0;
}

const std::vector<Field>& WorkArea::fields() const {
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
    return count == 1 ? 0.0 : static_cast<double>(d.recno - 1) / (count - 1);
}

void WorkArea::goPosition(double fraction) {
    Impl& d = *m_impl;
    d.requireOpen("goPosition");
    d.writeBuffer();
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
        d.load(1 + static_cast<uint64_t>(std::llround(fraction * (count - 1))));
    }
    if (d.hidden() && !d.forwardShown()) d.backwardShown();
}

void WorkArea::flush() {
    Impl& d = *m_impl;
    if (!d.dbf) return;
    d.commit();
}

}  // namespace table
