#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/connection.h"

// Data folders for the push and pull tests, and what the database holds.
namespace servertest {

// orrindel-db run with `args`; a test failure when it does not exit 0.
std::string toolOutput(const std::vector<std::string>& args);

// `dir` made by "orrindel-db init" (the default tables, empty), with
// `demo` demo customers when not 0.
void initFolder(const std::string& dir, uint32_t demo = 0);

// Replaces a table of `dir` (and its memo file) with `bytes` (and `memo`).
void replaceTable(const std::string& dir, const std::string& name, const std::string& bytes,
                  const std::string& memo = {});

// Appends a record to a table through the table layer: `values` are texts
// for C and M fields and "YYYYMMDD" for D fields, by field name.
void appendRecord(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& values);

// The .dbf files of `dir`, by name.
std::vector<std::string> tableNames(const std::string& dir);

// Every table of `original` dumps (dump --csv) the same from `pulled`, which
// holds those tables and no others, with a customers.ntx that check finds
// sound.
void expectSameRecords(const std::string& original, const std::string& pulled);

// What the database holds, in one line: the row counts of every table and
// the settings row.
std::string databaseContents(server::Connection& connection);

}  // namespace servertest
