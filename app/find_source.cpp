/*
 * Searches the data folder's customer table a limited number of records at a time and reads single
 * customers for display. A search begins by noting the table's change stamp and building a scan;
 * each run advances that scan unless it is done or the stamp has changed. The table is looked up
 * again on each call instead of being kept, so a row shows the record as it stands then.
 */
#include "app/find_source.h"

#include "app/store.h"
#include "table/dbf.h"
#include "table/find.h"
#include "table/text.h"

namespace app {
namespace {

uint32_t g_run = table::FindScan::kRunBetweenInputs;
// Kept apart from g_run so that 0 still tells the server's source to use its own page size.
uint32_t g_runSet = 0;

class FolderFindSource : public FindSource {
public:
    void start(const std::string& typed) override {
        m_typed = typed;
        m_scan.reset();
        const table::Dbf* customers = customerTableInPlace();
        m_stamp = customers != nullptr ? customers->changeStamp() : 0;
        if (customers != nullptr) m_scan = std::make_unique<table::FindScan>(*customers, typed);
    }

    bool work() override {
        // A missing scan counts as complete, so m_scan is set past this line.
        if (complete() || stale()) return false;
        m_scan->scan(*customerTableInPlace(), g_run);
        return !complete();
    }

    bool complete() const override { return !m_scan || m_scan->done(); }

    double doneFraction() const override {
        if (complete()) return 1.0;
        // Converted before dividing: 250 of 1000 records gives 0.25, not 0.
        return static_cast<double>(m_scan->scanned()) / static_cast<double>(m_scan->total());
    }

    bool stale() const override {
        const table::Dbf* customers = customerTableInPlace();
        return (customers != nullptr ? customers->changeStamp() : 0) != m_stamp;
    }

    bool available() const override { return customerTableInPlace() != nullptr; }

    std::size_t foundCount() const override { return m_scan ? m_scan->foundCount() : 0; }

    const std::vector<uint32_t>& found() override {
        // The result is a reference, so the empty case needs a member that outlives the call.
        return m_scan ? m_scan->inNameOrder() : m_none;
    }

    FoundRow row(uint32_t recno) const override {
        const table::Dbf* customers = customerTableInPlace();
        if (customers == nullptr || recno < 1 || recno > customers->recordCount()) return {};
        std::string record;
        customers->readRecord(recno, record);
        // A column that is absent or not of character type reads as blank.
        const auto text = [&](const char* field) {
            const int index = customers->fieldIndex(field);
            if (index < 0) return std::string();
            const table::Field& f = customers->fields()[static_cast<std::size_t>(index)];
            if (f.type != table::FieldType::Character) return std::string();
            return table::text::rtrim(customers->fieldText(record, static_cast<std::size_t>(index)));
        };
        FoundRow row{text("NAME"), text("CITY"), text("PHONE1")};
        const std::string second = text("PHONE2");
        // The comma goes in only after a first number: a blank PHONE1 leaves PHONE2 alone.
        if (!second.empty()) row.phones += (row.phones.empty() ? "" : ", ") + second;
        return row;
    }

private:
    std::string m_typed;
    std::unique_ptr<table::FindScan> m_scan;
    uint64_t m_stamp = 0;
    std::vector<uint32_t> m_none;
};

}  // namespace

std::unique_ptr<FindSource> folderFindSource() { return std::make_unique<FolderFindSource>(); }

void setFindRun(uint32_t records) {
    g_runSet = records;
    g_run = records > 0 ? records : table::FindScan::kRunBetweenInputs;
}

uint32_t findRunSet() { return g_runSet; }

}  // namespace app
