#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/exchange/records.h"

class QDate;

// The exports' and the prints' view of the work area, whichever data source
// holds it; the one thing they read beside it is whether a notes file exists
// (notesFileExists()).
namespace app {

// Where the work area stands, and back there at the end: reading for an
// export leaves every window's table and record as it found them.
class AreaPlace {
public:
    AreaPlace();
    ~AreaPlace();
    AreaPlace(const AreaPlace&) = delete;
    AreaPlace& operator=(const AreaPlace&) = delete;

private:
    std::string m_path;
    uint32_t m_record = 0;
    bool m_customers = false;
};

// The records of the table open in the work area: the record numbers given,
// or every record in record order (those another program marked deleted
// included, marked; on a server, every row in id order). The record pointer moves; an AreaPlace puts it back.
class AreaRecords : public exchange::RecordSource {
public:
    explicit AreaRecords(std::optional<std::vector<uint32_t>> recnos = std::nullopt);
    const std::vector<table::Field>& fields() const override { return m_fields; }
    std::size_t size() const override;
    bool next(exchange::Record& out) override;

private:
    std::vector<table::Field> m_fields;
    std::optional<std::vector<uint32_t>> m_recnos;
    std::size_t m_next = 0;
    uint32_t m_count = 0;
    uint32_t m_previous = 0;
};

// The customers in name order (the open customer table's index), leaving
// out those another program marked deleted; or `given` as they are.
std::vector<uint32_t> customerOrder(const std::vector<uint32_t>* given);

// The open table's records in the order they were stored: 1 to LASTREC()
// in a folder (callers pass over those marked deleted), the ids in turn on a
// server.
std::vector<uint32_t> storedRecords();

// The open appointment table's appointments whose date `keep` takes, in
// date and time order, leaving out those another program marked deleted.
std::vector<uint32_t> appointmentsInOrder(const std::function<bool(const QDate&)>& keep);

// Whether the data source holds a notes file of that name.
bool notesFileExists(const std::string& name);

}  // namespace app
