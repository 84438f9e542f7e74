// The work area's tables and indexes: opened, parked while another table
// holds the slot, closed; indexes attached, kept when sound, built anew.

#include <utility>

#include "system/os_error.h"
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

// Why a table at `path` is to be opened only to be read: the OS refuses to
// let this process write it, or its folder, where a pack, a notes file and
// the name index would have to be made. 0 when it may be changed.
int readOnlyReason(const std::string& path) {
    if (const int error = sys::writeRefusal(path); error != 0) return error;
    const std::size_t slash = path.find_last_of('/');
    return sys::writeRefusal(slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : path.substr(0, slash));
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

std::unique_ptr<Ntx> WorkArea::Impl::indexToRead(const std::string& path,
                                                 const std::string& expression, int field,
                                                 ScratchIndexes& scratch) {
    const Field& key = dbf->fields()[static_cast<std::size_t>(field)];
    std::vector<char> keys = dbf->readColumn(static_cast<std::size_t>(field));
    for (const std::string& candidate : {scratch.find(path), path}) {
        if (candidate.empty()) continue;
        try {
            std::unique_ptr<Ntx> index = Ntx::open(candidate, Access::ReadOnly);
            index->verifyAgainst(expression, key.width, keys);
            return index;
        } catch (const TableError& error) {
            // As for a table that may be changed: another program's index is
            // never built around behind its back.
            if (error.code() == ErrorCode::Lock) throw;
        } catch (const std::exception&) {
            // Built anew below.
        }
    }
    const std::string built = scratch.place(path);
    Ntx::build(built, expression, key.width, std::move(keys));
    return Ntx::open(built, Access::ReadOnly);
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
        d.readOnlyError = readOnlyReason(path);
        d.dbf = Dbf::open(path, d.readOnlyError != 0 ? Access::ReadOnly : Access::ReadWrite);
    } catch (const TableError& error) {
        d.readOnlyError = 0;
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
bool WorkArea::readOnly() const { return m_impl->dbf != nullptr && m_impl->readOnlyError != 0; }

ScratchIndexes& WorkArea::scratch() {
    if (!m_scratch) m_scratch = std::make_unique<ScratchIndexes>();
    return *m_scratch;
}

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
    m_scratch.reset();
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
    // A table opened to be read uses the index built for it elsewhere, if any.
    const std::string built = d.readOnlyError != 0 && m_scratch ? m_scratch->find(path) : "";
    if (d.spare && (d.spare->path() == path || d.spare->path() == built)) {
        // The table was parked with this index and nothing could change either since.
        d.attachIndex(std::move(d.spare));
        d.goTop();
        return;
    }
    d.spare.reset();
    const Access access = d.readOnlyError != 0 ? Access::ReadOnly : Access::ReadWrite;
    std::unique_ptr<Ntx> index = Ntx::open(built.empty() ? path : built, access);
    const int field = d.keyFieldOf(*index);
    if (index->stale()) {
        // A change was cut short (the program killed, the power gone): the
        // table holds every change that completed, so the index is made anew
        // from it.
        const std::string expression = index->keyExpression();
        index.reset();
        if (d.readOnlyError != 0) {
            index = d.indexToRead(path, expression, field, scratch());
        } else {
            d.buildIndex(path, expression, field);
            index = Ntx::open(path);
        }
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
    d.attachIndex(d.readOnlyError != 0 ? d.indexToRead(path, keyExpression, field, scratch())
                                       : d.keepOrBuildIndex(path, keyExpression, field));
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
