#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "table/default_tables.h"

namespace server {

// The server's row tables as the folder's tables they mirror: one column for
// each field of the folder table's default structure, in its order, named
// as the field in lower case. What push, pull and the later driver map
// between a record and a row is read from here, never spelled twice.

enum class ColumnKind { Text, Date };

struct Column {
    std::string name;   // "name", "m_postal": the column
    std::string field;  // "NAME", "M_POSTAL": the DBF field
    ColumnKind kind = ColumnKind::Text;
    // Text: the most bytes of UTF-8 the field holds (its width; for a memo
    // the memo bound), as the server checks it. 0 for dates.
    std::size_t maxBytes = 0;
    bool memo = false;
};

struct ServerTable {
    std::string name;                   // "orrindel.customers", schema included
    const table::DefaultTable* folder;  // the folder's table and its default fields
    std::vector<Column> columns;

    // "name, street, ...": the columns in order, for statement text.
    std::string columnList() const;
    // The column of a DBF field (name without regard to case), or nullptr.
    const Column* columnOfField(const std::string& field) const;
};

const ServerTable& customerRows();     // customers.dbf
const ServerTable& settingsRow();      // company.dbf: one row, id 1
const ServerTable& appointmentRows();  // appt.dbf
const ServerTable& noteRows();         // each notes file (note_struc.dbf's fields), by file

// The table of notes files, keyed by the file's name as the notes-file rule
// gives it (and as the folder holds it).
inline constexpr const char* kNotesFiles = "orrindel.notes_files";

}  // namespace server
