// Packs and removals (FORMATS.md 1.5 "Pack" and "Remove", 3.5 "After a
// pack"): the packed table is written beside the table, and while it syncs
// the keep table takes the marked records and the index is written anew
// beside the old one; then the table takes its name, then the index. And the
// way back: a record kept in another table appended as it was.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "table/keep_table.h"
#include "table/table_file.h"
#include "table/work_area_impl.h"

namespace table {

namespace {

// The index `old` was before a pack that removed `removed` (ascending) of
// its table's `before` records, written anew beside it and not yet under its
// name: its entries in order, the removed records' dropped, each other
// record's number lowered by the removed records before it, which keeps the
// order. No sort, and the file a build over the packed table writes. Nothing
// when `old` does not hold exactly one entry for each record (or a page of
// it is damaged): the index is then built from the packed table. A disk
// that refuses the new index refuses the pack (TableError): a build from the
// table would meet it too.
std::optional<PendingIndex> renumbered(const Ntx& old, const std::vector<uint32_t>& removed,
                                       uint32_t before) {
    std::vector<bool> seen(static_cast<std::size_t>(before) + 1, false);
    const auto renumber = [&](const Ntx::EntrySink& add) {
        old.forEachEntry([&](std::string_view key, uint32_t r) {
            if (r < 1 || r > before || seen[r]) {
                failArea(ErrorCode::Corrupt,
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
    try {
        // An entry short is caught by the count; one too many by the range
        // and repeat checks above.
        return Ntx::prepareInOrder(old.path(), old.keyExpression(), old.keySize(),
                                   before - static_cast<uint32_t>(removed.size()), renumber);
    } catch (const TableError& error) {
        if (error.code() != ErrorCode::Corrupt && error.code() != ErrorCode::BadArgument) throw;
        return std::nullopt;
    }
}

// The records among `removed` that were found marked: all but `alsoRemove`.
std::vector<uint32_t> markedAmong(const std::vector<uint32_t>& removed, uint32_t alsoRemove) {
    std::vector<uint32_t> marked;
    for (uint32_t r : removed) {
        if (r != alsoRemove) marked.push_back(r);
    }
    return marked;
}

}  // namespace

uint32_t WorkArea::Impl::pack(uint32_t alsoRemove, const std::string& keepPath,
                              const Visit& eachOther) {
    indexLeftBehind();
    const uint32_t current = recno;
    // Records are renumbered: until the new index replaces it, this one is
    // wrong, and marked so. Marked first, pending writes after: an index
    // that may not be changed refuses the pack before the table is touched.
    if (ntx) changeIndexed([] {});
    writeBuffer();
    const std::string indexPath = ntx ? ntx->path() : std::string();
    const std::string expression = ntx ? ntx->keyExpression() : std::string();
    const int field = keyField;
    // A sound index is kept open through the pack, to be renumbered.
    std::unique_ptr<Ntx> old = indexSuspect ? nullptr : std::move(ntx);
    closeIndex();
    record.clear();
    recno = 0;
    const uint32_t before = count();

    PackedTable packed;
    std::optional<PendingIndex> index;
    uint32_t kept = 0;
    try {
        packed = dbf->preparePack(eachOther, alsoRemove);
        if (!keepPath.empty()) {
            kept =
                keepRecords(*dbf, markedAmong(packed.removed(), alsoRemove), keepPath, eachOther);
        }
        if (old) index = renumbered(*old, packed.removed(), before);
        packed.commit();
    } catch (...) {
        if (packed.committed()) {
            // Packed, but the folder would not keep the rename: the old
            // index stays marked, and is rebuilt at its next use.
            old.reset();
            try {
                goTop();
            } catch (const TableError&) {
                // What the caller hears is the failed sync.
            }
            throw;
        }
        // The table is as it was, and so is the index, whose mark comes off
        // again.
        if (old) {
            ntx = std::move(old);
            keyField = field;
            ntx->flush();
        }
        load(current);
        throw;
    }
    // The table holds its new name; the index follows it.
    if (index) {
        try {
            index->commit();
        } catch (const TableError&) {
            index.reset();  // built anew from the packed table below
        }
    }
    old.reset();
    packed = PackedTable();  // the replaced file is let go
    if (!indexPath.empty()) {
        if (!index) buildIndex(indexPath, expression, field);
        attachIndex(Ntx::open(indexPath));
    }
    goTop();
    return kept;
}

void WorkArea::DBPACK(const std::function<void(std::string_view record)>& eachKept) {
    m_impl->requireOpen("DBPACK");
    m_impl->requireWritable();
    m_impl->pack(0, std::string(), eachKept);
}

uint32_t WorkArea::removeRecord(uint32_t recno, const std::string& keepFile,
                                const std::function<void(std::string_view record)>& eachOther) {
    Impl& d = *m_impl;
    d.requireOpen("removeRecord");
    d.requireWritable();
    if (keepFile.empty()) failArea(ErrorCode::BadArgument, "No file name", "removeRecord");
    const std::string path = d.dbf->path();
    const std::string keepPath = matchName(path.substr(0, path.find_last_of('/') + 1) + keepFile);
    return d.pack(recno <= d.count() ? recno : 0, keepPath, eachOther);
}

void WorkArea::appendCopy(const Dbf& from, std::string_view record) {
    Impl& d = *m_impl;
    d.requireOpen("appendCopy");
    d.writeBuffer();
    d.indexLeftBehind();
    uint32_t r = 0;
    if (d.ntx) {
        d.changeIndexed([&] {
            r = d.dbf->appendCopy(from, record);
            d.ntx->insert(d.keyOf(std::string(record.substr(0, d.dbf->recordLength()))), r);
        });
    } else {
        r = d.dbf->appendCopy(from, record);
    }
    d.load(r);
    d.bof = false;
    d.found = false;
}

}  // namespace table
