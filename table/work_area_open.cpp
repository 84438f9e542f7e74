// The work area's tables and indexes: opened, parked while another table
// holds the slot, closed; indexes attached, kept when sound, built anew.

#include <utility>

#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/field_reference.h"
#include "table/ntx.h"
#include "table/ntx_format.h"
#include "table/table_error.h"
#include "table/table_file.h"
#include "table/text.h"
#include "table/work_area_impl.h"

namespace table {

// `name` resolved like every table access (a bare name matched without
// regard to case), with `extension` added first when the file name has none.
std::string resolveWithExtension(const std::string& name, const char* extension,
                                 const char* operation) {
    if (name.empty()) failArea(ErrorCode::BadArgument, "No file name", operation);
    std::size_t slash = name.find_last_of("/\\");
    std::size_t dot = name.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return resolveName(hasExtension ? name : name + extension);
}

namespace {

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

}  // namespace

void WorkArea::Impl::indexLeftBehind() {
    if (!spare) return;
    spare->markChanging();
    spare.reset();
}

int WorkArea::Impl::keyFieldOf(const Ntx& index) const {
    const int field = table::keyFieldOf(*dbf, index.keyExpression(), index.keySize()).field;
    if (field < 0) {
        failArea(ErrorCode::Corrupt,
                 "Corruption detected (key \"" + index.keyExpression() +
                     "\" does not fit a character field of " + dbf->path() + ")",
                 index.path());
    }
    return field;
}

void WorkArea::Impl::attachIndex(std::unique_ptr<Ntx> index) {
    const int field = keyFieldOf(*index);
    ntx = std::move(index);
    keyField = field;
    indexSuspect = false;
}

void WorkArea::Impl::release() noexcept {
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

void WorkArea::Impl::closeIndex() {
    ntx.reset();
    keyField = -1;
    indexSuspect = false;
}

void WorkArea::Impl::buildIndex(const std::string& path, const std::string& expression,
                                int field) {
    const Field& key = dbf->fields()[static_cast<std::size_t>(field)];
    Ntx::build(path, expression, key.width, dbf->readColumn(static_cast<std::size_t>(field)));
}

// Whatever the check meets (no file, a stale or damaged one, an entry that differs
// from its record, a read error) only means a build: reading the file
// and checking it costs a fraction of sorting the keys, and a build
// repairs every fault the check can find.
std::unique_ptr<Ntx> WorkArea::Impl::keepOrBuildIndex(const std::string& path,
                                                      const std::string& expression, int field) {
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

const Dbf* WorkArea::openTable() const { return m_impl->dbf.get(); }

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
    const std::string fieldName = splitFieldReference(keyExpression).field;
    int field = d.dbf->fieldIndex(fieldName);
    if (field < 0) failArea(ErrorCode::NoField, "Variable does not exist", fieldName);
    const Field& key = d.dbf->fields()[static_cast<std::size_t>(field)];
    if (key.type != FieldType::Character) {
        failArea(ErrorCode::DataType, "Data type error (index key must be a character field)",
                 key.name);
    }
    if (key.width > ntx_format::kMaxKeySize) {
        failArea(ErrorCode::BadArgument,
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

void WorkArea::DBCOPYSTRUCT(const std::string& newFile) {
    Impl& d = *m_impl;
    d.requireOpen("DBCOPYSTRUCT");
    d.dbf->copyStructure(resolveWithExtension(newFile, ".dbf", "DBCOPYSTRUCT"));
}

}  // namespace table
