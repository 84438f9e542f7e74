#pragma once

#include <string>

#include "server/connection.h"

namespace server {

// Everything of the program lives in this schema; statements name it.
inline constexpr const char* kSchema = "orrindel";
// The schema this program reads and writes (orrindel.schema_version).
inline constexpr int kSchemaVersion = 2;

struct SchemaChange {
    int from = 0;  // the version found (0: no schema)
    int to = 0;    // the version left
};

// Makes the schema "orrindel" and its tables, or brings them up to
// kSchemaVersion: each step in a transaction of its own that also sets the
// version, so a step cut short leaves the version before it, and a second
// run finds nothing to do (nothing is written then). Several desks running
// it at once take turns. Refused with SqlError: a database that does not
// store UTF-8, and a schema newer than this program.
SchemaChange init(Connection& connection);

// The schema version the database holds; 0 when it has none.
int schemaVersion(Connection& connection);

// Nothing unless the database holds the schema at kSchemaVersion; otherwise
// SqlError(Open) saying what to run.
void requireSchema(Connection& connection);

// Lets `role` (an existing role) work as a desk and do nothing more: use the
// schema, read and change the rows of its tables (the settings row: read and
// change only; the schema version: read only), and use its sequences. It
// may not create, alter, drop or empty a table. No role named so:
// SqlError(BadArgument).
void grantDesk(Connection& connection, const std::string& role);

}  // namespace server
