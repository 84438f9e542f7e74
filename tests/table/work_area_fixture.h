#pragma once

#include <string>
#include <vector>

#include "table/work_area.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/dbf_builder.h"

namespace worktest {

// Every test works in its own data directory.
class WorkAreaTest : public fixtures::DataDirTest {
protected:
    // customers.dbf with NAME C10 and PHONE C5, one record per name.
    void customers(const std::vector<std::string>& names,
                   const std::string& file = "customers.dbf") {
        fixtures::DbfBuilder builder;
        builder.field("NAME", 'C', 10).field("PHONE", 'C', 5);
        for (std::size_t i = 0; i < names.size(); ++i) {
            builder.record({names[i], std::to_string(i + 1)});
        }
        builder.write(m_dir.file(file));
    }

    // Eight names H..A under their index, record 5 ("D") marked deleted.
    void eightNamesFiveMarked(table::WorkArea& area) {
        customers({"H", "G", "F", "E", "D", "C", "B", "A"});
        area.DBUSEAREA("customers");
        area.DBCREATEINDEX("customers", "Name");
        area.DBGOTO(5);
        area.DBDELETE();
    }

    // Record numbers in the controlling order, top to end.
    std::vector<uint32_t> walk(table::WorkArea& area) {
        std::vector<uint32_t> order;
        for (area.DBGOTOP(); !area.eof(); area.DBSKIP()) order.push_back(area.RECNO());
        return order;
    }
};

}  // namespace worktest
