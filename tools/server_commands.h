#pragma once

#include <optional>
#include <ostream>
#include <string>

// The commands of orrindel-db that work on a PostgreSQL database. CONNINFO
// is a libpq connection string or URI; it is never printed: messages name
// the server by database, host and port.
namespace tools {

// Makes or upgrades the schema (server::init) and says what it did. With
// `grantRole`, then lets that role work as a desk (server::grantDesk);
// without, no right is granted to anyone.
void runServerInit(const std::string& conninfo, const std::optional<std::string>& grantRole,
                   std::ostream& out);

// Copies the folder's tables into a database that holds no customers,
// appointments or notes files, in one transaction: customers.dbf,
// company.dbf (its settings record), appt.dbf and every notes file
// (*_notes.dbf in any case, keyed by its name as the folder holds it). Text
// is decoded from each table's code page and stored without the blanks that
// pad a character field. Records another program marked deleted are left out
// (the folder keeps them), and said so. A table missing from the folder
// counts as empty, as the program makes it at start. Refused, with nothing
// written: a database holding rows, a table with a field the server has no
// column for or of another type, a text longer than the server's column, a
// damaged table, a table the program holds open.
void runPush(const std::string& dir, const std::string& conninfo, std::ostream& out);

// Writes the database's tables into `dir` (made when missing), which must
// not hold any of them yet: customers.dbf, company.dbf, appt.dbf and
// note_struc.dbf with their default structures (UTF-8, code-page mark 0),
// one notes file per notes file of the database with note_struc.dbf's
// structure, and customers.ntx as the program builds it. Read from one
// snapshot, so desks working meanwhile cannot mix two states. Whatever
// fails removes what the pull had written.
void runPull(const std::string& conninfo, const std::string& dir, std::ostream& out);

}  // namespace tools
