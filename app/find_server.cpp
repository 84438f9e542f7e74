// Find on a database server: the customers are read a page at a time in
// name order (the index the list uses) and matched here, by the rules and
// the folding the folder's search uses, so both find the same customers.
// Pages come in name order, so what is found is in name order as it comes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/find_source.h"
#include "app/server_mode.h"
#include "server/server_area.h"
#include "table/find.h"
#include "table/fold.h"

namespace app {
namespace {

// Customers a page: one page read and matched takes some 10 to 20 ms on a
// local server, short enough that typing is never kept waiting.
constexpr int kPageRows = 2000;
constexpr std::size_t kColumns = std::size(server::ServerArea::kFindColumns);
// Where PHONE1 and PHONE2 are among the columns searched.
constexpr std::size_t kPhone1 = 5;
constexpr std::size_t kPhone2 = 6;
constexpr int kFirstColumn = 2;  // after id and name_key

class ServerFindSource : public FindSource {
public:
    void start(const std::string& typed) override {
        m_query.emplace(typed);
        m_found.clear();
        m_rows.clear();
        m_key.clear();
        m_id = 0;
        m_seen = 0;
        m_estimate = -1;
        m_begun = false;
        m_failed = false;
        m_complete = m_query->empty() || serverWorkArea() == nullptr;
        m_stamp = changes();
    }

    bool work() override {
        if (complete() || stale()) return false;
        server::ServerArea* area = serverWorkArea();
        if (area == nullptr) {
            // The server was left (tests): there is nothing to read.
            m_complete = true;
            return false;
        }
        try {
            if (!m_begun) {
                m_estimate = area->customerEstimate();
                // Connecting anew counts as a change: what this search
                // reads is what it holds from here on.
                m_stamp = area->customerChanges();
                m_begun = true;
            }
            const int limit = findRunSet() > 0 ? static_cast<int>(findRunSet()) : kPageRows;
            const server::Result page = area->customersAfter(m_key, m_id, limit);
            for (int r = 0; r < page.rows(); ++r) match(page, r);
            m_seen += page.rows();
            if (page.rows() < limit) {
                m_complete = true;
            } else {
                m_key = std::string(page.text(page.rows() - 1, 1));
                m_id = page.integer(page.rows() - 1, 0);
            }
        } catch (const std::exception&) {
            // Nothing more can be read: what was found stays listed, and the
            // window says the search stopped.
            m_complete = true;
            m_failed = true;
            throw;
        }
        return !complete();
    }

    bool complete() const override { return m_complete; }

    double doneFraction() const override {
        if (complete()) return 1.0;
        if (m_estimate <= 0) return 0.0;
        // An estimate may be short of the rows there are.
        return std::min(0.99, static_cast<double>(m_seen) / static_cast<double>(m_estimate));
    }

    bool stale() const override { return !m_failed && changes() != m_stamp; }

    bool available() const override { return serverWorkArea() != nullptr; }

    std::size_t foundCount() const override { return m_found.size(); }

    const std::vector<uint32_t>& found() override { return m_found; }

    FoundRow row(uint32_t recno) const override {
        const auto at = m_rows.find(recno);
        return at != m_rows.end() ? at->second : FoundRow{};
    }

    bool failed() const override { return m_failed; }

private:
    static uint64_t changes() {
        server::ServerArea* area = serverWorkArea();
        return area != nullptr ? area->customerChanges() : 0;
    }

    void match(const server::Result& page, int r) {
        m_folded.clear();
        for (std::size_t c = 0; c < kColumns; ++c) {
            table::text::appendSearchFold(page.text(r, kFirstColumn + static_cast<int>(c)),
                                          m_folded);
            m_folded += table::FindQuery::kFieldEnd;
        }
        m_phones.clear();
        if (m_query->isPhone()) {
            m_phoneText.clear();
            table::text::appendSearchFold(page.text(r, kFirstColumn + kPhone1), m_phoneText);
            const std::size_t first = m_phoneText.size();
            table::text::appendSearchFold(page.text(r, kFirstColumn + kPhone2), m_phoneText);
            const std::string_view both(m_phoneText);
            m_phones.push_back(both.substr(0, first));
            m_phones.push_back(both.substr(first));
        }
        if (!m_query->matches(m_folded, m_phones)) return;
        const int64_t id = page.integer(r, 0);
        if (id <= 0 || id > static_cast<int64_t>(UINT32_MAX)) return;  // no record number
        const auto recno = static_cast<uint32_t>(id);
        m_found.push_back(recno);
        FoundRow row{std::string(page.text(r, kFirstColumn)),
                     std::string(page.text(r, kFirstColumn + 2)),
                     std::string(page.text(r, kFirstColumn + kPhone1))};
        const std::string_view second = page.text(r, kFirstColumn + kPhone2);
        if (!second.empty()) row.phones += (row.phones.empty() ? "" : ", ") + std::string(second);
        m_rows.emplace(recno, std::move(row));
    }

    std::optional<table::FindQuery> m_query;
    std::vector<uint32_t> m_found;
    std::unordered_map<uint32_t, FoundRow> m_rows;
    std::string m_key;
    int64_t m_id = 0;
    int64_t m_seen = 0;
    int64_t m_estimate = -1;
    bool m_begun = false;
    bool m_complete = true;
    bool m_failed = false;
    uint64_t m_stamp = 0;
    std::string m_folded;
    std::string m_phoneText;
    std::vector<std::string_view> m_phones;
};

}  // namespace

std::unique_ptr<FindSource> serverFindSource() { return std::make_unique<ServerFindSource>(); }

}  // namespace app
