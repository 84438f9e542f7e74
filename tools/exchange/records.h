#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/value.h"

namespace table {
class Dbf;
}

// What the exports read: records of one table as texts, whatever holds them
// (a table file read by the tool, the program's work area, a server).
namespace exchange {

// One record, every field's text as shown (see shownValue()), in the
// table's field order.
struct Record {
    uint32_t recno = 0;
    bool deleted = false;  // another program's deletion mark
    std::vector<std::string> values;
};

class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual const std::vector<table::Field>& fields() const = 0;
    // How many records next() gives in all.
    virtual std::size_t size() const = 0;
    // The next record; false after the last.
    virtual bool next(Record& out) = 0;
};

// Called every few hundred records with how many are done of how many;
// false stops the work (nothing is written then).
using Progress = std::function<bool(std::size_t done, std::size_t total)>;

// The field of that name, without regard to case; -1 when there is none.
int fieldIndex(const std::vector<table::Field>& fields, std::string_view name);

// A field as every export and dump shows it: C and M fields their text
// (UTF-8) without trailing blanks and NULs, leading ones kept; N its stored
// characters trimmed; L "T", "F" or "" (other bytes as stored); D as
// YYYY-MM-DD or "". `stored` is the field's bytes as the table holds them,
// `text` the text of a C or M field. nullopt for a date that is no date.
std::optional<std::string> shownValue(table::FieldType type, std::string_view stored,
                                      std::string_view text);

// The customer table's fields by position (-1 where the table lacks one),
// to read a Record of it by meaning.
struct CustomerFields {
    enum Which {
        kName, kStreet, kCity, kProvince, kPostal, kPhone1, kPhone2, kEmail, kMemo,
        kMailName, kMailStreet, kMailCity, kMailProvince, kMailPostal, kCount
    };
    std::array<int, kCount> at{};

    explicit CustomerFields(const std::vector<table::Field>& fields);
    // The field's text in `record`; "" where the table lacks the field.
    std::string_view get(const Record& record, Which which) const {
        const int i = at[which];
        if (i < 0 || static_cast<std::size_t>(i) >= record.values.size()) return {};
        return record.values[static_cast<std::size_t>(i)];
    }
};

// Dates as the exports write them.
std::string isoDate(const table::Date& date);

// The orders the exports give. Name order is the name index's: NAME's
// stored bytes compared byte by byte, equal names by record number.
// Appointment order: by date, a day's appointments without a time that
// parses (parseTime()) first, then by time, then by record number; those
// without a date last.
struct AppointmentKey {
    uint32_t recno = 0;
    table::Date date;
    std::string time;  // APTTIME's text
};
std::vector<uint32_t> appointmentOrder(std::vector<AppointmentKey> keys);

// A time of day typed as free text ("9:30", "14.00", "9h30", "930",
// "2 pm", "12:15 a.m."): hours and minutes; nullopt for anything else.
struct TimeOfDay {
    int hour = 0, minute = 0;
};
std::optional<TimeOfDay> parseTime(std::string_view text);

// A table file's records, read with the table layer: all of them in record
// order (deleted ones included, marked), in name order, or the record
// numbers given. Faults are ToolError naming file, record and field.
class DbfRecords : public RecordSource {
public:
    enum class Order { Stored, Name, Appointments };
    DbfRecords(const std::string& path, Order order);
    DbfRecords(const std::string& path, std::vector<uint32_t> recnos);
    ~DbfRecords() override;

    const std::vector<table::Field>& fields() const override;
    std::size_t size() const override;
    bool next(Record& out) override;
    const table::Dbf& table() const { return *m_dbf; }

private:
    std::unique_ptr<table::Dbf> m_dbf;
    std::optional<std::vector<uint32_t>> m_order;  // record order when empty
    std::size_t m_next = 0;
    std::string m_record;
};

}  // namespace exchange
