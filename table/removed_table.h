#pragma once

#include <string>
#include <vector>

#include "table/value.h"

namespace table {

class Dbf;

// The removal archive of a data folder (FORMATS.md 1.8): removed.dbf beside
// the customer table holds each removed customer's record as it was stored,
// then the day of its removal and where its notes file went; the notes files
// wait in the folder "removed" beside it.
inline constexpr const char* kRemovedTable = "removed.dbf";
inline constexpr const char* kRemovedFolder = "removed";

// The fields removed.dbf has after the customer table's.
inline constexpr const char* kRemovedOn = "REMOVED";           // D: the day of the removal
inline constexpr const char* kRemovedNotes = "NOTESFILE";      // C: the notes file's name
inline constexpr const char* kRemovedNotesKept = "NOTESKEPT";  // C: its name in "removed"
inline constexpr uint8_t kRemovedNameWidth = 160;
std::vector<FieldSpec> removedTableTail();

// Whether `archive` can hold records of `customers` as they are: its first
// fields are exactly the customer table's (names, types, widths, decimals, in
// order), the tail's follow, and both use one code-page mark.
bool isRemovalArchiveOf(const Dbf& archive, const Dbf& customers);

}  // namespace table
