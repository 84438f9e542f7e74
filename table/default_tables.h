#pragma once

#include <string>
#include <vector>

#include "table/value.h"

namespace table {

struct DefaultTable {
    std::string fileName;  // "customers.dbf"
    std::vector<FieldSpec> fields;
    bool oneBlankRecord = false;  // company.dbf holds its settings record
};

// customers.dbf, company.dbf, appt.dbf and note_struc.dbf with their default fields.
const std::vector<DefaultTable>& defaultTables();

// Creates, in the data directory, each default table whose file is missing in
// any case (company.dbf with one blank record), under the lower-case name. An
// existing file is left alone, even a damaged one; two files whose names match
// without regard to case: TableError(Open) naming both. Returns the file names
// created, in the order above.
std::vector<std::string> createDefaultTables();

}  // namespace table
