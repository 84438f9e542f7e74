// The server's customers written out as a DBF table, for the transfer of
// customers to another program's folder.
#include <memory>

#include "server/server_area.h"
#include "server/server_area_impl.h"
#include "table/dbf.h"

namespace server {

namespace {

// Rows read at a time: a large table never sits in memory whole.
constexpr int kBatchRows = 5000;

}  // namespace

void ServerArea::writeCustomerTable(const std::string& path) {
    Impl& d = *m_impl;
    d.writePending();
    d.endTransaction();
    const ServerTable& rows = customerRows();
    table::Dbf::create(path, rows.folder->fields);
    std::unique_ptr<table::Dbf> dbf = table::Dbf::open(path);
    // One snapshot: a desk saving meanwhile is in the copy as a whole or not.
    Transaction snapshot(d.connection(), TransactionMode::Snapshot);
    std::string record;
    int64_t after = 0;
    for (;;) {
        Result batch = d.run("SELECT id, " + rows.columnList() + " FROM " + rows.name +
                                 " WHERE id > $1 ORDER BY id LIMIT " + std::to_string(kBatchRows),
                             {after});
        for (int r = 0; r < batch.rows(); ++r) {
            record = dbf->blankRecord();
            for (std::size_t c = 0; c < rows.columns.size(); ++c) {
                const int column = 1 + static_cast<int>(c);
                if (rows.columns[c].kind == ColumnKind::Date) {
                    dbf->setFieldValue(record, c, batch.date(r, column));
                } else {
                    dbf->setFieldValue(record, c, std::string(batch.text(r, column)));
                }
            }
            dbf->append(record);
            after = batch.integer(r, 0);
        }
        if (batch.rows() < kBatchRows) break;
    }
    snapshot.commit();
    dbf->sync();
}

}  // namespace server
