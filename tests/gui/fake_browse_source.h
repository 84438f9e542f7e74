/*
 * Keeps names in storage order and sorts the record numbers by name into a second list, so that
 * browsing can be tested without a real table. The pointer is a place in that sorted list, and
 * calls that take a record number translate it through an inverse list. One place past the last
 * record stands for end of file. A change to the names calls for a rebuild before the pointer is
 * used again.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "gui/browse_source.h"

namespace guitest {

// An in-memory table in name order: record numbers are the order of storage, names are
// shuffled so that storage order and name order differ.
class FakeBrowseSource : public gui::BrowseSource {
public:
    explicit FakeBrowseSource(uint32_t count) {
        for (uint32_t r = 1; r <= count; ++r) {
            // With 100 records, record 1 is "Name 870" and record 2 is "Name 733", so record 2
            // sorts before record 1.
            m_names.push_back("Name " + std::to_string((r * 7919u) % (count * 10 + 7)));
        }
        rebuild();
        go(1);
    }

    bool isOpen() override { return open; }
    bool indexControlling() override { return indexed; }
    uint32_t recno() override { return eof() ? count() + 1 : m_order[m_pos]; }
    bool eof() override { return m_pos >= m_order.size(); }
    void go(uint32_t recno) override {
        m_pos = (recno == 0 || recno > count()) ? m_order.size() : m_posOf[recno - 1];
    }
    void goTop() override { m_pos = 0; }
    void goBottom() override { m_pos = m_order.empty() ? 0 : m_order.size() - 1; }
    // The move stops at end of file or at the first record, and the result is the distance really
    // moved: from place 2, skip(-5) returns -2.
    int skip(int n) override {
        ++skips;
        if (n >= 0) {
            const std::size_t moved = std::min<std::size_t>(n, m_order.size() - m_pos);
            m_pos += moved;
            return static_cast<int>(moved);
        }
        const std::size_t moved = std::min<std::size_t>(-static_cast<long>(n), m_pos);
        m_pos -= moved;
        return -static_cast<int>(moved);
    }
    std::string cell(const std::string& field) override {
        ++cellReads;
        if (field == "NAME") return m_names[recno() - 1];
        if (field == "MEMO") return "<Memo>";
        return field + " " + std::to_string(recno());
    }
    double position() override {
        return m_order.empty() ? 0.0 : static_cast<double>(m_pos) / static_cast<double>(m_order.size());
    }
    void goPosition(double fraction) override {
        if (m_order.empty()) return;
        // A fraction of 1.0 would land one past the last record, so it is held back to the last
        // one.
        m_pos = std::min(m_order.size() - 1, static_cast<std::size_t>(fraction * m_order.size()));
    }

    // Delete and pack: later records move down by one. The pointer stays on its record
    // number, as after a pack.
    void remove(uint32_t recno) {
        // The number is noted before the lists change: with the pointer on 5, removing 3 leaves it
        // on 5, now the former record 6.
        const uint32_t current = this->recno();
        m_names.erase(m_names.begin() + (recno - 1));
        rebuild();
        go(current);
    }

    uint32_t count() const { return static_cast<uint32_t>(m_names.size()); }
    // Record number at a place in name order.
    uint32_t inOrder(std::size_t place) const { return m_order.at(place); }
    std::size_t placeOf(uint32_t recno) const { return m_posOf.at(recno - 1); }

    bool open = true;
    bool indexed = true;
    int cellReads = 0;
    int skips = 0;

private:
    void rebuild() {
        m_order.resize(m_names.size());
        std::iota(m_order.begin(), m_order.end(), 1u);
        std::stable_sort(m_order.begin(), m_order.end(),
                         [this](uint32_t a, uint32_t b) { return m_names[a - 1] < m_names[b - 1]; });
        // Makes the inverse of m_order: m_order[m_posOf[r - 1]] is r for every record r.
        m_posOf.assign(m_names.size(), 0);
        for (std::size_t i = 0; i < m_order.size(); ++i) m_posOf[m_order[i] - 1] = i;
    }

    std::vector<std::string> m_names;
    std::vector<uint32_t> m_order;
    std::vector<std::size_t> m_posOf;
    std::size_t m_pos = 0;
};

}  // namespace guitest
