// The cursor of an NTX index: descents, steps in either direction with
// their order checked, seeks, and the position a scroll bar shows.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "table/ntx.h"
#include "table/ntx_format.h"
#include "table/ntx_impl.h"
#include "table/ntx_page.h"
#include "table/table_error.h"

namespace table {

using namespace ntx_format;
using namespace ntx_page;

// An empty stack is what marks the cursor as having no entry: next() and prev() then return false
// and position() gives 0.0. Moves that start from the root call this first, since descents push
// onto whatever the stack holds.
void Ntx::Impl::unposition() {
    m_stack.clear();
    m_curKey.clear();
    m_curRecno = 0;
}

// Each descent goes through here: a damaged tree that loops or runs too
// deep stops with an error instead of walking forever.
void Ntx::Impl::push(uint32_t page, uint32_t index) {
    if (m_stack.size() >= kMaxDepth) corrupt("tree deeper than " + std::to_string(kMaxDepth));
    for (const Level& level : m_stack) {
        if (level.page == page) corrupt(pageName(page) + " is its own descendant");
    }
    m_stack.push_back({page, index});
}

// Each step of a walk must land on an entry after (next) or before (prev)
// the one it left. A page reached twice repeats its entries, and so does a
// page copied over another; either ends the walk here, so no walk of a
// damaged tree runs on (a tree whose pages all share one child would
// otherwise be walked as a tree of max^depth pages) or answers twice.
void Ntx::Impl::rememberCurrent() {
    // Must run before the step, because settling overwrites the current entry that checkStep()
    // compares against.
    m_prevKey.assign(m_curKey);
    m_prevRecno = m_curRecno;
}

void Ntx::Impl::checkStep(bool forward) const {
    const int c = comparePair(m_prevKey.data(), m_prevRecno, m_curKey.data(), m_curRecno,
                              m_keySize);
    // Equal pairs fail in both directions too, so a step can't land on the entry it left.
    if (forward ? c >= 0 : c <= 0) {
        corrupt(pageName(m_stack.back().page) +
                ": entries out of order or a page reached twice");
    }
}

void Ntx::Impl::setCurrent(const PageView& page, size_t i) {
    m_curKey.assign(page.key(i), m_keySize);
    m_curRecno = page.recno(i);
}

void Ntx::Impl::descendLeftmost(uint32_t page) {
    for (;;) {
        push(page, 0);
        const PageView node = view(page);
        if (node.leaf()) return;
        page = node.child(0);
    }
}

void Ntx::Impl::descendRightmost(uint32_t page) {
    for (;;) {
        const PageView node = view(page);
        // The index is one past the last entry and also the number of the right-most child, so
        // settleBackward() starts by stepping down to entry n - 1.
        push(page, static_cast<uint32_t>(node.n()));
        if (node.leaf()) return;
        page = node.child(node.n());
    }
}

// Turns the top index into a current entry. Child i lies just before entry i, so when a page is
// used up and popped, the parent's unchanged index already names the next entry in order. Running
// out of levels means the end of the index and leaves the cursor unpositioned.
bool Ntx::Impl::settleForward() {
    while (!m_stack.empty()) {
        const Level top = m_stack.back();
        const PageView node = view(top.page);
        if (top.index < node.n()) {
            setCurrent(node, top.index);
            return true;
        }
        m_stack.pop_back();
    }
    unposition();
    return false;
}

bool Ntx::Impl::settleBackward() {
    while (!m_stack.empty()) {
        // A reference, as the decrement has to stay on the stack. The entry before child i is i -
        // 1, so the same step serves a leaf entry and a parent whose child is used up.
        Level& top = m_stack.back();
        if (top.index > 0) {
            --top.index;
            const PageView node = view(top.page);
            if (top.index < node.n()) {
                setCurrent(node, top.index);
                return true;
            }
        }
        m_stack.pop_back();
    }
    unposition();
    return false;
}

bool Ntx::Impl::first() {
    requireSound();
    unposition();
    descendLeftmost(m_root);
    return settleForward();
}

bool Ntx::Impl::last() {
    requireSound();
    unposition();
    descendRightmost(m_root);
    return settleBackward();
}

bool Ntx::Impl::next() {
    if (m_stack.empty()) return false;
    rememberCurrent();
    const Level top = m_stack.back();
    const PageView node = view(top.page);
    // Set before the descent: on an inner page the successor of entry i is the left-most entry
    // under child i + 1, and once that subtree is done the same index names entry i + 1.
    m_stack.back().index = top.index + 1;
    if (!node.leaf()) descendLeftmost(node.child(top.index + 1));
    if (!settleForward()) return false;
    checkStep(true);
    return true;
}

bool Ntx::Impl::prev() {
    if (m_stack.empty()) return false;
    rememberCurrent();
    const Level top = m_stack.back();
    const PageView node = view(top.page);
    // The inner page keeps its index i, now read as the child descended into; settleBackward()
    // later lowers it to entry i - 1.
    if (!node.leaf()) descendRightmost(node.child(top.index));
    if (!settleBackward()) return false;
    checkStep(false);
    return true;
}

bool Ntx::Impl::seek(std::string_view prefix) {
    requireSound();
    unposition();
    const size_t length = std::min<size_t>(prefix.size(), m_keySize);
    size_t candidate = SIZE_MAX;
    uint32_t page = m_root;
    for (;;) {
        const PageView node = view(page);
        const size_t i = lowerBoundPrefix(node, prefix.data(), length);
        push(page, static_cast<uint32_t>(i));
        // Entries under child i sort before entry i, so a candidate found deeper replaces one
        // found higher up.
        if (i < node.n()) candidate = m_stack.size() - 1;
        if (node.leaf()) break;
        page = node.child(i);
    }
    if (candidate == SIZE_MAX) {
        unposition();
        return false;
    }
    // Dropping the levels below the candidate turns its child index back into an entry index.
    m_stack.resize(candidate + 1);
    setCurrent(view(m_stack.back().page), m_stack.back().index);
    // On false the cursor still stands on the entry found, unless there was none at all. An empty
    // prefix matches any entry.
    return std::memcmp(m_curKey.data(), prefix.data(), length) == 0;
}

bool Ntx::Impl::seekExact(std::string_view key, uint32_t recno) {
    requireSound();
    unposition();
    const std::string k = normalizeKey(key);
    uint32_t page = m_root;
    for (;;) {
        const PageView node = view(page);
        const size_t i = lowerBoundPair(node, k.data(), recno);
        push(page, static_cast<uint32_t>(i));
        // A match can sit on an inner page, so the descent may end above the leaves. Unlike
        // seek(), a miss leaves the cursor unpositioned.
        if (i < node.n() &&
            comparePair(node.key(i), node.recno(i), k.data(), recno, m_keySize) == 0) {
            setCurrent(node, i);
            return true;
        }
        if (node.leaf()) break;
        page = node.child(i);
    }
    unposition();
    return false;
}

// Each level narrows the range to one of n + 1 equal child slots. Child 2 under a root of 3
// entries gives 0.5 with width 0.25; entry 2 of 5 in that leaf adds 0.25 * 2 / 4, making 0.625.
double Ntx::Impl::position() {
    if (m_stack.empty()) return 0.0;
    double pos = 0.0;
    double width = 1.0;
    for (size_t d = 0; d < m_stack.size(); ++d) {
        const PageView node = view(m_stack[d].page);
        const double slots = static_cast<double>(node.n()) + 1.0;
        const double index = m_stack[d].index;
        if (d + 1 < m_stack.size()) {
            pos += width * index / slots;
            width /= slots;
        } else if (node.leaf()) {
            // Dividing by n - 1 puts a leaf's first and last entries at the ends of its range; a
            // lone entry takes the start, avoiding a division by zero.
            pos += node.n() > 1 ? width * index / static_cast<double>(node.n() - 1) : 0.0;
        } else {
            // An inner entry i sits on the boundary between child i and child i + 1.
            pos += width * (index + 1.0) / slots;
        }
    }
    return std::clamp(pos, 0.0, 1.0);
}

bool Ntx::Impl::gotoPosition(double fraction) {
    // Written as a negation so that NaN also goes to the first entry.
    if (!(fraction > 0.0)) return first();
    if (fraction >= 1.0) return last();
    requireSound();
    unposition();
    uint32_t page = m_root;
    for (;;) {
        const PageView node = view(page);
        const size_t n = node.n();
        if (node.leaf()) {
            size_t i = n > 0 ? std::min(n - 1, static_cast<size_t>(std::lround(
                                                   fraction * static_cast<double>(n - 1))))
                             : 0;
            push(page, static_cast<uint32_t>(i));
            // An empty leaf gets index 0, and settling then moves up to the next entry of an
            // ancestor, if there is one.
            return settleForward();
        }
        // Undoes position(): 0.625 at a root of 3 entries scales to 2.5, so child 2 with 0.5 left
        // over, which in a leaf of 5 rounds to entry 2.
        double scaled = fraction * static_cast<double>(n + 1);
        size_t c = std::min(n, static_cast<size_t>(scaled));
        fraction = scaled - static_cast<double>(c);
        push(page, static_cast<uint32_t>(c));
        page = node.child(c);
    }
}

}  // namespace table
