#pragma once

#include <string>
#include <vector>

#include "table/value.h"

namespace table {

// The tables of the data folder by the names the program gives them; each is found in any
// case (CUSTOMERS.DBF too), as every bare name in the data folder is.
inline constexpr const char* kCustomerTable = "customers.dbf";
inline constexpr const char* kCustomerIndex = "customers.ntx";
inline constexpr const char* kSettingsTable = "company.dbf";
inline constexpr const char* kAppointmentTable = "appt.dbf";
inline constexpr const char* kNotesTemplate = "note_struc.dbf";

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
