// Find on the server: the customers read a page at a time in name order,
// matched by the program itself, so that the folder and the server find
// by the very same rules.
#include "server/server_area.h"
#include "server/server_area_impl.h"

namespace server {

namespace {

// Below this many customers Find counts them, for a progress that ends at
// the end; above, the server's estimate does.
constexpr int64_t kCountedBelow = 20000;

std::string findColumnList() {
    std::string list = "id, name_key";
    for (const char* column : ServerArea::kFindColumns) list += std::string(", ") + column;
    return list;
}

}  // namespace

Result ServerArea::customersAfter(const std::string& key, int64_t id, int limit) {
    Query query;
    const std::string after = "(" + query.add(key) + ", " + query.add(id) + ")";
    query.sql = "SELECT " + findColumnList() + " FROM orrindel.customers WHERE (name_key, id) > " +
                after + " ORDER BY name_key, id LIMIT " + query.add(limit > 0 ? limit : 1);
    return m_impl->run(query);
}

int64_t ServerArea::customerEstimate() {
    Impl& d = *m_impl;
    Result counted = d.run(
        "SELECT count(*) FROM (SELECT 1 FROM orrindel.customers LIMIT " +
        std::to_string(kCountedBelow) + ") few");
    const int64_t few = counted.integer(0, 0);
    if (few < kCountedBelow) return few;
    Result estimate = d.run(
        "SELECT c.reltuples::bigint FROM pg_catalog.pg_class c"
        " WHERE c.oid = pg_catalog.to_regclass('orrindel.customers')");
    const int64_t rows = estimate.rows() > 0 ? estimate.integer(0, 0) : -1;
    return rows >= few ? rows : -1;
}

}  // namespace server
