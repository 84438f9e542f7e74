#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table/value.h"

namespace app {

// A removed customer as the removal archive lists it.
struct RemovedCustomer {
    uint32_t id = 0;  // its place in the archive
    std::string name;
    std::string phone;
    table::Date removed;  // the day it was removed
};

// Where "Remove client" keeps the customers it takes away, with their notes,
// so that any of them can be brought back as it was stored. A data folder
// keeps them in removed.dbf beside its tables and their notes files in its
// folder "removed" (FORMATS.md 1.8).
class RemovalArchive {
public:
    virtual ~RemovalArchive() = default;

    // Keeps the current record of the customer table (the work area stands
    // on it) before it is removed, and the name of its notes file in the data
    // folder (`notesFile`, as found there, whether or not it exists). When
    // the archive cannot take it (another layout, held by another program,
    // damaged) an alert says so and nothing is kept: nullopt. A write the
    // disk refuses is a TableError, as for every table.
    virtual std::optional<uint32_t> keep(const std::string& notesFile) = 0;
    // The removal keep() prepared did not happen: the customer leaves the
    // archive again.
    virtual void forget(uint32_t id) = 0;
    // The removal happened and no other customer uses its notes file: the
    // notes file goes with the customer (moved aside, never erased). False,
    // with the reason in `why`, when it stays where it is.
    virtual bool keepNotes(uint32_t id, std::string& why) = 0;
    // The customers kept now, in the order they were removed.
    virtual std::vector<RemovedCustomer> list() = 0;
    // Brings customer `id` back into the customer table as it was stored
    // (the index takes it in order; the work area stands on it afterwards)
    // and its notes file back under its name. Where a notes file of that
    // name exists by now, the kept notes are appended to it, after its own,
    // in their order. Returns the alert's text; nullopt when it could not (an
    // alert said why, nothing changed).
    virtual std::optional<std::string> restore(uint32_t id) = 0;
};

// The archive of the data folder in use.
RemovalArchive& removalArchive();

}  // namespace app
