#include "app/output_records.h"

#include <algorithm>

#include <QDate>

#include "app/store.h"
#include "system/data_dir.h"
#include "table/table_error.h"

namespace app {

AreaPlace::AreaPlace()
    : m_path(area().path()),
      m_record(area().RECNO()),
      m_customers(customerTableOpen() && area().indexActive()) {}

AreaPlace::~AreaPlace() {
    try {
        if (m_customers) {
            needCustomerTable();
        } else if (!m_path.empty()) {
            needTable(m_path);
        }
        if (!m_path.empty()) area().DBGOTO(m_record);
    } catch (const std::exception&) {
        // Each window finds its own table again at its next operation.
    }
}

AreaRecords::AreaRecords(std::optional<std::vector<uint32_t>> recnos)
    : m_fields(area().fields()), m_recnos(std::move(recnos)) {
    if (m_recnos || !sharedSource()) {
        m_count = area().LASTREC();
        return;
    }
    // A server's ids have gaps: every row, in the order it was added, read
    // without the name order so that the walk below pages through the ids.
    useTable(area().path());
    m_recnos = storedRecords();
}

std::size_t AreaRecords::size() const { return m_recnos ? m_recnos->size() : m_count; }

bool AreaRecords::next(exchange::Record& out) {
    if (m_next >= size()) return false;
    const uint32_t recno = m_recnos ? (*m_recnos)[m_next] : static_cast<uint32_t>(m_next + 1);
    ++m_next;
    table::Area& wa = area();
    if (sharedSource() && m_next > 1 && !wa.eof() && wa.RECNO() == m_previous) {
        // On a server, the step reads the next rows ahead in one statement
        // where a go reads one row: an export of a large card file is a walk.
        wa.DBSKIP(1);
        if (wa.eof() || wa.RECNO() != recno) wa.DBGOTO(recno);
    } else {
        wa.DBGOTO(recno);
    }
    m_previous = recno;
    out.recno = recno;
    out.deleted = !wa.eof() && wa.deleted();
    out.values.resize(m_fields.size());
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const table::Field& field = m_fields[i];
        const bool text =
            field.type == table::FieldType::Character || field.type == table::FieldType::Memo;
        const std::string stored = wa.storedBytes(field.name);
        std::optional<std::string> shown =
            exchange::shownValue(field.type, stored, text ? wa.getText(field.name) : std::string());
        if (!shown) {
            throw table::TableError("DBF", table::ErrorCode::Corrupt,
                                    "Record " + std::to_string(recno) + ", field " + field.name +
                                        ": \"" + stored + "\" is not a date",
                                    wa.path());
        }
        out.values[i] = std::move(*shown);
    }
    return true;
}

std::vector<uint32_t> customerOrder(const std::vector<uint32_t>* given) {
    if (given != nullptr) return *given;
    needCustomerTable();
    table::Area& wa = area();
    std::vector<uint32_t> order;
    order.reserve(wa.LASTREC());
    for (wa.DBGOTOP(); !wa.eof(); wa.DBSKIP(1)) order.push_back(wa.RECNO());
    return order;
}

std::vector<uint32_t> storedRecords() {
    table::Area& wa = area();
    std::vector<uint32_t> recnos;
    if (!sharedSource()) {
        recnos.reserve(wa.LASTREC());
        for (uint32_t r = 1; r <= wa.LASTREC(); ++r) recnos.push_back(r);
        return recnos;
    }
    for (wa.goFirstStored(); !wa.eof(); wa.DBSKIP(1)) recnos.push_back(wa.RECNO());
    // In the name order when the customer table has it: the ids in turn.
    std::sort(recnos.begin(), recnos.end());
    return recnos;
}

std::vector<uint32_t> appointmentsInOrder(const std::function<bool(const QDate&)>& keep) {
    table::Area& wa = area();
    const bool timed = wa.hasField("APTTIME");
    std::vector<exchange::AppointmentKey> keys;
    for (const uint32_t r : storedRecords()) {
        wa.DBGOTO(r);
        if (wa.deleted()) continue;
        const QDate day = dateField("APTDATE");
        if (!keep(day)) continue;
        keys.push_back({r, fromQDate(day), timed ? shownText("APTTIME") : std::string()});
    }
    return exchange::appointmentOrder(std::move(keys));
}

bool notesFileExists(const std::string& name) {
    return sharedSource() ? area().tableExists(name) : sys::fileExists(name);
}

}  // namespace app
