// NTX maintenance: insert and remove (the standard B-tree procedures on
// this layout), page allocation and the free list.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "table/ntx_format.h"
#include "table/ntx_impl.h"
#include "table/ntx_page.h"
#include "table/table_error.h"

namespace table {

using namespace ntx_format;
using namespace ntx_page;

// Gives the key the exact width stored in a page item: longer keys are cut and shorter ones padded
// with blanks. With m_keySize 4, "AB" becomes "AB" plus two blanks and "ABCDEF" becomes "ABCD".
// Both insert and remove search with this form, so the two agree on what equals what.
std::string Ntx::Impl::normalizeKey(std::string_view key) const {
    std::string k(key.substr(0, m_keySize));
    k.resize(m_keySize, ' ');
    return k;
}

// Encodes the node into a zeroed buffer and writes it over its page. The limit check matters
// because encodePage lays out slots for m_maxItems entries only; an overfull node has to be split
// by insert first.
void Ntx::Impl::store(const Node& node) {
    if (node.n() > m_maxItems) corrupt(pageName(node.offset) + " overfilled");
    char page[kPageSize] = {};
    std::vector<const char*> keys(node.n());
    for (size_t i = 0; i < node.n(); ++i) keys[i] = node.key(i);
    encodePage(page, m_maxItems, m_keySize, node.n(), node.child.data(), node.recno.data(),
               keys.data());
    // The page loses its checked state before the write, so a write that fails part way cannot
    // leave new bytes behind an old check.
    uncheck(node.offset);
    writeAt(m_fd, page, kPageSize, node.offset, m_path);
    m_unsynced = true;
    // A reused page lies inside the file already and leaves the size alone; a page from the end
    // raises it.
    m_fileSize = std::max<uint64_t>(m_fileSize, uint64_t{node.offset} + kPageSize);
}

// Takes the head of the free list if there is one, otherwise the next page past m_allocEnd. Only
// members change here: the new list head reaches the file with writeHeader, and the page itself
// when the caller stores it.
uint32_t Ntx::Impl::allocatePage() {
    if (m_freeHead != 0) {
        const uint32_t page = m_freeHead;
        const uint32_t following = getU32(pageBytes(page) + kFreeNextOffset);
        // A link of 0 ends the list. A page linking to itself would be handed out again and again,
        // for two different nodes.
        if (following != 0 && (!pageInRange(following) || following == page)) {
            corrupt("free list broken at " + pageName(page));
        }
        m_freeHead = following;
        return page;
    }
    // Counted into the file size only once written (see store()).
    if (m_allocEnd + kPageSize > UINT32_MAX) fail(ErrorCode::Write, m_path, EFBIG);
    const auto page = static_cast<uint32_t>(m_allocEnd);
    m_allocEnd += kPageSize;
    return page;
}

// Pushes the page on the front of the free list, overwriting its content with zeros and the link
// to the former head. A caller that still needs the entries must have decoded them before this.
void Ntx::Impl::releasePage(uint32_t offset) {
    char page[kPageSize] = {};
    putU32(page + kFreeNextOffset, m_freeHead);
    uncheck(offset);
    writeAt(m_fd, page, kPageSize, offset, m_path);
    m_freeHead = offset;
}

// Updates call this last, after the pages are written, so the root it names has its content
// already. The type word carries the changing flag along; without that, rewriting the header would
// clear the mark in the middle of a run of updates.
void Ntx::Impl::writeHeader() {
    ++m_version;
    char head[kMutableHeaderSize];
    putU16(head + kTypeOffset, m_marked ? m_typeWord | kChangingFlag : m_typeWord);
    putU16(head + kVersionOffset, m_version);
    putU32(head + kRootOffset, m_root);
    putU32(head + kFreeOffset, m_freeHead);
    writeAt(m_fd, head, sizeof head, 0, m_path);
    m_unsynced = true;
}

// Writes the two bytes of the type word alone, so setting or clearing the mark leaves the version,
// root and free list in the file as they are.
void Ntx::Impl::writeTypeWord() {
    char word[2];
    putU16(word, m_marked ? m_typeWord | kChangingFlag : m_typeWord);
    writeAt(m_fd, word, sizeof word, kTypeOffset, m_path);
}

// The mark must be on the disk before any change is: a power cut may keep
// later writes and lose earlier ones.
void Ntx::Impl::markChanging() {
    requireSound();
    if (m_readOnlyError != 0) fail(ErrorCode::Write, m_path, m_readOnlyError);
    // Once set, the mark stays until flush clears it, so a run of updates pays for one sync here
    // and not one per entry.
    if (m_marked) return;
    m_marked = true;
    try {
        writeTypeWord();
        if (::fdatasync(m_fd) != 0) fail(ErrorCode::Write, m_path, errno);
    } catch (...) {
        m_updateFailed = true;  // the mark may or may not be there: keep it
        throw;
    }
}

// The mark goes only after every change is on the disk. Clearing it need not
// be synced: lost in a power cut, it only costs a rebuild.
void Ntx::Impl::flush() {
    if (m_unsynced) {
        if (::fdatasync(m_fd) != 0) fail(ErrorCode::Write, m_path, errno);
        m_unsynced = false;
    }
    if (m_marked && !m_updateFailed) {
        m_marked = false;
        writeTypeWord();
    }
}

// A write that failed half way may have left any page it touched half
// written: check every page again before reading it, and append after what
// is surely in the file. The tree may be broken, so the file stays marked.
void Ntx::Impl::afterFailedUpdate() {
    m_updateFailed = true;
    unposition();
    uncheckAll();
    m_allocEnd = m_fileSize;
}

// Takes the pages on the way down to `page`. Without this check a child pointer leading back to an
// ancestor would keep a descent going for ever.
void Ntx::Impl::checkPath(const std::vector<uint32_t>& pages, uint32_t page) const {
    if (pages.size() >= kMaxDepth) corrupt("tree deeper than " + std::to_string(kMaxDepth));
    if (std::find(pages.begin(), pages.end(), page) != pages.end()) {
        corrupt(pageName(page) + " is its own descendant");
    }
}

// Descends reading pages in place; only the pages that change are decoded.
void Ntx::Impl::insert(std::string_view key, uint32_t recno) {
    requireSound();
    unposition();
    const std::string k = normalizeKey(key);
    std::vector<uint32_t> pages;
    std::vector<size_t> indexes;
    uint32_t page = m_root;
    for (;;) {
        checkPath(pages, page);
        const PageView node = view(page);
        // Entries are ordered by key and then by record number, so equal keys of different records
        // are separate entries. Only the same pair counts as present, and it returns before
        // markChanging, leaving the file untouched.
        const size_t i = lowerBoundPair(node, k.data(), recno);
        if (i < node.n() &&
            comparePair(node.key(i), node.recno(i), k.data(), recno, m_keySize) == 0) {
            return;  // the entry is there already
        }
        pages.push_back(page);
        // For each level, the child taken on the way down. A split below puts its middle entry at
        // this same position in the parent.
        indexes.push_back(i);
        if (node.leaf()) break;
        page = node.child(i);
    }

    markChanging();
    NodePtr node = decode(pages.back());
    node->insertEntry(indexes.back(), k.data(), recno, 0);
    // Works upward from the leaf. A node that fits is stored and ends the loop; one with an entry
    // too many is split and passes an entry to its parent.
    for (size_t level = pages.size(); level-- > 0;) {
        if (node->n() <= m_maxItems) {
            store(*node);
            break;
        }
        // Lower half stays, the middle entry moves up, the upper half goes
        // to a new page.
        const size_t mid = m_half;
        auto right = std::make_shared<Node>();
        right->keySize = m_keySize;
        right->offset = allocatePage();
        const auto midPos = static_cast<std::ptrdiff_t>(mid);
        right->recno.assign(node->recno.begin() + midPos + 1, node->recno.end());
        right->keys.assign(node->keys, (mid + 1) * m_keySize);
        right->child.assign(node->child.begin() + midPos + 1, node->child.end());
        // Copied out before the resize below cuts the middle entry off.
        const uint32_t upRecno = node->recno[mid];
        const std::string upKey(node->key(mid), m_keySize);
        node->recno.resize(mid);
        node->keys.resize(mid * m_keySize);
        node->child.resize(mid + 1);
        store(*right);
        store(*node);
        // The root itself was split. Its old page keeps the lower half, so a new page above both
        // halves becomes the root; insert makes the tree deeper only here.
        if (level == 0) {
            Node root;
            root.keySize = m_keySize;
            root.offset = allocatePage();
            root.child = {node->offset, right->offset};
            root.recno = {upRecno};
            root.keys = upKey;
            store(root);
            m_root = root.offset;
            break;
        }
        // The parent is unchanged so far: its page still reads as it was.
        node = decode(pages[level - 1]);
        // The left half kept its offset, so the parent's pointer to it still holds. If the descent
        // took child 1, the new entry goes in at 1 and the right half becomes child 2.
        node->insertEntry(indexes[level - 1], upKey.data(), upRecno, right->offset);
    }
    writeHeader();
}

bool Ntx::Impl::remove(std::string_view key, uint32_t recno) {
    requireSound();
    unposition();
    const std::string k = normalizeKey(key);
    std::vector<uint32_t> pages;
    std::vector<size_t> indexes;
    uint32_t page = m_root;
    size_t foundLevel = SIZE_MAX;
    for (;;) {
        checkPath(pages, page);
        const PageView node = view(page);
        const size_t i = lowerBoundPair(node, k.data(), recno);
        pages.push_back(page);
        indexes.push_back(i);
        if (i < node.n() &&
            comparePair(node.key(i), node.recno(i), k.data(), recno, m_keySize) == 0) {
            foundLevel = pages.size() - 1;
            break;
        }
        // Not found: nothing has been marked or written yet.
        if (node.leaf()) return false;
        page = node.child(i);
    }
    // An entry in an inner page separates two subtrees and cannot simply be dropped, so the
    // predecessor from a leaf will take its place and the leaf loses an entry instead.
    if (!view(pages.back()).leaf()) {
        // Continue to its predecessor, the last entry of its left subtree.
        page = view(pages.back()).child(indexes.back());
        for (;;) {
            checkPath(pages, page);
            const PageView node = view(page);
            pages.push_back(page);
            // One past the last entry, that is the right-most child; the rebalancing below reads
            // it as this page's position under its parent.
            indexes.push_back(node.n());
            if (node.leaf()) break;
            page = node.child(node.n());
        }
    }
    markChanging();
    std::vector<Step> path;
    // The whole path is decoded before the first write, since rebalancing may change each of these
    // pages and views do not outlast a write.
    for (size_t level = 0; level < pages.size(); ++level) {
        path.push_back({decode(pages[level]), indexes[level]});
    }

    std::vector<NodePtr> dirty;
    NodePtr found = path[foundLevel].node;
    const size_t foundIndex = path[foundLevel].index;
    if (found->leaf()) {
        found->eraseEntry(foundIndex);
    } else {
        NodePtr leaf = path.back().node;
        if (leaf->n() == 0) corrupt(pageName(leaf->offset) + " is an empty leaf");
        const size_t lastIndex = leaf->n() - 1;
        // The predecessor is copied up before it is erased from the leaf.
        found->setEntry(foundIndex, leaf->key(lastIndex), leaf->recno[lastIndex]);
        leaf->eraseEntry(lastIndex);
        dirty.push_back(found);
    }
    dirty.push_back(path.back().node);

    std::unordered_set<uint32_t> released;
    // Goes up while a page is below m_half entries. Level 0 is left out: the root has no siblings
    // and may hold fewer.
    for (size_t level = path.size() - 1; level > 0; --level) {
        NodePtr node = path[level].node;
        if (node->n() >= m_half) break;
        NodePtr parent = path[level - 1].node;
        const size_t c = path[level - 1].index;
        NodePtr left = c > 0 ? sibling(pages, parent->child[c - 1], *node) : nullptr;
        // A sibling above m_half can spare an entry. It goes round through the parent: the
        // separator comes down to the front of node, the left sibling's last entry replaces it,
        // and that sibling's last child moves over with it. Order is kept and the parent's count
        // does not change, so the loop can stop.
        if (left && left->n() > m_half) {
            node->recno.insert(node->recno.begin(), parent->recno[c - 1]);
            node->keys.insert(0, parent->key(c - 1), m_keySize);
            node->child.insert(node->child.begin(), left->child.back());
            const size_t last = left->n() - 1;
            parent->setEntry(c - 1, left->key(last), left->recno[last]);
            left->recno.pop_back();
            left->keys.resize(last * m_keySize);
            left->child.pop_back();
            dirty.insert(dirty.end(), {left, node, parent});
            break;
        }
        NodePtr right = c < parent->n() ? sibling(pages, parent->child[c + 1], *node) : nullptr;
        // The mirror case: the separator is appended to node, and the right sibling's first entry
        // and first child move.
        if (right && right->n() > m_half) {
            node->recno.push_back(parent->recno[c]);
            node->keys.append(parent->key(c), m_keySize);
            node->child.push_back(right->child.front());
            parent->setEntry(c, right->key(0), right->recno[0]);
            right->recno.erase(right->recno.begin());
            right->keys.erase(0, m_keySize);
            right->child.erase(right->child.begin());
            dirty.insert(dirty.end(), {right, node, parent});
            break;
        }
        // Merge with a sibling and the separator between them.
        const size_t sep = left ? c - 1 : c;
        NodePtr into = left ? left : node;
        NodePtr from = left ? node : right;
        if (!from) corrupt(pageName(parent->offset) + " has a single child");
        // The separator joins the two halves: 9 and 10 entries with it make 20, and their 10 and
        // 11 children make the 21 needed.
        into->recno.push_back(parent->recno[sep]);
        into->keys.append(parent->key(sep), m_keySize);
        into->recno.insert(into->recno.end(), from->recno.begin(), from->recno.end());
        into->keys.append(from->keys);
        into->child.insert(into->child.end(), from->child.begin(), from->child.end());
        // Drops the separator with the pointer after it, which is the one to `from` in either
        // case. The parent is now one entry short and is examined next.
        parent->eraseEntry(sep);
        releasePage(from->offset);
        released.insert(from->offset);
        dirty.insert(dirty.end(), {into, parent});
    }

    NodePtr root = path.front().node;
    // The last separator under the root was merged away, so its single child becomes the root and
    // the tree loses a level. An empty leaf root stays as it is.
    if (root->n() == 0 && !root->leaf()) {
        m_root = root->child[0];
        releasePage(root->offset);
        released.insert(root->offset);
    }
    std::unordered_set<const Node*> written;
    for (const NodePtr& node : dirty) {
        // A released page may still be listed in dirty; storing it would overwrite its free-list
        // link. A node listed twice is written once, in its final state.
        if (released.count(node->offset) || !written.insert(node.get()).second) continue;
        store(*node);
    }
    writeHeader();
    return true;
}

// Decodes a neighbour for borrowing or merging. It must be a leaf exactly when `of` is, or a merge
// would mix entries of different depths, and it must not be a page of the current path.
NodePtr Ntx::Impl::sibling(const std::vector<uint32_t>& pages, uint32_t page, const Node& of) {
    checkPath(pages, page);
    NodePtr node = decode(page);
    if (node->leaf() != of.leaf()) corrupt(pageName(page) + " is not at its siblings' depth");
    return node;
}

}  // namespace table
