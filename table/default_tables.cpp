/*
 * Keeps the field layouts of the program's own tables in one list and creates the tables whose
 * files are missing. Creation walks that list in order, resolves each name to a path and lets the
 * create call itself report a file that is already there. Only a table made in this run goes on to
 * get its blank record and a place in the returned names.
 */
#include "table/default_tables.h"

#include <cerrno>

#include "table/dbf.h"
#include "table/table_error.h"
#include "table/table_file.h"

namespace table {

const std::vector<DefaultTable>& defaultTables() {
    using T = FieldType;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order here is the order of creation.
    static const std::vector<DefaultTable> kTables = {
        {kCustomerTable,
         {{"NAME", T::Character, 60, 0},
          {"STREET", T::Character, 60, 0},
          {"CITY", T::Character, 40, 0},
          {"PROVINCE", T::Character, 30, 0},
          {"POSTALCODE", T::Character, 12, 0},
          {"PHONE1", T::Character, 30, 0},
          {"PHONE2", T::Character, 30, 0},
          {"EMAIL", T::Character, 80, 0},
          {"MEMO", T::Memo, 10, 0},
          {"M_NAME", T::Character, 60, 0},
          {"M_STREET", T::Character, 60, 0},
          {"M_CITY", T::Character, 40, 0},
          {"M_PROVINCE", T::Character, 30, 0},
          {"M_POSTAL", T::Character, 12, 0}},
         false},
        {kSettingsTable,
         {{"CUSTPATH", T::Character, 254, 0},
          {"WORKHOURS", T::Character, 254, 0},
          {"COINCOUNT", T::Character, 254, 0},
          {"CASHREGIST", T::Character, 254, 0}},
         true},
        {kAppointmentTable,
         {{"APTDATE", T::Date, 8, 0}, {"APTTIME", T::Character, 30, 0}, {"APTNOTE", T::Memo, 10, 0}},
         false},
        {kNotesTemplate, {{"VDATE", T::Date, 8, 0}, {"VNOTE", T::Memo, 10, 0}}, false},
    };
    return kTables;
}

std::vector<std::string> createDefaultTables() {
    std::vector<std::string> created;
    for (const DefaultTable& table : defaultTables()) {
        // Anything already under that name in any case (CUSTOMERS.DBF from a
        // DOS folder), even a damaged table or a folder, is left for the open
        // to report; two such names stop here, naming both.
        std::string path = resolveName(table.fileName);
        try {
            Dbf::create(path, table.fields);
        } catch (const TableError& error) {
            // Only "already exists" from the create means skip. Any other failure, such as a full
            // disk, ends the run, and tables created before it stay on disk.
            if (error.code() == ErrorCode::Create && error.osError() == EEXIST) continue;
            throw;
        }
        // The skip above bypasses this, so an existing settings table never gains a second blank
        // record.
        if (table.oneBlankRecord) {
            auto dbf = Dbf::open(path);
            dbf->append(dbf->blankRecord());
        }
        created.push_back(table.fileName);
    }
    return created;
}

}  // namespace table
