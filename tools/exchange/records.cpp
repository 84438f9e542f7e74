/*
 * Reads a table's records one by one as text, in stored order, sorted, or by a given list of
 * record numbers. The constructors settle m_order, and next() walks it with m_next, cuts each raw
 * record up by field offset and turns the pieces into text through shownValue(). Without m_order
 * the records run from 1 to the record count, deleted ones included. Appointments are sorted by
 * date and then by the clock time parseTime() makes of free text.
 */
#include "tools/exchange/records.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <variant>

#include "table/dbf.h"
#include "table/table_error.h"
#include "table/text.h"
#include "tools/exchange/tool_error.h"

namespace exchange {

namespace {

// The length 2 is needed: without it the view would end at the NUL and only blanks would be
// trimmed.
std::string trimTrailing(std::string_view s) {
    std::size_t end = s.find_last_not_of(std::string_view(" \0", 2));
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Ignores case; the first match wins, and -1 means the table has no such field.
int fieldIndex(const std::vector<table::Field>& fields, std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (table::text::equalsIgnoreCase(fields[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

// at[i] belongs to kNames[i], so the order of the names is what gives each position its meaning. A
// field the table lacks leaves -1 there.
CustomerFields::CustomerFields(const std::vector<table::Field>& fields) {
    static constexpr std::array<const char*, kCount> kNames = {
        "NAME",  "STREET", "CITY",   "PROVINCE", "POSTALCODE", "PHONE1",     "PHONE2",
        "EMAIL", "MEMO",   "M_NAME", "M_STREET", "M_CITY",     "M_PROVINCE", "M_POSTAL"};
    for (std::size_t i = 0; i < kCount; ++i) at[i] = fieldIndex(fields, kNames[i]);
}

std::string isoDate(const table::Date& date) {
    if (date.isEmpty()) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

// Returns nullopt only for a date that cannot be read; an empty date gives "". `text` is used for
// Character and Memo alone, so next() leaves it empty for the other types.
std::optional<std::string> shownValue(table::FieldType type, std::string_view stored,
                                      std::string_view text) {
    switch (type) {
        case table::FieldType::Character:
        case table::FieldType::Memo:
            return trimTrailing(text);
        case table::FieldType::Numeric:
            return table::text::trim(stored);
        case table::FieldType::Logical: {
            const char c = stored.empty() ? ' ' : stored[0];
            if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return "T";
            if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return "F";
            if (c == ' ' || c == '?') return std::string();
            // An unexpected mark is passed on as stored, so that the export shows it instead of an
            // empty value.
            return std::string(stored);
        }
        case table::FieldType::Date: {
            const std::optional<table::Date> date = table::Date::fromDbf(stored);
            if (!date) return std::nullopt;
            return isoDate(*date);
        }
    }
    return std::string(stored);
}

// Takes forms such as "14:30", "9.15", "14h", "930" and "2:30 p.m.", and returns nullopt for
// anything it cannot read whole.
std::optional<TimeOfDay> parseTime(std::string_view text) {
    std::string s = table::text::trim(text);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A 12-hour clock's mark at the end.
    int half = 0;  // 1 am, 2 pm
    for (const auto& [mark, which] : {std::pair<std::string_view, int>{"a.m.", 1}, {"p.m.", 2},
                                      {"am", 1}, {"pm", 2}}) {
        // The mark must follow something: "pm" alone keeps its letters and is refused below for
        // having no hour.
        if (s.size() > mark.size() && s.compare(s.size() - mark.size(), mark.size(), mark) == 0) {
            half = which;
            s = table::text::rtrim(s.substr(0, s.size() - mark.size()));
            break;
        }
    }
    std::size_t i = 0;
    while (i < s.size() && isDigit(s[i])) ++i;
    const std::string hours = s.substr(0, i);
    std::string minutes;
    // Digits alone, three or four of them, end in the minutes: "930" is 9 and 30. One or two
    // digits are an hour by themselves.
    if (i == s.size() && hours.size() >= 3 && hours.size() <= 4) {
        minutes = hours.substr(hours.size() - 2);  // "930", "1430"
        s = hours.substr(0, hours.size() - 2);
    } else {
        // At most two digits pass, which also keeps std::stoi below from overflowing or meeting an
        // empty string.
        if (hours.empty() || hours.size() > 2) return std::nullopt;
        s = s.substr(i);
        if (!s.empty()) {
            if (s[0] != ':' && s[0] != '.' && s[0] != 'h') return std::nullopt;
            minutes = s.substr(1);
            if (s[0] == 'h' && minutes.empty()) minutes = "00";  // "14h"
            // Exactly two digits must follow the separator, so "9:5" and "14:30:00" are both
            // refused.
            if (minutes.size() != 2 || !isDigit(minutes[0]) || !isDigit(minutes[1])) {
                return std::nullopt;
            }
        }
        s = hours;
    }
    TimeOfDay time;
    time.hour = std::stoi(s);
    time.minute = minutes.empty() ? 0 : std::stoi(minutes);
    if (time.minute > 59) return std::nullopt;
    if (half != 0) {
        if (time.hour < 1 || time.hour > 12) return std::nullopt;
        // The remainder turns 12 into 0 before the afternoon's 12 is added: "12 am" is 0, "12 pm"
        // is 12, "2 pm" is 14.
        time.hour = time.hour % 12 + (half == 2 ? 12 : 0);
    } else if (time.hour > 23) {
        return std::nullopt;
    }
    return time;
}

std::vector<uint32_t> appointmentOrder(std::vector<AppointmentKey> keys) {
    struct Sort {
        bool dated;
        table::Date date;
        int minutes;  // -1: no time
        uint32_t recno;
    };
    std::vector<Sort> sorts;
    sorts.reserve(keys.size());
    for (const AppointmentKey& key : keys) {
        const std::optional<TimeOfDay> time = parseTime(key.time);
        // Minutes since midnight, so 14:30 is 870. A time that is missing or unreadable gets -1
        // and comes before the timed appointments of its day.
        sorts.push_back({!key.date.isEmpty(), key.date, time ? time->hour * 60 + time->minute : -1,
                         key.recno});
    }
    std::sort(sorts.begin(), sorts.end(), [](const Sort& a, const Sort& b) {
        // Records with a date come first, those without one last.
        if (a.dated != b.dated) return a.dated;
        const auto da = std::tie(a.date.year, a.date.month, a.date.day);
        const auto db = std::tie(b.date.year, b.date.month, b.date.day);
        if (da != db) return da < db;
        if (a.minutes != b.minutes) return a.minutes < b.minutes;
        // The record number settles ties, since std::sort does not keep equal entries in their
        // order.
        return a.recno < b.recno;
    });
    std::vector<uint32_t> order;
    order.reserve(sorts.size());
    for (const Sort& s : sorts) order.push_back(s.recno);
    return order;
}

DbfRecords::DbfRecords(const std::string& path, Order order)
    : m_dbf(table::Dbf::open(path, table::Access::ReadOnly)) {
    // m_order stays unset here, so next() also delivers deleted records; the sorted orders below
    // leave them out.
    if (order == Order::Stored) return;
    const uint32_t count = m_dbf->recordCount();
    std::vector<uint32_t> recnos;
    recnos.reserve(count);
    std::string record;
    for (uint32_t r = 1; r <= count; ++r) {
        m_dbf->readRecord(r, record);
        if (!m_dbf->isDeleted(record)) recnos.push_back(r);
    }
    const auto& fields = m_dbf->fields();
    if (order == Order::Name) {
        const int name = fieldIndex(fields, "NAME");
        if (name < 0) throw tools::ToolError(path + ": no field NAME to put the customers in order");
        const std::size_t width = fields[static_cast<std::size_t>(name)].width;
        const std::vector<char> column = m_dbf->readColumn(static_cast<std::size_t>(name));
        auto key = [&](uint32_t r) {
            // Record numbers start at 1 and the column at byte 0: with a width of 30, record 3
            // starts at byte 60. The names compare as stored bytes, so case counts, and the stable
            // sort keeps equal names in record order.
            return std::string_view(column.data() + (r - 1) * width, width);
        };
        std::stable_sort(recnos.begin(), recnos.end(),
                         [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
        m_order = std::move(recnos);
        return;
    }
    const int date = fieldIndex(fields, "APTDATE");
    const int time = fieldIndex(fields, "APTTIME");
    if (date < 0) throw tools::ToolError(path + ": no field APTDATE, so no appointments");
    std::vector<AppointmentKey> keys;
    keys.reserve(recnos.size());
    for (uint32_t r : recnos) {
        m_dbf->readRecord(r, record);
        AppointmentKey key{r, {}, {}};
        const table::Field& dateField = fields[static_cast<std::size_t>(date)];
        const auto day =
            table::Date::fromDbf(std::string_view(record).substr(dateField.offset, dateField.width));
        // An unreadable date does not stop the sorting; next() throws when it reaches that record.
        if (day) key.date = *day;
        // Without a text field APTTIME the key's time stays empty, which parseTime() refuses, so
        // such records sort by date and record number.
        if (time >= 0 && (fields[static_cast<std::size_t>(time)].type == table::FieldType::Character ||
                          fields[static_cast<std::size_t>(time)].type == table::FieldType::Memo)) {
            key.time = m_dbf->fieldText(record, static_cast<std::size_t>(time));
        }
        keys.push_back(std::move(key));
    }
    m_order = appointmentOrder(std::move(keys));
}

DbfRecords::DbfRecords(const std::string& path, std::vector<uint32_t> recnos)
    : m_dbf(table::Dbf::open(path, table::Access::ReadOnly)), m_order(std::move(recnos)) {
    // The whole list is checked before any record is read, so a bad number fails at once and not
    // halfway through an export. Duplicates and deleted records are accepted.
    for (uint32_t r : *m_order) {
        if (r == 0 || r > m_dbf->recordCount()) {
            throw tools::ToolError(path + ": no record " + std::to_string(r) + " (the table has " +
                                   std::to_string(m_dbf->recordCount()) + ")");
        }
    }
}

DbfRecords::~DbfRecords() = default;

const std::vector<table::Field>& DbfRecords::fields() const { return m_dbf->fields(); }

std::size_t DbfRecords::size() const {
    return m_order ? m_order->size() : m_dbf->recordCount();
}

bool DbfRecords::next(Record& out) {
    // False means the end, and `out` is then left untouched.
    if (m_next >= size()) return false;
    const uint32_t recno = m_order ? (*m_order)[m_next] : static_cast<uint32_t>(m_next + 1);
    ++m_next;
    m_dbf->readRecord(recno, m_record);
    out.recno = recno;
    out.deleted = m_dbf->isDeleted(m_record);
    const auto& fields = m_dbf->fields();
    out.values.resize(fields.size());
    // A view into m_record, valid until the next readRecord() into that buffer; the values put in
    // `out` are copies.
    const std::string_view record = m_record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const table::Field& field = fields[i];
        const std::string_view stored = record.substr(field.offset, field.width);
        auto where = [&] {
            return m_dbf->path() + ": record " + std::to_string(recno) + ", field " + field.name +
                   ": ";
        };
        std::string text;
        if (field.type == table::FieldType::Character || field.type == table::FieldType::Memo) {
            try {
                text = m_dbf->fieldText(m_record, i);
            } catch (const table::TableError& error) {
                // Rethrown with the table, record and field in front, so the user can find the
                // value that stopped the export.
                throw tools::ToolError(where() + error.message());
            }
        }
        std::optional<std::string> shown = shownValue(field.type, stored, text);
        if (!shown) throw tools::ToolError(where() + "\"" + std::string(stored) + "\" is not a date");
        out.values[i] = std::move(*shown);
    }
    return true;
}

}  // namespace exchange
