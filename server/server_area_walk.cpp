// The server work area's record pointer: steps through the controlling
// order with a few rows read ahead, the name order and its search, and the
// scroll bar's place.
//
// Every step is a keyset query on the order's index ("the rows after
// (key, id)", LIMIT a few), so a step costs the same at 50 customers as at
// a million. The scroll bar's place is an estimate on a large table: an
// exact rank would count every row before the current one at each repaint.
// Below kExactBelow rows it is counted; above, it is read from the server's
// statistics of the name key (its histogram, which ANALYZE and autovacuum
// keep), or from the lowest and highest id where the order is the ids'.
#include <algorithm>
#include <cmath>

#include "server/server_area.h"
#include "server/server_area_impl.h"
#include "table/default_tables.h"
#include "table/field_reference.h"
#include "table/text.h"

namespace server {

namespace {

// Rows read at a step: a page of the customer list, and some.
constexpr int kReadAhead = 40;
// Tables smaller than this are counted for the scroll bar.
constexpr int64_t kExactBelow = 20000;
// The statistics are read again after this long.
constexpr auto kShapeLife = std::chrono::seconds(10);
// The name key's width in bytes: NAME's.
constexpr std::size_t kKeyBytes = 60;

// A number for the first bytes of a key, for placing it between two others.
double keyNumber(const std::string& key) {
    // Takes the first six bytes as base-256 digits after the point, so the result lies from 0 up
    // to but not including 1 and grows with byte order; "A" gives 65/256, about 0.254.
    double value = 0.0;
    double scale = 1.0;
    for (std::size_t i = 0; i < 6; ++i) {
        scale /= 256.0;
        const unsigned char c = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        value += c * scale;
    }
    return value;
}

}  // namespace

// The id breaks ties between equal names, and both terms turn together, so the descending order is
// the exact mirror of the ascending one.
std::string ServerArea::Impl::orderBy(bool descending) const {
    const char* way = descending ? " DESC" : "";
    if (ordered) return std::string("name_key") + way + ", id" + way;
    return std::string("id") + way;
}

std::vector<Row> ServerArea::Impl::neighbours(bool forward, int limit) {
    if (atEnd() || table->kind == TableKind::Settings || table->kind == TableKind::Template) {
        return {};
    }
    const Row& from = current();
    Query query;
    const char* op = forward ? " > " : " < ";
    std::string where;
    // The pair compares key first and id second: forward from ("SMITH", 7) takes ("SMITH", 9) but
    // not ("SMITH", 3), so rows of the same name are neither repeated nor skipped.
    if (ordered) {
        const std::string key = query.add(from.key);
        where = "(name_key, id)" + std::string(op) + "(" + key + ", " + query.add(from.id) + ")";
    } else {
        where = "id" + std::string(op) + query.add(from.id);
    }
    // Going back, the order is turned so that LIMIT keeps the rows nearest the current one; the
    // caller gets them nearest first. The local where hides the method, hence this->.
    query.sql = "SELECT " + selectList() + " FROM " + table->rows->name + this->where(query, where) +
                " ORDER BY " + orderBy(!forward) + " LIMIT " + std::to_string(limit);
    return rowsOf(run(query));
}

void ServerArea::Impl::goTop() {
    writePending();
    bof = false;
    found = false;
    if (!table || table->kind == TableKind::Template) {
        toEnd();
        return;
    }
    Query query;
    query.sql = "SELECT " + selectList() + " FROM " + table->rows->name + where(query, "");
    query.sql += " ORDER BY " + orderBy(false) + " LIMIT " + std::to_string(kReadAhead);
    window = rowsOf(run(query));
    at = window.empty() ? -1 : 0;
}

// Two copies are kept: shape for the current order, and largeShape, which is matched by table and
// order and so outlives a reset of shape. The reference returned points into shape and holds until
// shape is next reset or filled.
const ServerArea::Impl::Shape& ServerArea::Impl::readShape() {
    const auto now = std::chrono::steady_clock::now();
    if (shape && now - shape->read < kShapeLife) return *shape;
    if (largeShape && now - largeShape->read < kShapeLife && largeShape->table == table->name &&
        largeShape->ordered == ordered) {
        shape = largeShape;
        return *shape;
    }
    Shape s;
    s.read = now;
    s.table = table->name;
    s.ordered = ordered;
    const std::string& name = table->rows->name;
    Result estimate =
        run("SELECT c.reltuples::bigint FROM pg_catalog.pg_class c"
            " WHERE c.oid = pg_catalog.to_regclass($1)",
            {name});
    s.rows = estimate.rows() > 0 ? estimate.integer(0, 0) : -1;
    // Counted up to the limit only: the server's estimate may be stale, or
    // unknown before the table was first analyzed.
    Query count;
    count.sql = "SELECT count(*) FROM (SELECT 1 FROM " + name + where(count, "") + " LIMIT " +
                std::to_string(kExactBelow) + ") small";
    const int64_t counted = run(count).integer(0, 0);
    // A result of 19999 is the true count; 20000 only says there are at least that many, so
    // exactRows stays negative, and that is how position() and goPosition() know a large table.
    if (counted < kExactBelow) {
        s.exactRows = counted;
    } else if (ordered) {
        // histogram_bounds is of type anyarray, which has to pass through text to become a text[]
        // that unnest can split into rows.
        Result bounds = run(
            "SELECT pg_catalog.unnest(s.histogram_bounds::text::text[]) FROM pg_catalog.pg_stats s"
            " WHERE s.schemaname = 'orrindel' AND s.tablename = 'customers'"
            " AND s.attname = 'name_key'");
        for (int r = 0; r < bounds.rows(); ++r) s.bounds.emplace_back(bounds.text(r, 0));
        // position() searches these with std::string's byte comparison, so they must stand in that
        // order whatever the server's.
        std::sort(s.bounds.begin(), s.bounds.end());
    } else {
        Result ends = run("SELECT coalesce(min(id), 0), coalesce(max(id), 0) FROM " + name);
        s.lowestId = ends.integer(0, 0);
        s.highestId = ends.integer(0, 1);
    }
    s.rows = std::max(s.rows, counted);
    if (s.exactRows < 0) largeShape = s;
    shape = std::move(s);
    return *shape;
}

// Compares only the last part of the path up to its first dot, so folder and extension do not
// matter. With no separator, npos + 1 wraps to 0 and the whole name is kept.
void ServerArea::DBSETINDEX(const std::string& ntxFile) {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("DBSETINDEX");
    const std::string name = ntxFile.substr(ntxFile.find_last_of("/\\") + 1);
    const std::string index = table::kCustomerIndex;
    if (t.kind != TableKind::Customers ||
        !table::text::equalsIgnoreCase(name.substr(0, name.find('.')),
                                       index.substr(0, index.find('.')))) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::Open,
                                "Open error (the server keeps no index of that name)", ntxFile);
    }
    d.ordered = true;
    // readShape() checks shape for age only, not for its order, so one read in id order would
    // otherwise serve the name order for up to ten seconds.
    d.shape.reset();
    d.goTop();
}

// Builds nothing on the server: it only checks that the key is NAME of the customers and then
// selects the order, where the index name is checked as well.
void ServerArea::DBCREATEINDEX(const std::string& ntxFile, const std::string& keyExpression) {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("DBCREATEINDEX");
    if (t.kind != TableKind::Customers ||
        !table::text::equalsIgnoreCase(table::splitFieldReference(keyExpression).field, "NAME")) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::BadArgument,
                                "Argument error (the server orders only the customers by NAME)",
                                ntxFile);
    }
    DBSETINDEX(ntxFile);
}

void ServerArea::ORDLISTREBUILD() { m_impl->goTop(); }
bool ServerArea::indexActive() const { return m_impl->table && m_impl->ordered; }

void ServerArea::DBGOTO(int64_t recno) {
    Impl& d = *m_impl;
    d.open("DBGOTO");
    d.writePending();
    d.bof = false;
    d.found = false;
    if (recno <= 0 || d.table->kind == TableKind::Template) {
        d.toEnd();
        return;
    }
    // Always read afresh: what another desk wrote shows at once, and the
    // version is the one stored now.
    std::optional<Row> row = d.fetchById(recno);
    if (row)
        d.show(std::move(*row));
    else
        d.toEnd();
}

// Walks inside the window and queries only when it runs out: from place 38 of 40 rows, a skip of 3
// goes to 39, reads on, and lands on place 1 of the new window. A skip of 0 still writes pending
// changes.
void ServerArea::DBSKIP(int64_t n) {
    Impl& d = *m_impl;
    d.open("DBSKIP");
    d.writePending();
    d.found = false;
    if (n > 0) {
        d.bof = false;
        for (int64_t i = 0; i < n && !d.atEnd(); ++i) {
            if (d.at + 1 < static_cast<std::ptrdiff_t>(d.window.size())) {
                ++d.at;
                continue;
            }
            std::vector<Row> next = d.neighbours(true, kReadAhead);
            if (next.empty()) {
                d.toEnd();
                break;
            }
            d.window = std::move(next);
            d.at = 0;
        }
        return;
    }
    d.bof = false;
    int64_t left = -n;
    // The end position counts as one step past the last row, so a skip of -1 from there lands on
    // the last row. On an empty table DBGOBOTTOM stays at the end and the loop does not run.
    if (left > 0 && d.atEnd()) {
        DBGOBOTTOM();
        --left;
    }
    for (; left > 0 && !d.atEnd(); --left) {
        if (d.at > 0) {
            --d.at;
            continue;
        }
        std::vector<Row> before = d.neighbours(false, kReadAhead);
        // The pointer stays on the first row, and only the flag tells that the skip went too far.
        if (before.empty()) {
            d.bof = true;
            break;
        }
        // The window runs in ascending order, so after the turn the nearest row is the last one
        // and the rest serve further steps back.
        std::reverse(before.begin(), before.end());
        d.window = std::move(before);
        d.at = static_cast<std::ptrdiff_t>(d.window.size()) - 1;
    }
}

void ServerArea::DBGOTOP() {
    m_impl->open("DBGOTOP");
    m_impl->goTop();
}

void ServerArea::DBGOBOTTOM() {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("DBGOBOTTOM");
    d.writePending();
    d.bof = false;
    d.found = false;
    if (t.kind == TableKind::Template) {
        d.toEnd();
        return;
    }
    Query query;
    query.sql = "SELECT " + d.selectList() + " FROM " + t.rows->name + d.where(query, "");
    query.sql += " ORDER BY " + d.orderBy(true) + " LIMIT " + std::to_string(kReadAhead);
    std::vector<Row> rows = d.rowsOf(d.run(query));
    std::reverse(rows.begin(), rows.end());
    d.window = std::move(rows);
    // The size is made signed before 1 is taken off, so an empty table gives -1, as in goTop(),
    // and not a huge index.
    d.at = static_cast<std::ptrdiff_t>(d.window.size()) - 1;
}

bool ServerArea::DBSEEK(const std::string& text) {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("DBSEEK");
    if (!d.ordered) {
        throw table::TableError(kSqlSubsystem, table::ErrorCode::NoIndex, "No controlling index",
                                t.name);
    }
    d.writePending();
    d.bof = false;
    // Cut to the key's width as the folder's search cuts it, but never
    // inside a character: the server holds only whole ones.
    const std::string wanted = text.substr(0, table::text::cutLength(text, kKeyBytes));
    Query query;
    query.sql = "SELECT " + d.selectList() + " FROM " + t.rows->name +
                " WHERE name_key >= " + query.add(wanted) + " ORDER BY name_key, id LIMIT " +
                std::to_string(kReadAhead);
    std::vector<Row> rows = d.rowsOf(d.run(query));
    // Only the first key not below the text needs a look: "SMI" stops at "SMITH" and is found, but
    // with just "SMALL" and "SNOW" stored it stops at "SNOW", and the area goes to the end.
    d.found = !rows.empty() && rows.front().key.compare(0, wanted.size(), wanted) == 0;
    if (d.found) {
        d.window = std::move(rows);
        d.at = 0;
    } else {
        d.toEnd();
    }
    return d.found;
}

bool ServerArea::FOUND() const { return m_impl->found; }
bool ServerArea::eof() const { return !m_impl->table || m_impl->atEnd(); }
bool ServerArea::bof() const { return !m_impl->table || m_impl->bof; }

uint32_t ServerArea::RECNO() const {
    const Impl& d = *m_impl;
    return d.table && !d.atEnd() ? static_cast<uint32_t>(d.current().id) : 0;
}

uint32_t ServerArea::LASTREC() const {
    Impl& d = *m_impl;
    if (!d.table || d.table->kind == TableKind::Template) return 0;
    Query query;
    query.sql = "SELECT count(*) FROM " + d.table->rows->name + d.where(query, "");
    return static_cast<uint32_t>(d.run(query).integer(0, 0));
}

void ServerArea::goFirstStored() {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("goFirstStored");
    d.writePending();
    d.bof = false;
    d.found = false;
    if (t.kind == TableKind::Template) {
        d.toEnd();
        return;
    }
    Query query;
    query.sql = "SELECT " + d.selectList() + " FROM " + t.rows->name + d.where(query, "");
    query.sql += " ORDER BY id LIMIT 1";
    Result result = d.run(query);
    if (result.rows() > 0)
        d.show(d.rowOf(result, 0));
    else
        d.toEnd();
}

// Goes by id whatever the controlling order: with 3, 5 and 9 stored, 5 leads to 3, and 3 leads to
// 9 when wrapping or to the end when not.
void ServerArea::goPreviousStored(bool wrap) {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("goPreviousStored");
    d.writePending();
    d.bof = false;
    d.found = false;
    if (t.kind == TableKind::Template) {
        d.toEnd();
        return;
    }
    auto highestBelow = [&](std::optional<int64_t> below) {
        Query query;
        std::string where;
        if (below) where = "id < " + query.add(*below);
        query.sql = "SELECT " + d.selectList() + " FROM " + t.rows->name + d.where(query, where) +
                    " ORDER BY id DESC LIMIT 1";
        Result result = d.run(query);
        if (result.rows() == 0) return false;
        d.show(d.rowOf(result, 0));
        return true;
    };
    // From the end position: the last one stored.
    if (d.atEnd()) {
        if (!highestBelow(std::nullopt)) d.toEnd();
        return;
    }
    if (highestBelow(d.current().id)) return;
    if (!wrap || !highestBelow(std::nullopt)) d.toEnd();
}

double ServerArea::position() const {
    Impl& d = *m_impl;
    if (!d.table || d.table->kind == TableKind::Template) return 0.0;
    if (d.atEnd()) return 1.0;
    const Impl::Shape& shape = d.readShape();
    const Row& row = d.current();
    if (shape.exactRows >= 0) {
        if (shape.exactRows <= 1) return 0.0;
        Query query;
        std::string where =
            d.ordered ? "(name_key, id) < (" + query.add(row.key) + ", " + query.add(row.id) + ")"
                      : "id < " + query.add(row.id);
        query.sql = "SELECT count(*) FROM " + d.table->rows->name + d.where(query, where);
        const double before = static_cast<double>(d.run(query).integer(0, 0));
        // Rows before over rows less one: the third of five gives 2/4, or 0.5. The clamp is needed
        // since the total may be ten seconds old while the count is fresh.
        return std::clamp(before / static_cast<double>(shape.exactRows - 1), 0.0, 1.0);
    }
    if (!d.ordered) {
        if (shape.highestId <= shape.lowestId) return 0.0;
        // Takes the ids as evenly spread: between 1 and 1001, row 251 gives 0.25. A row added
        // after the shape was read can lie above highestId, hence the clamp.
        return std::clamp(static_cast<double>(row.id - shape.lowestId) /
                              static_cast<double>(shape.highestId - shape.lowestId),
                          0.0, 1.0);
    }
    const std::vector<std::string>& bounds = shape.bounds;
    // With no histogram the key's own bytes are the guess, so names starting with "A" sit near
    // 0.25 and not near 0.
    if (bounds.size() < 2) return std::clamp(keyNumber(row.key), 0.0, 1.0);
    const auto above = std::upper_bound(bounds.begin(), bounds.end(), row.key);
    if (above == bounds.begin()) return 0.0;
    if (above == bounds.end()) return 1.0;
    // Within its bucket, by the first bytes where the bucket's ends differ.
    const std::string& low = *(above - 1);
    const std::string& high = *above;
    std::size_t common = 0;
    while (common < low.size() && common < high.size() && low[common] == high[common]) ++common;
    // keyNumber() sees six bytes only: "ANDERSEN" and "ANDERSON" would give the same number, but
    // without the shared "ANDERS" they are told apart as "EN" and "ON".
    const double lowNumber = keyNumber(low.substr(common));
    const double highNumber = keyNumber(high.substr(common));
    // The key may be shorter than the shared part, and substr throws when its start lies past the
    // end.
    const double rowNumber = keyNumber(row.key.substr(std::min(common, row.key.size())));
    const double within =
        highNumber > lowNumber
            ? std::clamp((rowNumber - lowNumber) / (highNumber - lowNumber), 0.0, 1.0)
            : 0.5;
    // The histogram's buckets hold about equal numbers of rows, so a place among buckets is a
    // place among rows: with 101 bounds, halfway through bucket 25 gives 25.5/100, or 0.255.
    const double bucket = static_cast<double>(above - bounds.begin() - 1);
    return std::clamp((bucket + within) / static_cast<double>(bounds.size() - 1), 0.0, 1.0);
}

void ServerArea::goPosition(double fraction) {
    Impl& d = *m_impl;
    const OpenTable& t = d.open("goPosition");
    d.writePending();
    d.bof = false;
    d.found = false;
    // Written as a negation so that NaN, which fails the comparison, becomes 0 as well.
    if (!(fraction >= 0.0)) fraction = 0.0;
    fraction = std::min(fraction, 1.0);
    if (t.kind == TableKind::Template) {
        d.toEnd();
        return;
    }
    const Impl::Shape& shape = d.readShape();
    Query query;
    std::string where;
    std::string offset;
    if (shape.exactRows >= 0) {
        if (shape.exactRows == 0) {
            d.toEnd();
            return;
        }
        // The reverse of position(): 0.5 of five rows skips 2 and lands on the third.
        offset = " OFFSET " + query.add(static_cast<int64_t>(std::llround(
                                  fraction * static_cast<double>(shape.exactRows - 1))));
    } else if (!d.ordered) {
        const double span = static_cast<double>(shape.highestId - shape.lowestId);
        where = "id >= " +
                query.add(shape.lowestId + static_cast<int64_t>(std::llround(fraction * span)));
    } else if (shape.bounds.size() >= 2) {
        // Lands on the nearest bound, so a step is a whole bucket: with 101 bounds, 0.254 rounds
        // to bound 25.
        const auto at = static_cast<std::size_t>(
            std::llround(fraction * static_cast<double>(shape.bounds.size() - 1)));
        where = "name_key >= " + query.add(shape.bounds[at]);
    } else {
        // No statistics yet on a large table: the server counts its way there.
        const double rows = static_cast<double>(std::max<int64_t>(shape.rows, 0));
        offset = " OFFSET " + query.add(static_cast<int64_t>(std::llround(fraction * rows)));
    }
    query.sql = "SELECT " + d.selectList() + " FROM " + t.rows->name + d.where(query, where) +
                " ORDER BY " + d.orderBy(false) +
                " LIMIT " + std::to_string(kReadAhead) + offset;
    std::vector<Row> rows = d.rowsOf(d.run(query));
    // Happens when rows went away since the shape was read, or when fraction 1 of a row estimate
    // skips them all; the last row is shown then, not the end position.
    if (rows.empty()) {
        DBGOBOTTOM();
        return;
    }
    d.window = std::move(rows);
    d.at = 0;
}

}  // namespace server
